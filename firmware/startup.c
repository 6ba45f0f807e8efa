// SPDX-License-Identifier: Apache-2.0
// Reset, faults, semihosting, timer and stack paint for the test images on
// the emulator's Cortex-M4 board; and what the codec library needs from a
// system without an operating system: 64-bit atomics (one core: with
// interrupts masked) and the thread pointer of the one thread.
#include <stdint.h>
#include <string.h>

#include "board.h"

extern uint32_t __stack_top[], __stack_limit[];
extern uint32_t __data_start[], __data_end[], __data_load[], __bss_start[], __bss_end[];
extern const unsigned char __tdata_start[];
extern const char __tls_bytes[], __tdata_bytes[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
int main(void);

// ---- semihosting ---------------------------------------------------------
static int semihost(int op, const void* arg) {
  register int r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void fw_print(const char* text) { semihost(0x04, text); }  // SYS_WRITE0

static char line[256];
static size_t line_used;

void fw_put(const char* text) {
  while (*text != 0 && line_used + 2 < sizeof line) line[line_used++] = *text++;
}
void fw_put_u64(uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + (int)(value % 10u));
    value /= 10u;
  } while (value != 0);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  fw_put(out);
}
void fw_put_hex64(uint64_t value) {
  char out[19] = "0x";
  for (int i = 0; i < 16; ++i) out[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xFu];
  out[18] = 0;
  fw_put(out);
}
void fw_line_end(void) {
  line[line_used++] = '\n';
  line[line_used] = 0;
  fw_print(line);
  line_used = 0;
}

void fw_exit(int failed) {
  // SYS_EXIT: ADP_Stopped_ApplicationExit, or a run-time error.
  semihost(0x18, (const void*)(uintptr_t)(failed ? 0x20023u : 0x20026u));
  for (;;) {
  }
}

// ---- timer: the board's first APB timer, a 32-bit down counter ----------
#define TIMER0 ((volatile uint32_t*)0x40000000u)

void fw_timer_start(void) {
  TIMER0[0] = 0;  // CTRL: stop
  TIMER0[2] = 0xFFFFFFFFu;  // RELOAD
  TIMER0[1] = 0xFFFFFFFFu;  // VALUE
  TIMER0[0] = 1;  // CTRL: run
}
uint32_t fw_timer_now(void) { return 0xFFFFFFFFu - TIMER0[1]; }

uint32_t fw_calibrate(void) {
  const uint32_t loops = 4000000u;  // two instructions each
  uint32_t n = loops;
  const uint32_t t0 = fw_timer_now();
  __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(n) : : "cc");
  const uint32_t ticks = fw_timer_now() - t0;
  return ticks == 0 ? 0 : (2u * loops + ticks / 2u) / ticks;
}

// ---- stack paint ----------------------------------------------------------
#define PAINT 0xC5C5C5C5u

uintptr_t fw_stack_pointer(void) {
  uintptr_t sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

__attribute__((noinline)) void fw_paint_stack(void) {
  volatile uint32_t* p = __stack_limit;
  volatile uint32_t* end = (volatile uint32_t*)(fw_stack_pointer() - 64u);
  while (p < end) *p++ = PAINT;
}

uint32_t fw_stack_used(uintptr_t top) {
  const uint32_t* p = __stack_limit;
  while ((uintptr_t)p < top && *p == PAINT) ++p;
  return (uint32_t)(top - (uintptr_t)p);
}

// ---- what the library needs ----------------------------------------------
// The thread pointer of the one thread (ARM EABI: the TLS block starts 8
// bytes past it).
static uint64_t tls_block[16];
void* __aeabi_read_tp(void) { return (void*)((uintptr_t)tls_block - 8u); }

static uint32_t mask(void) {
  uint32_t primask;
  __asm__ volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask) : : "memory");
  return primask;
}
static void unmask(uint32_t primask) { __asm__ volatile("msr primask, %0" : : "r"(primask) : "memory"); }

uint64_t fw_atomic_load_8(const volatile void* p, int order) __asm__("__atomic_load_8");
uint64_t fw_atomic_load_8(const volatile void* p, int order) {
  (void)order;
  const uint32_t m = mask();
  const uint64_t v = *(const volatile uint64_t*)p;
  unmask(m);
  return v;
}
void fw_atomic_store_8(volatile void* p, uint64_t v, int order) __asm__("__atomic_store_8");
void fw_atomic_store_8(volatile void* p, uint64_t v, int order) {
  (void)order;
  const uint32_t m = mask();
  *(volatile uint64_t*)p = v;
  unmask(m);
}
uint64_t fw_atomic_fetch_add_8(volatile void* p, uint64_t v, int order) __asm__("__atomic_fetch_add_8");
uint64_t fw_atomic_fetch_add_8(volatile void* p, uint64_t v, int order) {
  (void)order;
  const uint32_t m = mask();
  const uint64_t old = *(volatile uint64_t*)p;
  *(volatile uint64_t*)p = old + v;
  unmask(m);
  return old;
}
uint64_t fw_atomic_fetch_sub_8(volatile void* p, uint64_t v, int order) __asm__("__atomic_fetch_sub_8");
uint64_t fw_atomic_fetch_sub_8(volatile void* p, uint64_t v, int order) {
  (void)order;
  const uint32_t m = mask();
  const uint64_t old = *(volatile uint64_t*)p;
  *(volatile uint64_t*)p = old - v;
  unmask(m);
  return old;
}
_Bool fw_atomic_cas_8(volatile void* p, void* expected, uint64_t desired, _Bool weak, int ok, int fail)
    __asm__("__atomic_compare_exchange_8");
_Bool fw_atomic_cas_8(volatile void* p, void* expected, uint64_t desired, _Bool weak, int ok, int fail) {
  (void)weak, (void)ok, (void)fail;
  const uint32_t m = mask();
  const uint64_t now = *(volatile uint64_t*)p;
  const _Bool same = now == *(uint64_t*)expected;
  if (same) {
    *(volatile uint64_t*)p = desired;
  } else {
    *(uint64_t*)expected = now;
  }
  unmask(m);
  return same;
}

// Guards of function-local statics, for the one thread (ARM C++ ABI: bit 0
// of the 32-bit guard says "done"). The C++ library's own would bring in
// its exception handling and, with it, malloc.
int __cxa_guard_acquire(volatile uint32_t* guard) { return (*guard & 1u) == 0; }
void __cxa_guard_release(volatile uint32_t* guard) { *guard = 1u; }
void __cxa_guard_abort(volatile uint32_t* guard) { (void)guard; }

// ---- reset and faults -----------------------------------------------------
void reset_handler(void) {
  // The FPU: full access for CP10 and CP11.
  *(volatile uint32_t*)0xE000ED88u |= 0xFu << 20;
  __asm__ volatile("dsb\n\tisb");
  memcpy(__data_start, __data_load, (size_t)((char*)__data_end - (char*)__data_start));
  memset(__bss_start, 0, (size_t)((char*)__bss_end - (char*)__bss_start));
  if ((size_t)__tls_bytes > sizeof tls_block) {
    fw_print("thread-local data does not fit\n");
    fw_exit(1);
  }
  memcpy(tls_block, __tdata_start, (size_t)__tdata_bytes);
  for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f) (*f)();
  fw_exit(main() != 0);
}

static void fault_handler(void) {
  fw_print("fault\n");
  fw_exit(1);
}

// SysTick: only the profile image (profile.c) uses it.
void fw_systick_handler(void) __attribute__((weak, alias("fault_handler")));

#define HANDLER(f) ((uintptr_t)(f))
__attribute__((section(".vectors"), used)) static const uintptr_t vectors[16] = {
    (uintptr_t)__stack_top, HANDLER(reset_handler), HANDLER(fault_handler), HANDLER(fault_handler),
    HANDLER(fault_handler), HANDLER(fault_handler), HANDLER(fault_handler), 0, 0, 0, 0,
    HANDLER(fault_handler), HANDLER(fault_handler), 0, HANDLER(fault_handler), HANDLER(fw_systick_handler)};

// Parts of the C library that abort() and friends may reach; never called.
void _exit(int status) { fw_exit(status != 0); }
int _kill(int pid, int sig) { (void)pid, (void)sig; return -1; }
int _getpid(void) { return 1; }
