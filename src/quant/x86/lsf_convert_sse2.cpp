// SPDX-License-Identifier: Apache-2.0
// The order-10 LSF to A(z) conversion in 128-bit registers (compiled with
// -msse2): the ten cosines two at a time in double lanes, and the sum and
// difference polynomials side by side in the two low lanes of a float
// register, each lane the plain form's operations in its order
// (quant/lsf_convert.cpp; base/float_math.h for the cosine).
#include <emmintrin.h>

#include "base/float_math.h"
#include "quant/quant_kernels.h"
#include "quant/x86/quant_x86.h"

namespace nb57 {
namespace {

constexpr int kOrder = 10;
constexpr int kHalf = kOrder / 2;

// The lane cosine's constants (base/float_math.h).
using namespace cosine_lanes;

// cos_to_float of both lanes of x where both are in range and settle (the
// lane cosine of base/float_math.h, both series made and one chosen by the
// quadrant), in the two low float lanes of *out; false otherwise, when the
// caller takes cos_to_float itself.
bool cos_pair(__m128d x, __m128* out) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d fast = _mm_cmple_pd(_mm_andnot_pd(sign, x), _mm_set1_pd(8.0));  // false for NaN
  if (_mm_movemask_pd(fast) != 3) return false;
  const __m128d shift = _mm_set1_pd(kShift);
  const __m128d k = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kTwoOverPi)), shift), shift);
  const __m128d r =
      _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(kHalfPiHi))), _mm_mul_pd(k, _mm_set1_pd(kHalfPiLo)));
  const __m128d r2 = _mm_mul_pd(r, r);
  // k is a whole number of magnitude at most 6: exact in int32, each
  // lane's copied into both halves of its 64-bit lane for the masks.
  const __m128i quadrant = _mm_shuffle_epi32(_mm_cvtpd_epi32(k), _MM_SHUFFLE(1, 1, 0, 0));

  // cos r and sin r = r + (r r2) (...), innermost term first, as the scalar
  // expressions nest.
  __m128d c = _mm_set1_pd(kCosTerms[0]);
  __m128d s = _mm_set1_pd(kSinTerms[0]);
#pragma GCC unroll 8
  for (int i = 1; i < kTerms; ++i) {
    c = _mm_add_pd(_mm_set1_pd(kCosTerms[i]), _mm_mul_pd(r2, c));
    s = _mm_add_pd(_mm_set1_pd(kSinTerms[i]), _mm_mul_pd(r2, s));
  }
  c = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(r2, c));
  s = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2), s));

  const __m128i one = _mm_set1_epi32(1);
  const __m128i two = _mm_set1_epi32(2);
  const __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(quadrant, one), one));
  __m128d v = _mm_or_pd(_mm_and_pd(odd, s), _mm_andnot_pd(odd, c));
  // Quadrants 1 and 2 negate: bit 1 of quadrant + 1.
  const __m128d negate =
      _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(_mm_add_epi32(quadrant, one), two), two));
  v = _mm_xor_pd(v, _mm_and_pd(negate, sign));
  const __m128d e = _mm_add_pd(_mm_mul_pd(_mm_andnot_pd(sign, v), _mm_set1_pd(kErrorScale)), _mm_set1_pd(kErrorFloor));
  const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(v, e));
  const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(v, e));
  if ((_mm_movemask_ps(_mm_cmpeq_ps(lo, hi)) & 3) != 3) return false;
  *out = lo;
  return true;
}

__m128 load_pair(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }

void lsf_to_lpc10_sse2(const float* f, float period, float* a) {
  a[0] = 1.0f;
  const float w = 6.2831855f * period;  // radians per Hz
  const __m128d wd = _mm_set1_pd(static_cast<double>(w));
  alignas(16) float c[kOrder];
  // The pairs first, then cos_to_float itself for any pair that left them
  // (no call inside the loop, so that its constants stay in registers).
  unsigned missed = 0;  // bit i / 2 for each pair left to cos_to_float
#pragma GCC unroll 8
  for (int i = 0; i < kOrder; i += 2) {
    const __m128d x = _mm_mul_pd(wd, _mm_cvtps_pd(load_pair(f + i)));
    __m128 cosines = _mm_setzero_ps();
    if (!cos_pair(x, &cosines)) missed |= 1u << (i / 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + i), _mm_castps_si128(_mm_mul_ps(_mm_set1_ps(-2.0f), cosines)));
  }
  for (int i = 0; missed != 0u; i += 2, missed >>= 1) {
    if ((missed & 1u) == 0u) continue;
    c[i] = -2.0f * cos_to_float(static_cast<double>(w) * static_cast<double>(f[i]));
    c[i + 1] = -2.0f * cos_to_float(static_cast<double>(w) * static_cast<double>(f[i + 1]));
  }

  // pq[j]: lane 0 the sum polynomial's p[j], lane 1 the difference's q[j];
  // c[2k], c[2k + 1] are their factors' (cp, cq).
  __m128 pq[kHalf + 1];
  for (__m128& v : pq) v = _mm_setzero_ps();
  pq[0] = _mm_set1_ps(1.0f);
  pq[1] = load_pair(c);
  const __m128 two = _mm_set1_ps(2.0f);
  // Unrolled whole, so that pq stays in registers at -O2 too.
#pragma GCC unroll 8
  for (int k = 1; k < kHalf; ++k) {
    const __m128 cpq = load_pair(c + 2 * k);
    pq[k + 1] = _mm_add_ps(_mm_mul_ps(cpq, pq[k]), _mm_mul_ps(two, pq[k - 1]));
#pragma GCC unroll 8
    for (int j = k; j >= 2; --j) pq[j] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cpq, pq[j - 1]), pq[j]), pq[j - 2]);
    pq[1] = _mm_add_ps(pq[1], cpq);
  }

  // The trivial roots back: P times (1 + z^-1), Q times (1 - z^-1), the
  // two lanes at once (the sign picks add or subtract per lane: x - y is
  // x + (-y) exactly).
  const __m128 flip = _mm_castsi128_ps(_mm_set_epi32(0, 0, static_cast<int>(0x80000000u), 0));
#pragma GCC unroll 8
  for (int k = kHalf; k >= 1; --k) pq[k] = _mm_add_ps(pq[k], _mm_xor_ps(pq[k - 1], flip));
  alignas(16) float pqs[kHalf + 1][4];
  for (int k = 1; k <= kHalf; ++k) _mm_store_ps(pqs[k], pq[k]);
  for (int k = 1; k <= kHalf; ++k) {
    const float p = pqs[k][0];
    const float q = pqs[k][1];
    a[k] = (p + q) * 0.5f;
    a[kOrder + 1 - k] = (p - q) * 0.5f;
  }
}

}  // namespace

void lsf_convert_fill_sse2(QuantKernels* kernels) { kernels->lsfToLpc10 = lsf_to_lpc10_sse2; }

}  // namespace nb57
