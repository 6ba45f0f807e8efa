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
// cos(j / 32) and sin(j / 32) for j = 0..256, each the double nearest the
// true value.
extern const double kCosSinStep[257][2];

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
  const double a = abs_of(x);
  if (!(a <= 8.0)) return library_cos(x);
  // |x| = j / 32 + r with |r| <= 1/64, exactly: j / 32 is exact, and r is
  // a difference of two doubles within a factor of two of each other (or
  // |x| itself for j = 0).
  const double j = round_to_integer(a * 32.0);
  const double r = a - j * 0.03125;
  const double* step = kCosSinStep[static_cast<int>(j)];
  // cos(j/32 + r) = cos(j/32) cos r - sin(j/32) sin r, cos r to r^6 and
  // sin r to r^5 (in Estrin's order); the first terms left out are below
  // 2^-63 and 2^-54.
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double cosr = (1.0 - 0.5 * r2) + r4 * (1.0 / 24 - r2 * (1.0 / 720));
  const double sinr = r * ((1.0 - r2 * (1.0 / 6)) + r4 * (1.0 / 120));
  const double v = step[0] * cosr - step[1] * sinr;
  // The tables, the series and the rounding stay below 2^-50 and the
  // library within 2^-53 of the cosine, which is at most 1.
  float out;
  if (settled(v, 0x1p-48, &out)) return out;
  return library_cos(x);
}

// The cosine the SIMD forms compute lane by lane, several at once: x =
// k pi/2 + r (pi/2 in two parts, k from the rounding shift's low bits),
// cos r to r^14 and sin r to r^15 (coefficients innermost first), the one
// the quadrant k & 3 asks for with its sign, then the float both ends of
// v -/+ (|v| kErrorScale + kErrorFloor) round to. Where both ends agree that
// float is the library's rounded result, and so cos_to_float's (the
// argument above); a lane outside |x| <= kRange, or whose ends round apart,
// takes cos_to_float itself.
namespace cosine_lanes {
inline constexpr int kTerms = 7;
inline constexpr double kCosTerms[kTerms] = {-1.0 / 87178291200.0, 1.0 / 479001600, -1.0 / 3628800, 1.0 / 40320,
                                             -1.0 / 720,           1.0 / 24,        -1.0 / 2};
inline constexpr double kSinTerms[kTerms] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800,
                                             1.0 / 362880,           -1.0 / 5040,        1.0 / 120,
                                             -1.0 / 6};
inline constexpr double kTwoOverPi = 0.63661977236758134308;
inline constexpr double kHalfPiHi = 0x1.921fb544p+0;
inline constexpr double kHalfPiLo = 6.077100506506192e-11;
inline constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
inline constexpr double kRange = 8.0;
inline constexpr double kErrorScale = 0x1p-44;
inline constexpr double kErrorFloor = 0x1p-74;
}  // namespace cosine_lanes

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
