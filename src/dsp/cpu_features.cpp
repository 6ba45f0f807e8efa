#include "dsp/cpu_features.h"

#include <atomic>

namespace nb57 {

namespace {

bool detect_avx2() {
#if NB57_HAVE_AVX2_PATHS
  // The compiler's check covers the processor bit and the system's saving of
  // the 256-bit registers (OSXSAVE and XCR0).
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

std::atomic<bool> g_allowed{true};

}  // namespace

bool use_avx2() {
  static const bool has_avx2 = detect_avx2();
  return has_avx2 && g_allowed.load(std::memory_order_relaxed);
}

void allow_avx2(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace nb57
