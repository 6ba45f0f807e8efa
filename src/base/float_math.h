// SPDX-License-Identifier: Apache-2.0
// Library calls whose results the codec rounds to float, computed without
// the library where that is safe, with the same float result.
//
// Each function works out the double value to well inside its error bound
// e, then rounds d - e and d + e to float. The library's double result and
// the true value both lie in [d - e, d + e], and rounding to float is
// monotone, so when both ends round to the same float that float is the
// library's rounded result too. Otherwise (about one call in 10^5, and for
// arguments outside the fast range, infinities and NaN) the library itself
// is called. bench/float_math_sweep.cpp checks every argument the codec
// can pass, bit for bit; tests/base/float_math_test.cpp a sample of them.
//
// Plain double arithmetic only: no fused multiply-add (the build keeps
// -ffp-contract=off), no long double, the same operations on every target.
#ifndef NB57_BASE_FLOAT_MATH_H
#define NB57_BASE_FLOAT_MATH_H

#include <cstdint>
#include <cstring>

namespace nb57 {
namespace float_math_detail {

// The library's results, for the arguments the fast paths leave.
float library_cos(double x);
float library_power(double g, float r);  // (float)std::exp2(g * std::log2((double)r))

// The reciprocals of the centres 1 + (j + 1/2) / 128 of the 128 mantissa
// intervals, each the double nearest the true value.
extern const double kInverseCentre[128];

// The float that d rounds to when every value within e of d does; false
// when the interval straddles a float rounding boundary (or d is NaN).
inline bool settled(double d, double e, float* out) {
  const float lo = static_cast<float>(d - e);
  const float hi = static_cast<float>(d + e);
  *out = lo;
  return lo == hi;
}

// x rounded to the nearest integer, for |x| < 2^51 (round to nearest even
// on ties, like the arithmetic itself).
inline double round_to_integer(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return (x + kShift) - kShift;
}

inline double abs_of(double x) { return x < 0.0 ? -x : x; }

inline std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace float_math_detail

// (float)std::cos(x). Fast for |x| <= 8.
inline float cos_to_float(double x) {
  using namespace float_math_detail;
  if (!(abs_of(x) <= 8.0)) return library_cos(x);
  // x = k pi/2 + r with |r| <= pi/4: pi/2 in two parts, the first with 33
  // significant bits so that k * kHalfPiHi is exact for |k| <= 6.
  constexpr double kTwoOverPi = 0.63661977236758134308;
  constexpr double kHalfPiHi = 0x1.921fb544p+0;  // 33 significant bits
  constexpr double kHalfPiLo = 6.077100506506192e-11;  // pi/2 - kHalfPiHi
  const double k = round_to_integer(x * kTwoOverPi);
  const double r = (x - k * kHalfPiHi) - k * kHalfPiLo;
  const double r2 = r * r;
  const int quadrant = static_cast<int>(k) & 3;
  double v;
  if ((quadrant & 1) == 0) {
    // cos r: Taylor terms to r^14; the first left out is below 1.1e-15.
    v = 1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 +
        r2 * (-1.0 / 3628800 + r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0)))))));
  } else {
    // sin r: Taylor terms to r^15; the first left out is below 2^-52 |r|.
    v = r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
        r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0)))))));
  }
  if (quadrant == 1 || quadrant == 2) v = -v;
  // Series, rounding and the library's own error stay far below 2^-44 of
  // the value; the absolute part covers the reduction of r near a zero.
  const double e = abs_of(v) * 0x1p-44 + 0x1p-74;
  float out;
  if (settled(v, e, &out)) return out;
  return library_cos(x);
}

// r^g for one exponent g, in the parts power_to_float puts together.
struct PowerTable {
  double exponent;     // g
  double whole[128];   // 2^(g k), k = 0..127
  double centre[128];  // c^g for the centres c = 1 + (j + 1/2) / 128
  double series[7];    // the binomial series of (1 + u)^g: C(g, n), n = 0..6
};

// The post-filter's exponents: the floats -0.1f, -0.175f and -0.25f.
extern const PowerTable kPowerTables[3];

// (float)std::exp2(g * std::log2((double)r)) for g = table.exponent: r^g
// rounded the way the library's two calls round it. Fast for finite r
// above 1.
inline float power_to_float(const PowerTable& table, float r) {
  using namespace float_math_detail;
  const std::uint32_t b = bits_of(r);
  if (!(r > 1.0f) || b >= 0x7F800000u) return library_power(table.exponent, r);
  // r = 2^k (c + d) with c = 1 + (j + 1/2) / 128 and |d| <= 2^-8, all exact:
  // k is 0..127 for r above 1, and d is a multiple of 2^-23.
  const std::uint32_t k = (b >> 23) - 127u;
  const std::uint32_t mantissa = b & 0x7FFFFFu;
  const std::uint32_t j = mantissa >> 16;
  const double d =
      static_cast<double>(static_cast<std::int32_t>(mantissa) - static_cast<std::int32_t>((j << 16) + 0x8000u)) *
      0x1p-23;
  // r^g = 2^(g k) c^g (1 + u)^g with u = d / c, |u| < 2^-8; the series to
  // u^6 (in Estrin's order) leaves out less than 2^-60.
  const double u = d * kInverseCentre[j];
  const double* a = table.series;
  const double u2 = u * u;
  const double low = (a[0] + a[1] * u) + u2 * (a[2] + a[3] * u);
  const double high = (a[4] + a[5] * u) + u2 * a[6];
  const double v = (table.whole[k] * table.centre[j]) * (low + (u2 * u2) * high);
  // This value lies within 2^-50 of r^g relative to it; the library's
  // within 2^-46 (mostly the rounding of log2 r near 128, times |g| ln 2).
  // The margin is a few times their sum.
  float out;
  if (settled(v, v * 0x1p-44, &out)) return out;
  return library_power(table.exponent, r);
}

}  // namespace nb57

#endif  // NB57_BASE_FLOAT_MATH_H
