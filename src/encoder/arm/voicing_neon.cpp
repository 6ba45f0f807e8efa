// SPDX-License-Identifier: Apache-2.0
// The harmonic model's match error and band ratios in 128-bit NEON
// registers: four bins' terms at a time, added to the sums one by one in bin
// order.
#include <arm_neon.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "encoder/arm/encoder_arm.h"
#include "encoder/encoder_kernels.h"
#include "encoder/voicing_forms.h"
#include "encoder/window_transform_table.h"

namespace nb57 {
namespace {

struct NeonForms {
  static constexpr int kWidth = 1;

  // The plain form's rounding (nearest, ties to even, in the current mode).
  static std::int64_t nint(float x) { return std::llrint(x); }

  // Whether every offset |r - k * steps| of a run of `bins` bins fits
  // 32-bit lanes with room to spare: for every period the analysis asks
  // about, by orders of magnitude (r is a few thousand steps at most); a
  // band where it does not is left whole to the scalar loop.
  static bool lanes_fit(const OffsetWalk& walk, int bins) {
    return walk.r >= -(std::int64_t{1} << 29) && walk.r <= (std::int64_t{1} << 29) && walk.steps >= 0 &&
           walk.steps <= (1 << 18) && bins <= (1 << 10);
  }

  // r - k * steps for k = 0..3 in 32-bit lanes (lanes_fit holds).
  static int32x4_t first_lanes(const OffsetWalk& walk) {
    static const std::int32_t kLane[4] = {0, 1, 2, 3};
    return vsubq_s32(vdupq_n_s32(static_cast<std::int32_t>(walk.r)),
                     vmulq_s32(vld1q_s32(kLane), vdupq_n_s32(walk.steps)));
  }

  // The table values of four bins from their signed offsets d: OffsetWalk::at
  // of each lane. An offset beyond the table reads its last entry, which is
  // the 0.0f that OffsetWalk::at gives there.
  static_assert(std::bit_cast<std::uint32_t>(kWindowTransform[kWindowTransformSize - 1]) == 0u,
                "the stored transform ends in +0.0f");
  static float32x4_t table_values(const float* table, int32x4_t d) {
    const uint32x4_t offset = vreinterpretq_u32_s32(vabsq_s32(d));
    const uint32x4_t at = vminq_u32(offset, vdupq_n_u32(kWindowTransformSize - 1));
    float32x4_t t = vld1q_dup_f32(table + vgetq_lane_u32(at, 0));
    t = vld1q_lane_f32(table + vgetq_lane_u32(at, 1), t, 1);
    t = vld1q_lane_f32(table + vgetq_lane_u32(at, 2), t, 2);
    return vld1q_lane_f32(table + vgetq_lane_u32(at, 3), t, 3);
  }

  // The match error's terms of four bins from their table values, added to
  // error in bin order.
  __attribute__((always_inline)) static float add_match_terms(const float* re, const float* im, float32x4_t vxr,
                                                              float32x4_t vxi, float32x4_t tv, float error) {
    const float32x4_t dr = vsubq_f32(vld1q_f32(re), vmulq_f32(vxr, tv));
    const float32x4_t di = vsubq_f32(vld1q_f32(im), vmulq_f32(vxi, tv));
    const float32x4_t term = vaddq_f32(vabsq_f32(dr), vabsq_f32(di));
    error += vgetq_lane_f32(term, 0);
    error += vgetq_lane_f32(term, 1);
    error += vgetq_lane_f32(term, 2);
    error += vgetq_lane_f32(term, 3);
    return error;
  }

  // The band ratio's terms and powers of four bins, added in bin order.
  __attribute__((always_inline)) static void add_ratio_terms(const float* re, const float* im, const float* power,
                                                             float32x4_t vxr, float32x4_t vxi, float32x4_t tv,
                                                             float* error, float* energy) {
    const float32x4_t dr = vsubq_f32(vld1q_f32(re), vmulq_f32(vxr, tv));
    const float32x4_t di = vsubq_f32(vld1q_f32(im), vmulq_f32(vxi, tv));
    const float32x4_t term = vaddq_f32(vmulq_f32(dr, dr), vmulq_f32(di, di));
    const float32x4_t p = vld1q_f32(power);
    float e = *error;
    float g = *energy;
    e += vgetq_lane_f32(term, 0);
    g += vgetq_lane_f32(p, 0);
    e += vgetq_lane_f32(term, 1);
    g += vgetq_lane_f32(p, 1);
    e += vgetq_lane_f32(term, 2);
    g += vgetq_lane_f32(p, 2);
    e += vgetq_lane_f32(term, 3);
    g += vgetq_lane_f32(p, 3);
    *error = e;
    *energy = g;
  }

  // match_error's terms of bins bin .. end - 1 four at a time, each lane the
  // scalar term's operations in its operand order (a separate product and
  // difference, no fused form), added to *errorSum one by one in bin order;
  // returns the first bin left to the scalar loop.
  __attribute__((always_inline)) static int match_terms(const float* re, const float* im, float xr, float xi,
                                                        const OffsetWalk& walk, int bin, int end, float* errorSum) {
    if (bin + 4 > end || !lanes_fit(walk, end - bin)) return bin;
    float error = *errorSum;
    int b = bin;
    const float32x4_t vxr = vdupq_n_f32(xr);
    const float32x4_t vxi = vdupq_n_f32(xi);
    int32x4_t d = first_lanes(walk);
    const int32x4_t fall = vdupq_n_s32(4 * walk.steps);
    for (; b + 4 <= end; b += 4) {
      error = add_match_terms(re + b, im + b, vxr, vxi, table_values(walk.table, d), error);
      d = vsubq_s32(d, fall);
    }
    *errorSum = error;
    return b;
  }

  // band_ratios' terms and powers of bins bin .. end - 1 four at a time.
  __attribute__((always_inline)) static int ratio_terms(const float* re, const float* im, const float* power, float xr,
                                                        float xi, const OffsetWalk& walk, int bin, int end,
                                                        float* errorSum, float* energySum) {
    if (bin + 4 > end || !lanes_fit(walk, end - bin)) return bin;
    float error = *errorSum;
    float energy = *energySum;
    int b = bin;
    const float32x4_t vxr = vdupq_n_f32(xr);
    const float32x4_t vxi = vdupq_n_f32(xi);
    int32x4_t d = first_lanes(walk);
    const int32x4_t fall = vdupq_n_s32(4 * walk.steps);
    for (; b + 4 <= end; b += 4) {
      add_ratio_terms(re + b, im + b, power + b, vxr, vxi, table_values(walk.table, d), &error, &energy);
      d = vsubq_s32(d, fall);
    }
    *errorSum = error;
    *energySum = energy;
    return b;
  }
};

float match_error_neon(float pitch, const float* re, const float* im, int length) {
  return match_error<false, NeonForms>(pitch, re, im, length, 0.0f);
}

float bounded_match_error_neon(float pitch, const float* re, const float* im, int length, float bound) {
  return match_error<true, NeonForms>(pitch, re, im, length, bound);
}

}  // namespace

void voicing_fill_neon(EncoderKernels* kernels) {
  kernels->matchError = match_error_neon;
  kernels->boundedMatchError = bounded_match_error_neon;
  kernels->bandRatios = band_ratios_form<NeonForms>;
}

}  // namespace nb57
