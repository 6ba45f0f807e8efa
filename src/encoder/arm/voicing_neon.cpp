// SPDX-License-Identifier: Apache-2.0
// The harmonic model's match error and band ratios in 128-bit NEON
// registers: four bins' terms at a time, added to the sums one by one in bin
// order.
#include <arm_neon.h>

#include <cmath>
#include <cstdint>

#include "encoder/arm/encoder_arm.h"
#include "encoder/encoder_kernels.h"
#include "encoder/voicing_forms.h"

namespace nb57 {
namespace {

struct NeonForms {
  static constexpr int kWidth = 1;

  // The plain form's rounding (nearest, ties to even, in the current mode).
  static std::int64_t nint(float x) { return std::llrint(x); }

  // The window transform's values at four successive offsets of the walk.
  static float32x4_t walk_values(const OffsetWalk& walk, int w) {
    float32x4_t t = vdupq_n_f32(walk.at(w));
    t = vsetq_lane_f32(walk.at(w + 1), t, 1);
    t = vsetq_lane_f32(walk.at(w + 2), t, 2);
    return vsetq_lane_f32(walk.at(w + 3), t, 3);
  }

  // match_error's terms of bins bin .. end - 1 four at a time, each lane the
  // scalar term's operations in its operand order (a separate product and
  // difference, no fused form), added to *errorSum one by one in bin order;
  // returns the first bin left to the scalar loop.
  static int match_terms(const float* re, const float* im, float xr, float xi, const OffsetWalk& walk, int bin,
                         int end, float* errorSum) {
    float error = *errorSum;
    int b = bin;
    const float32x4_t vxr = vdupq_n_f32(xr);
    const float32x4_t vxi = vdupq_n_f32(xi);
    for (; b + 4 <= end; b += 4) {
      const float32x4_t tv = walk_values(walk, b - bin);
      const float32x4_t dr = vsubq_f32(vld1q_f32(re + b), vmulq_f32(vxr, tv));
      const float32x4_t di = vsubq_f32(vld1q_f32(im + b), vmulq_f32(vxi, tv));
      const float32x4_t term = vaddq_f32(vabsq_f32(dr), vabsq_f32(di));
      error += vgetq_lane_f32(term, 0);
      error += vgetq_lane_f32(term, 1);
      error += vgetq_lane_f32(term, 2);
      error += vgetq_lane_f32(term, 3);
    }
    *errorSum = error;
    return b;
  }

  // band_ratios' terms and powers of bins bin .. end - 1 four at a time.
  static int ratio_terms(const float* re, const float* im, const float* power, float xr, float xi,
                         const OffsetWalk& walk, int bin, int end, float* errorSum, float* energySum) {
    float error = *errorSum;
    float energy = *energySum;
    int b = bin;
    const float32x4_t vxr = vdupq_n_f32(xr);
    const float32x4_t vxi = vdupq_n_f32(xi);
    for (; b + 4 <= end; b += 4) {
      const float32x4_t tv = walk_values(walk, b - bin);
      const float32x4_t dr = vsubq_f32(vld1q_f32(re + b), vmulq_f32(vxr, tv));
      const float32x4_t di = vsubq_f32(vld1q_f32(im + b), vmulq_f32(vxi, tv));
      const float32x4_t term = vaddq_f32(vmulq_f32(dr, dr), vmulq_f32(di, di));
      const float32x4_t p = vld1q_f32(power + b);
      error += vgetq_lane_f32(term, 0);
      energy += vgetq_lane_f32(p, 0);
      error += vgetq_lane_f32(term, 1);
      energy += vgetq_lane_f32(p, 1);
      error += vgetq_lane_f32(term, 2);
      energy += vgetq_lane_f32(p, 2);
      error += vgetq_lane_f32(term, 3);
      energy += vgetq_lane_f32(p, 3);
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
