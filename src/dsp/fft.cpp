// SPDX-License-Identifier: Apache-2.0
#include "dsp/fft.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/cpu_features.h"
#include "dsp/fft_tables.h"
#include "base/intrinsics.h"

#if NB57_USE_SSE
#include <xmmintrin.h>
#endif
#if NB57_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace nb57 {
namespace {

// Lengths whose sample count does not fit a size_t, or beyond the caches'
// slots, are left alone.
bool valid_log_length(int a) { return a > 0 && a <= kFftSlots && a < std::numeric_limits<std::size_t>::digits; }

// Complex value i of a buffer or table lives at floats 2i (re) and 2i + 1 (im).
// Kernels are instantiated per exponent sign: kNeg selects e^(-j...).

constexpr float kSqrtHalf = 0.70710677f;
constexpr int kSplitRadixMaxLog = 10;  // split radix up to 1024 complex points

// Split-radix decimation in frequency over `len` complex points in natural
// order; leaves the result in bit-reversed order. The twiddles W_len^n are
// table entries n * stride of section 1 (stride = M / len).
inline void butterfly2(float* x) {
  const float ar = x[0], ai = x[1], br = x[2], bi = x[3];
  x[0] = ar + br;
  x[1] = ai + bi;
  x[2] = ar - br;
  x[3] = ai - bi;
}

// One L-shaped butterfly of a split-radix stage over `len` >= 4 points, at
// offset n of the four quarters.
template <bool kNeg>
inline void split_radix_point(float* x0, float* x1, float* x2, float* x3, std::size_t n, std::size_t len,
                              const float* tw, std::size_t stride) {
  float* p0 = x0 + 2 * n;
  float* p1 = x1 + 2 * n;
  float* p2 = x2 + 2 * n;
  float* p3 = x3 + 2 * n;
  const float t1r = p0[0] - p2[0], t1i = p0[1] - p2[1];
  const float t2r = p1[0] - p3[0], t2i = p1[1] - p3[1];
  p0[0] = p0[0] + p2[0];
  p0[1] = p0[1] + p2[1];
  p1[0] = p1[0] + p3[0];
  p1[1] = p1[1] + p3[1];
  // u feeds the bins 4k + 1, v the bins 4k + 3: u = t1 + s j t2, v = t1 - s j t2.
  float ur, ui, vr, vi;
  if (kNeg) {
    ur = t1r + t2i;
    ui = t1i - t2r;
    vr = t1r - t2i;
    vi = t1i + t2r;
  } else {
    ur = t1r - t2i;
    ui = t1i + t2r;
    vr = t1r + t2i;
    vi = t1i - t2r;
  }
  if (n == 0) {
    p2[0] = ur;
    p2[1] = ui;
    p3[0] = vr;
    p3[1] = vi;
  } else if (8 * n == len) {
    // W^(M/8) = sqrt(1/2) (1 + s j), W^(3M/8) = sqrt(1/2) (-1 + s j)
    if (kNeg) {
      p2[0] = (ur + ui) * kSqrtHalf;
      p2[1] = (ui - ur) * kSqrtHalf;
      p3[0] = (vi - vr) * kSqrtHalf;
      p3[1] = (vr + vi) * -kSqrtHalf;
    } else {
      p2[0] = (ur - ui) * kSqrtHalf;
      p2[1] = (ui + ur) * kSqrtHalf;
      p3[0] = (vr + vi) * -kSqrtHalf;
      p3[1] = (vr - vi) * kSqrtHalf;
    }
  } else {
    const float* w = tw + 4 * (n * stride - 1);  // (W^k, W^3k), k = n * stride
    const float w1r = w[0], w1i = w[1], w3r = w[2], w3i = w[3];
    if (kNeg) {
      p2[0] = ur * w1r - ui * w1i;
      p2[1] = ur * w1i + ui * w1r;
      p3[0] = vr * w3r - vi * w3i;
      p3[1] = vr * w3i + vi * w3r;
    } else {
      p2[0] = ur * w1r + ui * w1i;
      p2[1] = ui * w1r - ur * w1i;
      p3[0] = vr * w3r + vi * w3i;
      p3[1] = vi * w3r - vr * w3i;
    }
  }
}

#if NB57_USE_SSE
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
#endif

#if NB57_USE_SSE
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
#endif

// The butterflies at offsets lo..hi-1 of one stage, all with general twiddles.
template <bool kNeg, bool kVec>
inline void split_radix_run_narrow(float* x0, float* x1, float* x2, float* x3, std::size_t lo, std::size_t hi,
                                   std::size_t len, const float* tw, std::size_t stride) {
  std::size_t n = lo;
#if NB57_USE_SSE
  for (; kVec && n + 4 <= hi; n += 4) {
    split_radix_quad<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw, n, stride);
  }
  if (kVec && n + 2 <= hi) {
    split_radix_pair<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw + 4 * (n * stride - 1),
                           tw + 4 * ((n + 1) * stride - 1));
    n += 2;
  }
#endif
  for (; n < hi; ++n) split_radix_point<kNeg>(x0, x1, x2, x3, n, len, tw, stride);
}

#if NB57_HAVE_AVX2_PATHS
// Eight butterflies with general twiddles, for the points n .. n + 7, in
// 256-bit registers: split_radix_quad's operations, lane for lane. The
// parts are split within each 128-bit half, so the lanes hold the points
// (0, 1, 4, 5 | 2, 3, 6, 7); the twiddles are gathered in the same order and
// the interleaving undoes it.
NB57_TARGET_AVX2 inline __m256 twiddle_rows(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

template <bool kNeg>
NB57_TARGET_AVX2 inline void split_radix_oct(float* p0, float* p1, float* p2, float* p3, const float* tw,
                                             std::size_t n, std::size_t stride) {
  const __m256 a0l = _mm256_loadu_ps(p0), a0h = _mm256_loadu_ps(p0 + 8);
  const __m256 a1l = _mm256_loadu_ps(p1), a1h = _mm256_loadu_ps(p1 + 8);
  const __m256 a2l = _mm256_loadu_ps(p2), a2h = _mm256_loadu_ps(p2 + 8);
  const __m256 a3l = _mm256_loadu_ps(p3), a3h = _mm256_loadu_ps(p3 + 8);
  const __m256 t1l = _mm256_sub_ps(a0l, a2l), t1h = _mm256_sub_ps(a0h, a2h);
  const __m256 t2l = _mm256_sub_ps(a1l, a3l), t2h = _mm256_sub_ps(a1h, a3h);
  _mm256_storeu_ps(p0, _mm256_add_ps(a0l, a2l));
  _mm256_storeu_ps(p0 + 8, _mm256_add_ps(a0h, a2h));
  _mm256_storeu_ps(p1, _mm256_add_ps(a1l, a3l));
  _mm256_storeu_ps(p1 + 8, _mm256_add_ps(a1h, a3h));
  const __m256 t1r = _mm256_shuffle_ps(t1l, t1h, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 t1i = _mm256_shuffle_ps(t1l, t1h, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 t2r = _mm256_shuffle_ps(t2l, t2h, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 t2i = _mm256_shuffle_ps(t2l, t2h, _MM_SHUFFLE(3, 1, 3, 1));
  __m256 ur, ui, vr, vi;
  if (kNeg) {
    ur = _mm256_add_ps(t1r, t2i);
    ui = _mm256_sub_ps(t1i, t2r);
    vr = _mm256_sub_ps(t1r, t2i);
    vi = _mm256_add_ps(t1i, t2r);
  } else {
    ur = _mm256_sub_ps(t1r, t2i);
    ui = _mm256_add_ps(t1i, t2r);
    vr = _mm256_add_ps(t1r, t2i);
    vi = _mm256_sub_ps(t1i, t2r);
  }
  // (W^k, W^3k) of each point j at tw + 4 ((n + j) stride - 1); the rows
  // pair the points (0 | 2), (1 | 3), (4 | 6), (5 | 7), and a transpose
  // within the halves gives w1r, w1i, w3r, w3i in the lanes' order.
  const float* w = tw + 4 * (n * stride - 1);
  const std::size_t s = 4 * stride;
  const __m256 ra = twiddle_rows(w, w + 2 * s), rb = twiddle_rows(w + s, w + 3 * s);
  const __m256 rc = twiddle_rows(w + 4 * s, w + 6 * s), rd = twiddle_rows(w + 5 * s, w + 7 * s);
  const __m256 s0 = _mm256_unpacklo_ps(ra, rb), s1 = _mm256_unpacklo_ps(rc, rd);
  const __m256 s2 = _mm256_unpackhi_ps(ra, rb), s3 = _mm256_unpackhi_ps(rc, rd);
  const __m256 w1r = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 w1i = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 w3r = _mm256_shuffle_ps(s2, s3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 w3i = _mm256_shuffle_ps(s2, s3, _MM_SHUFFLE(3, 2, 3, 2));
  __m256 xr, xi, yr, yi;
  if (kNeg) {
    xr = _mm256_sub_ps(_mm256_mul_ps(ur, w1r), _mm256_mul_ps(ui, w1i));
    xi = _mm256_add_ps(_mm256_mul_ps(ur, w1i), _mm256_mul_ps(ui, w1r));
    yr = _mm256_sub_ps(_mm256_mul_ps(vr, w3r), _mm256_mul_ps(vi, w3i));
    yi = _mm256_add_ps(_mm256_mul_ps(vr, w3i), _mm256_mul_ps(vi, w3r));
  } else {
    xr = _mm256_add_ps(_mm256_mul_ps(ur, w1r), _mm256_mul_ps(ui, w1i));
    xi = _mm256_sub_ps(_mm256_mul_ps(ui, w1r), _mm256_mul_ps(ur, w1i));
    yr = _mm256_add_ps(_mm256_mul_ps(vr, w3r), _mm256_mul_ps(vi, w3i));
    yi = _mm256_sub_ps(_mm256_mul_ps(vi, w3r), _mm256_mul_ps(vr, w3i));
  }
  _mm256_storeu_ps(p2, _mm256_unpacklo_ps(xr, xi));
  _mm256_storeu_ps(p2 + 8, _mm256_unpackhi_ps(xr, xi));
  _mm256_storeu_ps(p3, _mm256_unpacklo_ps(yr, yi));
  _mm256_storeu_ps(p3 + 8, _mm256_unpackhi_ps(yr, yi));
}

// A run eight butterflies at a time, the rest as the narrower run does it.
template <bool kNeg>
NB57_TARGET_AVX2 void split_radix_run_avx2(float* x0, float* x1, float* x2, float* x3, std::size_t lo,
                                           std::size_t hi, std::size_t len, const float* tw, std::size_t stride) {
  std::size_t n = lo;
  for (; n + 8 <= hi; n += 8) split_radix_oct<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw, n, stride);
  split_radix_run_narrow<kNeg, true>(x0, x1, x2, x3, n, hi, len, tw, stride);
}
#endif

// kWidth: 0 the scalar butterflies alone, 1 up to 128-bit registers, 2 up
// to 256-bit ones.
template <bool kNeg, int kWidth>
inline void split_radix_run(float* x0, float* x1, float* x2, float* x3, std::size_t lo, std::size_t hi,
                            std::size_t len, const float* tw, std::size_t stride) {
#if NB57_HAVE_AVX2_PATHS
  if (kWidth >= 2 && hi - lo >= 8) {
    split_radix_run_avx2<kNeg>(x0, x1, x2, x3, lo, hi, len, tw, stride);
    return;
  }
#endif
  split_radix_run_narrow<kNeg, (kWidth >= 1)>(x0, x1, x2, x3, lo, hi, len, tw, stride);
}

// The L-shaped butterflies of one split-radix stage over `len` >= 4 points.
// Offsets 0 and len / 8 have the trivial twiddles; the two runs between and
// after them have general ones. The butterflies are independent, so their
// order is free.
template <bool kNeg, int kWidth>
inline void split_radix_stage(float* x, std::size_t len, const float* tw, std::size_t stride) {
  const std::size_t q = len / 4;
  float* x0 = x;
  float* x1 = x + 2 * q;
  float* x2 = x + 4 * q;
  float* x3 = x + 6 * q;
#if NB57_USE_SSE
  // From 16 points on, the offsets with trivial twiddles go into quads
  // with their neighbours.
  if (kWidth >= 1 && len == 16) {
    split_radix_quad<kNeg, 1, true>(x0, x1, x2, x3, tw, 0, stride);
    return;
  }
  if (kWidth >= 1 && len >= 32) {
    const std::size_t e = q / 2;  // 8 e = len, a multiple of 4
    split_radix_quad<kNeg, 1>(x0, x1, x2, x3, tw, 0, stride);
    split_radix_run<kNeg, kWidth>(x0, x1, x2, x3, 4, e, len, tw, stride);
    split_radix_quad<kNeg, 2>(x0 + 2 * e, x1 + 2 * e, x2 + 2 * e, x3 + 2 * e, tw, e, stride);
    split_radix_run<kNeg, kWidth>(x0, x1, x2, x3, e + 4, q, len, tw, stride);
    return;
  }
#endif
  split_radix_point<kNeg>(x0, x1, x2, x3, 0, len, tw, stride);
  if (q < 2) return;
  const std::size_t e = q / 2;  // 8 e = len
  split_radix_run<kNeg, kWidth>(x0, x1, x2, x3, 1, e, len, tw, stride);
  split_radix_point<kNeg>(x0, x1, x2, x3, e, len, tw, stride);
  split_radix_run<kNeg, kWidth>(x0, x1, x2, x3, e + 1, q, len, tw, stride);
}

// The recursion bottoms out at 8 points with the stages written out, which
// saves most of the calls without changing any operation: the 4-point
// transform is one stage and a 2-point butterfly (its quarters are single
// points), the 8-point one a stage, a 4-point transform and two butterflies.
template <bool kNeg, int kWidth>
void split_radix(float* x, std::size_t len, const float* tw, std::size_t stride) {
  if (len < 2) return;
  if (len == 2) {
    butterfly2(x);
    return;
  }
#if NB57_USE_SSE
  if (kWidth >= 1 && len == 4) {
    split_radix4_sse<kNeg>(x);
    return;
  }
  if (kWidth >= 1 && len == 8) {
    split_radix8_sse<kNeg>(x);
    return;
  }
#endif
  if (len == 4) {
    split_radix_stage<kNeg, kWidth>(x, 4, tw, stride);
    butterfly2(x);
    return;
  }
  if (len == 8) {
    split_radix_stage<kNeg, kWidth>(x, 8, tw, stride);
    split_radix_stage<kNeg, kWidth>(x, 4, tw, stride * 2);
    butterfly2(x);
    butterfly2(x + 8);
    butterfly2(x + 12);
    return;
  }
  const std::size_t q = len / 4;
  split_radix_stage<kNeg, kWidth>(x, len, tw, stride);
  split_radix<kNeg, kWidth>(x, 2 * q, tw, stride * 2);
  split_radix<kNeg, kWidth>(x + 4 * q, q, tw, stride * 4);
  split_radix<kNeg, kWidth>(x + 6 * q, q, tw, stride * 4);
}

// Radix-2 decimation in time over bit-reversed input, for lengths above the
// split-radix range. Section 1 then holds W^k for k = 0..M/2-1.
template <bool kNeg>
void radix2(float* x, std::size_t m, const float* tw) {
  for (std::size_t len = 2; len <= m; len *= 2) {
    const std::size_t half = len / 2;
    const std::size_t stride = m / len;
    for (std::size_t start = 0; start < m; start += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const float wr = tw[2 * k * stride];
        const float wi = kNeg ? tw[2 * k * stride + 1] : -tw[2 * k * stride + 1];
        float* p = x + 2 * (start + k);
        float* q = x + 2 * (start + k + half);
        const float tr = q[0] * wr - q[1] * wi;
        const float ti = q[0] * wi + q[1] * wr;
        q[0] = p[0] - tr;
        q[1] = p[1] - ti;
        p[0] = p[0] + tr;
        p[1] = p[1] + ti;
      }
    }
  }
}

// A complex value moves as one 8-byte word: a copy of its bits, so NaN
// payloads and signed zeros travel unchanged.
void swap_complex(float* x, std::size_t i, std::size_t j) {
  std::uint64_t a, b;
  std::memcpy(&a, x + 2 * i, sizeof a);
  std::memcpy(&b, x + 2 * j, sizeof b);
  std::memcpy(x + 2 * i, &b, sizeof b);
  std::memcpy(x + 2 * j, &a, sizeof a);
}

void bit_reverse(float* x, int b, const std::int32_t* rev) {
  if (b >= 3) {
    // The swaps i < rev(i) in increasing i, listed after the table's entries.
    const std::int32_t* pairs = rev + (std::size_t{1} << b);
    const std::int32_t count = pairs[0];
    for (std::int32_t k = 0; k < count; ++k) {
      swap_complex(x, static_cast<std::size_t>(pairs[1 + 2 * k]), static_cast<std::size_t>(pairs[2 + 2 * k]));
    }
  } else if (b == 2) {
    swap_complex(x, 1, 2);
  }
}

// Unscaled M-point complex DFT in place, M = 2^b.
void complex_dft(float* x, int b, bool negative, const float* tw, const std::int32_t* rev) {
  const std::size_t m = std::size_t{1} << b;
  if (b <= kSplitRadixMaxLog) {
    // The widest butterflies the processor has, or (for tests) narrower
    // ones or the scalar ones alone.
    const SimdLevel level = simd_level();
    if (level >= SimdLevel::kAvx2) {
      negative ? split_radix<true, 2>(x, m, tw, 1) : split_radix<false, 2>(x, m, tw, 1);
    } else if (level >= SimdLevel::kSse) {
      negative ? split_radix<true, 1>(x, m, tw, 1) : split_radix<false, 1>(x, m, tw, 1);
    } else {
      negative ? split_radix<true, 0>(x, m, tw, 1) : split_radix<false, 0>(x, m, tw, 1);
    }
    bit_reverse(x, b, rev);
  } else {
    bit_reverse(x, b, rev);
    if (negative) {
      radix2<true>(x, m, tw);
    } else {
      radix2<false>(x, m, tw);
    }
  }
}

bool wants_scaling(unsigned flags) { return (flags & FFT_SCALE) != 0 && (flags & FFT_NO_SCALE) == 0; }

void scale(float* x, std::size_t count, std::size_t n) {
  const float factor = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < count; ++i) x[i] *= factor;
}

// The tables one transform of complex length 2^b works with, held for the
// duration of the call.
struct TableRefs {
  FftBorrow borrow;

  ~TableRefs() { fft_give_back(&borrow); }

  // Both tables must exist before the buffer is touched; they are taken
  // together.
  bool acquire(int b) { return fft_borrow(b, b >= 3, &borrow); }
  bool acquire_twiddles(int b) { return fft_borrow(b, false, &borrow); }
  const float* tw() const { return fft_twiddle_data(borrow.twiddles); }
  const std::int32_t* rev() const { return borrow.bitrev != nullptr ? fft_bitrev_data(borrow.bitrev) : nullptr; }
};
// X[k] of the forward real split from Z[k] = (zr, zi) and Z[M-k] = (pr, pi)
// with the section 2 pair (c2, s2) for bin k.
template <bool kNeg>
void forward_split_bin(float zr, float zi, float pr, float pi, float c2, float s2, float* out) {
  const float br = pr, bi = -pi;  // conj Z[M-k]
  const float dr = zr - br, di = zi - bi;
  if (kNeg) {
    // X = conj Z[M-k] + (s2 - j c2) (Z[k] - conj Z[M-k])
    out[0] = br + (s2 * dr + c2 * di);
    out[1] = bi + (s2 * di - c2 * dr);
  } else {
    // X = Z[k] - (s2 + j c2) (Z[k] - conj Z[M-k])
    out[0] = zr - (s2 * dr - c2 * di);
    out[1] = zi - (s2 * di + c2 * dr);
  }
}

#if NB57_USE_SSE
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
#endif

template <bool kNeg>
void forward_split(float* x, std::size_t m, const float* tw) {
  const float* sec2 = tw + m;  // complex entry M/2 holds bin 1
  std::size_t k = 1;
#if NB57_USE_SSE
  // Bins k .. k+3 and their partners M-k .. M-k-3 (reversed into the same
  // lanes) at a time, while the eight are distinct.
  for (const bool sse = use_sse(); sse && 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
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
#endif
  for (; k < m - k; ++k) {
    const std::size_t mk = m - k;
    const float zr = x[2 * k], zi = x[2 * k + 1];
    const float pr = x[2 * mk], pi = x[2 * mk + 1];
    const float c2k = sec2[2 * (k - 1)], s2k = sec2[2 * (k - 1) + 1];
    // bin M - k has the angle pi - theta: same s2, negated c2
    forward_split_bin<kNeg>(zr, zi, pr, pi, c2k, s2k, x + 2 * k);
    forward_split_bin<kNeg>(pr, pi, zr, zi, -c2k, s2k, x + 2 * mk);
  }
  const std::size_t mid = m / 2;
  const float zr = x[2 * mid], zi = x[2 * mid + 1];
  forward_split_bin<kNeg>(zr, zi, zr, zi, sec2[2 * (mid - 1)], sec2[2 * (mid - 1) + 1], x + 2 * mid);
}

// Z[k] = (X[k] + conj X[M-k]) + j e^(s j pi k / M) (X[k] - conj X[M-k]) and
// its partner Z[M-k], from the section 3 entries e^(-j pi k / M).
template <bool kNeg>
void inverse_split(float* x, std::size_t m, const float* tw) {
  const float* sec3 = tw + 2 * m;  // complex entry M
  std::size_t k = 1;
#if NB57_USE_SSE
  // Bins k .. k+3 and their partners M-k .. M-k-3 at a time (the partners
  // reversed into the same lanes), while the eight are distinct: every lane
  // does the scalar loop's operations below on the same operands.
  for (const bool sse = use_sse(); sse && 2 * k + 6 < m; k += 4) {  // k + 3 < M - k - 3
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
#endif
  for (; k < m - k; ++k) {
    const std::size_t mk = m - k;
    const float xr = x[2 * k], xi = x[2 * k + 1];
    const float yr = x[2 * mk], yi = x[2 * mk + 1];
    const float er = sec3[2 * k];
    const float ei = kNeg ? sec3[2 * k + 1] : -sec3[2 * k + 1];
    const float sr = xr + yr, si = xi - yi;
    const float dr = xr - yr, di = xi + yi;
    const float tr = er * dr - ei * di;
    const float ti = er * di + ei * dr;
    x[2 * k] = sr - ti;
    x[2 * k + 1] = si + tr;
    x[2 * mk] = sr + ti;
    x[2 * mk + 1] = tr - si;
  }
  const std::size_t mid = m / 2;
  const float re = x[2 * mid], im = x[2 * mid + 1];
  x[2 * mid] = 2.0f * re;
  x[2 * mid + 1] = kNeg ? 2.0f * im : -2.0f * im;
}

#if NB57_HAVE_AVX2_PATHS
// ---------------------------------------------------------------------------
// The wide transform: complex lengths 2^kFftWideMinLog .. 2^kFftWideMaxLog in
// 256-bit registers, with the real and imaginary parts in arrays of their own
// on the stack. It computes every value of the split-radix recursion above by
// the same operations on the same operands (the graph of operations is the
// recursion's; only the order in which independent butterflies run
// differs), so its results are those of the scalar butterflies bit for bit.
//
// - Stages of 32 points and more: eight neighbouring butterflies of a block
//   at a time. Stages of 16 points: one block at a time, its third and
//   fourth quarters side by side in one register.
// - Below 16 points the recursion leaves every aligned group of eight
//   points either one 8-point transform or two 4-point ones. Eight groups
//   run together, one per lane, after a transpose; the groups are chosen so
//   that each of their output points lands in a row of eight consecutive
//   natural-order outputs, so the bit reversal costs no extra pass.
// - The real splits run eight bins at a time between the caller's
//   interleaved buffer and the split arrays.

// Where the recursion's blocks of 16 points and more lie, and which groups of
// eight points are two 4-point transforms, for one length.
struct WidePlan {
  std::uint16_t count[kFftWideMaxLog + 1] = {};       // blocks of 2^l points
  std::uint16_t start[kFftWideMaxLog + 1][32] = {};   // their first points
  std::uint16_t group[8][8] = {};  // batch t, lane j: the group whose outputs go to 8t + j
  std::uint8_t pairs[8] = {};      // batch t: the lanes whose group is two 4-point transforms
};

constexpr unsigned reverse_bits(unsigned x, int bits) {
  unsigned r = 0;
  for (int i = 0; i < bits; ++i) r |= ((x >> i) & 1u) << (bits - 1 - i);
  return r;
}

constexpr void plan_blocks(WidePlan& p, int l, unsigned first) {
  if (l < 4) return;
  p.start[l][p.count[l]++] = static_cast<std::uint16_t>(first);
  if (l == 4) return;
  const unsigned len = 1u << l;
  plan_blocks(p, l - 1, first);
  plan_blocks(p, l - 2, first + len / 2);
  plan_blocks(p, l - 2, first + 3 * len / 4);
}

constexpr WidePlan make_plan(int b) {
  WidePlan p;
  plan_blocks(p, b, 0);
  // 32 points have four groups: lanes 4..7 repeat lanes 0..3, and only the
  // first four are stored.
  const unsigned groups = 1u << (b - 3);
  for (unsigned t = 0; t < (groups + 7) / 8; ++t) {
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned g = reverse_bits((8 * t + j) % groups, b - 3);
      p.group[t][j] = static_cast<std::uint16_t>(g);
      // The second half of a 16-point block holds its two 4-point quarters.
      for (unsigned i = 0; i < p.count[4]; ++i) {
        if (g % 2 == 1 && p.start[4][i] == 8 * (g - 1)) p.pairs[t] = static_cast<std::uint8_t>(p.pairs[t] | (1u << j));
      }
    }
  }
  return p;
}

constexpr WidePlan kWidePlans[kFftWideMaxLog - kFftWideMinLog + 1] = {make_plan(5), make_plan(6), make_plan(7),
                                                                      make_plan(8), make_plan(9)};
static_assert(kFftWideMinLog == 5 && kFftWideMaxLog == 9, "one plan per wide length");

bool wide_length(int b) { return b >= kFftWideMinLog && b <= kFftWideMaxLog; }

// Complex vectors: the real parts of eight points, the imaginary parts.
struct Cv {
  __m256 r, i;
};

NB57_TARGET_AVX2 inline Cv cadd(Cv a, Cv b) { return {_mm256_add_ps(a.r, b.r), _mm256_add_ps(a.i, b.i)}; }
NB57_TARGET_AVX2 inline Cv csub(Cv a, Cv b) { return {_mm256_sub_ps(a.r, b.r), _mm256_sub_ps(a.i, b.i)}; }

// u = t1 + s j t2 and v = t1 - s j t2, split_radix_point's forms.
template <bool kNeg>
NB57_TARGET_AVX2 inline void wide_uv(Cv t1, Cv t2, Cv* u, Cv* v) {
  if (kNeg) {
    *u = {_mm256_add_ps(t1.r, t2.i), _mm256_sub_ps(t1.i, t2.r)};
    *v = {_mm256_sub_ps(t1.r, t2.i), _mm256_add_ps(t1.i, t2.r)};
  } else {
    *u = {_mm256_sub_ps(t1.r, t2.i), _mm256_add_ps(t1.i, t2.r)};
    *v = {_mm256_add_ps(t1.r, t2.i), _mm256_sub_ps(t1.i, t2.r)};
  }
}

// The offset len / 8 of a stage: u times W^(M/8), v times W^(3M/8).
template <bool kNeg>
NB57_TARGET_AVX2 inline void wide_sqrt_half(Cv u, Cv v, Cv* x, Cv* y) {
  const __m256 h = _mm256_set1_ps(kSqrtHalf), mh = _mm256_set1_ps(-kSqrtHalf);
  if (kNeg) {
    *x = {_mm256_mul_ps(_mm256_add_ps(u.r, u.i), h), _mm256_mul_ps(_mm256_sub_ps(u.i, u.r), h)};
    *y = {_mm256_mul_ps(_mm256_sub_ps(v.i, v.r), h), _mm256_mul_ps(_mm256_add_ps(v.r, v.i), mh)};
  } else {
    *x = {_mm256_mul_ps(_mm256_sub_ps(u.r, u.i), h), _mm256_mul_ps(_mm256_add_ps(u.i, u.r), h)};
    *y = {_mm256_mul_ps(_mm256_add_ps(v.r, v.i), mh), _mm256_mul_ps(_mm256_sub_ps(v.r, v.i), h)};
  }
}

// u times W^k and v times W^3k.
template <bool kNeg>
NB57_TARGET_AVX2 inline void wide_twiddle(Cv u, Cv v, __m256 w1r, __m256 w1i, __m256 w3r, __m256 w3i, Cv* x,
                                          Cv* y) {
  if (kNeg) {
    *x = {_mm256_sub_ps(_mm256_mul_ps(u.r, w1r), _mm256_mul_ps(u.i, w1i)),
          _mm256_add_ps(_mm256_mul_ps(u.r, w1i), _mm256_mul_ps(u.i, w1r))};
    *y = {_mm256_sub_ps(_mm256_mul_ps(v.r, w3r), _mm256_mul_ps(v.i, w3i)),
          _mm256_add_ps(_mm256_mul_ps(v.r, w3i), _mm256_mul_ps(v.i, w3r))};
  } else {
    *x = {_mm256_add_ps(_mm256_mul_ps(u.r, w1r), _mm256_mul_ps(u.i, w1i)),
          _mm256_sub_ps(_mm256_mul_ps(u.i, w1r), _mm256_mul_ps(u.r, w1i))};
    *y = {_mm256_add_ps(_mm256_mul_ps(v.r, w3r), _mm256_mul_ps(v.i, w3i)),
          _mm256_sub_ps(_mm256_mul_ps(v.i, w3r), _mm256_mul_ps(v.r, w3i))};
  }
}

NB57_TARGET_AVX2 inline Cv cload(const float* re, const float* im, std::size_t at) {
  return {_mm256_loadu_ps(re + at), _mm256_loadu_ps(im + at)};
}
NB57_TARGET_AVX2 inline void cstore(float* re, float* im, std::size_t at, Cv a) {
  _mm256_storeu_ps(re + at, a.r);
  _mm256_storeu_ps(im + at, a.i);
}

// Lanes picked bit by bit (kMask's set bits take b): selection, no arithmetic.
template <int kMask>
NB57_TARGET_AVX2 inline Cv cblend(Cv a, Cv b) {
  return {_mm256_blend_ps(a.r, b.r, kMask), _mm256_blend_ps(a.i, b.i, kMask)};
}
NB57_TARGET_AVX2 inline Cv cblendv(Cv a, Cv b, __m256 mask) {
  return {_mm256_blendv_ps(a.r, b.r, mask), _mm256_blendv_ps(a.i, b.i, mask)};
}

// Butterflies n .. n + 7 of a stage over a block of 4q points (q >= 8);
// kZero and kHalf are the lanes of the offsets 0 and len / 8.
template <bool kNeg, int kZero, int kHalf>
NB57_TARGET_AVX2 inline void wide_oct(float* re, float* im, std::size_t q, std::size_t n, const float* w) {
  const Cv a0 = cload(re, im, n), a1 = cload(re, im, q + n);
  const Cv a2 = cload(re, im, 2 * q + n), a3 = cload(re, im, 3 * q + n);
  const Cv t1 = csub(a0, a2), t2 = csub(a1, a3);
  cstore(re, im, n, cadd(a0, a2));
  cstore(re, im, q + n, cadd(a1, a3));
  Cv u, v, x, y;
  wide_uv<kNeg>(t1, t2, &u, &v);
  wide_twiddle<kNeg>(u, v, _mm256_loadu_ps(w + n), _mm256_loadu_ps(w + q + n), _mm256_loadu_ps(w + 2 * q + n),
                     _mm256_loadu_ps(w + 3 * q + n), &x, &y);
  if (kZero != 0) {
    x = cblend<kZero>(x, u);
    y = cblend<kZero>(y, v);
  }
  if (kHalf != 0) {
    Cv hx, hy;
    wide_sqrt_half<kNeg>(u, v, &hx, &hy);
    x = cblend<kHalf>(x, hx);
    y = cblend<kHalf>(y, hy);
  }
  cstore(re, im, 2 * q + n, x);
  cstore(re, im, 3 * q + n, y);
}

// One stage over a block of len >= 32 points.
template <bool kNeg>
NB57_TARGET_AVX2 void wide_stage(float* re, float* im, std::size_t len, const float* w) {
  const std::size_t q = len / 4;
  if (len == 32) {
    wide_oct<kNeg, 0x01, 0x10>(re, im, 8, 0, w);
    return;
  }
  const std::size_t e = q / 2;  // len / 8, a multiple of 8
  wide_oct<kNeg, 0x01, 0>(re, im, q, 0, w);
  for (std::size_t n = 8; n < e; n += 8) wide_oct<kNeg, 0, 0>(re, im, q, n, w);
  wide_oct<kNeg, 0, 0x01>(re, im, q, e, w);
  for (std::size_t n = e + 8; n < q; n += 8) wide_oct<kNeg, 0, 0>(re, im, q, n, w);
}

// The stage of a 16-point block: points 0..7 in one register and 8..15 in
// another, so the difference of the two holds (t1 | t2) and the third and
// fourth quarters come out as (u | v), (x | y). Offsets 0 and 2 (lanes 0, 4
// and 2, 6) have the trivial twiddles. w: (w1r | w3r), (w1i | w3i).
template <bool kNeg>
NB57_TARGET_AVX2 void wide_stage16(float* re, float* im, const float* w) {
  const Cv a = cload(re, im, 0), b = cload(re, im, 8);
  cstore(re, im, 0, cadd(a, b));
  const Cv d = csub(a, b);
  const __m256 t1r = _mm256_permute2f128_ps(d.r, d.r, 0x00), t2r = _mm256_permute2f128_ps(d.r, d.r, 0x11);
  const __m256 t1i = _mm256_permute2f128_ps(d.i, d.i, 0x00), t2i = _mm256_permute2f128_ps(d.i, d.i, 0x11);
  // a - b is a + (-b): the sign moves onto the operand in the lanes that
  // subtract.
  const __m256 lo = _mm256_setr_ps(-0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  const __m256 hi = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f);
  Cv uv;  // (u | v)
  if (kNeg) {
    uv = {_mm256_add_ps(t1r, _mm256_xor_ps(t2i, hi)), _mm256_add_ps(t1i, _mm256_xor_ps(t2r, lo))};
  } else {
    uv = {_mm256_add_ps(t1r, _mm256_xor_ps(t2i, lo)), _mm256_add_ps(t1i, _mm256_xor_ps(t2r, hi))};
  }
  const __m256 wr = _mm256_loadu_ps(w), wi = _mm256_loadu_ps(w + 8);
  Cv x;
  if (kNeg) {
    x = {_mm256_sub_ps(_mm256_mul_ps(uv.r, wr), _mm256_mul_ps(uv.i, wi)),
         _mm256_add_ps(_mm256_mul_ps(uv.r, wi), _mm256_mul_ps(uv.i, wr))};
  } else {
    x = {_mm256_add_ps(_mm256_mul_ps(uv.r, wr), _mm256_mul_ps(uv.i, wi)),
         _mm256_sub_ps(_mm256_mul_ps(uv.i, wr), _mm256_mul_ps(uv.r, wi))};
  }
  // wide_sqrt_half's forms, u's in the low half and v's in the high half.
  const __m256 h = _mm256_set1_ps(kSqrtHalf);
  const __m256 hh = _mm256_setr_ps(kSqrtHalf, kSqrtHalf, kSqrtHalf, kSqrtHalf, -kSqrtHalf, -kSqrtHalf, -kSqrtHalf,
                                   -kSqrtHalf);
  const __m256 sum = _mm256_add_ps(uv.r, uv.i);
  Cv half;
  if (kNeg) {
    const __m256 dif = _mm256_sub_ps(uv.i, uv.r);  // (ui - ur | vi - vr)
    half = {_mm256_mul_ps(_mm256_blend_ps(sum, dif, 0xF0), h),
            _mm256_mul_ps(_mm256_blend_ps(dif, sum, 0xF0), hh)};
  } else {
    const __m256 dif = _mm256_sub_ps(uv.r, uv.i);  // (ur - ui | vr - vi)
    half = {_mm256_mul_ps(_mm256_blend_ps(dif, sum, 0xF0), hh),
            _mm256_mul_ps(_mm256_blend_ps(sum, dif, 0xF0), h)};
  }
  x = cblend<0x11>(x, uv);
  x = cblend<0x44>(x, half);
  cstore(re, im, 8, x);
}

// Rows of eight floats into columns, in place.
NB57_TARGET_AVX2 inline void transpose8(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Eight groups of eight points, one per lane (e[k] = point k of each): the
// 8-point transform (its stage, the 4-point transform of its first half, the
// butterflies of its quarters), or in the lanes of `pairs` two 4-point
// transforms. The outputs stay in place.
template <bool kNeg, bool kPairs>
NB57_TARGET_AVX2 inline void wide_groups(Cv* e, __m256 pairs) {
  // The 8-point stage: offset 0 on points 0, 2, 4, 6 and offset 1 (the
  // sqrt(1/2) form) on 1, 3, 5, 7.
  const Cv s0 = cadd(e[0], e[4]), s1 = cadd(e[1], e[5]), s2 = cadd(e[2], e[6]), s3 = cadd(e[3], e[7]);
  Cv a4, a5, a6, a7, u, v;
  wide_uv<kNeg>(csub(e[0], e[4]), csub(e[2], e[6]), &a4, &a6);
  wide_uv<kNeg>(csub(e[1], e[5]), csub(e[3], e[7]), &u, &v);
  wide_sqrt_half<kNeg>(u, v, &a5, &a7);
  Cv f0 = s0, f1 = s1, f2 = s2, f3 = s3, f4 = a4, f5 = a5, f6 = a6, f7 = a7;
  if (kPairs) {
    // The 4-point stage on points 4..7; points 0..3 are not touched before
    // their own 4-point transform.
    Cv b6, b7;
    wide_uv<kNeg>(csub(e[4], e[6]), csub(e[5], e[7]), &b6, &b7);
    const Cv b4 = cadd(e[4], e[6]), b5 = cadd(e[5], e[7]);
    f0 = cblendv(f0, e[0], pairs);
    f1 = cblendv(f1, e[1], pairs);
    f2 = cblendv(f2, e[2], pairs);
    f3 = cblendv(f3, e[3], pairs);
    f4 = cblendv(f4, b4, pairs);
    f5 = cblendv(f5, b5, pairs);
    f6 = cblendv(f6, b6, pairs);
    f7 = cblendv(f7, b7, pairs);
  }
  // The 4-point transform of points 0..3.
  const Cv g0 = cadd(f0, f2), g1 = cadd(f1, f3);
  wide_uv<kNeg>(csub(f0, f2), csub(f1, f3), &e[2], &e[3]);
  e[0] = cadd(g0, g1);
  e[1] = csub(g0, g1);
  // The 2-point butterflies of points 4, 5 (both kinds) and 6, 7 (8-point
  // transforms only).
  e[4] = cadd(f4, f5);
  e[5] = csub(f4, f5);
  e[6] = cadd(f6, f7);
  e[7] = csub(f6, f7);
  if (kPairs) {
    e[6] = cblendv(e[6], f6, pairs);
    e[7] = cblendv(e[7], f7, pairs);
  }
}

// Where the outputs of the groups of a batch go: point k of the group in
// lane j is natural output rev3(k) M/8 + 8t + j.
constexpr int kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The transform below the 16-point stages for batch t, and the outputs in
// natural order: to the split arrays (out_re, out_im) or, with out_re null,
// interleaved to `out`.
template <bool kNeg>
NB57_TARGET_AVX2 void wide_batch(const float* re, const float* im, const WidePlan& plan, std::size_t m,
                                 std::size_t t, float* out_re, float* out_im, float* out) {
  __m256 r[8], i[8];
  for (int j = 0; j < 8; ++j) {
    const std::size_t g = plan.group[t][j];
    r[j] = _mm256_loadu_ps(re + 8 * g);
    i[j] = _mm256_loadu_ps(im + 8 * g);
  }
  transpose8(r);
  transpose8(i);
  Cv e[8];
  for (int k = 0; k < 8; ++k) e[k] = {r[k], i[k]};
  const unsigned pairs = plan.pairs[t];
  if (pairs == 0) {
    wide_groups<kNeg, false>(e, _mm256_setzero_ps());
  } else {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(pairs)), bit);
    wide_groups<kNeg, true>(e, _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bit)));
  }
  const std::size_t row = m / 8;
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = static_cast<std::size_t>(kReverse3[k]) * row + 8 * t;
    if (row < 8) {  // four groups: the low lanes
      const __m128 r4 = _mm256_castps256_ps128(e[k].r), i4 = _mm256_castps256_ps128(e[k].i);
      if (out_re != nullptr) {
        _mm_storeu_ps(out_re + at, r4);
        _mm_storeu_ps(out_im + at, i4);
      } else {
        _mm_storeu_ps(out + 2 * at, _mm_unpacklo_ps(r4, i4));
        _mm_storeu_ps(out + 2 * at + 4, _mm_unpackhi_ps(r4, i4));
      }
    } else if (out_re != nullptr) {
      cstore(out_re, out_im, at, e[k]);
    } else {
      const __m256 lo = _mm256_unpacklo_ps(e[k].r, e[k].i), hi = _mm256_unpackhi_ps(e[k].r, e[k].i);
      _mm256_storeu_ps(out + 2 * at, _mm256_permute2f128_ps(lo, hi, 0x20));
      _mm256_storeu_ps(out + 2 * at + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
  }
}

// The M-point complex DFT of the split arrays (re, im), M = 2^b, outputs in
// natural order as wide_batch writes them. re and im are overwritten.
template <bool kNeg>
NB57_TARGET_AVX2 void wide_dft(float* re, float* im, int b, const float* wide, float* out_re, float* out_im,
                               float* out) {
  const WidePlan& plan = kWidePlans[b - kFftWideMinLog];
  const std::size_t m = std::size_t{1} << b;
  for (int l = b; l >= 5; --l) {
    const std::size_t len = std::size_t{1} << l;
    const float* w = wide + 2 * m - 2 * len;
    for (unsigned k = 0; k < plan.count[l]; ++k) {
      const std::size_t first = plan.start[l][k];
      wide_stage<kNeg>(re + first, im + first, len, w);
    }
  }
  const float* w16 = wide + 2 * m - 32;
  for (unsigned k = 0; k < plan.count[4]; ++k) {
    const std::size_t first = plan.start[4][k];
    wide_stage16<kNeg>(re + first, im + first, w16);
  }
  for (std::size_t t = 0; t < (m + 63) / 64; ++t) wide_batch<kNeg>(re, im, plan, m, t, out_re, out_im, out);
}

// Eight interleaved complex values at p into their parts, in order.
NB57_TARGET_AVX2 inline Cv load_interleaved(const float* p) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  return {_mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order),
          _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order)};
}

// The same for the values p[7], p[6], .., p[0] (lane j holds p[7 - j]).
NB57_TARGET_AVX2 inline Cv load_interleaved_reversed(const float* p) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  const __m256i order = _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0);
  return {_mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order),
          _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order)};
}

NB57_TARGET_AVX2 inline __m256 reverse_lanes(__m256 a) {
  return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

NB57_TARGET_AVX2 inline void store_interleaved(float* p, Cv a) {
  const __m256 lo = _mm256_unpacklo_ps(a.r, a.i), hi = _mm256_unpackhi_ps(a.r, a.i);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// forward_split_bin for eight bins in the lanes of (zr, zi), (pr, pi),
// (c2, s2), the same operations on the same operands.
template <bool kNeg>
NB57_TARGET_AVX2 inline void forward_split_bins_avx2(__m256 zr, __m256 zi, __m256 pr, __m256 pi, __m256 c2,
                                                     __m256 s2, __m256* outr, __m256* outi) {
  const __m256 br = pr, bi = _mm256_xor_ps(pi, _mm256_set1_ps(-0.0f));
  const __m256 dr = _mm256_sub_ps(zr, br), di = _mm256_sub_ps(zi, bi);
  if (kNeg) {
    *outr = _mm256_add_ps(br, _mm256_add_ps(_mm256_mul_ps(s2, dr), _mm256_mul_ps(c2, di)));
    *outi = _mm256_add_ps(bi, _mm256_sub_ps(_mm256_mul_ps(s2, di), _mm256_mul_ps(c2, dr)));
  } else {
    *outr = _mm256_sub_ps(zr, _mm256_sub_ps(_mm256_mul_ps(s2, dr), _mm256_mul_ps(c2, di)));
    *outi = _mm256_sub_ps(zi, _mm256_add_ps(_mm256_mul_ps(s2, di), _mm256_mul_ps(c2, dr)));
  }
}

// inverse_split from the interleaved bins x into the split arrays (re, im),
// eight bins k and their partners M - k at a time. Bins 1 .. M/2 make
// exactly M/16 such runs; the middle bin's pair values are replaced by its
// own form afterwards.
template <bool kNeg>
NB57_TARGET_AVX2 void wide_inverse_split(const float* x, std::size_t m, const float* wide, float* re, float* im) {
  const float* er_table = wide + 3 * m;
  const float* ei_table = er_table + m / 2 + 8;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (std::size_t k = 1; k < m / 2; k += 8) {
    const Cv xk = load_interleaved(x + 2 * k);
    const Cv yk = load_interleaved_reversed(x + 2 * (m - k - 7));  // bins M-k, M-k-1, ..
    const __m256 er = _mm256_loadu_ps(er_table + k);
    __m256 ei = _mm256_loadu_ps(ei_table + k);
    if (!kNeg) ei = _mm256_xor_ps(ei, sign);
    const __m256 sr = _mm256_add_ps(xk.r, yk.r), si = _mm256_sub_ps(xk.i, yk.i);
    const __m256 dr = _mm256_sub_ps(xk.r, yk.r), di = _mm256_add_ps(xk.i, yk.i);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(er, dr), _mm256_mul_ps(ei, di));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(er, di), _mm256_mul_ps(ei, dr));
    _mm256_storeu_ps(re + k, _mm256_sub_ps(sr, ti));
    _mm256_storeu_ps(im + k, _mm256_add_ps(si, tr));
    _mm256_storeu_ps(re + m - k - 7, reverse_lanes(_mm256_add_ps(sr, ti)));
    _mm256_storeu_ps(im + m - k - 7, reverse_lanes(_mm256_sub_ps(tr, si)));
  }
  const std::size_t mid = m / 2;
  re[mid] = 2.0f * x[2 * mid];
  im[mid] = kNeg ? 2.0f * x[2 * mid + 1] : -2.0f * x[2 * mid + 1];
}

// forward_split from the split arrays (re, im) of Z to the interleaved bins
// x, the runs as in wide_inverse_split.
template <bool kNeg>
NB57_TARGET_AVX2 void wide_forward_split(const float* re, const float* im, std::size_t m, const float* wide,
                                         float* x) {
  const float* c2_table = wide + 2 * m - 16;
  const float* s2_table = c2_table + m / 2 + 8;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (std::size_t k = 1; k < m / 2; k += 8) {
    const __m256 zr = _mm256_loadu_ps(re + k), zi = _mm256_loadu_ps(im + k);
    const __m256 pr = reverse_lanes(_mm256_loadu_ps(re + m - k - 7));
    const __m256 pi = reverse_lanes(_mm256_loadu_ps(im + m - k - 7));
    const __m256 c2 = _mm256_loadu_ps(c2_table + k - 1), s2 = _mm256_loadu_ps(s2_table + k - 1);
    __m256 kr, ki, mr, mi;
    forward_split_bins_avx2<kNeg>(zr, zi, pr, pi, c2, s2, &kr, &ki);
    forward_split_bins_avx2<kNeg>(pr, pi, zr, zi, _mm256_xor_ps(c2, sign), s2, &mr, &mi);
    store_interleaved(x + 2 * k, {kr, ki});
    store_interleaved(x + 2 * (m - k - 7), {reverse_lanes(mr), reverse_lanes(mi)});
  }
  const std::size_t mid = m / 2;
  forward_split_bin<kNeg>(re[mid], im[mid], re[mid], im[mid], c2_table[mid - 1], s2_table[mid - 1], x + 2 * mid);
}

template <bool kNeg>
NB57_TARGET_AVX2 void wide_real_forward(float* buffer, int b, const float* wide) {
  const std::size_t m = std::size_t{1} << b;
  alignas(32) float re[1 << kFftWideMaxLog], im[1 << kFftWideMaxLog];
  alignas(32) float zre[1 << kFftWideMaxLog], zim[1 << kFftWideMaxLog];
  for (std::size_t k = 0; k < m; k += 8) cstore(re, im, k, load_interleaved(buffer + 2 * k));
  zre[0] = zim[0] = 0.0f;  // written by the transform; set so that no compiler doubts it
  wide_dft<kNeg>(re, im, b, wide, zre, zim, nullptr);
  const float e = zre[0], f = zim[0];
  wide_forward_split<kNeg>(zre, zim, m, wide, buffer);
  buffer[0] = e + f;
  buffer[1] = 0.0f;
  buffer[2 * m] = e - f;
  buffer[2 * m + 1] = 0.0f;
}

template <bool kNeg>
NB57_TARGET_AVX2 void wide_real_inverse(float* buffer, int b, const float* wide) {
  const std::size_t m = std::size_t{1} << b;
  alignas(32) float re[1 << kFftWideMaxLog], im[1 << kFftWideMaxLog];
  const float c = buffer[0], d = buffer[2 * m];
  wide_inverse_split<kNeg>(buffer, m, wide, re, im);
  re[0] = c + d;
  im[0] = c - d;
  wide_dft<kNeg>(re, im, b, wide, nullptr, nullptr, buffer);
}
#endif

}  // namespace

void real_fft_forward(float* buffer, int a, unsigned flags) {
  if (!valid_log_length(a)) return;
  const std::size_t n = std::size_t{1} << a;
  if (a == 1) {
    if ((flags & FFT_TABLES_ONLY) != 0) return;
    const float x0 = buffer[0], x1 = buffer[1];
    buffer[0] = x0 + x1;
    buffer[1] = 0.0f;
    buffer[2] = x0 - x1;
    buffer[3] = 0.0f;
    if (wants_scaling(flags)) scale(buffer, n + 2, n);
    return;
  }
  const int b = a - 1;
  const std::size_t m = n / 2;
  TableRefs tables;
  if ((flags & FFT_TABLES_ONLY) != 0) {
    (void)tables.acquire_twiddles(b);
    return;
  }
  if (!tables.acquire(b)) return;
  const bool negative = (flags & FFT_FORWARD) != 0;

#if NB57_HAVE_AVX2_PATHS
  if (wide_length(b) && use_avx2()) {
    const float* wide = fft_wide_data(tables.borrow.twiddles, b);
    negative ? wide_real_forward<true>(buffer, b, wide) : wide_real_forward<false>(buffer, b, wide);
    if (wants_scaling(flags)) scale(buffer, n + 2, n);
    return;
  }
#endif
  complex_dft(buffer, b, negative, tables.tw(), tables.rev());

  const float e = buffer[0], f = buffer[1];
  buffer[0] = e + f;
  buffer[1] = 0.0f;
  if (negative) {
    forward_split<true>(buffer, m, tables.tw());
  } else {
    forward_split<false>(buffer, m, tables.tw());
  }
  buffer[n] = e - f;
  buffer[n + 1] = 0.0f;

  if (wants_scaling(flags)) scale(buffer, n + 2, n);
}

void real_fft_inverse(float* buffer, int a, unsigned flags) {
  if (!valid_log_length(a)) return;
  const std::size_t n = std::size_t{1} << a;
  if (a == 1) {
    const float c = buffer[0], d = buffer[2];
    buffer[0] = c + d;
    buffer[1] = c - d;
    if (wants_scaling(flags)) scale(buffer, n, n);
    return;
  }
  const int b = a - 1;
  const std::size_t m = n / 2;
  TableRefs tables;
  if (!tables.acquire(b)) return;
  const bool negative = (flags & FFT_FORWARD) != 0;

#if NB57_HAVE_AVX2_PATHS
  if (wide_length(b) && use_avx2()) {
    const float* wide = fft_wide_data(tables.borrow.twiddles, b);
    negative ? wide_real_inverse<true>(buffer, b, wide) : wide_real_inverse<false>(buffer, b, wide);
    if (wants_scaling(flags)) scale(buffer, n, n);
    return;
  }
#endif
  const float c = buffer[0], d = buffer[n];
  if (negative) {
    inverse_split<true>(buffer, m, tables.tw());
  } else {
    inverse_split<false>(buffer, m, tables.tw());
  }
  buffer[0] = c + d;
  buffer[1] = c - d;

  complex_dft(buffer, b, negative, tables.tw(), tables.rev());

  if (wants_scaling(flags)) scale(buffer, n, n);
}

int fft_prepare(int a) {
  if (a == 0 || a == 1) return 0;  // lengths 1 and 2 use no tables
  if (!valid_log_length(a)) return 1;
  TableRefs tables;      // the cache keeps its own reference when ours goes
  return tables.acquire(a - 1) ? 0 : 1;
}

}  // namespace nb57
