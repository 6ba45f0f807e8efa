// SPDX-License-Identifier: Apache-2.0
/*
 * A QEMU TCG plugin that counts the guest instructions a program executes
 * under qemu-user: every translated block adds its instruction count to one
 * 64-bit counter (an inline add, no callback per block), and at exit the
 * total is printed as "insns: N". It is built for the host (x86-64) as a
 * shared library and loaded with
 *
 *   qemu-aarch64 -plugin ./libqemu_insn_count.so[,out=FILE] PROGRAM ...
 *
 * The line goes to stderr (QEMU's own log would show it only under
 * `-d plugin`), or with out=FILE into FILE, apart from the program's output.
 * With profile=FILE each translated block also gets a counter of its own,
 * keyed by its guest address, and FILE gets one line per block executed,
 * "ADDRESS INSTRUCTIONS" (hexadecimal address, instructions executed in it),
 * for attributing the total to the program's functions. The counter is not atomic:
 * count single-threaded programs only.
 *
 * Debian's qemu-user ships no plugin header, so the few parts of the
 * plugin interface (version 1, QEMU 7.x) used here are declared below.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;

typedef struct qemu_info_t {
  const char* target_name;
  struct {
    int min;
    int cur;
  } version;
  _Bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;

struct qemu_plugin_tb;

enum qemu_plugin_op {
  QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define NB57_PLUGIN_EXPORT __attribute__((visibility("default")))

NB57_PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t insn_total;
static char out_path[4096];
static char profile_path[4096];

/* The per-block counters of profile=FILE: an open-addressed table that
 * never moves (the translated code holds the counters' addresses). A block
 * translated again at the same address shares its counter. */
enum { kProfileSlots = 1 << 20 };
struct BlockCount {
  uint64_t vaddr;
  uint64_t insns;
  _Bool used;
};
static struct BlockCount* profile;
static size_t profile_used;

static uint64_t* block_counter(uint64_t vaddr) {
  size_t slot = (size_t)((vaddr >> 2) * 0x9E3779B97F4A7C15ull >> 44) & (kProfileSlots - 1);
  while (profile[slot].used && profile[slot].vaddr != vaddr) {
    slot = (slot + 1) & (kProfileSlots - 1);
  }
  if (!profile[slot].used) {
    if (profile_used + 1 >= kProfileSlots) {
      return NULL;
    }
    profile[slot].used = 1;
    profile[slot].vaddr = vaddr;
    ++profile_used;
  }
  return &profile[slot].insns;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  uint64_t n = (uint64_t)qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insn_total, n);
  if (profile != NULL) {
    uint64_t* counter = block_counter(qemu_plugin_tb_vaddr(tb));
    if (counter != NULL) {
      qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, counter, n);
    }
  }
}

static void write_profile(void) {
  FILE* f = fopen(profile_path, "w");
  if (f == NULL) {
    fprintf(stderr, "qemu_insn_count: cannot write %s\n", profile_path);
    return;
  }
  for (size_t i = 0; i < kProfileSlots; ++i) {
    if (profile[i].used && profile[i].insns != 0) {
      fprintf(f, "%llx %llu\n", (unsigned long long)profile[i].vaddr,
              (unsigned long long)profile[i].insns);
    }
  }
  fclose(f);
}

static void report_total(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (profile != NULL) {
    write_profile();
  }
  char line[64];
  snprintf(line, sizeof line, "insns: %llu\n", (unsigned long long)insn_total);
  if (out_path[0] != '\0') {
    FILE* f = fopen(out_path, "w");
    if (f != NULL) {
      fputs(line, f);
      fclose(f);
      return;
    }
  }
  fputs(line, stderr);
}

NB57_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
  if (info != NULL && info->system_emulation) {
    fputs("qemu_insn_count: counts qemu-user programs only\n", stderr);
    return -1;
  }
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path) {
      strcpy(out_path, argv[i] + 4);
    } else if (strncmp(argv[i], "profile=", 8) == 0 && strlen(argv[i] + 8) < sizeof profile_path) {
      strcpy(profile_path, argv[i] + 8);
    } else {
      fprintf(stderr, "qemu_insn_count: unknown argument %.100s\n", argv[i]);
      return -1;
    }
  }
  if (profile_path[0] != '\0') {
    profile = calloc(kProfileSlots, sizeof *profile);
    if (profile == NULL) {
      fputs("qemu_insn_count: out of memory\n", stderr);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, report_total, NULL);
  return 0;
}
