// SPDX-License-Identifier: Apache-2.0
// The spectral envelope's kernels in 512-bit registers (compiled with
// -mavx512f -mavx512bw -mavx512dq -mavx512vl): the envelope filter's
// cosines eight at a time.
#include <immintrin.h>

#include <cstdint>

#include "base/float_math.h"
#include "decoder/decoder_kernels.h"
#include "decoder/x86/decoder_x86.h"

namespace nb57 {
namespace {

// The 256-bit form's steps, eight doubles per vector: the lane cosine of
// base/float_math.h (cosine_lanes); a lane outside |x| <= 8, or whose ends
// round apart, takes cos_to_float itself; the lanes past count run on zero
// and are dropped.
// (The shift and the rounding to float in their zero-masked forms, all
// lanes on: GCC 12 reports the unmasked ones' undefined source as
// uninitialized.)
constexpr int kMaxCosines = 40;

void cosines_avx512(const double* x, int count, float* out) {
  using namespace cosine_lanes;
  const __m512i magnitudeBits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF);
  const __m512i signBit = _mm512_set1_epi64(static_cast<std::int64_t>(0x8000000000000000u));
  for (int start = 0; start < count; start += kMaxCosines) {
    const int n = count - start < kMaxCosines ? count - start : kMaxCosines;
    alignas(64) double in[kMaxCosines] = {};
    alignas(32) float lo[kMaxCosines];
    for (int i = 0; i < n; ++i) in[i] = x[start + i];
    std::uint64_t settled = 0;  // bit i: lane i's cosine is in lo[i]
    for (int g = 0; g < n; g += 8) {
      const __m512d xv = _mm512_load_pd(in + g);
      const __m512d shift = _mm512_set1_pd(kShift);
      // t = x 2/pi + 1.5 2^52 holds k in its low bits (k & 3 the quadrant).
      const __m512d t = _mm512_add_pd(_mm512_mul_pd(xv, _mm512_set1_pd(kTwoOverPi)), shift);
      const __m512d k = _mm512_sub_pd(t, shift);
      const __m512d r = _mm512_sub_pd(_mm512_sub_pd(xv, _mm512_mul_pd(k, _mm512_set1_pd(kHalfPiHi))),
                                      _mm512_mul_pd(k, _mm512_set1_pd(kHalfPiLo)));
      const __m512d r2 = _mm512_mul_pd(r, r);
      __m512d c = _mm512_set1_pd(kCosTerms[0]);
      __m512d s = _mm512_set1_pd(kSinTerms[0]);
      for (int i = 1; i < kTerms; ++i) {
        c = _mm512_add_pd(_mm512_set1_pd(kCosTerms[i]), _mm512_mul_pd(r2, c));
        s = _mm512_add_pd(_mm512_set1_pd(kSinTerms[i]), _mm512_mul_pd(r2, s));
      }
      c = _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(r2, c));
      s = _mm512_add_pd(r, _mm512_mul_pd(_mm512_mul_pd(r, r2), s));
      // s where the quadrant is odd, else c; negated in quadrants 1 and 2
      // (bit 1 of quadrant + 1).
      const __m512i q = _mm512_castpd_si512(t);
      const __mmask8 odd = _mm512_test_epi64_mask(q, _mm512_set1_epi64(1));
      const __m512d chosen = _mm512_mask_blend_pd(odd, c, s);
      const __m512i sign = _mm512_and_si512(_mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(q, _mm512_set1_epi64(1)), 62), signBit);
      const __m512d v = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(chosen), sign));
      const __m512d magnitude = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), magnitudeBits));
      const __m512d e = _mm512_add_pd(_mm512_mul_pd(magnitude, _mm512_set1_pd(kErrorScale)), _mm512_set1_pd(kErrorFloor));
      const __m256 low = _mm512_maskz_cvtpd_ps(0xFF, _mm512_sub_pd(v, e));
      const __m256 high = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(v, e));
      _mm256_store_ps(lo + g, low);
      const __m512d xMagnitude = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(xv), magnitudeBits));
      const __mmask8 range = _mm512_cmp_pd_mask(xMagnitude, _mm512_set1_pd(8.0), _CMP_LE_OQ);
      const __mmask8 ok = static_cast<__mmask8>(_mm256_cmp_ps_mask(low, high, _CMP_EQ_OQ) & range);
      settled |= static_cast<std::uint64_t>(ok) << g;
    }
    for (int i = 0; i < n; ++i) out[start + i] = (settled >> i & 1u) != 0 ? lo[i] : cos_to_float(in[i]);
  }
}

}  // namespace

void spectral_envelope_fill_avx512(DecoderKernels* kernels) { kernels->cosines = cosines_avx512; }

}  // namespace nb57
