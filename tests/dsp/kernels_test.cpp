// SPDX-License-Identifier: Apache-2.0
#include "dsp/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Values lie within plus or minus scale. The generator advances with each call, so reordering the
// draws in a test changes its data.
std::vector<float> random_floats(std::mt19937& rng, std::size_t count, float scale = 1.0f) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(count);
  for (float& f : v) f = dist(rng);
  return v;
}

TEST(DotProduct, AccumulatesInDoubleAndRoundsOnce) {
  // In float, 1e8 + 1 rounds back to 1e8 and the sum would come out 0.
  const float a[] = {1e8f, 1.0f, -1e8f};
  const float b[] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(dot_product(a, b, 3), 1.0f);

  // 2^24 + 1 + 1: float accumulation loses both ones, double keeps them.
  const float c[] = {16777216.0f, 1.0f, 1.0f};
  // 16777218 is even and so representable in float above 2^24; the single final rounding loses
  // nothing.
  EXPECT_EQ(dot_product(c, b, 3), 16777218.0f);

  // A zero or negative count gives an empty sum, not an error.
  EXPECT_EQ(dot_product(a, b, 0), 0.0f);
  EXPECT_EQ(dot_product(a, b, -2), 0.0f);
}

TEST(ScaleVector, OutOfPlaceAndInPlace) {
  const std::vector<float> src = {1.0f, -2.5f, 0.0f, 3e5f};
  std::vector<float> dst(4, 9.0f);
  scale_vector(src.data(), 4, 0.5f, dst.data());
  EXPECT_EQ(dst, (std::vector<float>{0.5f, -1.25f, 0.0f, 1.5e5f}));
  std::vector<float> same = src;
  // Only three of the four elements are scaled, so the last must stay 3e5. The -0.0f in the
  // expected vector compares equal to either zero.
  scale_vector(same.data(), 3, -2.0f, same.data());
  EXPECT_EQ(same, (std::vector<float>{-2.0f, 5.0f, -0.0f, 3e5f}));
}

// Stable denominators built from pole pairs at radius r, as polynomials in
// double: prod (1 - 2 r cos(w) z^-1 + r^2 z^-2).
std::vector<double> pole_polynomial(int pairs, double r) {
  std::vector<double> p = {1.0};
  for (int i = 0; i < pairs; ++i) {
    // Five pairs put the angles at 0.3, 0.85, 1.4, 1.95 and 2.5, all distinct and below pi, so no
    // two pole pairs coincide.
    const double w = 0.3 + 0.55 * i;
    const double q[3] = {1.0, -2.0 * r * std::cos(w), r * r};
    // Multiplying by a quadratic raises the degree by two; the loops below convolve the two
    // coefficient lists.
    std::vector<double> next(p.size() + 2, 0.0);
    for (std::size_t j = 0; j < p.size(); ++j)
      for (int k = 0; k < 3; ++k) next[j + static_cast<std::size_t>(k)] += p[j] * q[k];
    p = next;
  }
  return p;
}

// Holds 2 * order + 1 coefficients; the leading denominator 1 is implied and not stored. For order
// 1, {0.5, -0.25, -0.9} means y[t] = 0.5 x[t] - 0.25 x[t-1] + 0.9 y[t-1].
struct FilterCase {
  int order;
  std::vector<float> coeffs;  // b[0..n], a[1..n]
};

std::vector<FilterCase> filter_cases(std::mt19937& rng) {
  std::vector<FilterCase> cases;
  cases.push_back({0, {0.75f}});
  cases.push_back({1, {0.5f, -0.25f, -0.9f}});  // one pole at 0.9
  // Orders here must be even, as each pole pair contributes two to the degree.
  for (int order : {2, 10}) {
    FilterCase c{order, {}};
    const std::vector<float> num = random_floats(rng, static_cast<std::size_t>(order) + 1);
    c.coeffs = num;
    const std::vector<double> den = pole_polynomial(order / 2, 0.9);
    // Starts at 1 to drop den[0] = 1, which the layout leaves implied.
    for (int i = 1; i <= order; ++i) c.coeffs.push_back(static_cast<float>(den[static_cast<std::size_t>(i)]));
    cases.push_back(c);
  }
  return cases;
}

// y[t] = sum b[i] x[t-i] - sum a[i] y[t-i], in double, from rest.
std::vector<double> direct_form(const FilterCase& c, const std::vector<float>& x) {
  const int n = c.order;
  std::vector<double> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double acc = 0.0;
    // The i <= t bound treats everything before the first sample as zero, which matches a filter
    // memory that starts cleared.
    for (int i = 0; i <= n && static_cast<std::size_t>(i) <= t; ++i)
      acc += static_cast<double>(c.coeffs[static_cast<std::size_t>(i)]) * x[t - static_cast<std::size_t>(i)];
    // a[i] sits at offset n + i, right after the n + 1 numerator values.
    for (int i = 1; i <= n && static_cast<std::size_t>(i) <= t; ++i)
      acc -= static_cast<double>(c.coeffs[static_cast<std::size_t>(n + i)]) * y[t - static_cast<std::size_t>(i)];
    y[t] = acc;
  }
  return y;
}

TEST(IirFilter, MatchesDirectFormInDouble) {
  std::mt19937 rng = test::seeded_rng(4501);
  const std::vector<float> x = random_floats(rng, 400, 1000.0f);
  for (const FilterCase& c : filter_cases(rng)) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order);
    // The filter state is c.order floats; the extra one is a guard, checked at the end of the
    // loop.
    std::vector<float> mem(static_cast<std::size_t>(c.order) + 1, 0.0f);
    std::vector<float> y(x.size());
    iir_filter(test::dsp(), x.data(), y.data(), static_cast<int>(x.size()), c.coeffs.data(), c.order, mem.data());
    const std::vector<double> ref = direct_form(c, x);
    double rms = 0.0, max_err = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      rms += ref[t] * ref[t];
      max_err = std::max(max_err, std::fabs(static_cast<double>(y[t]) - ref[t]));
    }
    rms = std::sqrt(rms / static_cast<double>(x.size()));
    EXPECT_LE(max_err, 1e-5 * rms);  // float state against exact arithmetic
    EXPECT_EQ(mem[static_cast<std::size_t>(c.order)], 0.0f) << "wrote past the filter memory";
  }
}

TEST(IirFilter, ResultDoesNotDependOnBlockSizeOrAliasing) {
  std::mt19937 rng = test::seeded_rng(4502);
  // 181 is a multiple of neither 2 nor 7, so those block sizes end on a short block: 25 blocks of
  // 7 leave 6 samples.
  const std::vector<float> x = random_floats(rng, 181, 3000.0f);  // odd length
  const int n = static_cast<int>(x.size());
  for (const FilterCase& c : filter_cases(rng)) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order);
    const std::size_t mlen = static_cast<std::size_t>(c.order);
    std::vector<float> mem_whole(mlen + 1, 0.0f), whole(x.size());
    iir_filter(test::dsp(), x.data(), whole.data(), n, c.coeffs.data(), c.order, mem_whole.data());

    for (int block : {1, 2, 7}) {
      std::vector<float> mem(mlen + 1, 0.0f), out(x.size());
      // mem carries over from block to block; clearing it between calls would restart the filter
      // from rest at each boundary.
      for (int t = 0; t < n; t += block) {
        iir_filter(test::dsp(), x.data() + t, out.data() + t, std::min(block, n - t), c.coeffs.data(), c.order,
                   mem.data());
      }
      // Compared bit for bit, so splitting the input must not change even the rounding.
      EXPECT_EQ(std::memcmp(out.data(), whole.data(), x.size() * sizeof(float)), 0) << "blocks of " << block;
      EXPECT_EQ(std::memcmp(mem.data(), mem_whole.data(), mlen * sizeof(float)), 0) << "blocks of " << block;
    }

    std::vector<float> mem(mlen + 1, 0.0f), in_place = x;
    iir_filter(test::dsp(), in_place.data(), in_place.data(), n, c.coeffs.data(), c.order, mem.data());
    EXPECT_EQ(std::memcmp(in_place.data(), whole.data(), x.size() * sizeof(float)), 0) << "in place";
  }
}

TEST(Autocorrelate, MatchesDirectSums) {
  std::mt19937 rng = test::seeded_rng(4503);
  const std::vector<float> x = random_floats(rng, 40, 100.0f);
  // 43 lags are requested and the 44th float is a guard.
  std::vector<float> r(44, -1.0f);
  autocorrelate(test::dsp(), 43, x.data(), 40, r.data());
  for (int k = 0; k < 40; ++k) {
    double ref = 0.0;
    for (int t = 0; t + k < 40; ++t)
      ref += static_cast<double>(x[static_cast<std::size_t>(t)]) * x[static_cast<std::size_t>(t + k)];
    // The tolerance follows the size of the sum, with a small absolute part for lags where the
    // products nearly cancel.
    EXPECT_NEAR(r[static_cast<std::size_t>(k)], ref, 1e-6 * std::fabs(ref) + 1e-9) << "lag " << k;
  }
  // A shift of 40 or more leaves no overlapping samples, so those lags must be written as exact
  // zeros.
  for (int k = 40; k < 43; ++k) EXPECT_EQ(r[static_cast<std::size_t>(k)], 0.0f) << "lag " << k;
  EXPECT_EQ(r[43], -1.0f) << "wrote past the lag count";
}

TEST(LevinsonDurbin, ZeroAutocorrelationGivesTrivialPolynomial) {
  const float r[11] = {};
  float c[11], k[10], e = -1.0f;
  // The outputs start at 5 so that any entry left unwritten shows up.
  std::fill(c, c + 11, 5.0f);
  std::fill(k, k + 10, 5.0f);
  levinson_durbin(r, 10, c, k, &e);
  EXPECT_EQ(c[0], 1.0f);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(c[i], 0.0f) << i;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(k[i], 0.0f) << i;
  EXPECT_EQ(e, 1e-37f);
  EXPECT_FLOAT_EQ(e, 9.99999991e-38f);
}

TEST(LevinsonDurbin, OnlyAZeroEnergyTakesTheTinyFloor) {
  // r[1] = 0 with energy in r[0]: the first reflection is 0 and the error
  // starts from r[0], not from the floor kept for silence. Order 2:
  // c = {1, 0, -r2/r0}, error r0 (1 - (r2/r0)^2).
  const float r[3] = {4.0f, 0.0f, 1.0f};
  float c[3], k[2], e = -1.0f;
  // The trace: r1 / r0 = 0 leaves the error at 4, then the second step gives c[2] = -1/4 and an
  // error of 4 (1 - 1/16) = 3.75.
  levinson_durbin(r, 2, c, k, &e);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_FLOAT_EQ(c[2], -0.25f);
  EXPECT_FLOAT_EQ(e, 3.75f);
}

TEST(LevinsonDurbin, PerfectlyPredictableInputClampsTheReflection) {
  // A constant signal (r[k] = 1) is predicted exactly by x[t] = x[t-1]; an
  // alternating one (r[k] = (-1)^k) by x[t] = -x[t-1].
  for (float sign : {1.0f, -1.0f}) {
    float r[5];
    for (int i = 0; i < 5; ++i) r[i] = (i % 2 == 0) ? 1.0f : sign;
    float c[5], k[4], e;
    levinson_durbin(r, 4, c, k, &e);
    // The raw reflection is r[1] / r[0], exactly 1 or -1, which would bring the error to zero.
    // Held at 0.9999 it leaves a factor 1 - k^2 of about 0.0002, so later steps still have a
    // positive error to divide by.
    EXPECT_EQ(k[0], sign * 0.9999f);
    EXPECT_GT(e, 0.0f);
    EXPECT_TRUE(std::isfinite(e));
    for (int i = 0; i < 4; ++i) EXPECT_LE(std::fabs(k[i]), 0.9999f) << i;

    float c1[2], k1[1], e1;
    levinson_durbin(r, 1, c1, k1, &e1);
    EXPECT_EQ(k1[0], sign * 0.9999f);
    EXPECT_EQ(c1[1], -k1[0]);
    // With r[0] = 1, order 1 is a single step, so the error can be checked against the same float
    // expression without a tolerance.
    EXPECT_EQ(e1, (1.0f - k1[0] * k1[0]) * 1.0f);
  }
}

// Normal equations sum_j c[j] r[|i - j|] = 0 for i = 1..p (c[0] = 1), solved
// by Gaussian elimination in double.
std::vector<double> solve_normal_equations(const std::vector<float>& r, int p) {
  // One row per equation, with the right-hand side -r[i + 1] in the extra column p. The c[0] = 1
  // term has been moved there, so the unknowns are c[1..p].
  std::vector<std::vector<double>> m(static_cast<std::size_t>(p), std::vector<double>(static_cast<std::size_t>(p) + 1));
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j)
      m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = r[static_cast<std::size_t>(std::abs(i - j))];
    m[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)] =
        -static_cast<double>(r[static_cast<std::size_t>(i + 1)]);
  }
  // There are no row swaps: the autocorrelation matrix of a nonzero finite signal is positive
  // definite, which keeps the pivots positive. An all-zero r would divide by zero here.
  for (int col = 0; col < p; ++col) {
    for (int row = col + 1; row < p; ++row) {
      const double f = m[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] /
                       m[static_cast<std::size_t>(col)][static_cast<std::size_t>(col)];
      for (int j = col; j <= p; ++j)
        m[static_cast<std::size_t>(row)][static_cast<std::size_t>(j)] -=
            f * m[static_cast<std::size_t>(col)][static_cast<std::size_t>(j)];
    }
  }
  std::vector<double> c(static_cast<std::size_t>(p) + 1);
  c[0] = 1.0;
  // Back substitution from the last row up; unknown i is stored as c[i + 1], which is why the
  // inner sum reads c[j + 1].
  for (int i = p - 1; i >= 0; --i) {
    double acc = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)];
    for (int j = i + 1; j < p; ++j)
      acc -= m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * c[static_cast<std::size_t>(j + 1)];
    c[static_cast<std::size_t>(i + 1)] = acc / m[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)];
  }
  return c;
}

TEST(LevinsonDurbin, SolvesTheNormalEquations) {
  std::mt19937 rng = test::seeded_rng(4504);
  // A coloured signal: white noise through a two-pole resonator.
  std::vector<float> x = random_floats(rng, 360, 1000.0f);
  // Runs in place, so x[t - 1] and x[t - 2] are already filtered outputs and the recursion is a
  // true resonator. Its poles have radius sqrt(0.6), about 0.77, so it does not grow.
  for (std::size_t t = 2; t < x.size(); ++t) x[t] += 1.3f * x[t - 1] - 0.6f * x[t - 2];
  for (int p : {1, 2, 10}) {
    SCOPED_TRACE(::testing::Message() << "order " << p);
    std::vector<float> r(static_cast<std::size_t>(p) + 1);
    autocorrelate(test::dsp(), p + 1, x.data(), static_cast<int>(x.size()), r.data());
    std::vector<float> c(static_cast<std::size_t>(p) + 1), k(static_cast<std::size_t>(p));
    float e = 0.0f;
    levinson_durbin(r.data(), p, c.data(), k.data(), &e);

    const std::vector<double> ref = solve_normal_equations(r, p);
    double ref_err = 0.0;
    for (int j = 0; j <= p; ++j) {
      EXPECT_NEAR(c[static_cast<std::size_t>(j)], ref[static_cast<std::size_t>(j)], 1e-3) << "c[" << j << "]";
      // The prediction error is the sum of c[j] r[j], an independent value to hold against the
      // recursion's own e.
      ref_err += ref[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(j)];
    }
    EXPECT_NEAR(e, ref_err, 1e-3 * ref_err);
    // The final step sets the last coefficient directly from the last reflection with the opposite
    // sign, so this relation is exact.
    EXPECT_EQ(c[static_cast<std::size_t>(p)], -k[static_cast<std::size_t>(p - 1)]);
    EXPECT_NEAR(k[0], r[1] / r[0], 1e-6);
  }
}

TEST(ExpandBandwidth, MultipliesByPowersOfTheFactor) {
  const std::vector<float> src = {1.0f, -1.8f, 1.2f, -0.5f, 0.25f, 0.1f, -0.05f, 0.02f, 0.3f, -0.2f, 0.1f};
  std::vector<float> dst(12, 42.0f);
  expand_bandwidth(src.data(), dst.data(), 10, 0.994f);
  for (int i = 0; i <= 10; ++i) {
    // Entry 0 gets factor^0 and keeps its value; entry 1 becomes -1.8 * 0.994 = -1.7892.
    const double expect = std::pow(0.994, i) * src[static_cast<std::size_t>(i)];
    EXPECT_NEAR(dst[static_cast<std::size_t>(i)], expect, 1e-6 * std::fabs(expect)) << i;
  }
  EXPECT_EQ(dst[11], 42.0f);
  std::vector<float> same = src;
  expand_bandwidth(same.data(), same.data(), 10, 0.994f);
  // The in-place result must equal the separate one exactly; the guard at dst[11] is left out of
  // the comparison.
  EXPECT_EQ(same, std::vector<float>(dst.begin(), dst.begin() + 11));
}

TEST(FindMax, FirstLargestValue) {
  struct Case {
    std::vector<float> v;
    int index;
    float value;
  };
  const Case cases[] = {
      {{-3.0f, -1.0f, -1.0f, -2.0f}, 1, -1.0f},  // all negative, tie keeps the first
      {{2.0f, 5.0f, 5.0f, 5.0f}, 1, 5.0f},
      {{-7.0f}, 0, -7.0f},
      {{0.0f, -1.0f, 3.0f}, 2, 3.0f},  // at the end
      {{9.0f, 1.0f, 8.0f}, 0, 9.0f},   // at the start
  };
  for (const Case& c : cases) {
    // Neither start value is a right answer for the all-negative case: an index left at -5, or a
    // search that began from 0, would fail it.
    int index = -5;
    float value = 0.0f;
    find_max(c.v.data(), static_cast<int>(c.v.size()), &index, &value);
    EXPECT_EQ(index, c.index) << ::testing::PrintToString(c.v);
    EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.v);
  }
}

TEST(ParabolicPeak, VertexOfTheParabolaThroughThreePoints) {
  float value = 0.0f;
  EXPECT_EQ(parabolic_peak(2.0f, 5.0f, 2.0f, &value), 0.0f);  // l = r
  EXPECT_EQ(value, 5.0f);
  // Here l - 2m + r = 1 - 4 + 3 = 0, so there is no curvature to divide by; the offset is 0 and
  // the value is the middle point.
  EXPECT_EQ(parabolic_peak(1.0f, 2.0f, 3.0f, &value), 0.0f);  // a straight line: no vertex
  EXPECT_EQ(value, 2.0f);

  // y = A (x - x0)^2 + y0 sampled at -1, 0, 1.
  const double shapes[][3] = {{-3.0, 0.3, 5.0}, {-0.5, -0.45, 100.0}, {2.0, 0.1, -1.0}};
  for (const auto& s : shapes) {
    // Each shape is {A, x0, y0}. The first samples to -0.07, 4.73 and 3.53, and (l - r) / (2 (l -
    // 2m + r)) = -3.6 / -12 = 0.3, its x0. The last shape opens upward, so the vertex may also be
    // a minimum.
    const auto y = [&](double x) { return static_cast<float>(s[0] * (x - s[1]) * (x - s[1]) + s[2]); };
    const float x = parabolic_peak(y(-1.0), y(0.0), y(1.0), &value);
    EXPECT_NEAR(x, s[1], 1e-5);
    EXPECT_NEAR(value, s[2], 1e-5 * std::fabs(s[2]) + 1e-5);
  }
}

TEST(RaisedCosineWindow, MatchesTheWindowFormula) {
  for (int n : {1, 2, 3, 65, 100, 180}) {
    SCOPED_TRACE(::testing::Message() << "N = " << n);
    std::vector<float> buf(static_cast<std::size_t>(n) + 1, 2.0f);
    // The window multiplies what the buffer already holds; starting from 2 makes the expected
    // value 2 w and would expose a plain overwrite.
    raised_cosine_window(buf.data(), n, 0.75f, 0.25f);
    for (int t = 0; t < n; ++t) {
      double w;
      // The centre of an odd length is handled apart; for N = 1 it is the only sample, and the
      // general formula would divide by n - 1 = 0.
      if (n % 2 == 1 && t == n / 2) {
        w = 1.0;  // alpha + beta
      } else {
        // The second half mirrors the first: with n = 100, sample 97 uses m = 2.
        const int m = t < n / 2 ? t : n - 1 - t;
        w = 0.75 - 0.25 * std::cos(2.0 * std::numbers::pi * m / (n - 1));
      }
      EXPECT_NEAR(buf[static_cast<std::size_t>(t)], 2.0 * w, 1e-6) << "sample " << t;
    }
    EXPECT_EQ(buf[static_cast<std::size_t>(n)], 2.0f) << "wrote past the window";
  }
  // Hann (0.5, 0.5): zero at both ends, symmetric.
  std::vector<float> hann(64, 1.0f);
  raised_cosine_window(hann.data(), 64, 0.5f, 0.5f);
  EXPECT_EQ(hann[0], 0.0f);
  EXPECT_EQ(hann[63], 0.0f);
  // Exact equality requires both halves to get identical weights, not two separately rounded
  // cosines.
  for (int t = 0; t < 32; ++t) EXPECT_EQ(hann[static_cast<std::size_t>(t)], hann[static_cast<std::size_t>(63 - t)]);
}

}  // namespace
}  // namespace nb57
