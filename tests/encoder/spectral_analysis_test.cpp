// SPDX-License-Identifier: Apache-2.0
// Analysis windows, LPC of the windowed segment and the zero-phase spectrum,
// checked against double-precision computations written out here.
#include "encoder/spectral_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/kernels.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Tests the path from window to spectrum in the order the encoder's functions build on one
// another. full_window chains the half-window builder, its normalisation and its application, and
// the LPC tests reuse the result, so an error in the window also shows up there. References are
// computed in double with literal constants (6.0, 0.994, 512), so a changed library constant fails
// a test instead of moving both sides. Exact comparisons are kept for results that need no
// rounding allowance; the others scale their tolerance to the signal.
constexpr double kPi = 3.14159265358979323846;

// Full Kaiser window of odd length L in double precision.
std::vector<double> kaiser_reference(int length, double beta) {
  // The result is unnormalised: its centre is 1 and its ends are 1 / I0(beta). The length must be
  // above 1, since t divides by length - 1.
  std::vector<double> w(static_cast<std::size_t>(length));
  const double i0b = std::cyl_bessel_i(0.0, beta);
  for (int n = 0; n < length; ++n) {
    const double t = 2.0 * n / (length - 1) - 1.0;
    // fmax keeps the square root's argument from going below 0 should rounding carry t past 1 at
    // an end.
    w[static_cast<std::size_t>(n)] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::fmax(0.0, 1.0 - t * t))) / i0b;
  }
  return w;
}

std::vector<float> full_window(int length) {
  // Half the window with the centre included: 111 values for length 221.
  std::vector<float> half(static_cast<std::size_t>((length + 1) / 2));
  kaiser_half_window(half.data(), length, kKaiserBeta);
  normalise_window(half.data(), length);
  // Windowing a segment of ones returns the weights themselves, mirrored out to full length.
  std::vector<float> ones(static_cast<std::size_t>(length), 1.0f), w(static_cast<std::size_t>(length));
  apply_half_window(ones.data(), half.data(), w.data(), length);
  return w;
}

class WindowTest : public ::testing::TestWithParam<int> {};

TEST_P(WindowTest, NormalisedKaiserHasEnergyLAndPeaksAtTheCentre) {
  const int L = GetParam();
  const std::vector<float> w = full_window(L);
  const std::vector<double> ref = kaiser_reference(L, 6.0);
  double energy = 0.0, ref_energy = 0.0;
  for (int n = 0; n < L; ++n) {
    // Casting one factor makes the product double, so the sum adds no float rounding of its own.
    energy += static_cast<double>(w[static_cast<std::size_t>(n)]) * w[static_cast<std::size_t>(n)];
    ref_energy += ref[static_cast<std::size_t>(n)] * ref[static_cast<std::size_t>(n)];
  }
  EXPECT_NEAR(energy, L, L * 1e-5);
  // Same shape as the double-precision window scaled to unit mean square.
  const double scale = std::sqrt(L / ref_energy);
  for (int n = 0; n < L; ++n) {
    EXPECT_NEAR(w[static_cast<std::size_t>(n)], ref[static_cast<std::size_t>(n)] * scale, 2e-5 * scale) << "n=" << n;
    // Exact, because both samples of a pair come from the same stored weight.
    EXPECT_EQ(w[static_cast<std::size_t>(n)], w[static_cast<std::size_t>(L - 1 - n)]);
    if (n != L / 2) {
      EXPECT_LT(w[static_cast<std::size_t>(n)], w[static_cast<std::size_t>(L / 2)]) << "n=" << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, WindowTest, ::testing::Values(221, 241, 261));

TEST(WindowLength, SwitchesAbove43Samples) {
  struct Case {
    float pitch;
    int length;
  };
  // The bound belongs to the short window: 43.0 gives 221, and the very next float above it gives
  // 261.
  const Case cases[] = {{10.0f, 221},  {42.9f, 221}, {43.0f, 221}, {std::nextafter(43.0f, 100.0f), 261},
                        {43.5f, 261}, {125.0f, 261}, {180.0f, 261}};
  for (const Case& c : cases) EXPECT_EQ(window_length_for_pitch(c.pitch), c.length) << c.pitch;
}

TEST(ApplyHalfWindow, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng = test::seeded_rng(4301);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  // The analysis lengths, and short ones whose halves end at every place
  // in a group of four (the form takes four samples from each end at once).
  for (const int length : {1, 2, 3, 7, 8, 9, 10, 11, 17, 221, 241, 260, 261}) {
    const int halfLength = (length + 1) / 2;
    std::vector<float> half(static_cast<std::size_t>(halfLength));
    // Random weights in -1..1 have no smooth shape, so reading a neighbouring weight by mistake
    // changes the output visibly.
    for (float& v : half) v = dist(rng) / 1000.0f;
    std::vector<float> in(static_cast<std::size_t>(length)), out(static_cast<std::size_t>(length));
    for (float& v : in) v = dist(rng);
    apply_half_window(in.data(), half.data(), out.data(), length);
    for (int n = 0; n < length; ++n) {
      // The second half reads the weights backwards. For length 7, n = 3 is the centre, half[3],
      // and n = 4 reads half[2]; for length 8 there is no single centre, and n = 3 and n = 4 both
      // read half[3].
      const float w = half[static_cast<std::size_t>(n < halfLength ? n : length - 1 - n)];
      ASSERT_EQ(out[static_cast<std::size_t>(n)], in[static_cast<std::size_t>(n)] * w) << length << " " << n;
    }
    // This overwrites the input, so it has to follow the loop above, which still needs the
    // original samples.
    apply_half_window(in.data(), half.data(), in.data(), length);
    EXPECT_EQ(in, out) << length;
  }
}

TEST(LpcAnalysis, ZeroSegmentGivesFlatPolynomialAndTinyEnergy) {
  std::vector<float> seg(221, 0.0f);
  float poly[11], autocorr[11], res = -1.0f;
  lpc_analysis(test::dsp(), seg.data(), 221, poly, &res, kBandwidthExpansion, autocorr);
  EXPECT_EQ(poly[0], 1.0f);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(poly[i], 0.0f);
  // Silence leaves a tiny positive residual, not 0. At about 4.5e-40 it is a subnormal float and
  // would be lost if subnormals were flushed to zero.
  EXPECT_FLOAT_EQ(res, 1e-37f / 221.0f);
  for (float r : autocorr) EXPECT_EQ(r, 0.0f);
}

TEST(LpcAnalysis, WindowAsSegmentHasUnitMeanSquare) {
  for (int L : {221, 241, 261}) {
    const std::vector<float> w = full_window(L);
    float poly[11], autocorr[11], res = 0.0f;
    lpc_analysis(test::dsp(), w.data(), L, poly, &res, kBandwidthExpansion, autocorr);
    // The window's energy is L and the autocorrelation is divided by L, hence 1.
    EXPECT_NEAR(autocorr[0], 1.0f, 1e-5f) << L;
  }
}

// An AR(2) resonance: the analysis must agree with an autocorrelation and
// Levinson recursion done here in double, expanded by 0.994^i.
TEST(LpcAnalysis, MatchesDoublePrecisionLevinson) {
  std::mt19937 rng = test::seeded_rng(4302);
  std::normal_distribution<double> noise(0.0, 300.0);
  const int L = 261;
  // The 200 extra samples let the recursion forget its zero start: the poles have radius
  // sqrt(0.8), so the transient has shrunk to about 2e-10 by then.
  std::vector<double> x(L + 200, 0.0);
  for (std::size_t n = 2; n < x.size(); ++n) x[n] = 1.6 * x[n - 1] - 0.8 * x[n - 2] + noise(rng);
  std::vector<float> seg(L);
  const std::vector<float> w = full_window(L);
  for (int n = 0; n < L; ++n) seg[static_cast<std::size_t>(n)] = static_cast<float>(x[static_cast<std::size_t>(n + 200)]) * w[static_cast<std::size_t>(n)];

  double r[11];
  for (int k = 0; k <= 10; ++k) {
    r[k] = 0.0;
    for (int n = 0; n + k < L; ++n) r[k] += static_cast<double>(seg[static_cast<std::size_t>(n)]) * seg[static_cast<std::size_t>(n + k)];
  }
  // c starts as the polynomial 1 and err as the energy. The first pass gives k = r[1] / r[0], c[1]
  // = -k and err = r[0] (1 - k^2).
  double c[11] = {1.0}, err = r[0];
  for (int i = 0; i < 10; ++i) {
    double acc = 0.0;
    for (int j = 0; j <= i; ++j) acc += c[j] * r[i + 1 - j];
    const double k = acc / err;
    // The update reads c from both ends, so writing in place would mix new coefficients into later
    // ones.
    double next[11];
    std::copy(c, c + 11, next);
    next[i + 1] = -k;
    for (int j = 1; j <= i; ++j) next[j] = c[j] - k * c[i + 1 - j];
    std::copy(next, next + 11, c);
    err *= 1.0 - k * k;
  }

  float poly[11], autocorr[11], res = 0.0f;
  lpc_analysis(test::dsp(), seg.data(), L, poly, &res, kBandwidthExpansion, autocorr);
  double g = 1.0;
  for (int i = 0; i <= 10; ++i, g *= 0.994) EXPECT_NEAR(poly[i], c[i] * g, 2e-3) << "i=" << i;
  // err belongs to the polynomial before expansion, so the residual is compared without any factor
  // of 0.994.
  EXPECT_NEAR(res, err / L, err / L * 1e-2);
  // The tolerance follows r[0], not r[k], because a lag's own value can be close to 0.
  for (int k = 0; k <= 10; ++k) EXPECT_NEAR(autocorr[k], r[k] / L, r[0] / L * 1e-5) << "k=" << k;
  // The resonance near 0.1 cycles/sample shows in the predictor: c1 ~ -1.6, c2 ~ 0.8.
  EXPECT_NEAR(poly[1], -1.6, 0.15);
  // Expansion alone moves 0.8 to 0.8 * 0.994^2 = 0.790; the rest of the margin is for estimating
  // from one windowed noise-driven segment.
  EXPECT_NEAR(poly[2], 0.8, 0.15);
}

// The zero-phase spectrum is the DFT of the segment with its centre sample
// at time 0: X[k] = sum_n seg[n] e^(-j 2 pi k (n - d) / 512), d = L / 2.
TEST(ComputeSpectrum, MatchesNaiveZeroPhaseDft) {
  std::mt19937 rng = test::seeded_rng(4303);
  std::uniform_real_distribution<float> dist(-20000.0f, 20000.0f);
  for (int L : {221, 261}) {
    std::vector<float> seg(static_cast<std::size_t>(L));
    for (float& v : seg) v = dist(rng);
    float buffer[kTransformFloats];
    compute_spectrum(test::dsp(), seg.data(), L, buffer, kTransformExponent);
    float re[256], im[256], power[256];
    test::encoder_kernels().splitSpectrum(buffer, re, im, power);
    // Errors are judged against the largest bin, since float rounding in a transform follows the
    // overall level and a weak bin could not meet a bound relative to itself. The peak must
    // therefore be complete before any bin is compared.
    double peak = 0.0;
    std::vector<std::complex<double>> ref(256);
    for (int k = 0; k < 256; ++k) {
      std::complex<double> acc = 0.0;
      // Integer division gives the centre: for L = 221, n = 110 has phase 0 in every bin.
      for (int n = 0; n < L; ++n) acc += static_cast<double>(seg[static_cast<std::size_t>(n)]) * std::polar(1.0, -2.0 * kPi * k * (n - L / 2) / 512.0);
      ref[static_cast<std::size_t>(k)] = acc;
      peak = std::fmax(peak, std::abs(acc));
    }
    for (int k = 0; k < 256; ++k) {
      // The exponent sign is irrelevant to the encoder; accept either.
      const std::complex<double> got(re[k], im[k]);
      const double e = std::fmin(std::abs(got - ref[static_cast<std::size_t>(k)]),
                                 std::abs(got - std::conj(ref[static_cast<std::size_t>(k)])));
      EXPECT_LT(e, peak * 1e-5) << "L=" << L << " k=" << k;
      EXPECT_EQ(power[k], re[k] * re[k] + im[k] * im[k]);
    }
    // Bin 0 is a plain sum of real samples, so its imaginary part has to be exactly 0.
    EXPECT_EQ(im[0], 0.0f);
  }
}

TEST(ComputeSpectrum, ZeroSegmentGivesZeroSpectrum) {
  std::vector<float> seg(261, 0.0f);
  float buffer[kTransformFloats];
  for (float& v : buffer) v = 123.0f;  // stale contents must not leak through
  compute_spectrum(test::dsp(), seg.data(), 261, buffer, kTransformExponent);
  float re[256], im[256], power[256];
  test::encoder_kernels().splitSpectrum(buffer, re, im, power);
  for (int k = 0; k < 256; ++k) {
    // Comparing with == also accepts -0.0.
    EXPECT_EQ(re[k], 0.0f);
    EXPECT_EQ(im[k], 0.0f);
    EXPECT_EQ(power[k], 0.0f);
  }
}

}  // namespace
}  // namespace nb57
