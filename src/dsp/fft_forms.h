// SPDX-License-Identifier: Apache-2.0
// The real FFT's butterflies and splits, written once for every register
// width: each template takes a Forms policy (plain: kWidth 0; the x86
// files' 128-bit: 1, 256-bit: 2) whose vector forms it calls where the
// width allows, and the scalar forms here everywhere else. Every vector form
// does the scalar form's operations on the same operands in the same order,
// so the width never changes a result.
//
// Everything here has internal linkage (an unnamed namespace): each file
// that includes it, compiled with its own instruction set's flags, gets its
// own copy, and no copy built for a wider set can stand in for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/fft_tables.h"

namespace nb57 {
namespace {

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


// The butterflies at offsets lo..hi-1 of one stage, all with general twiddles.
template <bool kNeg, typename Forms>
inline void split_radix_run_narrow(float* x0, float* x1, float* x2, float* x3, std::size_t lo, std::size_t hi,
                                   std::size_t len, const float* tw, std::size_t stride) {
  std::size_t n = lo;
  if constexpr (Forms::kWidth >= 1) {
    for (; n + 4 <= hi; n += 4) {
      Forms::template quad<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw, n, stride);
    }
    if (n + 2 <= hi) {
      Forms::template pair<kNeg>(x0 + 2 * n, x1 + 2 * n, x2 + 2 * n, x3 + 2 * n, tw + 4 * (n * stride - 1),
                                 tw + 4 * ((n + 1) * stride - 1));
      n += 2;
    }
  }
  for (; n < hi; ++n) split_radix_point<kNeg>(x0, x1, x2, x3, n, len, tw, stride);
}

// A run of one stage: eight butterflies at a time where the forms have
// 256-bit registers, else as the narrow run does it.
template <bool kNeg, typename Forms>
inline void split_radix_run(float* x0, float* x1, float* x2, float* x3, std::size_t lo, std::size_t hi,
                            std::size_t len, const float* tw, std::size_t stride) {
  if constexpr (Forms::kWidth >= 2) {
    if (hi - lo >= 8) {
      Forms::template run_wide<kNeg>(x0, x1, x2, x3, lo, hi, len, tw, stride);
      return;
    }
  }
  split_radix_run_narrow<kNeg, Forms>(x0, x1, x2, x3, lo, hi, len, tw, stride);
}

// The L-shaped butterflies of one split-radix stage over `len` >= 4 points.
// Offsets 0 and len / 8 have the trivial twiddles; the two runs between and
// after them have general ones. The butterflies are independent, so their
// order is free.
template <bool kNeg, typename Forms>
inline void split_radix_stage(float* x, std::size_t len, const float* tw, std::size_t stride) {
  const std::size_t q = len / 4;
  float* x0 = x;
  float* x1 = x + 2 * q;
  float* x2 = x + 4 * q;
  float* x3 = x + 6 * q;
  if constexpr (Forms::kWidth >= 1) {
    // From 16 points on, the offsets with trivial twiddles go into quads
    // with their neighbours.
    if (len == 16) {
      Forms::template quad<kNeg, 1, true>(x0, x1, x2, x3, tw, 0, stride);
      return;
    }
    if (len >= 32) {
      const std::size_t e = q / 2;  // 8 e = len, a multiple of 4
      Forms::template quad<kNeg, 1>(x0, x1, x2, x3, tw, 0, stride);
      split_radix_run<kNeg, Forms>(x0, x1, x2, x3, 4, e, len, tw, stride);
      Forms::template quad<kNeg, 2>(x0 + 2 * e, x1 + 2 * e, x2 + 2 * e, x3 + 2 * e, tw, e, stride);
      split_radix_run<kNeg, Forms>(x0, x1, x2, x3, e + 4, q, len, tw, stride);
      return;
    }
  }
  split_radix_point<kNeg>(x0, x1, x2, x3, 0, len, tw, stride);
  if (q < 2) return;
  const std::size_t e = q / 2;  // 8 e = len
  split_radix_run<kNeg, Forms>(x0, x1, x2, x3, 1, e, len, tw, stride);
  split_radix_point<kNeg>(x0, x1, x2, x3, e, len, tw, stride);
  split_radix_run<kNeg, Forms>(x0, x1, x2, x3, e + 1, q, len, tw, stride);
}

// The recursion bottoms out at 8 points with the stages written out, which
// saves most of the calls without changing any operation: the 4-point
// transform is one stage and a 2-point butterfly (its quarters are single
// points), the 8-point one a stage, a 4-point transform and two butterflies.
template <bool kNeg, typename Forms>
void split_radix(float* x, std::size_t len, const float* tw, std::size_t stride) {
  if (len < 2) return;
  if (len == 2) {
    butterfly2(x);
    return;
  }
  if constexpr (Forms::kWidth >= 1) {
    if (len == 4) {
      Forms::template radix4<kNeg>(x);
      return;
    }
    if (len == 8) {
      Forms::template radix8<kNeg>(x);
      return;
    }
  }
  if (len == 4) {
    split_radix_stage<kNeg, Forms>(x, 4, tw, stride);
    butterfly2(x);
    return;
  }
  if (len == 8) {
    split_radix_stage<kNeg, Forms>(x, 8, tw, stride);
    split_radix_stage<kNeg, Forms>(x, 4, tw, stride * 2);
    butterfly2(x);
    butterfly2(x + 8);
    butterfly2(x + 12);
    return;
  }
  const std::size_t q = len / 4;
  split_radix_stage<kNeg, Forms>(x, len, tw, stride);
  split_radix<kNeg, Forms>(x, 2 * q, tw, stride * 2);
  split_radix<kNeg, Forms>(x + 4 * q, q, tw, stride * 4);
  split_radix<kNeg, Forms>(x + 6 * q, q, tw, stride * 4);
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
template <typename Forms>
void complex_dft(float* x, int b, bool negative, const float* tw, const std::int32_t* rev) {
  const std::size_t m = std::size_t{1} << b;
  if (b <= kSplitRadixMaxLog) {
    negative ? split_radix<true, Forms>(x, m, tw, 1) : split_radix<false, Forms>(x, m, tw, 1);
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

template <bool kNeg, typename Forms>
void forward_split(float* x, std::size_t m, const float* tw) {
  const float* sec2 = tw + m;  // complex entry M/2 holds bin 1
  std::size_t k = 1;
  // Bins k .. k+3 and their partners M-k .. M-k-3 four at a time, while the
  // eight are distinct.
  if constexpr (Forms::kWidth >= 1) k = Forms::template forward_bins<kNeg>(x, m, sec2);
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
template <bool kNeg, typename Forms>
void inverse_split(float* x, std::size_t m, const float* tw) {
  const float* sec3 = tw + 2 * m;  // complex entry M
  std::size_t k = 1;
  if constexpr (Forms::kWidth >= 1) k = Forms::template inverse_bins<kNeg>(x, m, sec3);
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

// The real transform of 2^(b+1) points, b >= 1, with its complex length's
// tables: the complex DFT and the split (forward), or the split and the
// DFT (inverse). Unscaled.
template <typename Forms>
void real_forward_form(float* buffer, int b, bool negative, const float* tw, const std::int32_t* rev) {
  const std::size_t m = std::size_t{1} << b;
  complex_dft<Forms>(buffer, b, negative, tw, rev);
  const float e = buffer[0], f = buffer[1];
  buffer[0] = e + f;
  buffer[1] = 0.0f;
  if (negative) {
    forward_split<true, Forms>(buffer, m, tw);
  } else {
    forward_split<false, Forms>(buffer, m, tw);
  }
  buffer[2 * m] = e - f;
  buffer[2 * m + 1] = 0.0f;
}

template <typename Forms>
void real_inverse_form(float* buffer, int b, bool negative, const float* tw, const std::int32_t* rev) {
  const std::size_t m = std::size_t{1} << b;
  const float c = buffer[0], d = buffer[2 * m];
  if (negative) {
    inverse_split<true, Forms>(buffer, m, tw);
  } else {
    inverse_split<false, Forms>(buffer, m, tw);
  }
  buffer[0] = c + d;
  buffer[1] = c - d;
  complex_dft<Forms>(buffer, b, negative, tw, rev);
}

}  // namespace
}  // namespace nb57
