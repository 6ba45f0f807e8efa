// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_kernels.h"

#include "encoder/pitch_tracker.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#if NB57_X86_KERNELS
#include "encoder/x86/encoder_x86.h"
#endif
#if NB57_ARM_KERNELS
#include "encoder/arm/encoder_arm.h"
#endif

namespace nb57 {

// Builds the table in layers: the plain forms go in first, then each wider set that the level
// reaches is laid over them, so the order of the calls decides which form an entry ends with. An
// x86 build asked for kAvx2 runs the plain, SSE2 and AVX2 fills and skips AVX-512. An entry that
// no wider fill replaces keeps its narrower form.
void encoder_kernels_fill(EncoderKernels* kernels, SimdLevel level) {
  dsp_kernels_fill(&kernels->dsp, level);
  quant_kernels_fill(&kernels->quant, level);
  pitch_tracker_fill_plain(kernels);
  kernels->splitSpectrum = split_spectrum_plain;
  voicing_fill_plain(kernels);
#if NB57_X86_KERNELS
  if (level >= SimdLevel::kSse) {
    pitch_tracker_fill_sse2(kernels);
    voicing_fill_sse2(kernels);
  }
  if (level >= SimdLevel::kAvx2) {
    pitch_tracker_fill_avx2(kernels);
    spectral_analysis_fill_avx2(kernels);
  }
  if (level >= SimdLevel::kAvx512) pitch_tracker_fill_avx512(kernels);
#endif
#if NB57_ARM_KERNELS
  if (level >= SimdLevel::kNeon) {
    pitch_tracker_fill_neon(kernels);
    spectral_analysis_fill_neon(kernels);
    voicing_fill_neon(kernels);
  }
#endif
}

void encoder_kernels_choose(EncoderKernels* kernels) { encoder_kernels_fill(kernels, simd_level()); }

}  // namespace nb57
