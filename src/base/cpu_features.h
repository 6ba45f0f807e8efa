// SPDX-License-Identifier: Apache-2.0
// What the processor offers beyond the build's baseline, looked up once per
// process. The fast kernels pick their register width from it; every width
// does the same operations per lane in the same order, so the choice never
// changes a result, only the time.
#pragma once

// 256-bit forms are compiled where GCC or Clang target x86 (and the build
// keeps its intrinsics); elsewhere only the baseline forms exist.
#include "base/intrinsics.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(NB57_DISABLE_INTRINSICS)
#define NB57_HAVE_AVX2_PATHS 1
#define NB57_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define NB57_HAVE_AVX2_PATHS 0
#define NB57_TARGET_AVX2
#endif

namespace nb57 {

// Register widths the fast kernels may use, narrowest first.
enum class SimdLevel : int {
  kPlain = 0,  // scalar code only: the plain forms
  kSse = 1,    // 128-bit forms (the baseline of x86 builds)
  kAvx2 = 2,   // 256-bit forms, where the processor has AVX2
};

// The widest level the build, the processor and the system allow (the
// system must save the wide registers), lowered by limit_simd. FMA is never
// used, whatever the processor offers.
SimdLevel simd_level();

// For tests: caps simd_level at `most`, so that the wider forms can be
// checked against the narrower and the plain ones on one machine;
// SimdLevel::kAvx2 returns to what the machine allows.
void limit_simd(SimdLevel most);

inline bool use_sse() { return simd_level() >= SimdLevel::kSse; }
inline bool use_avx2() { return simd_level() >= SimdLevel::kAvx2; }

}  // namespace nb57
