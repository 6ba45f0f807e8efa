// SPDX-License-Identifier: Apache-2.0
// The spectrum's split into parts and power in 256-bit registers (compiled
// with -mavx2).
#include <immintrin.h>

#include "encoder/encoder_kernels.h"
#include "encoder/spectral_analysis.h"
#include "encoder/x86/encoder_x86.h"

namespace nb57 {
namespace {

static_assert(kSpectrumBins % 8 == 0, "whole runs of eight bins");

// Eight bins at a time, each lane the scalar loop's products and sum.
void split_spectrum_avx2(const float* buffer, float* re, float* im, float* power) {
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (int k = 0; k < kSpectrumBins; k += 8) {
    const __m256 a = _mm256_loadu_ps(buffer + 2 * k), b = _mm256_loadu_ps(buffer + 2 * k + 8);
    const __m256 r = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order);
    const __m256 i = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order);
    _mm256_storeu_ps(re + k, r);
    _mm256_storeu_ps(im + k, i);
    _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(i, i)));
  }
}

}  // namespace

void spectral_analysis_fill_avx2(EncoderKernels* kernels) { kernels->splitSpectrum = split_spectrum_avx2; }

}  // namespace nb57
