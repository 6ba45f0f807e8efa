// SPDX-License-Identifier: Apache-2.0
// The real FFT in 512-bit registers (compiled with AVX-512 F, BW, DQ and VL,
// never FMA): the wide transform's stages of 64 points and more and its real
// splits sixteen at a time, and its batches below 16 points two at a time
// (lengths of 128 points and more); the 32- and 16-point stages and the
// other lengths are the 256-bit forms (fft_wide_avx2.h).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_forms.h"
#include "dsp/fft_tables.h"
#include "dsp/x86/dsp_x86.h"
#include "dsp/x86/fft_wide_avx2.h"

namespace nb57 {
namespace {

// Complex vectors of sixteen points: their real parts, their imaginary parts.
struct Cz {
  __m512 r, i;
};

inline Cz zadd(Cz a, Cz b) { return {_mm512_add_ps(a.r, b.r), _mm512_add_ps(a.i, b.i)}; }
inline Cz zsub(Cz a, Cz b) { return {_mm512_sub_ps(a.r, b.r), _mm512_sub_ps(a.i, b.i)}; }
inline Cz zload(const float* re, const float* im, std::size_t at) {
  return {_mm512_loadu_ps(re + at), _mm512_loadu_ps(im + at)};
}
inline void zstore(float* re, float* im, std::size_t at, Cz a) {
  _mm512_storeu_ps(re + at, a.r);
  _mm512_storeu_ps(im + at, a.i);
}
// Lanes picked bit by bit (kMask's set bits take b): selection, no arithmetic.
template <unsigned kMask>
inline Cz zblend(Cz a, Cz b) {
  return {_mm512_mask_blend_ps(static_cast<__mmask16>(kMask), a.r, b.r),
          _mm512_mask_blend_ps(static_cast<__mmask16>(kMask), a.i, b.i)};
}

// wide_uv, wide_sqrt_half and wide_twiddle (fft_wide_avx2.h), sixteen lanes.
template <bool kNeg>
inline void hex_uv(Cz t1, Cz t2, Cz* u, Cz* v) {
  if (kNeg) {
    *u = {_mm512_add_ps(t1.r, t2.i), _mm512_sub_ps(t1.i, t2.r)};
    *v = {_mm512_sub_ps(t1.r, t2.i), _mm512_add_ps(t1.i, t2.r)};
  } else {
    *u = {_mm512_sub_ps(t1.r, t2.i), _mm512_add_ps(t1.i, t2.r)};
    *v = {_mm512_add_ps(t1.r, t2.i), _mm512_sub_ps(t1.i, t2.r)};
  }
}

template <bool kNeg>
inline void hex_sqrt_half(Cz u, Cz v, Cz* x, Cz* y) {
  const __m512 h = _mm512_set1_ps(kSqrtHalf), mh = _mm512_set1_ps(-kSqrtHalf);
  if (kNeg) {
    *x = {_mm512_mul_ps(_mm512_add_ps(u.r, u.i), h), _mm512_mul_ps(_mm512_sub_ps(u.i, u.r), h)};
    *y = {_mm512_mul_ps(_mm512_sub_ps(v.i, v.r), h), _mm512_mul_ps(_mm512_add_ps(v.r, v.i), mh)};
  } else {
    *x = {_mm512_mul_ps(_mm512_sub_ps(u.r, u.i), h), _mm512_mul_ps(_mm512_add_ps(u.i, u.r), h)};
    *y = {_mm512_mul_ps(_mm512_add_ps(v.r, v.i), mh), _mm512_mul_ps(_mm512_sub_ps(v.r, v.i), h)};
  }
}

template <bool kNeg>
inline void hex_twiddle(Cz u, Cz v, __m512 w1r, __m512 w1i, __m512 w3r, __m512 w3i, Cz* x, Cz* y) {
  if (kNeg) {
    *x = {_mm512_sub_ps(_mm512_mul_ps(u.r, w1r), _mm512_mul_ps(u.i, w1i)),
          _mm512_add_ps(_mm512_mul_ps(u.r, w1i), _mm512_mul_ps(u.i, w1r))};
    *y = {_mm512_sub_ps(_mm512_mul_ps(v.r, w3r), _mm512_mul_ps(v.i, w3i)),
          _mm512_add_ps(_mm512_mul_ps(v.r, w3i), _mm512_mul_ps(v.i, w3r))};
  } else {
    *x = {_mm512_add_ps(_mm512_mul_ps(u.r, w1r), _mm512_mul_ps(u.i, w1i)),
          _mm512_sub_ps(_mm512_mul_ps(u.i, w1r), _mm512_mul_ps(u.r, w1i))};
    *y = {_mm512_add_ps(_mm512_mul_ps(v.r, w3r), _mm512_mul_ps(v.i, w3i)),
          _mm512_sub_ps(_mm512_mul_ps(v.i, w3r), _mm512_mul_ps(v.r, w3i))};
  }
}

// Butterflies n .. n + 15 of a stage over a block of 4q points (q >= 16):
// wide_oct's operations, sixteen lanes; kZero and kHalf are the lanes of the
// offsets 0 and len / 8.
template <bool kNeg, unsigned kZero, unsigned kHalf>
inline void wide_hex(float* re, float* im, std::size_t q, std::size_t n, const float* w) {
  const Cz a0 = zload(re, im, n), a1 = zload(re, im, q + n);
  const Cz a2 = zload(re, im, 2 * q + n), a3 = zload(re, im, 3 * q + n);
  const Cz t1 = zsub(a0, a2), t2 = zsub(a1, a3);
  zstore(re, im, n, zadd(a0, a2));
  zstore(re, im, q + n, zadd(a1, a3));
  Cz u, v, x, y;
  hex_uv<kNeg>(t1, t2, &u, &v);
  hex_twiddle<kNeg>(u, v, _mm512_loadu_ps(w + n), _mm512_loadu_ps(w + q + n), _mm512_loadu_ps(w + 2 * q + n),
                    _mm512_loadu_ps(w + 3 * q + n), &x, &y);
  if (kZero != 0) {
    x = zblend<kZero>(x, u);
    y = zblend<kZero>(y, v);
  }
  if (kHalf != 0) {
    Cz hx, hy;
    hex_sqrt_half<kNeg>(u, v, &hx, &hy);
    x = zblend<kHalf>(x, hx);
    y = zblend<kHalf>(y, hy);
  }
  zstore(re, im, 2 * q + n, x);
  zstore(re, im, 3 * q + n, y);
}

// One stage over a block of len >= 32 points; 32 points as the 256-bit form.
template <bool kNeg>
void hex_stage(float* re, float* im, std::size_t len, const float* w) {
  if (len == 32) {
    wide_stage<kNeg>(re, im, len, w);
    return;
  }
  const std::size_t q = len / 4;
  if (len == 64) {
    wide_hex<kNeg, 0x0001, 0x0100>(re, im, 16, 0, w);
    return;
  }
  const std::size_t e = q / 2;  // len / 8, a multiple of 16
  wide_hex<kNeg, 0x0001, 0>(re, im, q, 0, w);
  for (std::size_t n = 16; n < e; n += 16) wide_hex<kNeg, 0, 0>(re, im, q, n, w);
  wide_hex<kNeg, 0, 0x0001>(re, im, q, e, w);
  for (std::size_t n = e + 16; n < q; n += 16) wide_hex<kNeg, 0, 0>(re, im, q, n, w);
}

// Sixteen interleaved complex values at p into their parts, in order, or
// (reversed) with lane j holding p[15 - j].
inline Cz load_interleaved16(const float* p) {
  const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return {_mm512_permutex2var_ps(a, even, b), _mm512_permutex2var_ps(a, odd, b)};
}

inline Cz load_interleaved16_reversed(const float* p) {
  const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
  const __m512i even = _mm512_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_setr_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  return {_mm512_permutex2var_ps(a, even, b), _mm512_permutex2var_ps(a, odd, b)};
}

// (The two-source permute: GCC 12's one-source form warns of an undefined
// operand inside its own header.)
inline __m512 reverse16(__m512 a) {
  return _mm512_permutex2var_ps(a, _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), a);
}

inline void store_interleaved16(float* p, Cz a) {
  const __m512i lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  _mm512_storeu_ps(p, _mm512_permutex2var_ps(a.r, lo, a.i));
  _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(a.r, hi, a.i));
}

// forward_split_bin for sixteen bins, the same operations on the same
// operands (forward_split_bins_avx2's form).
template <bool kNeg>
inline void forward_split_bins16(__m512 zr, __m512 zi, __m512 pr, __m512 pi, __m512 c2, __m512 s2, __m512* outr,
                                 __m512* outi) {
  const __m512 br = pr, bi = _mm512_xor_ps(pi, _mm512_set1_ps(-0.0f));
  const __m512 dr = _mm512_sub_ps(zr, br), di = _mm512_sub_ps(zi, bi);
  if (kNeg) {
    *outr = _mm512_add_ps(br, _mm512_add_ps(_mm512_mul_ps(s2, dr), _mm512_mul_ps(c2, di)));
    *outi = _mm512_add_ps(bi, _mm512_sub_ps(_mm512_mul_ps(s2, di), _mm512_mul_ps(c2, dr)));
  } else {
    *outr = _mm512_sub_ps(zr, _mm512_sub_ps(_mm512_mul_ps(s2, dr), _mm512_mul_ps(c2, di)));
    *outi = _mm512_sub_ps(zi, _mm512_add_ps(_mm512_mul_ps(s2, di), _mm512_mul_ps(c2, dr)));
  }
}

// wide_inverse_split sixteen bins k and their partners M - k at a time:
// bins 1 .. M/2 make exactly M/32 runs (M >= 32); the middle bin's pair
// values are replaced by its own form afterwards.
template <bool kNeg>
void hex_inverse_split(const float* x, std::size_t m, const float* wide, float* re, float* im) {
  const float* er_table = wide + 3 * m;
  const float* ei_table = er_table + m / 2 + 8;
  const __m512 sign = _mm512_set1_ps(-0.0f);
  for (std::size_t k = 1; k < m / 2; k += 16) {
    const Cz xk = load_interleaved16(x + 2 * k);
    const Cz yk = load_interleaved16_reversed(x + 2 * (m - k - 15));  // bins M-k, M-k-1, ..
    const __m512 er = _mm512_loadu_ps(er_table + k);
    __m512 ei = _mm512_loadu_ps(ei_table + k);
    if (!kNeg) ei = _mm512_xor_ps(ei, sign);
    const __m512 sr = _mm512_add_ps(xk.r, yk.r), si = _mm512_sub_ps(xk.i, yk.i);
    const __m512 dr = _mm512_sub_ps(xk.r, yk.r), di = _mm512_add_ps(xk.i, yk.i);
    const __m512 tr = _mm512_sub_ps(_mm512_mul_ps(er, dr), _mm512_mul_ps(ei, di));
    const __m512 ti = _mm512_add_ps(_mm512_mul_ps(er, di), _mm512_mul_ps(ei, dr));
    _mm512_storeu_ps(re + k, _mm512_sub_ps(sr, ti));
    _mm512_storeu_ps(im + k, _mm512_add_ps(si, tr));
    _mm512_storeu_ps(re + m - k - 15, reverse16(_mm512_add_ps(sr, ti)));
    _mm512_storeu_ps(im + m - k - 15, reverse16(_mm512_sub_ps(tr, si)));
  }
  const std::size_t mid = m / 2;
  re[mid] = 2.0f * x[2 * mid];
  im[mid] = kNeg ? 2.0f * x[2 * mid + 1] : -2.0f * x[2 * mid + 1];
}

// wide_forward_split, the runs as in hex_inverse_split.
template <bool kNeg>
void hex_forward_split(const float* re, const float* im, std::size_t m, const float* wide, float* x) {
  const float* c2_table = wide + 2 * m - 16;
  const float* s2_table = c2_table + m / 2 + 8;
  const __m512 sign = _mm512_set1_ps(-0.0f);
  for (std::size_t k = 1; k < m / 2; k += 16) {
    const __m512 zr = _mm512_loadu_ps(re + k), zi = _mm512_loadu_ps(im + k);
    const __m512 pr = reverse16(_mm512_loadu_ps(re + m - k - 15));
    const __m512 pi = reverse16(_mm512_loadu_ps(im + m - k - 15));
    const __m512 c2 = _mm512_loadu_ps(c2_table + k - 1), s2 = _mm512_loadu_ps(s2_table + k - 1);
    __m512 kr, ki, mr, mi;
    forward_split_bins16<kNeg>(zr, zi, pr, pi, c2, s2, &kr, &ki);
    forward_split_bins16<kNeg>(pr, pi, zr, zi, _mm512_xor_ps(c2, sign), s2, &mr, &mi);
    store_interleaved16(x + 2 * k, {kr, ki});
    store_interleaved16(x + 2 * (m - k - 15), {reverse16(mr), reverse16(mi)});
  }
  const std::size_t mid = m / 2;
  forward_split_bin<kNeg>(re[mid], im[mid], re[mid], im[mid], c2_table[mid - 1], s2_table[mid - 1], x + 2 * mid);
}

// ---- the batches below 16 points, two at a time ----------------------------
// wide_batch (fft_wide_avx2.h) for the batches t and t + 1 together: lanes
// 0..7 hold batch t's groups and lanes 8..15 batch t + 1's, each half
// transposed as transpose8 does it, and the same operations per lane. Where
// M >= 128 the outputs of lane j of the two go to 8t + j, sixteen
// consecutive floats of each output row.

// The unpacks as masked forms with every lane set: GCC 12's plain ones warn
// of an undefined operand inside its own header.
inline __m512 unpacklo16(__m512 a, __m512 b) { return _mm512_mask_unpacklo_ps(a, 0xFFFF, a, b); }
inline __m512 unpackhi16(__m512 a, __m512 b) { return _mm512_mask_unpackhi_ps(a, 0xFFFF, a, b); }

// Rows of eight floats in each 256-bit half into columns, in place (each
// half as transpose8 does it).
inline void transpose8_halves(__m512* r) {
  const __m512 t0 = unpacklo16(r[0], r[1]), t1 = unpackhi16(r[0], r[1]);
  const __m512 t2 = unpacklo16(r[2], r[3]), t3 = unpackhi16(r[2], r[3]);
  const __m512 t4 = unpacklo16(r[4], r[5]), t5 = unpackhi16(r[4], r[5]);
  const __m512 t6 = unpacklo16(r[6], r[7]), t7 = unpackhi16(r[6], r[7]);
  const __m512 s0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 s1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 s2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 s3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 s4 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 s5 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 s6 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 s7 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  // The low 128 bits of each half of a with those of b, then the high ones.
  const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i hi = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  r[0] = _mm512_permutex2var_ps(s0, lo, s4);
  r[1] = _mm512_permutex2var_ps(s1, lo, s5);
  r[2] = _mm512_permutex2var_ps(s2, lo, s6);
  r[3] = _mm512_permutex2var_ps(s3, lo, s7);
  r[4] = _mm512_permutex2var_ps(s0, hi, s4);
  r[5] = _mm512_permutex2var_ps(s1, hi, s5);
  r[6] = _mm512_permutex2var_ps(s2, hi, s6);
  r[7] = _mm512_permutex2var_ps(s3, hi, s7);
}

inline Cz zblendm(Cz a, Cz b, __mmask16 mask) {
  return {_mm512_mask_blend_ps(mask, a.r, b.r), _mm512_mask_blend_ps(mask, a.i, b.i)};
}

// wide_groups for sixteen groups, one per lane.
template <bool kNeg, bool kPairs>
inline void hex_groups(Cz* e, __mmask16 pairs) {
  const Cz s0 = zadd(e[0], e[4]), s1 = zadd(e[1], e[5]), s2 = zadd(e[2], e[6]), s3 = zadd(e[3], e[7]);
  Cz a4, a5, a6, a7, u, v;
  hex_uv<kNeg>(zsub(e[0], e[4]), zsub(e[2], e[6]), &a4, &a6);
  hex_uv<kNeg>(zsub(e[1], e[5]), zsub(e[3], e[7]), &u, &v);
  hex_sqrt_half<kNeg>(u, v, &a5, &a7);
  Cz f0 = s0, f1 = s1, f2 = s2, f3 = s3, f4 = a4, f5 = a5, f6 = a6, f7 = a7;
  if (kPairs) {
    Cz b6, b7;
    hex_uv<kNeg>(zsub(e[4], e[6]), zsub(e[5], e[7]), &b6, &b7);
    const Cz b4 = zadd(e[4], e[6]), b5 = zadd(e[5], e[7]);
    f0 = zblendm(f0, e[0], pairs);
    f1 = zblendm(f1, e[1], pairs);
    f2 = zblendm(f2, e[2], pairs);
    f3 = zblendm(f3, e[3], pairs);
    f4 = zblendm(f4, b4, pairs);
    f5 = zblendm(f5, b5, pairs);
    f6 = zblendm(f6, b6, pairs);
    f7 = zblendm(f7, b7, pairs);
  }
  const Cz g0 = zadd(f0, f2), g1 = zadd(f1, f3);
  hex_uv<kNeg>(zsub(f0, f2), zsub(f1, f3), &e[2], &e[3]);
  e[0] = zadd(g0, g1);
  e[1] = zsub(g0, g1);
  e[4] = zadd(f4, f5);
  e[5] = zsub(f4, f5);
  e[6] = zadd(f6, f7);
  e[7] = zsub(f6, f7);
  if (kPairs) {
    e[6] = zblendm(e[6], f6, pairs);
    e[7] = zblendm(e[7], f7, pairs);
  }
}

inline __m512 two_rows(const float* lo, const float* hi) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(lo)), _mm256_loadu_ps(hi), 1);
}

// Batches t and t + 1 (M >= 128).
template <bool kNeg>
void hex_batch(const float* re, const float* im, const WidePlan& plan, std::size_t m, std::size_t t, float* out_re,
               float* out_im, float* out) {
  __m512 r[8], i[8];
  for (int j = 0; j < 8; ++j) {
    const std::size_t g = plan.group[t][j], h = plan.group[t + 1][j];
    r[j] = two_rows(re + 8 * g, re + 8 * h);
    i[j] = two_rows(im + 8 * g, im + 8 * h);
  }
  transpose8_halves(r);
  transpose8_halves(i);
  Cz e[8];
  for (int k = 0; k < 8; ++k) e[k] = {r[k], i[k]};
  const unsigned pairs = plan.pairs[t] | (static_cast<unsigned>(plan.pairs[t + 1]) << 8);
  if (pairs == 0) {
    hex_groups<kNeg, false>(e, 0);
  } else {
    hex_groups<kNeg, true>(e, static_cast<__mmask16>(pairs));
  }
  const std::size_t row = m / 8;
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = static_cast<std::size_t>(kReverse3[k]) * row + 8 * t;
    if (out_re != nullptr) {
      zstore(out_re, out_im, at, e[k]);
    } else {
      store_interleaved16(out + 2 * at, e[k]);
    }
  }
}

// The 512-bit pieces of the wide transform (Avx2Wide's slots).
struct Avx512Wide {
  template <bool kNeg>
  static void stage(float* re, float* im, std::size_t len, const float* w) {
    hex_stage<kNeg>(re, im, len, w);
  }
  template <bool kNeg>
  static void batches(const float* re, const float* im, const WidePlan& plan, std::size_t m, float* out_re,
                      float* out_im, float* out) {
    if (m < 128) {
      Avx2Wide::batches<kNeg>(re, im, plan, m, out_re, out_im, out);
      return;
    }
    for (std::size_t t = 0; t < m / 64; t += 2) hex_batch<kNeg>(re, im, plan, m, t, out_re, out_im, out);
  }
  template <bool kNeg>
  static void forward_split(const float* re, const float* im, std::size_t m, const float* wide, float* x) {
    hex_forward_split<kNeg>(re, im, m, wide, x);
  }
  template <bool kNeg>
  static void inverse_split(const float* x, std::size_t m, const float* wide, float* re, float* im) {
    hex_inverse_split<kNeg>(x, m, wide, re, im);
  }
  static void split_parts(const float* buffer, std::size_t m, float* re, float* im) {
    for (std::size_t k = 0; k < m; k += 16) zstore(re, im, k, load_interleaved16(buffer + 2 * k));
  }
};

static_assert(kFftWideMinLog >= 5, "the 512-bit runs need M >= 32");

void real_forward_avx512(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  if (wide_length(b)) {
    const float* w = fft_wide_data(twiddles, b);
    negative ? wide_real_forward<true, Avx512Wide>(buffer, b, w) : wide_real_forward<false, Avx512Wide>(buffer, b, w);
    return;
  }
  real_forward_form<Avx2Forms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

void real_inverse_avx512(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  if (wide_length(b)) {
    const float* w = fft_wide_data(twiddles, b);
    negative ? wide_real_inverse<true, Avx512Wide>(buffer, b, w) : wide_real_inverse<false, Avx512Wide>(buffer, b, w);
    return;
  }
  real_inverse_form<Avx2Forms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

}  // namespace

void fft_fill_avx512(DspKernels* k) {
  k->fftRealForward = real_forward_avx512;
  k->fftRealInverse = real_inverse_avx512;
}

}  // namespace nb57
