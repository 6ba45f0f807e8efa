// SPDX-License-Identifier: Apache-2.0
// The real FFT in 128-bit Advanced SIMD registers: dsp/fft_forms.h's
// templates with the forms below. The structure loads and stores (vld2,
// vst2) split the complex points into registers of real and of imaginary
// parts, so that every lane does one scalar butterfly's operations on the
// same operands in the same order; no fused multiply-add is used.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "dsp/arm/dsp_arm.h"
#include "dsp/dsp_kernels.h"
#include "dsp/fft_forms.h"
#include "dsp/fft_tables.h"

namespace nb57 {
namespace {

// All ones in the lanes given as nonzero, zero in the others.
inline uint32x4_t lane_mask(bool a, bool b, bool c, bool d) {
  const std::uint32_t lanes[4] = {a ? ~0u : 0u, b ? ~0u : 0u, c ? ~0u : 0u, d ? ~0u : 0u};
  return vld1q_u32(lanes);
}

inline uint32x2_t lane_mask2(bool a, bool b) {
  const std::uint32_t lanes[2] = {a ? ~0u : 0u, b ? ~0u : 0u};
  return vld1_u32(lanes);
}

// (d, c, b, a) from (a, b, c, d).
inline float32x4_t reversed(float32x4_t v) {
  const float32x4_t r = vrev64q_f32(v);
  return vextq_f32(r, r, 2);
}

// The columns of four rows of four: out[j] lane i = rows[i] lane j.
inline void transpose4(const float32x4_t r0, const float32x4_t r1, const float32x4_t r2, const float32x4_t r3,
                       float32x4_t* c0, float32x4_t* c1, float32x4_t* c2, float32x4_t* c3) {
  const float32x4_t t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);  // (a0 b0 a2 b2), (a1 b1 a3 b3)
  const float32x4_t t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
  *c0 = vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
  *c1 = vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
  *c2 = vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
  *c3 = vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
}

// Four butterflies with general twiddles, for the points n .. n + 3 (one
// per lane), exactly split_radix_point's operations per lane.
//
// kLane0 and kHalf2 let the quad also cover offsets with trivial twiddles:
// kLane0 = 1 makes lane 0 the offset 0 (u and v as they are), kLane0 = 2
// makes it the offset len / 8 (the sqrt(1/2) form), kHalf2 makes lane 2 the
// offset len / 8. Such a lane's result is split_radix_point's for it, picked
// by a bit mask from the lanes computed both ways; for offset 0 the twiddle
// row of lane 1 stands in for the entry that does not exist.
template <bool kNeg, int kLane0 = 0, bool kHalf2 = false>
inline void split_radix_quad(float* p0, float* p1, float* p2, float* p3, const float* tw, std::size_t n,
                             std::size_t stride) {
  const float32x4x2_t a0 = vld2q_f32(p0), a1 = vld2q_f32(p1);
  const float32x4x2_t a2 = vld2q_f32(p2), a3 = vld2q_f32(p3);
  const float32x4_t t1r = vsubq_f32(a0.val[0], a2.val[0]), t1i = vsubq_f32(a0.val[1], a2.val[1]);
  const float32x4_t t2r = vsubq_f32(a1.val[0], a3.val[0]), t2i = vsubq_f32(a1.val[1], a3.val[1]);
  float32x4x2_t s0, s1;
  s0.val[0] = vaddq_f32(a0.val[0], a2.val[0]);
  s0.val[1] = vaddq_f32(a0.val[1], a2.val[1]);
  s1.val[0] = vaddq_f32(a1.val[0], a3.val[0]);
  s1.val[1] = vaddq_f32(a1.val[1], a3.val[1]);
  vst2q_f32(p0, s0);
  vst2q_f32(p1, s1);
  float32x4_t ur, ui, vr, vi;
  if (kNeg) {
    ur = vaddq_f32(t1r, t2i);
    ui = vsubq_f32(t1i, t2r);
    vr = vsubq_f32(t1r, t2i);
    vi = vaddq_f32(t1i, t2r);
  } else {
    ur = vsubq_f32(t1r, t2i);
    ui = vaddq_f32(t1i, t2r);
    vr = vaddq_f32(t1r, t2i);
    vi = vsubq_f32(t1i, t2r);
  }
  // (W^k, W^3k) of the four points, one point per lane.
  float32x4_t w1r, w1i, w3r, w3i;
  if (kLane0 == 0 && stride == 1) {
    const float32x4x4_t w = vld4q_f32(tw + 4 * (n - 1));
    w1r = w.val[0];
    w1i = w.val[1];
    w3r = w.val[2];
    w3i = w.val[3];
  } else {
    // Rows n .. n + 3 of the table's stride; offset 0 takes row n + 1.
    const std::size_t step = 4 * stride;
    const float* row1 = tw + 4 * ((n + 1) * stride - 1);
    transpose4(vld1q_f32(kLane0 == 1 ? row1 : row1 - step), vld1q_f32(row1), vld1q_f32(row1 + step),
               vld1q_f32(row1 + 2 * step), &w1r, &w1i, &w3r, &w3i);
  }
  float32x4x2_t x, y;
  if (kNeg) {
    x.val[0] = vsubq_f32(vmulq_f32(ur, w1r), vmulq_f32(ui, w1i));
    x.val[1] = vaddq_f32(vmulq_f32(ur, w1i), vmulq_f32(ui, w1r));
    y.val[0] = vsubq_f32(vmulq_f32(vr, w3r), vmulq_f32(vi, w3i));
    y.val[1] = vaddq_f32(vmulq_f32(vr, w3i), vmulq_f32(vi, w3r));
  } else {
    x.val[0] = vaddq_f32(vmulq_f32(ur, w1r), vmulq_f32(ui, w1i));
    x.val[1] = vsubq_f32(vmulq_f32(ui, w1r), vmulq_f32(ur, w1i));
    y.val[0] = vaddq_f32(vmulq_f32(vr, w3r), vmulq_f32(vi, w3i));
    y.val[1] = vsubq_f32(vmulq_f32(vi, w3r), vmulq_f32(vr, w3i));
  }
  if (kLane0 == 1) {
    const uint32x4_t mask = lane_mask(true, false, false, false);
    x.val[0] = vbslq_f32(mask, ur, x.val[0]);
    x.val[1] = vbslq_f32(mask, ui, x.val[1]);
    y.val[0] = vbslq_f32(mask, vr, y.val[0]);
    y.val[1] = vbslq_f32(mask, vi, y.val[1]);
  }
  if (kLane0 == 2 || kHalf2) {
    const uint32x4_t mask = lane_mask(kLane0 == 2, false, kHalf2, false);
    const float32x4_t h = vdupq_n_f32(kSqrtHalf), mh = vdupq_n_f32(-kSqrtHalf);
    float32x4_t hxr, hxi, hyr, hyi;
    if (kNeg) {
      hxr = vmulq_f32(vaddq_f32(ur, ui), h);
      hxi = vmulq_f32(vsubq_f32(ui, ur), h);
      hyr = vmulq_f32(vsubq_f32(vi, vr), h);
      hyi = vmulq_f32(vaddq_f32(vr, vi), mh);
    } else {
      hxr = vmulq_f32(vsubq_f32(ur, ui), h);
      hxi = vmulq_f32(vaddq_f32(ui, ur), h);
      hyr = vmulq_f32(vaddq_f32(vr, vi), mh);
      hyi = vmulq_f32(vsubq_f32(vr, vi), h);
    }
    x.val[0] = vbslq_f32(mask, hxr, x.val[0]);
    x.val[1] = vbslq_f32(mask, hxi, x.val[1]);
    y.val[0] = vbslq_f32(mask, hyr, y.val[0]);
    y.val[1] = vbslq_f32(mask, hyi, y.val[1]);
  }
  vst2q_f32(p2, x);
  vst2q_f32(p3, y);
}

// Two butterflies with general twiddles, for the points n and n + 1, in
// 64-bit registers the same way; wa and wb are their twiddle rows. (The
// stages' runs of general twiddles are multiples of four points at this
// width, so the transforms take quads only; the template's run calls this
// for a remainder of two.)
template <bool kNeg>
inline void split_radix_pair(float* p0, float* p1, float* p2, float* p3, const float* wa, const float* wb) {
  const float32x2x2_t a0 = vld2_f32(p0), a1 = vld2_f32(p1);
  const float32x2x2_t a2 = vld2_f32(p2), a3 = vld2_f32(p3);
  const float32x2_t t1r = vsub_f32(a0.val[0], a2.val[0]), t1i = vsub_f32(a0.val[1], a2.val[1]);
  const float32x2_t t2r = vsub_f32(a1.val[0], a3.val[0]), t2i = vsub_f32(a1.val[1], a3.val[1]);
  float32x2x2_t s0, s1;
  s0.val[0] = vadd_f32(a0.val[0], a2.val[0]);
  s0.val[1] = vadd_f32(a0.val[1], a2.val[1]);
  s1.val[0] = vadd_f32(a1.val[0], a3.val[0]);
  s1.val[1] = vadd_f32(a1.val[1], a3.val[1]);
  vst2_f32(p0, s0);
  vst2_f32(p1, s1);
  float32x2_t ur, ui, vr, vi;
  if (kNeg) {
    ur = vadd_f32(t1r, t2i);
    ui = vsub_f32(t1i, t2r);
    vr = vsub_f32(t1r, t2i);
    vi = vadd_f32(t1i, t2r);
  } else {
    ur = vsub_f32(t1r, t2i);
    ui = vadd_f32(t1i, t2r);
    vr = vadd_f32(t1r, t2i);
    vi = vsub_f32(t1i, t2r);
  }
  const float32x4_t wva = vld1q_f32(wa), wvb = vld1q_f32(wb);
  const float32x4_t w1 = vzip1q_f32(wva, wvb), w3 = vzip2q_f32(wva, wvb);  // (r, r, i, i)
  const float32x2_t w1r = vget_low_f32(w1), w1i = vget_high_f32(w1);
  const float32x2_t w3r = vget_low_f32(w3), w3i = vget_high_f32(w3);
  float32x2x2_t x, y;
  if (kNeg) {
    x.val[0] = vsub_f32(vmul_f32(ur, w1r), vmul_f32(ui, w1i));
    x.val[1] = vadd_f32(vmul_f32(ur, w1i), vmul_f32(ui, w1r));
    y.val[0] = vsub_f32(vmul_f32(vr, w3r), vmul_f32(vi, w3i));
    y.val[1] = vadd_f32(vmul_f32(vr, w3i), vmul_f32(vi, w3r));
  } else {
    x.val[0] = vadd_f32(vmul_f32(ur, w1r), vmul_f32(ui, w1i));
    x.val[1] = vsub_f32(vmul_f32(ui, w1r), vmul_f32(ur, w1i));
    y.val[0] = vadd_f32(vmul_f32(vr, w3r), vmul_f32(vi, w3i));
    y.val[1] = vsub_f32(vmul_f32(vi, w3r), vmul_f32(vr, w3i));
  }
  vst2_f32(p2, x);
  vst2_f32(p3, y);
}

// The 4-point transform of the points in a and b, (p0, p1) and (p2, p3):
// the stage at offset 0 (u and v as they are) and the butterfly of its
// first half, each value by the scalar operations.
template <bool kNeg>
inline void radix4_values(float32x4_t a, float32x4_t b, float32x4_t* first, float32x4_t* second) {
  const float32x4_t t = vsubq_f32(a, b);  // (t1, t2)
  const float32x4_t s = vaddq_f32(a, b);  // the new (p0, p1)
  const float32x2_t t1 = vget_low_f32(t);
  const float32x2_t t2s = vrev64_f32(vget_high_f32(t));  // (t2i, t2r)
  const float32x2_t plus = vadd_f32(t1, t2s);            // (t1r + t2i, t1i + t2r)
  const float32x2_t minus = vsub_f32(t1, t2s);           // (t1r - t2i, t1i - t2r)
  const uint32x2_t re = lane_mask2(true, false);
  // kNeg: u = (t1r + t2i, t1i - t2r), v = (t1r - t2i, t1i + t2r)
  const float32x2_t u = kNeg ? vbsl_f32(re, plus, minus) : vbsl_f32(re, minus, plus);
  const float32x2_t v = kNeg ? vbsl_f32(re, minus, plus) : vbsl_f32(re, plus, minus);
  const float32x2_t lo = vget_low_f32(s), hi = vget_high_f32(s);
  *first = vcombine_f32(vadd_f32(lo, hi), vsub_f32(lo, hi));
  *second = vcombine_f32(u, v);
}

template <bool kNeg>
inline void split_radix4_neon(float* x) {
  float32x4_t first, second;
  radix4_values<kNeg>(vld1q_f32(x), vld1q_f32(x + 4), &first, &second);
  vst1q_f32(x, first);
  vst1q_f32(x + 4, second);
}

// The 8-point transform: the stage over the four quarters' two points each
// (offset 0 as it is, offset 1 the sqrt(1/2) form), the 4-point transform
// of the first half and the butterflies of the third and fourth quarters,
// with the complex points as they lie in memory, (re, im) pairs, and lanes
// picked by bit masks where two forms meet in a register.
template <bool kNeg>
inline void split_radix8_neon(float* x) {
  const float32x4_t a0 = vld1q_f32(x), a1 = vld1q_f32(x + 4);
  const float32x4_t a2 = vld1q_f32(x + 8), a3 = vld1q_f32(x + 12);
  const float32x4_t t1 = vsubq_f32(a0, a2), t2 = vsubq_f32(a1, a3);
  const float32x4_t t2s = vrev64q_f32(t2);     // (t2i, t2r) per point
  const float32x4_t sum = vaddq_f32(t1, t2s);  // (t1r + t2i, t1i + t2r)
  const float32x4_t dif = vsubq_f32(t1, t2s);  // (t1r - t2i, t1i - t2r)
  const uint32x4_t re = lane_mask(true, false, true, false);
  const float32x4_t u = kNeg ? vbslq_f32(re, sum, dif) : vbslq_f32(re, dif, sum);  // (ur, ui) per point
  const float32x4_t v = kNeg ? vbslq_f32(re, dif, sum) : vbslq_f32(re, sum, dif);
  const float32x4_t us = vrev64q_f32(u);  // (ui, ur) per point
  const float32x4_t vs = vrev64q_f32(v);
  const uint32x4_t lane2 = lane_mask(false, false, true, false);
  const float32x4_t h = vdupq_n_f32(kSqrtHalf);
  float32x4_t hu, hv;
  if (kNeg) {
    // ((ur + ui) h, (ui - ur) h), ((vi - vr) h, (vr + vi) (-h))
    hu = vmulq_f32(vbslq_f32(lane2, vaddq_f32(u, us), vsubq_f32(u, us)), h);
    const float factors[4] = {kSqrtHalf, kSqrtHalf, kSqrtHalf, -kSqrtHalf};
    hv = vmulq_f32(vbslq_f32(lane2, vsubq_f32(vs, v), vaddq_f32(vs, v)), vld1q_f32(factors));
  } else {
    // ((ur - ui) h, (ui + ur) h), ((vr + vi) (-h), (vr - vi) h)
    hu = vmulq_f32(vbslq_f32(lane2, vsubq_f32(u, us), vaddq_f32(u, us)), h);
    const float factors[4] = {kSqrtHalf, kSqrtHalf, -kSqrtHalf, kSqrtHalf};
    hv = vmulq_f32(vbslq_f32(lane2, vaddq_f32(v, vs), vsubq_f32(vs, v)), vld1q_f32(factors));
  }
  const uint32x4_t firstPoint = lane_mask(true, true, false, false);
  const float32x4_t q2 = vbslq_f32(firstPoint, u, hu), q3 = vbslq_f32(firstPoint, v, hv);
  float32x4_t first, second;
  radix4_values<kNeg>(vaddq_f32(a0, a2), vaddq_f32(a1, a3), &first, &second);
  vst1q_f32(x, first);
  vst1q_f32(x + 4, second);
  // butterfly2 of each quarter's two points: (q0 + q1, q0 - q1).
  const float64x2_t d2 = vreinterpretq_f64_f32(q2), d3 = vreinterpretq_f64_f32(q3);
  const float32x4_t lo = vreinterpretq_f32_f64(vzip1q_f64(d2, d3));  // point 0 of each
  const float32x4_t hi = vreinterpretq_f32_f64(vzip2q_f64(d2, d3));  // point 1 of each
  const float64x2_t s = vreinterpretq_f64_f32(vaddq_f32(lo, hi)), d = vreinterpretq_f64_f32(vsubq_f32(lo, hi));
  vst1q_f32(x + 8, vreinterpretq_f32_f64(vzip1q_f64(s, d)));
  vst1q_f32(x + 12, vreinterpretq_f32_f64(vzip2q_f64(s, d)));
}

// forward_split's bins k .. k+3 and their partners M-k .. M-k-3 (reversed
// into the same lanes) at a time from k = 1, while the eight are distinct;
// returns the first bin left to the scalar loop. Each lane does
// forward_split_bin's operations.
template <bool kNeg>
inline void forward_split_bins(float32x4_t zr, float32x4_t zi, float32x4_t pr, float32x4_t pi, float32x4_t c2,
                               float32x4_t s2, float32x4_t* outr, float32x4_t* outi) {
  const float32x4_t br = pr, bi = vnegq_f32(pi);
  const float32x4_t dr = vsubq_f32(zr, br), di = vsubq_f32(zi, bi);
  if (kNeg) {
    *outr = vaddq_f32(br, vaddq_f32(vmulq_f32(s2, dr), vmulq_f32(c2, di)));
    *outi = vaddq_f32(bi, vsubq_f32(vmulq_f32(s2, di), vmulq_f32(c2, dr)));
  } else {
    *outr = vsubq_f32(zr, vsubq_f32(vmulq_f32(s2, dr), vmulq_f32(c2, di)));
    *outi = vsubq_f32(zi, vaddq_f32(vmulq_f32(s2, di), vmulq_f32(c2, dr)));
  }
}

template <bool kNeg>
inline std::size_t forward_bins_neon(float* x, std::size_t m, const float* sec2) {
  std::size_t k = 1;
  for (; 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
    float* lo = x + 2 * k;
    float* hi = x + 2 * (m - k - 3);
    const float32x4x2_t z = vld2q_f32(lo);
    const float32x4x2_t p = vld2q_f32(hi);
    const float32x4x2_t w = vld2q_f32(sec2 + 2 * (k - 1));
    const float32x4_t pr = reversed(p.val[0]), pi = reversed(p.val[1]);  // M-k .. M-k-3
    float32x4x2_t outk, outm;
    forward_split_bins<kNeg>(z.val[0], z.val[1], pr, pi, w.val[0], w.val[1], &outk.val[0], &outk.val[1]);
    forward_split_bins<kNeg>(pr, pi, z.val[0], z.val[1], vnegq_f32(w.val[0]), w.val[1], &outm.val[0],
                             &outm.val[1]);
    vst2q_f32(lo, outk);
    outm.val[0] = reversed(outm.val[0]);  // back to M-k-3 .. M-k
    outm.val[1] = reversed(outm.val[1]);
    vst2q_f32(hi, outm);
  }
  return k;
}

// inverse_split's bins four at a time, as forward_bins_neon.
template <bool kNeg>
inline std::size_t inverse_bins_neon(float* x, std::size_t m, const float* sec3) {
  std::size_t k = 1;
  for (; 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
    float* lo = x + 2 * k;            // bins k .. k+3
    float* hi = x + 2 * (m - k - 3);  // bins M-k-3 .. M-k
    const float32x4x2_t a = vld2q_f32(lo);
    const float32x4x2_t b = vld2q_f32(hi);
    const float32x4x2_t e = vld2q_f32(sec3 + 2 * k);
    const float32x4_t xr = a.val[0], xi = a.val[1];
    const float32x4_t yr = reversed(b.val[0]), yi = reversed(b.val[1]);  // M-k .. M-k-3
    const float32x4_t er = e.val[0];
    const float32x4_t ei = kNeg ? e.val[1] : vnegq_f32(e.val[1]);
    const float32x4_t sr = vaddq_f32(xr, yr), si = vsubq_f32(xi, yi);
    const float32x4_t dr = vsubq_f32(xr, yr), di = vaddq_f32(xi, yi);
    const float32x4_t tr = vsubq_f32(vmulq_f32(er, dr), vmulq_f32(ei, di));
    const float32x4_t ti = vaddq_f32(vmulq_f32(er, di), vmulq_f32(ei, dr));
    float32x4x2_t outk, outm;
    outk.val[0] = vsubq_f32(sr, ti);
    outk.val[1] = vaddq_f32(si, tr);
    outm.val[0] = reversed(vaddq_f32(sr, ti));  // back to M-k-3 .. M-k
    outm.val[1] = reversed(vsubq_f32(tr, si));
    vst2q_f32(lo, outk);
    vst2q_f32(hi, outm);
  }
  return k;
}

// The 128-bit forms as fft_forms.h's templates call them.
struct NeonForms {
  static constexpr int kWidth = 1;
  template <bool kNeg, int kLane0 = 0, bool kHalf2 = false>
  static void quad(float* p0, float* p1, float* p2, float* p3, const float* tw, std::size_t n, std::size_t stride) {
    split_radix_quad<kNeg, kLane0, kHalf2>(p0, p1, p2, p3, tw, n, stride);
  }
  template <bool kNeg>
  static void pair(float* p0, float* p1, float* p2, float* p3, const float* wa, const float* wb) {
    split_radix_pair<kNeg>(p0, p1, p2, p3, wa, wb);
  }
  template <bool kNeg>
  static void radix4(float* x) {
    split_radix4_neon<kNeg>(x);
  }
  template <bool kNeg>
  static void radix8(float* x) {
    split_radix8_neon<kNeg>(x);
  }
  template <bool kNeg>
  static std::size_t forward_bins(float* x, std::size_t m, const float* sec2) {
    return forward_bins_neon<kNeg>(x, m, sec2);
  }
  template <bool kNeg>
  static std::size_t inverse_bins(float* x, std::size_t m, const float* sec3) {
    return inverse_bins_neon<kNeg>(x, m, sec3);
  }
};

// split_radix for these forms, the same stages and sub-transforms in the
// same order, with the transforms of 16 points and fewer written out at
// the call, so that only those of 32 points and more are calls.
template <bool kNeg>
void split_radix_tree(float* x, std::size_t len, const float* tw, std::size_t stride);

template <bool kNeg>
inline void split_radix_part(float* x, std::size_t len, const float* tw, std::size_t stride) {
  switch (len) {
    case 2: butterfly2(x); return;
    case 4: split_radix4_neon<kNeg>(x); return;
    case 8: split_radix8_neon<kNeg>(x); return;
    case 16:
      split_radix_stage<kNeg, NeonForms>(x, 16, tw, stride);
      split_radix8_neon<kNeg>(x);
      split_radix4_neon<kNeg>(x + 16);
      split_radix4_neon<kNeg>(x + 24);
      return;
    default: split_radix_tree<kNeg>(x, len, tw, stride); return;
  }
}

template <bool kNeg>
void split_radix_tree(float* x, std::size_t len, const float* tw, std::size_t stride) {
  const std::size_t q = len / 4;
  split_radix_stage<kNeg, NeonForms>(x, len, tw, stride);
  split_radix_part<kNeg>(x, 2 * q, tw, stride * 2);
  split_radix_part<kNeg>(x + 4 * q, q, tw, stride * 4);
  split_radix_part<kNeg>(x + 6 * q, q, tw, stride * 4);
}

// complex_dft<NeonForms> (dsp/fft_forms.h) takes these in place of the
// generic recursion.
template <>
void split_radix<true, NeonForms>(float* x, std::size_t len, const float* tw, std::size_t stride) {
  if (len >= 2) split_radix_part<true>(x, len, tw, stride);
}

template <>
void split_radix<false, NeonForms>(float* x, std::size_t len, const float* tw, std::size_t stride) {
  if (len >= 2) split_radix_part<false>(x, len, tw, stride);
}

void real_forward_neon(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_forward_form<NeonForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

void real_inverse_neon(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_inverse_form<NeonForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

}  // namespace

void fft_fill_neon(DspKernels* k) {
  k->fftRealForward = real_forward_neon;
  k->fftRealInverse = real_inverse_neon;
}

}  // namespace nb57
