#include "dsp/fft.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/cpu_features.h"
#include "dsp/fft_tables.h"
#include "dsp/intrinsics.h"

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
