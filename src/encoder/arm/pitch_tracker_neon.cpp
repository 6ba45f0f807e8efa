// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's lag scores in 128-bit NEON registers, four lags at a
// time.
#include <arm_neon.h>

#include <cmath>

#include "encoder/arm/encoder_arm.h"
#include "encoder/encoder_kernels.h"
#include "encoder/pitch_tracker.h"

namespace nb57 {
namespace {

// Four lags at a time, each lane the plain form's sequence: the floor (a
// compare and select, so that a denominator that is not a number stays
// one, as the plain comparison keeps it), one product, one sum, a correctly
// rounded square root and quotient.
void normalized_scores_neon(const float* num, const float* den, float floor, float total, float* score) {
  const float32x4_t floors = vdupq_n_f32(floor);
  const float32x4_t totals = vdupq_n_f32(total);
  const float32x4_t tiny = vdupq_n_f32(1e-6f);
  int s = 0;
  for (; s + 4 <= kLagCount; s += 4) {
    float32x4_t d = vld1q_f32(den + s);
    d = vbslq_f32(vcltq_f32(d, floors), floors, d);
    const float32x4_t root = vsqrtq_f32(vaddq_f32(vmulq_f32(totals, d), tiny));
    vst1q_f32(score + s, vdivq_f32(vld1q_f32(num + s), root));
  }
  for (; s < kLagCount; ++s) {
    const float d = den[s] < floor ? floor : den[s];
    score[s] = num[s] / std::sqrt(total * d + 1e-6f);
  }
}

}  // namespace

void pitch_tracker_fill_neon(EncoderKernels* kernels) {
  kernels->normalizedScores = normalized_scores_neon;
  // The fine search keeps the plain path (the dsp layer's lag sums, then
  // two energies): a form with every lag's energies in two-lane double
  // registers executes more instructions than it saves, since the caller
  // needs the energies of one lag only.
}

}  // namespace nb57
