// SPDX-License-Identifier: Apache-2.0
// The spectral envelope's kernels in 128-bit Advanced SIMD registers: the
// amplitudes' resampling four entries at a time and the output clamp, each
// lane with the plain form's operations in its order.
#include <arm_neon.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "decoder/arm/decoder_arm.h"
#include "decoder/decoder_kernels.h"
#include "decoder/spectral_envelope.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

constexpr float kInvOne24 = 5.9604645e-8f;  // 2^-24, exact
constexpr float kClamp = 32000.0f;

int resample_quads_neon(const float* src, float* dst, int i, int count, std::uint32_t* position,
                        std::uint32_t spacing) {
  constexpr std::uint32_t kBeyond = kResampleBeyond;
  std::uint32_t pos = *position;
  // Four entries at a time while all four lie above the first source
  // harmonic and inside the table: src[k - 1] and src[k] of each entry
  // loaded as a pair into one lane of two registers, the fraction and the
  // interpolation as the scalar loop forms them.
  const std::uint64_t reach = 3u * static_cast<std::uint64_t>(spacing);  // the fourth entry's offset
  if (reach < kBeyond) {
    const uint32x4_t offsets = vmulq_n_u32(vcombine_u32(vcreate_u32(0x100000000ull), vcreate_u32(0x300000002ull)),
                                           spacing);  // 0, r, 2r, 3r
    const uint32x4_t fractionBits = vdupq_n_u32(0xFFFFFFu);
    float32x4x2_t pairs = {{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
    while (i + 4 <= count && pos > (1u << 24) && static_cast<std::uint64_t>(pos) + reach < kBeyond) {
      const std::uint32_t p1 = pos + spacing, p2 = p1 + spacing, p3 = p2 + spacing;
      const std::uint32_t k0 = pos >> 24, k1 = p1 >> 24, k2 = p2 >> 24, k3 = p3 >> 24;
      if (k3 < static_cast<std::uint32_t>(kMaxHarmonics)) {  // then all four: k0 <= k1 <= k2 <= k3
        pairs = vld2q_lane_f32(src + k0 - 1, pairs, 0);
        pairs = vld2q_lane_f32(src + k1 - 1, pairs, 1);
        pairs = vld2q_lane_f32(src + k2 - 1, pairs, 2);
        pairs = vld2q_lane_f32(src + k3 - 1, pairs, 3);
      } else {
        const auto upper = [src](std::uint32_t k) {
          return k < static_cast<std::uint32_t>(kMaxHarmonics) ? src[k] : 0.0f;
        };
        const float lower[4] = {src[k0 - 1], src[k1 - 1], src[k2 - 1], src[k3 - 1]};
        const float higher[4] = {upper(k0), upper(k1), upper(k2), upper(k3)};
        pairs.val[0] = vld1q_f32(lower);
        pairs.val[1] = vld1q_f32(higher);
      }
      // pos & 0xFFFFFF is below 2^24: its conversion is exact.
      const uint32x4_t bits = vandq_u32(vaddq_u32(vdupq_n_u32(pos), offsets), fractionBits);
      const float32x4_t f = vmulq_n_f32(vcvtq_f32_u32(bits), kInvOne24);
      const float32x4_t lo = pairs.val[0];
      vst1q_f32(dst + i, vaddq_f32(lo, vmulq_f32(vsubq_f32(pairs.val[1], lo), f)));
      i += 4;
      pos = p3 + spacing;
    }
  }
  *position = pos;
  return i;
}

void clamp_samples_neon(float* x, int count) {
  int i = 0;
  // Four at a time, the scalar steps as selections: a value whose magnitude
  // is not below infinity (an infinity or not a number) becomes +0, then
  // one above the limit the limit, then one below minus the limit that.
  const float32x4_t infinity = vdupq_n_f32(std::numeric_limits<float>::infinity());
  const float32x4_t low = vdupq_n_f32(-kClamp);
  const float32x4_t high = vdupq_n_f32(kClamp);
  for (; i + 4 <= count; i += 4) {
    float32x4_t v = vld1q_f32(x + i);
    v = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), vcaltq_f32(v, infinity)));
    v = vbslq_f32(vcgtq_f32(v, high), high, v);
    v = vbslq_f32(vcltq_f32(v, low), low, v);
    vst1q_f32(x + i, v);
  }
  for (; i < count; ++i) {
    float v = x[i];
    if (!std::isfinite(v)) v = 0.0f;
    if (v > kClamp) v = kClamp;
    if (v < -kClamp) v = -kClamp;
    x[i] = v;
  }
}

}  // namespace

void spectral_envelope_fill_neon(DecoderKernels* kernels) {
  kernels->resampleQuads = resample_quads_neon;
  kernels->clampSamples = clamp_samples_neon;
}

}  // namespace nb57
