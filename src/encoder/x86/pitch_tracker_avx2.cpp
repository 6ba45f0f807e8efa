// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's fine search in 256-bit registers (compiled with
// -mavx2).
#include <immintrin.h>

#include "encoder/encoder_kernels.h"
#include "encoder/x86/encoder_x86.h"
#include "encoder/x86/fine_correlations.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

// fine_correlations_wide in 256-bit registers: lane j of the three
// accumulator pairs is lag lo + j, its correlation and its tail energy, each
// summed over the terms every lag has, then each lag's own tail in scalar
// code; the head energies are one running sum beside them, read off as it
// passes each lag's length. Every sum adds its products in index order from
// 0.0, as dot_product does.
void fine_correlations_avx2(const float* y, int n, int lo, int hi, float* r, float* head,
                                             float* tail) {
  double yd[kFrameSamples + 16];
  fine_search::widen(y, n, yd);
  const int common = n - hi;  // terms that every lag has
  __m256d r0 = _mm256_setzero_pd(), r1 = r0, r2 = r0, t0 = r0, t1 = r0, t2 = r0;
  double prefix = 0.0;
  for (int i = 0; i < common; ++i) {
    const __m256d xi = _mm256_broadcast_sd(yd + i);
    const double* b = yd + lo + i;
    const __m256d v0 = _mm256_loadu_pd(b);
    const __m256d v1 = _mm256_loadu_pd(b + 4);
    const __m256d v2 = _mm256_loadu_pd(b + 8);
    r0 = _mm256_add_pd(r0, _mm256_mul_pd(xi, v0));
    r1 = _mm256_add_pd(r1, _mm256_mul_pd(xi, v1));
    r2 = _mm256_add_pd(r2, _mm256_mul_pd(xi, v2));
    t0 = _mm256_add_pd(t0, _mm256_mul_pd(v0, v0));
    t1 = _mm256_add_pd(t1, _mm256_mul_pd(v1, v1));
    t2 = _mm256_add_pd(t2, _mm256_mul_pd(v2, v2));
    prefix += yd[i] * yd[i];
  }
  double accR[12];
  double accT[12];
  _mm256_storeu_pd(accR, r0);
  _mm256_storeu_pd(accR + 4, r1);
  _mm256_storeu_pd(accR + 8, r2);
  _mm256_storeu_pd(accT, t0);
  _mm256_storeu_pd(accT + 4, t1);
  _mm256_storeu_pd(accT + 8, t2);
  fine_search::finish(yd, n, lo, hi, accR, accT, prefix, r, head, tail);
}

bool fine_correlations_wide(const float* y, int n, int lo, int hi, float* r, float* head, float* tail) {
  if (fine_search::fits(n, lo, hi)) {
    fine_correlations_avx2(y, n, lo, hi, r, head, tail);
    return true;
  }
  return false;
}

}  // namespace

void pitch_tracker_fill_avx2(EncoderKernels* kernels) { kernels->fineCorrelations = fine_correlations_wide; }

}  // namespace nb57
