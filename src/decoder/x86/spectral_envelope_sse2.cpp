// SPDX-License-Identifier: Apache-2.0
// The spectral envelope's kernels in 128-bit registers (compiled with
// -msse2): the amplitudes' resampling four entries at a time and the
// output clamp.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "decoder/decoder_kernels.h"
#include "decoder/spectral_envelope.h"
#include "decoder/x86/decoder_x86.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

constexpr float kInvOne24 = 5.9604645e-8f;  // 2^-24, exact
constexpr float kClamp = 32000.0f;

int resample_quads_sse2(const float* src, float* dst, int i, int count, std::uint32_t* position,
                        std::uint32_t spacing) {
  constexpr std::uint32_t kBeyond = kResampleBeyond;
  std::uint32_t pos = *position;
  // Four entries at a time while all four lie above the first source
  // harmonic and inside the table: the fractions and the interpolation
  // in SSE registers, each lane the scalar operations below.
  const std::uint64_t reach = 3u * static_cast<std::uint64_t>(spacing);  // the fourth entry's offset
  if (reach < kBeyond) {
    const __m128i fractionBits = _mm_set1_epi32(0xFFFFFF);
    const __m128 inv = _mm_set1_ps(kInvOne24);
    // Below 2^31, as are all positions here.
    const auto r = static_cast<int>(spacing);
    const __m128i offsets = _mm_setr_epi32(0, r, 2 * r, 3 * r);
    while (i + 4 <= count && pos > (1u << 24) && static_cast<std::uint64_t>(pos) + reach < kBeyond) {
      const std::uint32_t p1 = pos + spacing, p2 = p1 + spacing, p3 = p2 + spacing;
      const std::uint32_t k0 = pos >> 24, k1 = p1 >> 24, k2 = p2 >> 24, k3 = p3 >> 24;
      const __m128 lower = _mm_setr_ps(src[k0 - 1], src[k1 - 1], src[k2 - 1], src[k3 - 1]);
      __m128 higher;
      if (k3 < static_cast<std::uint32_t>(kMaxHarmonics)) {  // then all four: k0 <= k1 <= k2 <= k3
        higher = _mm_setr_ps(src[k0], src[k1], src[k2], src[k3]);
      } else {
        const auto upper = [src](std::uint32_t k) {
          return k < static_cast<std::uint32_t>(kMaxHarmonics) ? src[k] : 0.0f;
        };
        higher = _mm_setr_ps(upper(k0), upper(k1), upper(k2), upper(k3));
      }
      // pos & 0xFFFFFF is below 2^24, so the signed conversion is the
      // unsigned one and exact.
      const __m128i bits =
          _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(pos)), offsets), fractionBits);
      const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(bits), inv);
      _mm_storeu_ps(dst + i, _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(higher, lower), f)));
      i += 4;
      pos = p3 + spacing;
    }
  }
  *position = pos;
  return i;
}

}  // namespace

void clamp_samples_sse2(float* x, int count) {
  int i = 0;
  // Four at a time: a value whose magnitude is not below infinity (an
  // infinity or not a number) is masked to +0, then the two limits; max and
  // min return what the comparisons below keep, signed zeros included, as
  // no operand is a NaN by then.
  {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 low = _mm_set1_ps(-kClamp);
    const __m128 high = _mm_set1_ps(kClamp);
    for (; i + 4 <= count; i += 4) {
      __m128 v = _mm_loadu_ps(x + i);
      v = _mm_and_ps(v, _mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity));
      _mm_storeu_ps(x + i, _mm_min_ps(_mm_max_ps(v, low), high));
    }
  }
  for (; i < count; ++i) {
    float v = x[i];
    if (!std::isfinite(v)) v = 0.0f;
    if (v > kClamp) v = kClamp;
    if (v < -kClamp) v = -kClamp;
    x[i] = v;
  }
}

void spectral_envelope_fill_sse2(DecoderKernels* kernels) {
  kernels->resampleQuads = resample_quads_sse2;
  kernels->clampSamples = clamp_samples_sse2;
}

}  // namespace nb57
