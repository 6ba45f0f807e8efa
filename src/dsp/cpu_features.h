// What the processor offers beyond the build's baseline, looked up once per
// process. The fast kernels pick their register width from it; every width
// does the same operations per lane in the same order, so the choice never
// changes a result, only the time.
#pragma once

// 256-bit forms are compiled where GCC or Clang target x86; elsewhere only
// the baseline forms exist.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NB57_HAVE_AVX2_PATHS 1
#define NB57_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define NB57_HAVE_AVX2_PATHS 0
#define NB57_TARGET_AVX2
#endif

namespace nb57 {

// True when the 256-bit AVX2 forms may run: the processor has AVX2, the
// system saves the wide registers, and they have not been turned off for
// testing. (FMA is never used, whatever the processor offers.)
bool use_avx2();

// For tests: false runs the baseline (128-bit) forms even where AVX2 exists,
// so that both can be checked against the plain definitions on one machine;
// true returns to what the processor allows.
void allow_avx2(bool allowed);

}  // namespace nb57
