// SPDX-License-Identifier: Apache-2.0
// Software double operations counted (the doubles image links with
// --wrap for each of them): per operation and per calling address, in the
// phase the image is in (0: create and the rest, 1: encode_frame calls,
// 2: decode_frame calls). The C library's double functions are wrapped too,
// so their own inner operations are counted with them as the caller.
#include <stdint.h>

#include "doubles.h"

uint32_t fw_double_phase;
uint32_t fw_double_counts[FW_PHASES][FW_DOUBLE_OPS];
struct FwDoubleSite fw_double_sites[FW_SITES];

static void count(int op, uintptr_t caller) {
  ++fw_double_counts[fw_double_phase][op];
  // Open addressing on the (caller, phase) pair.
  uint32_t at = (uint32_t)((caller >> 1) * 2654435761u + fw_double_phase) % FW_SITES;
  for (int i = 0; i < FW_SITES; ++i, at = (at + 1) % FW_SITES) {
    struct FwDoubleSite* s = &fw_double_sites[at];
    if (s->calls == 0) {
      s->caller = caller;
      s->phase = fw_double_phase;
      s->op = (uint32_t)op;
    }
    if (s->caller == caller && s->phase == fw_double_phase) {
      ++s->calls;
      return;
    }
  }
}

#define CALLER ((uintptr_t)__builtin_return_address(0) & ~(uintptr_t)1)
#define AAPCS __attribute__((pcs("aapcs")))
#define WRAP2(name, op, ret, a, b)            \
  AAPCS ret __real_##name(a, b);              \
  AAPCS ret __wrap_##name(a x, b y);          \
  AAPCS ret __wrap_##name(a x, b y) {         \
    count(op, CALLER);                        \
    return __real_##name(x, y);               \
  }
#define WRAP1(name, op, ret, a)               \
  AAPCS ret __real_##name(a);                 \
  AAPCS ret __wrap_##name(a x);               \
  AAPCS ret __wrap_##name(a x) {              \
    count(op, CALLER);                        \
    return __real_##name(x);                  \
  }
#define LIBM1(name, op)                       \
  double __real_##name(double);               \
  double __wrap_##name(double x);             \
  double __wrap_##name(double x) {            \
    count(op, CALLER);                        \
    return __real_##name(x);                  \
  }

WRAP2(__aeabi_dadd, FW_DADD, double, double, double)
WRAP2(__aeabi_dsub, FW_DSUB, double, double, double)
WRAP2(__aeabi_dmul, FW_DMUL, double, double, double)
WRAP2(__aeabi_ddiv, FW_DDIV, double, double, double)
WRAP2(__aeabi_dcmplt, FW_DCMP, int, double, double)
WRAP2(__aeabi_dcmple, FW_DCMP, int, double, double)
WRAP2(__aeabi_dcmpge, FW_DCMP, int, double, double)
WRAP2(__aeabi_dcmpgt, FW_DCMP, int, double, double)
WRAP2(__aeabi_dcmpeq, FW_DCMP, int, double, double)
WRAP1(__aeabi_f2d, FW_CONVERT, double, float)
WRAP1(__aeabi_d2f, FW_CONVERT, float, double)
WRAP1(__aeabi_i2d, FW_CONVERT, double, int)
WRAP1(__aeabi_ui2d, FW_CONVERT, double, unsigned)
WRAP1(__aeabi_d2iz, FW_CONVERT, int, double)
WRAP1(__aeabi_d2uiz, FW_CONVERT, unsigned, double)
LIBM1(cos, FW_LIBM)
LIBM1(sin, FW_LIBM)
LIBM1(acos, FW_LIBM)
LIBM1(exp2, FW_LIBM)
LIBM1(log2, FW_LIBM)
LIBM1(log10, FW_LIBM)
LIBM1(sqrt, FW_LIBM)
LIBM1(floor, FW_LIBM)
LIBM1(ceil, FW_LIBM)
double __real_pow(double, double);
double __wrap_pow(double x, double y);
double __wrap_pow(double x, double y) {
  count(FW_LIBM, CALLER);
  return __real_pow(x, y);
}
