// SPDX-License-Identifier: Apache-2.0
// The harmonic synthesis's kernels in 128-bit Advanced SIMD registers: the
// waveform's spectrum lines, its read-out and the conversion of the output
// to 16 bits, each lane with the plain form's operations in its order.
#include <arm_neon.h>

#include <cmath>
#include <cstdint>

#include "decoder/arm/decoder_arm.h"
#include "decoder/decoder_kernels.h"
#include "decoder/synthesis_tables.h"

namespace nb57 {
namespace {

void waveform_lines_neon(const float* grid, const int* phaseIndex, int lines, float* points) {
  int j = 0;
  // Four lines at a time: x = G * gain, then x * sin and (-x) * cos of each
  // line's index, the (sine, cosine) pairs loaded into lanes of their own.
  for (; j + 4 <= lines; j += 4) {
    const float32x4_t x = vmulq_f32(vld1q_f32(grid + j), vld1q_f32(kHarmonicGain + j));
    float32x4x2_t sc = {{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
    sc = vld2q_lane_f32(&kSineCosineTable[phaseIndex[j]].sine, sc, 0);
    sc = vld2q_lane_f32(&kSineCosineTable[phaseIndex[j + 1]].sine, sc, 1);
    sc = vld2q_lane_f32(&kSineCosineTable[phaseIndex[j + 2]].sine, sc, 2);
    sc = vld2q_lane_f32(&kSineCosineTable[phaseIndex[j + 3]].sine, sc, 3);
    float32x4x2_t out;
    out.val[0] = vmulq_f32(x, sc.val[0]);
    out.val[1] = vmulq_f32(vnegq_f32(x), sc.val[1]);
    vst2q_f32(points + 2 * (j + 1), out);
  }
  for (; j < lines; ++j) {
    const float x = grid[j] * kHarmonicGain[j];
    const int index = phaseIndex[j];
    points[2 * (j + 1)] = x * kSineTable[index];
    points[2 * (j + 1) + 1] = -x * kSineTable[index + 64];
  }
}

// Point i-1 .. i+2 and the weights of one read position into lane kLane
// (structure lane loads: lane kLane of val[j] gets element j).
template <int kLane>
inline void load_sample(const float* points, std::uint32_t offsetPoints, std::uint32_t offsetWeights,
                        float32x4x4_t* x, float32x4x4_t* w) {
  *x = vld4q_lane_f32(points + offsetPoints, *x, kLane);
  *w = vld4q_lane_f32(&kBsplineTable[0][0] + offsetWeights, *w, kLane);
}

std::uint32_t waveform_read_out_neon(float* out, int count, const float* points, std::uint32_t p,
                                     std::uint32_t advance, std::uint32_t wrap) {
  int n = 0;
  // Four samples at a time while the wrap is a mask of low bits (as the
  // period's is): then (p + k advance) & wrap is the position after k masked
  // steps. Each sample's points and weights go into one lane of four
  // registers, so the products and the sum in order run four samples side
  // by side.
  if ((wrap & (wrap + 1u)) == 0u) {
    const float* base = points - 1;
    const uint32x4_t steps = vmulq_n_u32(vcombine_u32(vcreate_u32(0x100000000ull), vcreate_u32(0x300000002ull)),
                                         advance);  // 0, a, 2a, 3a
    const uint32x4_t mask = vdupq_n_u32(wrap);
    float32x4x4_t x = {{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
    float32x4x4_t w = x;
    for (; n + 4 <= count; n += 4) {
      const uint32x4_t pos = vandq_u32(vaddq_u32(vdupq_n_u32(p), steps), mask);
      const uint32x4_t pointAt = vshrq_n_u32(pos, 16);                           // point i
      const uint32x4_t rowAt = vshlq_n_u32(vshrq_n_u32(vandq_u32(pos, vdupq_n_u32(0xFFFFu)), 10), 2);
      load_sample<0>(base, vgetq_lane_u32(pointAt, 0), vgetq_lane_u32(rowAt, 0), &x, &w);
      load_sample<1>(base, vgetq_lane_u32(pointAt, 1), vgetq_lane_u32(rowAt, 1), &x, &w);
      load_sample<2>(base, vgetq_lane_u32(pointAt, 2), vgetq_lane_u32(rowAt, 2), &x, &w);
      load_sample<3>(base, vgetq_lane_u32(pointAt, 3), vgetq_lane_u32(rowAt, 3), &x, &w);
      float32x4_t sum = vmulq_f32(x.val[0], w.val[0]);
      sum = vaddq_f32(sum, vmulq_f32(x.val[1], w.val[1]));
      sum = vaddq_f32(sum, vmulq_f32(x.val[2], w.val[2]));
      sum = vaddq_f32(sum, vmulq_f32(x.val[3], w.val[3]));
      vst1q_f32(out + n, sum);
      p = (p + 4u * advance) & wrap;
    }
  }
  for (; n < count; ++n) {
    const float* weights = kBsplineTable[(p & 0xFFFFu) >> 10];
    const float* x = points + (p >> 16);
    float sum = x[-1] * weights[0];
    sum = sum + x[0] * weights[1];
    sum = sum + x[1] * weights[2];
    sum = sum + x[2] * weights[3];
    out[n] = sum;
    p = (p + advance) & wrap;
  }
  return p;
}

// Four samples at a time, rounded as std::lrint rounds (to an integral
// value in the current rounding mode, frintx, then converted exactly) or
// truncated as the cast does, while all four lie within +-32767: there the
// 32-bit conversion gives what the scalar one gives and the results fit 16
// bits. Returns how many samples it converted; the caller does the rest one
// by one.
template <bool kRound>
int convert_by_fours(const float* x, int count, std::int16_t* out) {
  const float32x4_t limit = vdupq_n_f32(32767.0f);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t v = vld1q_f32(x + i);
    // |v| <= 32767, false for a value that is not a number too.
    if (vminvq_u32(vcaleq_f32(v, limit)) != 0xFFFFFFFFu) break;
    const int32x4_t r = vcvtq_s32_f32(kRound ? vrndxq_f32(v) : v);
    vst1_s16(out + i, vmovn_s32(r));
  }
  return i;
}

void convert_samples_neon(const float* x, int count, std::int16_t* out, bool round) {
  if (round) {
    int i = convert_by_fours<true>(x, count, out);
    for (; i < count; ++i) out[i] = static_cast<std::int16_t>(std::lrint(x[i]));
  } else {
    int i = convert_by_fours<false>(x, count, out);
    for (; i < count; ++i) out[i] = static_cast<std::int16_t>(x[i]);
  }
}

}  // namespace

void harmonic_synthesis_fill_neon(DecoderKernels* kernels) {
  kernels->waveformLines = waveform_lines_neon;
  kernels->waveformReadOut = waveform_read_out_neon;
  kernels->convertSamples = convert_samples_neon;
}

}  // namespace nb57
