// SPDX-License-Identifier: Apache-2.0
// The order-10 LSF to A(z) conversion in 128-bit NEON registers: the ten
// cosines two at a time in double lanes, and the sum and difference
// polynomials side by side in the two lanes of a float pair, each lane the
// plain form's operations in its order (quant/lsf_convert.cpp).
#include <arm_neon.h>

#include <cstdint>

#include "base/float_math.h"
#include "quant/arm/quant_arm.h"
#include "quant/quant_kernels.h"

namespace nb57 {
namespace {

constexpr int kOrder = 10;
constexpr int kHalf = kOrder / 2;

// The lane cosine's constants (base/float_math.h).
using namespace cosine_lanes;

// cos_to_float of both lanes of x where both are in range and settle (the
// lane cosine of base/float_math.h, both series made and one chosen by the
// quadrant); false otherwise, when the caller takes cos_to_float itself.
bool cos_pair(float64x2_t x, float32x2_t* out) {
  const uint64x2_t fast = vcleq_f64(vabsq_f64(x), vdupq_n_f64(8.0));
  if (vminvq_u32(vreinterpretq_u32_u64(fast)) == 0u) return false;
  const float64x2_t shift = vdupq_n_f64(kShift);
  const float64x2_t k = vsubq_f64(vaddq_f64(vmulq_f64(x, vdupq_n_f64(kTwoOverPi)), shift), shift);
  const float64x2_t r = vsubq_f64(vsubq_f64(x, vmulq_f64(k, vdupq_n_f64(kHalfPiHi))), vmulq_f64(k, vdupq_n_f64(kHalfPiLo)));
  const float64x2_t r2 = vmulq_f64(r, r);
  const int64x2_t quadrant = vandq_s64(vcvtq_s64_f64(k), vdupq_n_s64(3));

  // cos r and sin r = r + (r r2) (...), innermost term first, as the scalar
  // expressions nest (coefficients read from memory: one load each).
  float64x2_t c = vld1q_dup_f64(kCosTerms);
  float64x2_t s = vld1q_dup_f64(kSinTerms);
  for (int i = 1; i < kTerms; ++i) {
    c = vaddq_f64(vld1q_dup_f64(kCosTerms + i), vmulq_f64(r2, c));
    s = vaddq_f64(vld1q_dup_f64(kSinTerms + i), vmulq_f64(r2, s));
  }
  c = vaddq_f64(vdupq_n_f64(1.0), vmulq_f64(r2, c));
  s = vaddq_f64(r, vmulq_f64(vmulq_f64(r, r2), s));

  const uint64x2_t odd = vtstq_s64(quadrant, vdupq_n_s64(1));
  float64x2_t v = vbslq_f64(odd, s, c);
  // Quadrants 1 and 2 negate: bit 1 of quadrant + 1.
  const uint64x2_t negate = vtstq_s64(vaddq_s64(quadrant, vdupq_n_s64(1)), vdupq_n_s64(2));
  v = vbslq_f64(negate, vnegq_f64(v), v);
  const float64x2_t e = vaddq_f64(vmulq_f64(vabsq_f64(v), vdupq_n_f64(kErrorScale)), vdupq_n_f64(kErrorFloor));
  const float32x2_t lo = vcvt_f32_f64(vsubq_f64(v, e));
  const float32x2_t hi = vcvt_f32_f64(vaddq_f64(v, e));
  if (vminv_u32(vceq_f32(lo, hi)) == 0u) return false;
  *out = lo;
  return true;
}

void lsf_to_lpc10_neon(const float* f, float period, float* a) {
  a[0] = 1.0f;
  const float w = 6.2831855f * period;  // radians per Hz
  const float64x2_t wd = vdupq_n_f64(static_cast<double>(w));
  alignas(16) float c[kOrder];
  // The pairs first, then cos_to_float itself for any pair that left them
  // (no call inside the loop, so that its constants stay in registers).
  unsigned missed = 0;  // bit i / 2 for each pair left to cos_to_float
  for (int i = 0; i < kOrder; i += 2) {
    const float64x2_t x = vmulq_f64(wd, vcvt_f64_f32(vld1_f32(f + i)));
    float32x2_t cosines = vdup_n_f32(0.0f);
    if (!cos_pair(x, &cosines)) missed |= 1u << (i / 2);
    vst1_f32(c + i, vmul_f32(vdup_n_f32(-2.0f), cosines));
  }
  for (int i = 0; missed != 0u; i += 2, missed >>= 1) {
    if ((missed & 1u) == 0u) continue;
    c[i] = -2.0f * cos_to_float(static_cast<double>(w) * static_cast<double>(f[i]));
    c[i + 1] = -2.0f * cos_to_float(static_cast<double>(w) * static_cast<double>(f[i + 1]));
  }

  // pq[j]: lane 0 the sum polynomial's p[j], lane 1 the difference's q[j];
  // c[2k], c[2k + 1] are their factors' (cp, cq).
  float32x2_t pq[kHalf + 1];
  for (float32x2_t& v : pq) v = vdup_n_f32(0.0f);
  pq[0] = vdup_n_f32(1.0f);
  pq[1] = vld1_f32(c);
  const float32x2_t two = vdup_n_f32(2.0f);
  for (int k = 1; k < kHalf; ++k) {
    const float32x2_t cpq = vld1_f32(c + 2 * k);
    pq[k + 1] = vadd_f32(vmul_f32(cpq, pq[k]), vmul_f32(two, pq[k - 1]));
    for (int j = k; j >= 2; --j) pq[j] = vadd_f32(vadd_f32(vmul_f32(cpq, pq[j - 1]), pq[j]), pq[j - 2]);
    pq[1] = vadd_f32(pq[1], cpq);
  }
  float p[kHalf + 1];
  float q[kHalf + 1];
  for (int j = 0; j <= kHalf; ++j) {
    p[j] = vget_lane_f32(pq[j], 0);
    q[j] = vget_lane_f32(pq[j], 1);
  }

  // The trivial roots back: P times (1 + z^-1), Q times (1 - z^-1).
  for (int k = kHalf; k >= 1; --k) {
    p[k] = p[k] + p[k - 1];
    q[k] = q[k] - q[k - 1];
  }
  for (int k = 1; k <= kHalf; ++k) {
    a[k] = (p[k] + q[k]) * 0.5f;
    a[kOrder + 1 - k] = (p[k] - q[k]) * 0.5f;
  }
}

}  // namespace

void lsf_convert_fill_neon(QuantKernels* kernels) { kernels->lsfToLpc10 = lsf_to_lpc10_neon; }

}  // namespace nb57
