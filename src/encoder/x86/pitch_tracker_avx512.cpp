// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's fine search in 512-bit registers (compiled with
// AVX-512 F, BW, DQ and VL, never FMA).
#include <immintrin.h>

#include "encoder/encoder_kernels.h"
#include "encoder/x86/encoder_x86.h"
#include "encoder/x86/fine_correlations.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

// fine_correlations_avx2's sums with lags lo .. lo + 7 in a 512-bit
// accumulator pair and lo + 8 .. lo + 11 in a 256-bit one: lane j is lag
// lo + j, its correlation and its tail energy, each summed over the terms
// every lag has, then each lag's own tail in scalar code; the head energies
// are one running sum beside them. Every sum adds its products in index
// order from 0.0, as dot_product does.
void fine_correlations_avx512(const float* y, int n, int lo, int hi, float* r, float* head, float* tail) {
  double yd[kFrameSamples + 16];
  fine_search::widen(y, n, yd);
  const int common = n - hi;  // terms that every lag has
  __m512d r0 = _mm512_setzero_pd(), t0 = r0;
  __m256d r1 = _mm256_setzero_pd(), t1 = r1;
  double prefix = 0.0;
  for (int i = 0; i < common; ++i) {
    const double* b = yd + lo + i;
    const __m512d v0 = _mm512_loadu_pd(b);
    const __m256d v1 = _mm256_loadu_pd(b + 8);
    r0 = _mm512_add_pd(r0, _mm512_mul_pd(_mm512_set1_pd(yd[i]), v0));
    r1 = _mm256_add_pd(r1, _mm256_mul_pd(_mm256_set1_pd(yd[i]), v1));
    t0 = _mm512_add_pd(t0, _mm512_mul_pd(v0, v0));
    t1 = _mm256_add_pd(t1, _mm256_mul_pd(v1, v1));
    prefix += yd[i] * yd[i];
  }
  double accR[12];
  double accT[12];
  _mm512_storeu_pd(accR, r0);
  _mm256_storeu_pd(accR + 8, r1);
  _mm512_storeu_pd(accT, t0);
  _mm256_storeu_pd(accT + 8, t1);
  fine_search::finish(yd, n, lo, hi, accR, accT, prefix, r, head, tail);
}

bool fine_correlations_wide(const float* y, int n, int lo, int hi, float* r, float* head, float* tail) {
  if (fine_search::fits(n, lo, hi)) {
    fine_correlations_avx512(y, n, lo, hi, r, head, tail);
    return true;
  }
  return false;
}

}  // namespace

void pitch_tracker_fill_avx512(EncoderKernels* kernels) { kernels->fineCorrelations = fine_correlations_wide; }

}  // namespace nb57
