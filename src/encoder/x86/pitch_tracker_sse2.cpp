// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's kernels in 128-bit registers (compiled with -msse2).
#include <emmintrin.h>

#include <cmath>

#include "encoder/encoder_kernels.h"
#include "encoder/pitch_tracker.h"
#include "encoder/x86/encoder_x86.h"

namespace nb57 {
namespace {

// Four lags at a time, each lane the plain form's sequence: the floor, one
// product, one sum, a correctly rounded square root and quotient.
void normalized_scores_sse2(const float* num, const float* den, float floor, float total, float* score) {
  const __m128 floors = _mm_set1_ps(floor);
  const __m128 totals = _mm_set1_ps(total);
  const __m128 tiny = _mm_set1_ps(1e-6f);
  int s = 0;
  for (; s + 4 <= kLagCount; s += 4) {
    __m128 d = _mm_loadu_ps(den + s);
    const __m128 below = _mm_cmplt_ps(d, floors);
    d = _mm_or_ps(_mm_and_ps(below, floors), _mm_andnot_ps(below, d));
    const __m128 root = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(totals, d), tiny));
    _mm_storeu_ps(score + s, _mm_div_ps(_mm_loadu_ps(num + s), root));
  }
  for (; s < kLagCount; ++s) {
    const float d = den[s] < floor ? floor : den[s];
    score[s] = num[s] / std::sqrt(total * d + 1e-6f);
  }
}

}  // namespace

void pitch_tracker_fill_sse2(EncoderKernels* kernels) { kernels->normalizedScores = normalized_scores_sse2; }

}  // namespace nb57
