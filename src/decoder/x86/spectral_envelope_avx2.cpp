// SPDX-License-Identifier: Apache-2.0
// The spectral envelope's kernels in 256-bit registers (compiled with
// -mavx2): the output clamp eight samples at a time, and the envelope
// filter's cosines four at a time.
#include <immintrin.h>

#include <limits>

#include "base/float_math.h"
#include "decoder/decoder_kernels.h"
#include "decoder/x86/decoder_x86.h"

namespace nb57 {
namespace {

constexpr float kClamp = 32000.0f;

// As the 128-bit form: a value whose magnitude is not below infinity (an
// infinity or not a number) is masked to +0, then the two limits; the last
// one to seven samples go to the 128-bit form.
void clamp_samples_avx2(float* x, int count) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 low = _mm256_set1_ps(-kClamp);
  const __m256 high = _mm256_set1_ps(kClamp);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), infinity, _CMP_LT_OS));
    _mm256_storeu_ps(x + i, _mm256_min_ps(_mm256_max_ps(v, low), high));
  }
  clamp_samples_sse2(x + i, count - i);
}

// cos_to_float of four doubles per vector, by the lane cosine of
// base/float_math.h (cosine_lanes): a lane outside |x| <= 8, or whose ends
// round apart, takes cos_to_float itself; the lanes past count run on zero
// and are dropped.
constexpr int kMaxCosines = 40;

void cosines_avx2(const double* x, int count, float* out) {
  using namespace cosine_lanes;
  for (int start = 0; start < count; start += kMaxCosines) {
    const int n = count - start < kMaxCosines ? count - start : kMaxCosines;
    alignas(32) double in[kMaxCosines] = {};
    alignas(16) float lo[kMaxCosines];
    for (int i = 0; i < n; ++i) in[i] = x[start + i];
    std::uint64_t settled = 0;  // bit i: lane i's cosine is in lo[i]
    for (int g = 0; g < n; g += 4) {
      const __m256d xv = _mm256_load_pd(in + g);
      const __m256d shift = _mm256_set1_pd(kShift);
      // t = x 2/pi + 1.5 2^52 holds k in its low bits (k & 3 the quadrant).
      const __m256d t = _mm256_add_pd(_mm256_mul_pd(xv, _mm256_set1_pd(kTwoOverPi)), shift);
      const __m256d k = _mm256_sub_pd(t, shift);
      const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xv, _mm256_mul_pd(k, _mm256_set1_pd(kHalfPiHi))),
                                      _mm256_mul_pd(k, _mm256_set1_pd(kHalfPiLo)));
      const __m256d r2 = _mm256_mul_pd(r, r);
      __m256d c = _mm256_set1_pd(kCosTerms[0]);
      __m256d s = _mm256_set1_pd(kSinTerms[0]);
      for (int i = 1; i < kTerms; ++i) {
        c = _mm256_add_pd(_mm256_set1_pd(kCosTerms[i]), _mm256_mul_pd(r2, c));
        s = _mm256_add_pd(_mm256_set1_pd(kSinTerms[i]), _mm256_mul_pd(r2, s));
      }
      c = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r2, c));
      s = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r2), s));
      // s where the quadrant is odd, else c; negated in quadrants 1 and 2
      // (bit 1 of quadrant + 1).
      const __m256i q = _mm256_castpd_si256(t);
      const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(q, 63));
      const __m256d chosen = _mm256_blendv_pd(c, s, odd);
      const __m256i sign = _mm256_slli_epi64(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), 62);
      const __m256d v =
          _mm256_xor_pd(chosen, _mm256_and_pd(_mm256_castsi256_pd(sign), _mm256_set1_pd(-0.0)));
      const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
      const __m256d e = _mm256_add_pd(_mm256_mul_pd(magnitude, _mm256_set1_pd(kErrorScale)), _mm256_set1_pd(kErrorFloor));
      const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(v, e));
      const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(v, e));
      _mm_store_ps(lo + g, low);
      const __m256d range = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), xv), _mm256_set1_pd(8.0), _CMP_LE_OQ);
      const unsigned ok = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(low, high))) &
                          static_cast<unsigned>(_mm256_movemask_pd(range));
      settled |= static_cast<std::uint64_t>(ok) << g;
    }
    for (int i = 0; i < n; ++i) out[start + i] = (settled >> i & 1u) != 0 ? lo[i] : cos_to_float(in[i]);
  }
}

}  // namespace

void spectral_envelope_fill_avx2(DecoderKernels* kernels) {
  kernels->clampSamples = clamp_samples_avx2;
  kernels->cosines = cosines_avx2;
}

}  // namespace nb57
