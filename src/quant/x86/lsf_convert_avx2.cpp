// SPDX-License-Identifier: Apache-2.0
// The order-10 LSF to A(z) conversion with its cosines four to a 256-bit
// register (compiled with -mavx2):
// each lane does cos_to_float's double operations (base/float_math.h) in
// their order, both of its series evaluated and the quadrant's chosen by a
// mask rather than a branch. A lane whose argument is outside the fast
// range, or whose result is not settled, takes cos_to_float itself, so
// every result is cos_to_float's bit for bit.
#include <immintrin.h>

#include "base/float_math.h"
#include "quant/quant_kernels.h"
#include "quant/x86/quant_x86.h"

namespace nb57 {
namespace {

__m256d constant(double v) { return _mm256_set1_pd(v); }

// c + r2 * t, the step of the series' nested form.
__m256d term(double c, __m256d r2, __m256d t) { return _mm256_add_pd(constant(c), _mm256_mul_pd(r2, t)); }

// 1 + r2 (-1/2 + r2 (1/24 + ... r2 (-1/14!))): cos r to r^14.
__m256d cos_series(__m256d r2) {
  __m256d t = constant(-1.0 / 87178291200.0);
  t = term(1.0 / 479001600, r2, t);
  t = term(-1.0 / 3628800, r2, t);
  t = term(1.0 / 40320, r2, t);
  t = term(-1.0 / 720, r2, t);
  t = term(1.0 / 24, r2, t);
  t = term(-1.0 / 2, r2, t);
  return term(1.0, r2, t);
}

// r + r r2 (-1/6 + r2 (1/120 + ... r2 (-1/15!))): sin r to r^15.
__m256d sin_series(__m256d r, __m256d r2) {
  __m256d t = constant(-1.0 / 1307674368000.0);
  t = term(1.0 / 6227020800.0, r2, t);
  t = term(-1.0 / 39916800, r2, t);
  t = term(1.0 / 362880, r2, t);
  t = term(-1.0 / 5040, r2, t);
  t = term(1.0 / 120, r2, t);
  t = term(-1.0 / 6, r2, t);
  return _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r2), t));
}

// Four cosines into out[0..3]; bit l of the result is set when lane l is
// cos_to_float's fast-path result (in range and settled).
int four_cosines(const double* xs, float* out) {
  const __m256d x = _mm256_loadu_pd(xs);
  const __m256d sign = constant(-0.0);
  const __m256d inRange = _mm256_cmp_pd(_mm256_andnot_pd(sign, x), constant(8.0), _CMP_LE_OQ);
  const __m256d shift = constant(6755399441055744.0);  // round_to_integer's 1.5 * 2^52
  const __m256d k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(x, constant(0.63661977236758134308)), shift), shift);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, constant(0x1.921fb544p+0))),
                                  _mm256_mul_pd(k, constant(6.077100506506192e-11)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  // The quadrant, k & 3, from k as a 32-bit integer (|k| <= 6 in range).
  const __m128i quadrant = _mm_and_si128(_mm256_cvttpd_epi32(k), _mm_set1_epi32(3));
  const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(1));
  const __m128i negated =
      _mm_or_si128(_mm_cmpeq_epi32(quadrant, _mm_set1_epi32(1)), _mm_cmpeq_epi32(quadrant, _mm_set1_epi32(2)));
  __m256d v = _mm256_blendv_pd(cos_series(r2), sin_series(r, r2), _mm256_castsi256_pd(_mm256_cvtepi32_epi64(odd)));
  // -v: the sign bit flipped, as negation does.
  v = _mm256_xor_pd(v, _mm256_and_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(negated)), sign));
  // settled(v, e): v - e and v + e round to the same float.
  const __m256d e = _mm256_add_pd(_mm256_mul_pd(_mm256_andnot_pd(sign, v), constant(0x1p-44)), constant(0x1p-74));
  const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, e));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, e));
  _mm_storeu_ps(out, lo);
  return _mm_movemask_ps(_mm_cmpeq_ps(lo, hi)) & _mm256_movemask_pd(inRange);
}

}  // namespace

void lsf_cosines_avx2(const double* x, int count, float* out) {
  for (int i = 0; i < count; i += 4) {
    // The last group padded with zeros, whose results are dropped.
    const int lanes = count - i < 4 ? count - i : 4;
    double group[4] = {0.0, 0.0, 0.0, 0.0};
    for (int l = 0; l < lanes; ++l) group[l] = x[i + l];
    float result[4];
    const int fast = four_cosines(group, result);
    for (int l = 0; l < lanes; ++l) out[i + l] = (fast >> l & 1) != 0 ? result[l] : cos_to_float(group[l]);
  }
}

void lsf_convert_fill_avx2(QuantKernels* kernels) {
  kernels->lsfToLpc10 = [](const float* f, float period, float* a) { lsf_to_lpc10_with(f, period, a, lsf_cosines_avx2); };
}

}  // namespace nb57
