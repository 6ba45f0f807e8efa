// SPDX-License-Identifier: Apache-2.0
#include "base/cpu_features.h"

#include <atomic>

namespace nb57 {

namespace {

SimdLevel detect() {
#if NB57_X86_KERNELS
  // The compiler's check covers the processor bits and the system's saving
  // of the wide registers (OSXSAVE and XCR0: the 256-bit halves, and for
  // AVX-512 the mask and upper registers too). SSE2 is the baseline of every
  // x86 build.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
      __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0) {
    return SimdLevel::kAvx512;
  }
  if (__builtin_cpu_supports("avx2") != 0) return SimdLevel::kAvx2;
  return SimdLevel::kSse;
#elif NB57_ARM_KERNELS
  // Advanced SIMD is part of every aarch64 processor.
  return SimdLevel::kNeon;
#else
  return SimdLevel::kPlain;
#endif
}

std::atomic<int> g_limit{static_cast<int>(SimdLevel::kWidest)};

}  // namespace

SimdLevel simd_level() {
  static const SimdLevel machine = detect();
  const int limit = g_limit.load(std::memory_order_relaxed);
  return static_cast<int>(machine) < limit ? machine : static_cast<SimdLevel>(limit);
}

void limit_simd(SimdLevel most) { g_limit.store(static_cast<int>(most), std::memory_order_relaxed); }

}  // namespace nb57
