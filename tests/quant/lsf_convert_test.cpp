// SPDX-License-Identifier: Apache-2.0
// LPC <-> LSF conversion, checked against independent double-precision
// computations (direct polynomial products and evaluations).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "quant/lsf_convert.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr int kOrder = 10;
constexpr float kRate = 8000.0f;
constexpr float kPeriod = 0.000125f;
constexpr double kPi = 3.14159265358979323846;

using Poly = std::array<float, kOrder + 1>;
using Freqs = std::array<float, kOrder>;

void expect_fallback(const Freqs& f) {
  for (int i = 0; i < kOrder; ++i) EXPECT_EQ(f[i], 200.0f + 400.0f * static_cast<float>(i)) << "i=" << i;
}

// A(z) rebuilt in double by multiplying out full second-order factors,
// without the half-polynomial symmetry the library uses.
std::array<double, kOrder + 1> reference_lpc(const Freqs& f) {
  std::array<double, kOrder + 2> p{}, q{};
  p[0] = 1.0;
  q[0] = 1.0;
  int degree = 0;
  for (int i = 0; i < kOrder; i += 2) {
    const double cp = -2.0 * std::cos(2.0 * kPi * f[i] / 8000.0);
    const double cq = -2.0 * std::cos(2.0 * kPi * f[i + 1] / 8000.0);
    for (int j = degree + 2; j >= 0; --j) {
      const double p1 = j >= 1 ? p[j - 1] : 0.0, p2 = j >= 2 ? p[j - 2] : 0.0;
      const double q1 = j >= 1 ? q[j - 1] : 0.0, q2 = j >= 2 ? q[j - 2] : 0.0;
      p[j] = p[j] + cp * p1 + p2;
      q[j] = q[j] + cq * q1 + q2;
    }
    degree += 2;
  }
  for (int j = kOrder + 1; j >= 1; --j) {
    p[j] = p[j] + p[j - 1];  // times (1 + z^-1)
    q[j] = q[j] - q[j - 1];  // times (1 - z^-1)
  }
  std::array<double, kOrder + 1> a{};
  for (int k = 0; k <= kOrder; ++k) a[k] = 0.5 * (p[k] + q[k]);
  return a;
}

// Random ascending frequencies inside lo..hi, at least `gap` Hz apart.
Freqs random_lsf(std::mt19937& rng, float lo, float hi, float gap) {
  std::uniform_real_distribution<float> u(lo, hi - gap * (kOrder - 1));
  Freqs f;
  for (float& x : f) x = u(rng);
  std::sort(f.begin(), f.end());
  for (int i = 0; i < kOrder; ++i) f[i] += gap * static_cast<float>(i);
  return f;
}

// Polynomial of a stable all-pole filter from reflection coefficients
// (step-up recursion in double).
Poly poly_from_reflection(const std::array<double, kOrder>& k) {
  std::array<double, kOrder + 1> a{};
  a[0] = 1.0;
  for (int m = 1; m <= kOrder; ++m) {
    std::array<double, kOrder + 1> prev = a;
    for (int i = 1; i < m; ++i) a[i] = prev[i] + k[m - 1] * prev[m - i];
    a[m] = k[m - 1];
  }
  Poly out;
  for (int i = 0; i <= kOrder; ++i) out[i] = static_cast<float>(a[i]);
  return out;
}

TEST(LpcToLsf, FlatPolynomialGivesEquallySpacedFrequencies) {
  Poly a{};
  a[0] = 1.0f;
  Freqs f;
  ASSERT_EQ(lpc_to_lsf(a.data(), kOrder, kRate, f.data()), 0);
  for (int i = 0; i < kOrder; ++i) EXPECT_NEAR(f[i], (i + 1) * 4000.0 / 11.0, 0.05) << "i=" << i;

  Poly back;
  lsf_to_lpc(f.data(), kOrder, kPeriod, back.data());
  EXPECT_EQ(back[0], 1.0f);
  for (int k = 1; k <= kOrder; ++k) EXPECT_NEAR(back[k], 0.0, 2e-4) << "k=" << k;
}

TEST(LsfToLpc, MatchesDirectProductOfFactors) {
  std::mt19937 rng = test::seeded_rng(5101);
  for (int trial = 0; trial < 200; ++trial) {
    const Freqs f = random_lsf(rng, 50.0f, 3950.0f, 20.0f);
    Poly a;
    lsf_to_lpc(f.data(), kOrder, kPeriod, a.data());
    const auto ref = reference_lpc(f);
    EXPECT_EQ(a[0], 1.0f);
    for (int k = 1; k <= kOrder; ++k) {
      // Intermediate products reach a few hundred; float keeps ~7 digits.
      ASSERT_NEAR(a[k], ref[k], 2e-4 * std::max(1.0, std::fabs(ref[k]))) << "trial " << trial << " k=" << k;
    }
  }
}

TEST(LsfToLpc, OddOrdersGiveAFlatEnvelope) {
  // No split into symmetric and antisymmetric halves exists for an odd order.
  const float f[9] = {300, 700, 1100, 1500, 1900, 2300, 2700, 3100, 3500};
  float a[10];
  std::fill(a, a + 10, 7.0f);
  lsf_to_lpc(f, 9, 0.000125f, a);
  EXPECT_EQ(a[0], 1.0f);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(a[k], 0.0f) << k;
  EXPECT_EQ(a[9 + 0], 0.0f);
}

TEST(LsfToLpc, SumPolynomialVanishesAtOddFrequencies) {
  // P(z) = A(z) + z^-11 A(1/z) must vanish at e^{jw} for f1, f3, ..., and
  // Q(z) = A(z) - z^-11 A(1/z) at f2, f4, ...; evaluated directly in double.
  const Freqs f = {310.0f, 520.0f, 905.0f, 1333.0f, 1700.0f, 2100.0f, 2480.0f, 2900.0f, 3300.0f, 3610.0f};
  Poly a;
  lsf_to_lpc(f.data(), kOrder, kPeriod, a.data());
  for (int i = 0; i < kOrder; ++i) {
    const double w = 2.0 * kPi * f[i] / 8000.0;
    std::complex<double> s = 0.0;
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    for (int k = 0; k <= kOrder + 1; ++k) {
      const double ak = k <= kOrder ? a[k] : 0.0;
      const double rk = (kOrder + 1 - k) <= kOrder ? a[kOrder + 1 - k] : 0.0;
      s += (ak + sign * rk) * std::polar(1.0, -w * k);
    }
    EXPECT_LT(std::abs(s), 1e-4) << "f=" << f[i];
  }
}

// How far a root of the set can move, in Hz, per unit of rounding in the
// monic polynomial in x = 2 cos w that holds it: df/dx over |G'(x)|, with
// G'(x_r) the product of the distances to the other roots of the same
// polynomial. Tight clusters, and roots close to 0 Hz or 4 kHz, score high.
double root_sensitivity(const Freqs& f) {
  double x[kOrder];
  for (int i = 0; i < kOrder; ++i) x[i] = 2.0 * std::cos(2.0 * kPi * f[i] / 8000.0);
  double worst = 0.0;
  for (int i = 0; i < kOrder; ++i) {
    double slope = 1.0;
    for (int j = i % 2; j < kOrder; j += 2) {
      if (j != i) slope *= std::fabs(x[i] - x[j]);
    }
    const double hz_per_x = (4000.0 / kPi) / (2.0 * std::sqrt(1.0 - x[i] * x[i] / 4.0));
    worst = std::max(worst, hz_per_x / slope);
  }
  return worst;
}

TEST(LpcToLsf, RoundTripWithinTwoHertz) {
  // Every well-conditioned set must come back within 2 Hz with result 0.
  // Ill-conditioned ones (clusters near the band edges) can miss, in single
  // precision, by more; they are counted and reported, and must stay rare.
  constexpr double kWellConditioned = 1e4;
  std::mt19937 rng = test::seeded_rng(5102);
  constexpr int kTrials = 20000;
  double worst = 0.0, worst_converted = 0.0, worst_well = 0.0;
  Freqs worst_set{};
  int misses = 0, fallbacks = 0, well = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const Freqs f = random_lsf(rng, 100.0f, 3900.0f, 50.0f);
    Poly a;
    lsf_to_lpc(f.data(), kOrder, kPeriod, a.data());
    Freqs back;
    const int result = lpc_to_lsf(a.data(), kOrder, kRate, back.data());
    double err = 0.0;
    for (int i = 0; i < kOrder; ++i) {
      const double d = std::fabs(static_cast<double>(back[i]) - f[i]);
      err = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(err, d);
    }
    fallbacks += result;
    ASSERT_TRUE(std::isfinite(err)) << "trial " << trial << ": conversion gave a non-number";
    if (result == 0) worst_converted = std::max(worst_converted, err);
    if (result != 0 || err > 2.0) ++misses;
    if (err > worst) {
      worst = err;
      worst_set = f;
    }
    if (root_sensitivity(f) < kWellConditioned) {
      ++well;
      worst_well = std::max(worst_well, err);
      EXPECT_EQ(result, 0) << "trial " << trial;
      EXPECT_LE(err, 2.0) << "trial " << trial;
    }
  }
  std::printf("[ measure  ] round trip over %d sets: %d well conditioned (worst %.3f Hz); %d missed 2 Hz, of which "
              "%d fell back; worst converted %.2f Hz; worst set",
              kTrials, well, worst_well, misses, fallbacks, worst_converted);
  for (float x : worst_set) std::printf(" %.1f", static_cast<double>(x));
  std::printf("\n");
  EXPECT_GT(well, kTrials * 8 / 10);
  EXPECT_LT(misses, kTrials / 100);
}

TEST(LpcToLsf, FrequencyIsTheSingleAngleTimesTheSingleHzPerRadian) {
  // The inverse cosine runs in double but its result is rounded before the
  // conversion to Hz, which is a float product. Such products step by about
  // 3e-4 Hz above 2546 Hz, where floats step by 2.4e-4: a fifth of the floats
  // there cannot come out, while a product taken in double reaches them all.
  const float hz_per_radian = kRate * 0.15915494f;
  const auto is_float_product = [&](float f) {
    float a = f / hz_per_radian;
    for (int i = 0; i < 4; ++i) a = std::nextafter(a, 0.0f);
    for (int i = 0; i < 9; ++i, a = std::nextafter(a, 4.0f)) {
      if (a * hz_per_radian == f) return true;
    }
    return false;
  };
  std::mt19937 rng = test::seeded_rng(5106);
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const Freqs in = random_lsf(rng, 100.0f, 3900.0f, 50.0f);
    Poly a;
    lsf_to_lpc(in.data(), kOrder, kPeriod, a.data());
    Freqs f;
    if (lpc_to_lsf(a.data(), kOrder, kRate, f.data()) != 0) continue;
    for (int i = 0; i < kOrder; ++i) {
      ASSERT_TRUE(is_float_product(f[i])) << "trial " << trial << " i=" << i << " f=" << f[i];
      ++checked;
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(LpcToLsf, ZeroOutsideUnitCircleGivesExactFallback) {
  Poly a{};
  a[0] = 1.0f;
  a[1] = 2.5f;
  Freqs f;
  EXPECT_EQ(lpc_to_lsf(a.data(), kOrder, kRate, f.data()), 1);
  expect_fallback(f);
}

// G(x) = (x - 1.5)(x - 0.75)x(x + 0.5)(x + 1.25) in x = 2 cos w, turned back
// into the half polynomial F[0..5] (d5 = F[0] = 1, d0 = F[5]). All values are
// short dyadic fractions, so every step below is exact in float.
std::array<float, 6> half_poly_with_roots_at_dyadics() {
  // Expanded: x^5 - 0.5 x^4 - 2.1875 x^3 + 0.5625 x^2 + 0.703125 x + 0
  const double g[6] = {0.0, 0.703125, 0.5625, -2.1875, -0.5, 1.0};
  double d[6];
  d[5] = g[5];
  d[4] = g[4];
  d[3] = g[3] + 5.0 * d[5];
  d[2] = g[2] + 4.0 * d[4];
  d[1] = g[1] + 3.0 * d[3] - 5.0 * d[5];
  d[0] = g[0] + 2.0 * d[2] - 2.0 * d[4];
  std::array<float, 6> big_f;
  for (int k = 0; k <= 5; ++k) big_f[k] = static_cast<float>(d[5 - k]);
  return big_f;
}

TEST(LpcToLsf, EqualNeighbouringRootsPass) {
  // a[k] = F[k] and a[11-k] = F[k-1] make the sum and difference quotients
  // identical, so every root appears twice: f1 = f2, f3 = f4, ...
  const auto big_f = half_poly_with_roots_at_dyadics();
  Poly a{};
  a[0] = 1.0f;
  for (int k = 1; k <= 5; ++k) {
    a[k] = big_f[k];
    a[kOrder + 1 - k] = big_f[k - 1];
  }
  Freqs f;
  ASSERT_EQ(lpc_to_lsf(a.data(), kOrder, kRate, f.data()), 0);
  const double roots[5] = {1.5, 0.75, 0.0, -0.5, -1.25};
  for (int r = 0; r < 5; ++r) {
    const double expected = std::acos(roots[r] / 2.0) * 4000.0 / kPi;
    EXPECT_NEAR(f[2 * r], expected, 0.05) << "root " << r;
    EXPECT_NEAR(f[2 * r + 1], expected, 0.05) << "root " << r;
    if (r > 0) {
      EXPECT_EQ(f[2 * r], f[2 * r + 1]) << "closed-form roots of identical quartics";
    }
  }
}

TEST(LpcToLsf, ComplexQuarticRootsGiveFallbackNotNaN) {
  // Sum quotient G1(x) = (x - 1.875)(x^2 + 1)(x^2 - 0.25): Newton finds 1.875,
  // the remaining quartic has a complex pair, so the closed form meets
  // square roots of negative numbers. The difference quotient is harmless
  // (that of A(z) = 1).
  // G1 = x^5 - 1.875 x^4 + 0.75 x^3 - 1.40625 x^2 - 0.25 x + 0.46875
  const double g[6] = {0.46875, -0.25, -1.40625, 0.75, -1.875, 1.0};
  double d[6];
  d[5] = g[5];
  d[4] = g[4];
  d[3] = g[3] + 5.0 * d[5];
  d[2] = g[2] + 4.0 * d[4];
  d[1] = g[1] + 3.0 * d[3] - 5.0 * d[5];
  d[0] = g[0] + 2.0 * d[2] - 2.0 * d[4];
  // F1[k] = a[k] + a[11-k] - F1[k-1] and F2 of A(z) = 1 is 1, 1, 1, ...:
  // a[k] - a[11-k] = 0, so a[k] = a[11-k] = (F1[k] + F1[k-1]) / 2.
  float f1[6];
  for (int k = 0; k <= 5; ++k) f1[k] = static_cast<float>(d[5 - k]);
  Poly a{};
  a[0] = 1.0f;
  for (int k = 1; k <= 5; ++k) {
    a[k] = (f1[k] + f1[k - 1]) / 2.0f;
    a[kOrder + 1 - k] = a[k];
  }
  Freqs f;
  EXPECT_EQ(lpc_to_lsf(a.data(), kOrder, kRate, f.data()), 1);
  expect_fallback(f);
}

TEST(LpcToLsf, NonFiniteOrWildInputNeverGivesNaN) {
  std::mt19937 rng = test::seeded_rng(5103);
  std::uniform_real_distribution<float> wild(-8.0f, 8.0f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
  int fallbacks = 0;
  constexpr int kTrials = 20000;
  for (int trial = 0; trial < kTrials; ++trial) {
    Poly a;
    a[0] = 1.0f;
    for (int k = 1; k <= kOrder; ++k) a[k] = wild(rng);
    if (trial % 10 == 0) a[1 + trial / 10 % kOrder] = specials[trial / 100 % 5];
    Freqs f;
    const int result = lpc_to_lsf(a.data(), kOrder, kRate, f.data());
    fallbacks += result;
    for (int i = 0; i < kOrder; ++i) {
      ASSERT_TRUE(std::isfinite(f[i])) << "trial " << trial;
      ASSERT_GE(f[i], 0.0f);
      ASSERT_LE(f[i], 4000.0f);
      if (i > 0) {
        ASSERT_GE(f[i], f[i - 1]) << "trial " << trial;
      }
    }
  }
  std::printf("[ measure  ] wild polynomials: %d of %d fell back\n", fallbacks, kTrials);
}

TEST(LpcToLsf, StablePolynomialsGiveAscendingFrequenciesOrFallback) {
  std::mt19937 rng = test::seeded_rng(5104);
  std::uniform_real_distribution<double> refl(-0.99, 0.99);
  constexpr int kTrials = 50000;
  int fallbacks = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::array<double, kOrder> k;
    for (double& x : k) x = refl(rng);
    const Poly a = poly_from_reflection(k);
    Freqs f;
    const int result = lpc_to_lsf(a.data(), kOrder, kRate, f.data());
    ASSERT_TRUE(result == 0 || result == 1);
    if (result == 1) {
      ++fallbacks;
      expect_fallback(f);
      if (testing::Test::HasFailure()) return;
      continue;
    }
    for (int i = 0; i < kOrder; ++i) {
      ASSERT_TRUE(std::isfinite(f[i])) << "trial " << trial;
      ASSERT_GE(f[i], 0.0f) << "trial " << trial;
      ASSERT_LE(f[i], 4000.0f) << "trial " << trial;
      if (i > 0) {
        ASSERT_GE(f[i], f[i - 1]) << "trial " << trial << " i=" << i;
      }
    }
  }
  std::printf("[ measure  ] stable polynomials (|k| < 0.99): %d of %d fell back (%.2f%%)\n", fallbacks, kTrials,
              100.0 * fallbacks / kTrials);
}

TEST(LpcToLsf, StableSpeechLikePolynomialsRoundTrip) {
  // Milder reflection coefficients, as speech analysis with bandwidth
  // expansion gives: the conversion should find the roots and reproduce the
  // polynomial.
  std::mt19937 rng = test::seeded_rng(5105);
  std::uniform_real_distribution<double> refl(-0.9, 0.9);
  int fallbacks = 0;
  double worst = 0.0;
  constexpr int kTrials = 5000;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::array<double, kOrder> k;
    for (double& x : k) x = refl(rng);
    const Poly a = poly_from_reflection(k);
    Freqs f;
    if (lpc_to_lsf(a.data(), kOrder, kRate, f.data()) != 0) {
      ++fallbacks;
      continue;
    }
    Poly back;
    lsf_to_lpc(f.data(), kOrder, kPeriod, back.data());
    for (int j = 1; j <= kOrder; ++j) worst = std::max(worst, static_cast<double>(std::fabs(back[j] - a[j])));
  }
  std::printf("[ measure  ] |k| < 0.9: %d of %d fell back; worst coefficient error %.2e\n", fallbacks, kTrials, worst);
  EXPECT_LT(worst, 0.05);
}

}  // namespace
}  // namespace nb57
