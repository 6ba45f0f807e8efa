// SPDX-License-Identifier: Apache-2.0
// The real FFT's forms in 128-bit registers, for the files of this folder
// (fft_sse2.cpp, and fft_avx2.cpp below its 256-bit forms). Internal
// linkage, as dsp/fft_forms.h.
#pragma once

#include <xmmintrin.h>

#include <cstddef>

#include "dsp/fft_forms.h"

namespace nb57 {
namespace {

// Two butterflies with general twiddles side by side, for the points n and
// n + 1, every lane doing the scalar butterfly's operations on the same
// operands in the same order (NaN operands included). The only sign change
// moves onto a twiddle, which is finite: x * (-w) = -(x * w) and a - b is
// a + (-b).
template <bool kNeg>
inline void split_radix_pair(float* p0, float* p1, float* p2, float* p3, const float* wa, const float* wb) {
  const __m128 a0 = _mm_loadu_ps(p0), a1 = _mm_loadu_ps(p1);
  const __m128 a2 = _mm_loadu_ps(p2), a3 = _mm_loadu_ps(p3);
  const __m128 t1 = _mm_sub_ps(a0, a2);
  const __m128 t2 = _mm_sub_ps(a1, a3);
  _mm_storeu_ps(p0, _mm_add_ps(a0, a2));
  _mm_storeu_ps(p1, _mm_add_ps(a1, a3));
  const __m128 t2s = _mm_shuffle_ps(t2, t2, _MM_SHUFFLE(2, 3, 0, 1));  // (t2i, t2r)
  const __m128 sum = _mm_add_ps(t1, t2s);                             // (t1r + t2i, t1i + t2r)
  const __m128 dif = _mm_sub_ps(t1, t2s);                             // (t1r - t2i, t1i - t2r)
  // u and v with the parts apart: (re n, re n+1, im n, im n+1)
  const __m128 u = kNeg ? _mm_shuffle_ps(sum, dif, _MM_SHUFFLE(3, 1, 2, 0))
                        : _mm_shuffle_ps(dif, sum, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 v = kNeg ? _mm_shuffle_ps(dif, sum, _MM_SHUFFLE(3, 1, 2, 0))
                        : _mm_shuffle_ps(sum, dif, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 wva = _mm_loadu_ps(wa), wvb = _mm_loadu_ps(wb);  // (W^k, W^3k) of n and n + 1
  if (kNeg) {
    // (ur w1r + ui (-w1i), ur w1i + ui w1r)
    const __m128 even_sign = _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 w1 = _mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 w3 = _mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 w1s = _mm_xor_ps(_mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(0, 1, 0, 1)), even_sign);
    const __m128 w3s = _mm_xor_ps(_mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(2, 3, 2, 3)), even_sign);
    const __m128 ur = _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 ui = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 vr = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 vi = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 2, 2));
    _mm_storeu_ps(p2, _mm_add_ps(_mm_mul_ps(ur, w1), _mm_mul_ps(ui, w1s)));
    _mm_storeu_ps(p3, _mm_add_ps(_mm_mul_ps(vr, w3), _mm_mul_ps(vi, w3s)));
  } else {
    // (ur w1r + ui w1i, ui w1r + ur (-w1i))
    const __m128 odd_sign = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    const __m128 w1r = _mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 w3r = _mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 w1i = _mm_xor_ps(_mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(1, 1, 1, 1)), odd_sign);
    const __m128 w3i = _mm_xor_ps(_mm_shuffle_ps(wva, wvb, _MM_SHUFFLE(3, 3, 3, 3)), odd_sign);
    const __m128 uz = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 2, 0));  // (ur, ui) per point
    const __m128 us = _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 3, 0, 2));  // (ui, ur) per point
    const __m128 vz = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 vs = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 3, 0, 2));
    _mm_storeu_ps(p2, _mm_add_ps(_mm_mul_ps(uz, w1r), _mm_mul_ps(us, w1i)));
    _mm_storeu_ps(p3, _mm_add_ps(_mm_mul_ps(vz, w3r), _mm_mul_ps(vs, w3i)));
  }
}

// a where the mask's lane is all ones, b where it is zero: bits, not arithmetic.
inline __m128 select_lanes(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// All ones in the lanes given as nonzero, zero in the others.
inline __m128 lane_mask(int a, int b, int c, int d) {
  return _mm_cmpneq_ps(_mm_setr_ps(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                                   static_cast<float>(d)),
                       _mm_setzero_ps());
}

// Four butterflies with general twiddles, for the points n .. n + 3, with the
// real and imaginary parts in registers of their own: each lane does exactly
// the scalar butterfly.
//
// kLane0 and kHalf2 let the quad also cover offsets with trivial twiddles:
// kLane0 = 1 makes lane 0 the offset 0 (u and v as they are), kLane0 = 2
// makes it the offset len / 8 (the sqrt(1/2) form), kHalf2 makes lane 2 the
// offset len / 8. Such a lane's result is split_radix_point's for it, the
// same operations on the same operands, picked by a bit mask from the lanes
// computed both ways; its twiddle entry (which may not exist) is not read.
template <bool kNeg, int kLane0 = 0, bool kHalf2 = false>
inline void split_radix_quad(float* p0, float* p1, float* p2, float* p3, const float* tw, std::size_t n,
                             std::size_t stride) {
  const __m128 a0l = _mm_loadu_ps(p0), a0h = _mm_loadu_ps(p0 + 4);
  const __m128 a1l = _mm_loadu_ps(p1), a1h = _mm_loadu_ps(p1 + 4);
  const __m128 a2l = _mm_loadu_ps(p2), a2h = _mm_loadu_ps(p2 + 4);
  const __m128 a3l = _mm_loadu_ps(p3), a3h = _mm_loadu_ps(p3 + 4);
  const __m128 t1l = _mm_sub_ps(a0l, a2l), t1h = _mm_sub_ps(a0h, a2h);
  const __m128 t2l = _mm_sub_ps(a1l, a3l), t2h = _mm_sub_ps(a1h, a3h);
  _mm_storeu_ps(p0, _mm_add_ps(a0l, a2l));
  _mm_storeu_ps(p0 + 4, _mm_add_ps(a0h, a2h));
  _mm_storeu_ps(p1, _mm_add_ps(a1l, a3l));
  _mm_storeu_ps(p1 + 4, _mm_add_ps(a1h, a3h));
  const __m128 t1r = _mm_shuffle_ps(t1l, t1h, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 t1i = _mm_shuffle_ps(t1l, t1h, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 t2r = _mm_shuffle_ps(t2l, t2h, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 t2i = _mm_shuffle_ps(t2l, t2h, _MM_SHUFFLE(3, 1, 3, 1));
  __m128 ur, ui, vr, vi;
  if (kNeg) {
    ur = _mm_add_ps(t1r, t2i);
    ui = _mm_sub_ps(t1i, t2r);
    vr = _mm_sub_ps(t1r, t2i);
    vi = _mm_add_ps(t1i, t2r);
  } else {
    ur = _mm_sub_ps(t1r, t2i);
    ui = _mm_add_ps(t1i, t2r);
    vr = _mm_add_ps(t1r, t2i);
    vi = _mm_sub_ps(t1i, t2r);
  }
  // (W^k, W^3k) of the four points, transposed into w1r, w1i, w3r, w3i
  __m128 w1r = _mm_loadu_ps(tw + 4 * ((kLane0 == 1 ? n + 1 : n) * stride - 1));
  __m128 w1i = _mm_loadu_ps(tw + 4 * ((n + 1) * stride - 1));
  __m128 w3r = _mm_loadu_ps(tw + 4 * ((n + 2) * stride - 1));
  __m128 w3i = _mm_loadu_ps(tw + 4 * ((n + 3) * stride - 1));
  _MM_TRANSPOSE4_PS(w1r, w1i, w3r, w3i);
  __m128 xr, xi, yr, yi;
  if (kNeg) {
    xr = _mm_sub_ps(_mm_mul_ps(ur, w1r), _mm_mul_ps(ui, w1i));
    xi = _mm_add_ps(_mm_mul_ps(ur, w1i), _mm_mul_ps(ui, w1r));
    yr = _mm_sub_ps(_mm_mul_ps(vr, w3r), _mm_mul_ps(vi, w3i));
    yi = _mm_add_ps(_mm_mul_ps(vr, w3i), _mm_mul_ps(vi, w3r));
  } else {
    xr = _mm_add_ps(_mm_mul_ps(ur, w1r), _mm_mul_ps(ui, w1i));
    xi = _mm_sub_ps(_mm_mul_ps(ui, w1r), _mm_mul_ps(ur, w1i));
    yr = _mm_add_ps(_mm_mul_ps(vr, w3r), _mm_mul_ps(vi, w3i));
    yi = _mm_sub_ps(_mm_mul_ps(vi, w3r), _mm_mul_ps(vr, w3i));
  }
  if (kLane0 != 0 || kHalf2) {
    if (kLane0 == 1) {
      const __m128 mask = lane_mask(-1, 0, 0, 0);
      xr = select_lanes(mask, ur, xr);
      xi = select_lanes(mask, ui, xi);
      yr = select_lanes(mask, vr, yr);
      yi = select_lanes(mask, vi, yi);
    }
    if (kLane0 == 2 || kHalf2) {
      const __m128 mask = lane_mask(kLane0 == 2 ? -1 : 0, 0, kHalf2 ? -1 : 0, 0);
      const __m128 h = _mm_set1_ps(kSqrtHalf), mh = _mm_set1_ps(-kSqrtHalf);
      __m128 hxr, hxi, hyr, hyi;
      if (kNeg) {
        hxr = _mm_mul_ps(_mm_add_ps(ur, ui), h);
        hxi = _mm_mul_ps(_mm_sub_ps(ui, ur), h);
        hyr = _mm_mul_ps(_mm_sub_ps(vi, vr), h);
        hyi = _mm_mul_ps(_mm_add_ps(vr, vi), mh);
      } else {
        hxr = _mm_mul_ps(_mm_sub_ps(ur, ui), h);
        hxi = _mm_mul_ps(_mm_add_ps(ui, ur), h);
        hyr = _mm_mul_ps(_mm_add_ps(vr, vi), mh);
        hyi = _mm_mul_ps(_mm_sub_ps(vr, vi), h);
      }
      xr = select_lanes(mask, hxr, xr);
      xi = select_lanes(mask, hxi, xi);
      yr = select_lanes(mask, hyr, yr);
      yi = select_lanes(mask, hyi, yi);
    }
  }
  _mm_storeu_ps(p2, _mm_unpacklo_ps(xr, xi));
  _mm_storeu_ps(p2 + 4, _mm_unpackhi_ps(xr, xi));
  _mm_storeu_ps(p3, _mm_unpacklo_ps(yr, yi));
  _mm_storeu_ps(p3 + 4, _mm_unpackhi_ps(yr, yi));
}

// The 4- and 8-point transforms in 128-bit registers: split_radix's
// written-out stages, each value by the scalar form's operations on the same
// operands, lanes picked by bit masks where two forms meet in a register.
template <bool kNeg>
inline void split_radix4_sse(float* x) {
  const __m128 a = _mm_loadu_ps(x), b = _mm_loadu_ps(x + 4);  // (p0, p1), (p2, p3)
  const __m128 t = _mm_sub_ps(a, b);                           // (t1, t2)
  const __m128 s = _mm_add_ps(a, b);                           // the new (p0, p1)
  const __m128 ta = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 1, 0));  // (t1r, t1i, t1r, t1i)
  const __m128 tb = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 2, 3));  // (t2i, t2r, t2i, t2r)
  const __m128 plus = _mm_add_ps(ta, tb), minus = _mm_sub_ps(ta, tb);
  // (ur, ui, vr, vi): s = -1 takes (t1r + t2i, t1i - t2r, t1r - t2i, t1i + t2r)
  const __m128 uv = kNeg ? select_lanes(lane_mask(-1, 0, 0, -1), plus, minus)
                         : select_lanes(lane_mask(-1, 0, 0, -1), minus, plus);
  const __m128 lo = _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 hi = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 2, 3, 2));
  _mm_storeu_ps(x, select_lanes(lane_mask(-1, -1, 0, 0), _mm_add_ps(lo, hi), _mm_sub_ps(lo, hi)));
  _mm_storeu_ps(x + 4, uv);
}

template <bool kNeg>
inline void split_radix8_sse(float* x) {
  // The 8-point stage: offset 0 (u and v as they are) and offset 1 (the
  // sqrt(1/2) form), the quarters' points side by side.
  const __m128 a0 = _mm_loadu_ps(x), a1 = _mm_loadu_ps(x + 4);
  const __m128 a2 = _mm_loadu_ps(x + 8), a3 = _mm_loadu_ps(x + 12);
  const __m128 t1 = _mm_sub_ps(a0, a2), t2 = _mm_sub_ps(a1, a3);
  _mm_storeu_ps(x, _mm_add_ps(a0, a2));
  _mm_storeu_ps(x + 4, _mm_add_ps(a1, a3));
  const __m128 t2s = _mm_shuffle_ps(t2, t2, _MM_SHUFFLE(2, 3, 0, 1));  // (t2i, t2r) per point
  const __m128 sum = _mm_add_ps(t1, t2s);                             // (t1r + t2i, t1i + t2r)
  const __m128 dif = _mm_sub_ps(t1, t2s);                             // (t1r - t2i, t1i - t2r)
  const __m128 re = lane_mask(-1, 0, -1, 0);
  const __m128 u = kNeg ? select_lanes(re, sum, dif) : select_lanes(re, dif, sum);  // (ur, ui) per point
  const __m128 v = kNeg ? select_lanes(re, dif, sum) : select_lanes(re, sum, dif);
  const __m128 us = _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 0, 1));  // (ui, ur) per point
  const __m128 vs = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 lane2 = lane_mask(0, 0, -1, 0);
  __m128 hu, hv;
  if (kNeg) {
    // ((ur + ui) h, (ui - ur) h), ((vi - vr) h, (vr + vi) (-h))
    hu = _mm_mul_ps(select_lanes(lane2, _mm_add_ps(u, us), _mm_sub_ps(u, us)), _mm_set1_ps(kSqrtHalf));
    hv = _mm_mul_ps(select_lanes(lane2, _mm_sub_ps(vs, v), _mm_add_ps(vs, v)),
                    _mm_setr_ps(kSqrtHalf, kSqrtHalf, kSqrtHalf, -kSqrtHalf));
  } else {
    // ((ur - ui) h, (ui + ur) h), ((vr + vi) (-h), (vr - vi) h)
    hu = _mm_mul_ps(select_lanes(lane2, _mm_sub_ps(u, us), _mm_add_ps(u, us)), _mm_set1_ps(kSqrtHalf));
    hv = _mm_mul_ps(select_lanes(lane2, _mm_add_ps(v, vs), _mm_sub_ps(vs, v)),
                    _mm_setr_ps(kSqrtHalf, kSqrtHalf, -kSqrtHalf, kSqrtHalf));
  }
  const __m128 first = lane_mask(-1, -1, 0, 0);
  const __m128 q2 = select_lanes(first, u, hu), q3 = select_lanes(first, v, hv);
  // The 4-point transform of the first half, and the 2-point butterflies of
  // the third and fourth quarters.
  split_radix4_sse<kNeg>(x);
  const __m128 lo = _mm_movelh_ps(q2, q3), hi = _mm_movehl_ps(q3, q2);
  const __m128 s = _mm_add_ps(lo, hi), d = _mm_sub_ps(lo, hi);
  _mm_storeu_ps(x + 8, _mm_movelh_ps(s, d));
  _mm_storeu_ps(x + 12, _mm_movehl_ps(d, s));
}

// forward_split_bin for four bins in the lanes of (zr, zi), (pr, pi),
// (c2, s2), the same operations on the same operands.
template <bool kNeg>
inline void forward_split_bins(__m128 zr, __m128 zi, __m128 pr, __m128 pi, __m128 c2, __m128 s2, __m128* outr,
                               __m128* outi) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 br = pr, bi = _mm_xor_ps(pi, sign);
  const __m128 dr = _mm_sub_ps(zr, br), di = _mm_sub_ps(zi, bi);
  if (kNeg) {
    *outr = _mm_add_ps(br, _mm_add_ps(_mm_mul_ps(s2, dr), _mm_mul_ps(c2, di)));
    *outi = _mm_add_ps(bi, _mm_sub_ps(_mm_mul_ps(s2, di), _mm_mul_ps(c2, dr)));
  } else {
    *outr = _mm_sub_ps(zr, _mm_sub_ps(_mm_mul_ps(s2, dr), _mm_mul_ps(c2, di)));
    *outi = _mm_sub_ps(zi, _mm_add_ps(_mm_mul_ps(s2, di), _mm_mul_ps(c2, dr)));
  }
}

// forward_split's bins k .. k+3 and their partners M-k .. M-k-3 (reversed
// into the same lanes) at a time from k = 1, while the eight are distinct;
// returns the first bin left to the scalar loop.
template <bool kNeg>
inline std::size_t forward_bins_sse(float* x, std::size_t m, const float* sec2) {
  std::size_t k = 1;
  // Bins k .. k+3 and their partners M-k .. M-k-3 (reversed into the same
  // lanes) at a time, while the eight are distinct.
  for (; 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
    float* lo = x + 2 * k;
    float* hi = x + 2 * (m - k - 3);
    const __m128 l0 = _mm_loadu_ps(lo), l1 = _mm_loadu_ps(lo + 4);
    const __m128 h0 = _mm_loadu_ps(hi), h1 = _mm_loadu_ps(hi + 4);
    const __m128 w0 = _mm_loadu_ps(sec2 + 2 * (k - 1)), w1 = _mm_loadu_ps(sec2 + 2 * (k - 1) + 4);
    const __m128 zr = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 zi = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 pr = _mm_shuffle_ps(h1, h0, _MM_SHUFFLE(0, 2, 0, 2));  // M-k, M-k-1, M-k-2, M-k-3
    const __m128 pi = _mm_shuffle_ps(h1, h0, _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 c2 = _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 s2 = _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 kr, ki, mr, mi;
    forward_split_bins<kNeg>(zr, zi, pr, pi, c2, s2, &kr, &ki);
    forward_split_bins<kNeg>(pr, pi, zr, zi, _mm_xor_ps(c2, _mm_set1_ps(-0.0f)), s2, &mr, &mi);
    _mm_storeu_ps(lo, _mm_unpacklo_ps(kr, ki));
    _mm_storeu_ps(lo + 4, _mm_unpackhi_ps(kr, ki));
    mr = _mm_shuffle_ps(mr, mr, _MM_SHUFFLE(0, 1, 2, 3));  // back to M-k-3 .. M-k
    mi = _mm_shuffle_ps(mi, mi, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(hi, _mm_unpacklo_ps(mr, mi));
    _mm_storeu_ps(hi + 4, _mm_unpackhi_ps(mr, mi));
  }
  return k;
}

// inverse_split's bins four at a time, as forward_bins_sse.
template <bool kNeg>
inline std::size_t inverse_bins_sse(float* x, std::size_t m, const float* sec3) {
  std::size_t k = 1;
  // Bins k .. k+3 and their partners M-k .. M-k-3 at a time (the partners
  // reversed into the same lanes), while the eight are distinct: every lane
  // does the scalar loop's operations below on the same operands.
  for (; 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
    float* lo = x + 2 * k;             // bins k .. k+3
    float* hi = x + 2 * (m - k - 3);   // bins M-k-3 .. M-k
    const __m128 l0 = _mm_loadu_ps(lo), l1 = _mm_loadu_ps(lo + 4);
    const __m128 h0 = _mm_loadu_ps(hi), h1 = _mm_loadu_ps(hi + 4);
    const __m128 e0 = _mm_loadu_ps(sec3 + 2 * k), e1 = _mm_loadu_ps(sec3 + 2 * k + 4);
    const __m128 xr = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 xi = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 yr = _mm_shuffle_ps(h1, h0, _MM_SHUFFLE(0, 2, 0, 2));  // M-k, M-k-1, M-k-2, M-k-3
    const __m128 yi = _mm_shuffle_ps(h1, h0, _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 er = _mm_shuffle_ps(e0, e1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 ei = _mm_shuffle_ps(e0, e1, _MM_SHUFFLE(3, 1, 3, 1));
    if (!kNeg) ei = _mm_xor_ps(ei, _mm_set1_ps(-0.0f));
    const __m128 sr = _mm_add_ps(xr, yr), si = _mm_sub_ps(xi, yi);
    const __m128 dr = _mm_sub_ps(xr, yr), di = _mm_add_ps(xi, yi);
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(er, dr), _mm_mul_ps(ei, di));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(er, di), _mm_mul_ps(ei, dr));
    const __m128 kr = _mm_sub_ps(sr, ti), ki = _mm_add_ps(si, tr);
    __m128 pr = _mm_add_ps(sr, ti), pi = _mm_sub_ps(tr, si);
    _mm_storeu_ps(lo, _mm_unpacklo_ps(kr, ki));
    _mm_storeu_ps(lo + 4, _mm_unpackhi_ps(kr, ki));
    pr = _mm_shuffle_ps(pr, pr, _MM_SHUFFLE(0, 1, 2, 3));  // back to M-k-3 .. M-k
    pi = _mm_shuffle_ps(pi, pi, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(hi, _mm_unpacklo_ps(pr, pi));
    _mm_storeu_ps(hi + 4, _mm_unpackhi_ps(pr, pi));
  }
  return k;
}

// The 128-bit forms as fft_forms.h's templates call them.
struct SseForms {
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
    split_radix4_sse<kNeg>(x);
  }
  template <bool kNeg>
  static void radix8(float* x) {
    split_radix8_sse<kNeg>(x);
  }
  template <bool kNeg>
  static std::size_t forward_bins(float* x, std::size_t m, const float* sec2) {
    return forward_bins_sse<kNeg>(x, m, sec2);
  }
  template <bool kNeg>
  static std::size_t inverse_bins(float* x, std::size_t m, const float* sec3) {
    return inverse_bins_sse<kNeg>(x, m, sec3);
  }
};

}  // namespace
}  // namespace nb57
