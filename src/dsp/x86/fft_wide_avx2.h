// SPDX-License-Identifier: Apache-2.0
// The real FFT's forms in 256-bit registers, for the files of this folder
// compiled for 256 bits or more (fft_avx2.cpp, and fft_avx512.cpp beside its
// 512-bit pieces): the butterfly eight at a time within the split-radix
// recursion, and the wide transform of the complex lengths
// 2^kFftWideMinLog .. 2^kFftWideMaxLog. Internal linkage, as
// dsp/fft_forms.h.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/fft_forms.h"
#include "dsp/fft_tables.h"
#include "dsp/x86/fft_sse2_forms.h"

namespace nb57 {
namespace {

// Eight butterflies with general twiddles, for the points n .. n + 7, in
// 256-bit registers: split_radix_quad's operations, lane for lane. The
// parts are split within each 128-bit half, so the lanes hold the points
// (0, 1, 4, 5 | 2, 3, 6, 7); the twiddles are gathered in the same order and
// the interleaving undoes it.
inline __m256 twiddle_rows(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

template <bool kNeg>
inline void split_radix_oct(float* p0, float* p1, float* p2, float* p3, const float* tw,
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
void split_radix_run_avx2(float* x0, float* x1, float* x2, float* x3, std::size_t lo,
                                           std::size_t hi, std::size_t len, const float* tw, std::size_t stride) {
  std::size_t n = lo;
  for (; n + 8 <= hi; n += 8) split_radix_oct<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw, n, stride);
  split_radix_run_narrow<kNeg, SseForms>(x0, x1, x2, x3, n, hi, len, tw, stride);
}

// The 128-bit forms with the 256-bit runs.
struct Avx2Forms : SseForms {
  static constexpr int kWidth = 2;
  template <bool kNeg>
  static void run_wide(float* x0, float* x1, float* x2, float* x3, std::size_t lo, std::size_t hi, std::size_t len,
                       const float* tw, std::size_t stride) {
    split_radix_run_avx2<kNeg>(x0, x1, x2, x3, lo, hi, len, tw, stride);
  }
};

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

inline Cv cadd(Cv a, Cv b) { return {_mm256_add_ps(a.r, b.r), _mm256_add_ps(a.i, b.i)}; }
inline Cv csub(Cv a, Cv b) { return {_mm256_sub_ps(a.r, b.r), _mm256_sub_ps(a.i, b.i)}; }

// u = t1 + s j t2 and v = t1 - s j t2, split_radix_point's forms.
template <bool kNeg>
inline void wide_uv(Cv t1, Cv t2, Cv* u, Cv* v) {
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
inline void wide_sqrt_half(Cv u, Cv v, Cv* x, Cv* y) {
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
inline void wide_twiddle(Cv u, Cv v, __m256 w1r, __m256 w1i, __m256 w3r, __m256 w3i, Cv* x,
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

inline Cv cload(const float* re, const float* im, std::size_t at) {
  return {_mm256_loadu_ps(re + at), _mm256_loadu_ps(im + at)};
}
inline void cstore(float* re, float* im, std::size_t at, Cv a) {
  _mm256_storeu_ps(re + at, a.r);
  _mm256_storeu_ps(im + at, a.i);
}

// Lanes picked bit by bit (kMask's set bits take b): selection, no arithmetic.
template <int kMask>
inline Cv cblend(Cv a, Cv b) {
  return {_mm256_blend_ps(a.r, b.r, kMask), _mm256_blend_ps(a.i, b.i, kMask)};
}
inline Cv cblendv(Cv a, Cv b, __m256 mask) {
  return {_mm256_blendv_ps(a.r, b.r, mask), _mm256_blendv_ps(a.i, b.i, mask)};
}

// Butterflies n .. n + 7 of a stage over a block of 4q points (q >= 8);
// kZero and kHalf are the lanes of the offsets 0 and len / 8.
template <bool kNeg, int kZero, int kHalf>
inline void wide_oct(float* re, float* im, std::size_t q, std::size_t n, const float* w) {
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
void wide_stage(float* re, float* im, std::size_t len, const float* w) {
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
void wide_stage16(float* re, float* im, const float* w) {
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
inline void transpose8(__m256* r) {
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
inline void wide_groups(Cv* e, __m256 pairs) {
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
void wide_batch(const float* re, const float* im, const WidePlan& plan, std::size_t m,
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
template <bool kNeg, typename W>
void wide_dft(float* re, float* im, int b, const float* wide, float* out_re, float* out_im, float* out) {
  const WidePlan& plan = kWidePlans[b - kFftWideMinLog];
  const std::size_t m = std::size_t{1} << b;
  for (int l = b; l >= 5; --l) {
    const std::size_t len = std::size_t{1} << l;
    const float* w = wide + 2 * m - 2 * len;
    for (unsigned k = 0; k < plan.count[l]; ++k) {
      const std::size_t first = plan.start[l][k];
      W::template stage<kNeg>(re + first, im + first, len, w);
    }
  }
  const float* w16 = wide + 2 * m - 32;
  for (unsigned k = 0; k < plan.count[4]; ++k) {
    const std::size_t first = plan.start[4][k];
    wide_stage16<kNeg>(re + first, im + first, w16);
  }
  W::template batches<kNeg>(re, im, plan, m, out_re, out_im, out);
}

// Eight interleaved complex values at p into their parts, in order.
inline Cv load_interleaved(const float* p) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  return {_mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order),
          _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order)};
}

// The same for the values p[7], p[6], .., p[0] (lane j holds p[7 - j]).
inline Cv load_interleaved_reversed(const float* p) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  const __m256i order = _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0);
  return {_mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order),
          _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order)};
}

inline __m256 reverse_lanes(__m256 a) {
  return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

inline void store_interleaved(float* p, Cv a) {
  const __m256 lo = _mm256_unpacklo_ps(a.r, a.i), hi = _mm256_unpackhi_ps(a.r, a.i);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// forward_split_bin for eight bins in the lanes of (zr, zi), (pr, pi),
// (c2, s2), the same operations on the same operands.
template <bool kNeg>
inline void forward_split_bins_avx2(__m256 zr, __m256 zi, __m256 pr, __m256 pi, __m256 c2,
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
void wide_inverse_split(const float* x, std::size_t m, const float* wide, float* re, float* im) {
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
void wide_forward_split(const float* re, const float* im, std::size_t m, const float* wide,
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

// The 256-bit pieces of the wide transform: the stages of 32 points and
// more, the batches below 16 points, the real splits and the split of the
// input into its parts. A wider form supplies its own (the 16-point stages
// stay these).
struct Avx2Wide {
  template <bool kNeg>
  static void stage(float* re, float* im, std::size_t len, const float* w) {
    wide_stage<kNeg>(re, im, len, w);
  }
  template <bool kNeg>
  static void batches(const float* re, const float* im, const WidePlan& plan, std::size_t m, float* out_re,
                      float* out_im, float* out) {
    for (std::size_t t = 0; t < (m + 63) / 64; ++t) wide_batch<kNeg>(re, im, plan, m, t, out_re, out_im, out);
  }
  template <bool kNeg>
  static void forward_split(const float* re, const float* im, std::size_t m, const float* wide, float* x) {
    wide_forward_split<kNeg>(re, im, m, wide, x);
  }
  template <bool kNeg>
  static void inverse_split(const float* x, std::size_t m, const float* wide, float* re, float* im) {
    wide_inverse_split<kNeg>(x, m, wide, re, im);
  }
  static void split_parts(const float* buffer, std::size_t m, float* re, float* im) {
    for (std::size_t k = 0; k < m; k += 8) cstore(re, im, k, load_interleaved(buffer + 2 * k));
  }
};

// The real transforms of the wide lengths with the pieces of W.
template <bool kNeg, typename W>
void wide_real_forward(float* buffer, int b, const float* wide) {
  const std::size_t m = std::size_t{1} << b;
  alignas(32) float re[1 << kFftWideMaxLog], im[1 << kFftWideMaxLog];
  alignas(32) float zre[1 << kFftWideMaxLog], zim[1 << kFftWideMaxLog];
  W::split_parts(buffer, m, re, im);
  zre[0] = zim[0] = 0.0f;  // written by the transform; set so that no compiler doubts it
  wide_dft<kNeg, W>(re, im, b, wide, zre, zim, nullptr);
  const float e = zre[0], f = zim[0];
  W::template forward_split<kNeg>(zre, zim, m, wide, buffer);
  buffer[0] = e + f;
  buffer[1] = 0.0f;
  buffer[2 * m] = e - f;
  buffer[2 * m + 1] = 0.0f;
}

template <bool kNeg, typename W>
void wide_real_inverse(float* buffer, int b, const float* wide) {
  const std::size_t m = std::size_t{1} << b;
  alignas(32) float re[1 << kFftWideMaxLog], im[1 << kFftWideMaxLog];
  const float c = buffer[0], d = buffer[2 * m];
  W::template inverse_split<kNeg>(buffer, m, wide, re, im);
  re[0] = c + d;
  im[0] = c - d;
  wide_dft<kNeg, W>(re, im, b, wide, nullptr, nullptr, buffer);
}

}  // namespace
}  // namespace nb57
