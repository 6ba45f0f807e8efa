// SPDX-License-Identifier: Apache-2.0
// The spectrum's split into parts and power in 128-bit NEON registers.
#include <arm_neon.h>

#include "encoder/arm/encoder_arm.h"
#include "encoder/encoder_kernels.h"
#include "encoder/spectral_analysis.h"

namespace nb57 {
namespace {

static_assert(kSpectrumBins % 4 == 0, "whole runs of four bins");

// Four bins at a time, the interleaved parts split by the load itself; each
// lane the scalar loop's two products and their sum (no fused form).
void split_spectrum_neon(const float* buffer, float* re, float* im, float* power) {
  for (int k = 0; k < kSpectrumBins; k += 4) {
    const float32x4x2_t parts = vld2q_f32(buffer + 2 * k);
    vst1q_f32(re + k, parts.val[0]);
    vst1q_f32(im + k, parts.val[1]);
    vst1q_f32(power + k, vaddq_f32(vmulq_f32(parts.val[0], parts.val[0]), vmulq_f32(parts.val[1], parts.val[1])));
  }
}

}  // namespace

void spectral_analysis_fill_neon(EncoderKernels* kernels) { kernels->splitSpectrum = split_spectrum_neon; }

}  // namespace nb57
