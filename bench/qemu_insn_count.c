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
 * `-d plugin`), or with out=FILE into FILE, apart from the program's output. The counter is not atomic:
 * count single-threaded programs only.
 *
 * Debian's qemu-user ships no plugin header, so the few parts of the
 * plugin interface (version 1, QEMU 7.x) used here are declared below.
 */
#include <stdint.h>
#include <stdio.h>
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
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define NB57_PLUGIN_EXPORT __attribute__((visibility("default")))

NB57_PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t insn_total;
static char out_path[4096];

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insn_total,
                                           (uint64_t)qemu_plugin_tb_n_insns(tb));
}

static void report_total(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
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
    } else {
      fprintf(stderr, "qemu_insn_count: unknown argument %.100s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, report_total, NULL);
  return 0;
}
