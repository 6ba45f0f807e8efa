// SPDX-License-Identifier: Apache-2.0
#include "dsp/dsp_kernels.h"

#if NB57_X86_KERNELS
#include "dsp/x86/dsp_x86.h"
#endif
#if NB57_ARM_KERNELS
#include "dsp/arm/dsp_arm.h"
#endif

namespace nb57 {

// Builds the table in layers, plain forms first and then each instruction set up to `level`, so a
// later fill replaces the pointers it sets and the rest keep the narrower form.
void dsp_kernels_fill(DspKernels* kernels, SimdLevel level) {
  kernels->level = SimdLevel::kPlain;
  fft_fill_plain(kernels);
  kernels_fill_plain(kernels);
#if NB57_X86_KERNELS
  // The tests accumulate: kAvx2 runs the SSE fills, then the AVX2 ones, and kernels->level ends as
  // kAvx2.
  if (level >= SimdLevel::kSse) {
    kernels->level = SimdLevel::kSse;
    fft_fill_sse2(kernels);
    kernels_fill_sse2(kernels);
  }
  if (level >= SimdLevel::kAvx2) {
    kernels->level = SimdLevel::kAvx2;
    fft_fill_avx2(kernels);
    kernels_fill_avx2(kernels);
  }
  if (level >= SimdLevel::kAvx512) {
    kernels->level = SimdLevel::kAvx512;
    fft_fill_avx512(kernels);
    kernels_fill_avx512(kernels);
  }
#elif NB57_ARM_KERNELS
  // Below kNeon the plain table and kPlain stay.
  if (level >= SimdLevel::kNeon) {
    kernels->level = SimdLevel::kNeon;
    fft_fill_neon(kernels);
    kernels_fill_neon(kernels);
  }
#else
  (void)level;
#endif
}

}  // namespace nb57
