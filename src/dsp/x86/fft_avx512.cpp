// SPDX-License-Identifier: Apache-2.0
// The real FFT in 512-bit registers (compiled with AVX-512 F, BW, DQ and VL,
// never FMA): the wide transform's stages of 64 points and more and its real
// splits sixteen at a time; the 32- and 16-point stages, the batches below
// them and the other lengths are the 256-bit forms (fft_wide_avx2.h).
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

// The 512-bit pieces of the wide transform (Avx2Wide's slots).
struct Avx512Wide {
  template <bool kNeg>
  static void stage(float* re, float* im, std::size_t len, const float* w) {
    hex_stage<kNeg>(re, im, len, w);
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
