// SPDX-License-Identifier: Apache-2.0
// The building blocks of the excitation synthesis: generator, output
// buffers, waveform build and read-out, cross-fade and band normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/harmonic_synthesis.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::int32_t reference_next(std::int32_t seed) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(seed) * 16807 % 2147483647);
}

TEST(RandomNext, FirstValuesFromSeedOne) {
  std::int32_t seed = 1;
  EXPECT_EQ(random_next(&seed), 16807);
  EXPECT_EQ(seed, 16807);
  EXPECT_EQ(random_next(&seed), 282475249);
  EXPECT_EQ(282475249 & 0xFF, 241);
  EXPECT_EQ(16807 & 0xFF, 167);
}

TEST(RandomNext, AgreesWithSixtyFourBitReference) {
  // A long run from 1, then the largest and some seeded random seeds.
  std::int32_t seed = 1;
  std::int32_t ref = 1;
  for (int i = 0; i < 2000000; ++i) {
    ref = reference_next(ref);
    ASSERT_EQ(random_next(&seed), ref) << "step " << i;
  }
  // 10000th value of the minimal standard generator from seed 1.
  seed = 1;
  for (int i = 0; i < 10000; ++i) random_next(&seed);
  EXPECT_EQ(seed, 1043618065);

  std::mt19937 rng = test::seeded_rng(5731u);
  std::uniform_int_distribution<std::int32_t> any(1, 2147483646);
  std::vector<std::int32_t> seeds = {2147483646, 2147483645, 127773, 127774, 65535, 65536, 1 << 30};
  for (int i = 0; i < 100000; ++i) seeds.push_back(any(rng));
  for (std::int32_t s : seeds) {
    std::int32_t x = s;
    ASSERT_EQ(random_next(&x), reference_next(s)) << "seed " << s;
  }
}

struct Buffers {
  std::int16_t a[180] = {};
  std::int16_t b[180] = {};
  OutputBuffers o{a, b, 0, a, 0};
};

TEST(OutputPush, RoundsToEvenUntilFullThenTruncatesOverflow) {
  Buffers buf;
  std::vector<float> x(100, 7.0f);
  const float ties[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 2.4999f, -2.6f, 31999.5f, -31999.5f};
  const std::int16_t rounded[] = {0, 2, 2, 0, -2, -2, 2, -3, 32000, -32000};
  for (int i = 0; i < 10; ++i) x[static_cast<std::size_t>(i)] = ties[i];
  ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 100, x.data()), 0);
  EXPECT_EQ(buf.o.fill, 100);
  EXPECT_EQ(buf.o.ready, 0);
  EXPECT_EQ(buf.o.current, buf.a);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf.a[i], rounded[i]) << "i=" << i;

  // 80 complete bufferA (rounded), 20 overflow into bufferB (truncated).
  std::vector<float> y(100);
  for (int i = 0; i < 100; ++i)
    y[static_cast<std::size_t>(i)] = (i % 2 == 0 ? 1.0f : -1.0f) * (2.5f + 0.2f * static_cast<float>(i % 3));
  ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 100, y.data()), 0);
  EXPECT_EQ(buf.o.ready, 1);
  EXPECT_EQ(buf.o.current, buf.b);
  EXPECT_EQ(buf.o.fill, 20);
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(buf.a[100 + i],
              static_cast<std::int16_t>(std::nearbyint(static_cast<double>(y[static_cast<std::size_t>(i)]))))
        << i;
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(buf.b[i], static_cast<std::int16_t>(std::trunc(static_cast<double>(y[static_cast<std::size_t>(80 + i)]))))
        << i;
  }
  EXPECT_EQ(buf.b[0], 2);   // 2.5 truncated (rounding would give 2 as well)
  EXPECT_EQ(buf.b[1], -2);  // -2.7 truncated, not -3
  EXPECT_EQ(buf.b[2], 2);   // 2.9 truncated, not 3

  // Exactly completing bufferB leaves nothing over; then bufferA again.
  std::vector<float> z(180, 3.0f);
  ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 160, z.data()), 0);
  EXPECT_EQ(buf.o.ready, 2);
  EXPECT_EQ(buf.o.current, buf.a);
  EXPECT_EQ(buf.o.fill, 0);
  ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 179, z.data()), 0);
  EXPECT_EQ(buf.o.ready, 0);
  ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 180, z.data()), 0);
  EXPECT_EQ(buf.o.ready, 1);
  EXPECT_EQ(buf.o.fill, 179);
  EXPECT_EQ(buf.o.current, buf.b);
}

TEST(OutputPush, StepsOf134DeliverEveryCompletedBufferInTurn) {
  // Warp 1.5 pushes 134 samples per call: a buffer completes whenever the
  // running total passes a multiple of 180, alternately A and B, and every
  // sample lands in order.
  Buffers buf;
  std::vector<float> x(134);
  long total = 0;
  int delivered = 0;
  int expectNext = 1;
  for (int call = 0; call < 400; ++call) {
    for (int i = 0; i < 134; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>((total + i) % 30000);
    ASSERT_EQ(output_push(test::decoder_kernels(), &buf.o, 134, x.data()), 0);
    const bool completes = (total + 134) / 180 > total / 180;
    total += 134;
    ASSERT_EQ(buf.o.ready != 0, completes) << "call " << call;
    if (completes) {
      ASSERT_EQ(buf.o.ready, expectNext);
      const std::int16_t* done = expectNext == 1 ? buf.a : buf.b;
      const long first = (total / 180 - 1) * 180;
      for (int i = 0; i < 180; ++i) ASSERT_EQ(done[i], (first + i) % 30000) << "call " << call << " i=" << i;
      expectNext = 3 - expectNext;
      ++delivered;
    }
    ASSERT_EQ(buf.o.fill, total % 180);
  }
  EXPECT_EQ(delivered, 400 * 134 / 180);
}

TEST(OutputPush, ReportsCurrentThatIsNeitherBuffer) {
  Buffers buf;
  std::int16_t other[180] = {};
  buf.o.current = other;
  std::vector<float> x(180, 5.0f);
  EXPECT_EQ(output_push(test::decoder_kernels(), &buf.o, 10, x.data()), 1);
  EXPECT_EQ(output_push(test::decoder_kernels(), &buf.o, 180, x.data()), 1);
  EXPECT_EQ(buf.o.current, other);
  EXPECT_EQ(buf.o.fill, 0);
  for (std::int16_t v : other) ASSERT_EQ(v, 0);
}

// Cubic B-spline kernel, centred: weight of a coefficient at distance d.
double bspline3(double d) {
  d = std::fabs(d);
  if (d < 1.0) return 2.0 / 3.0 - d * d + d * d * d / 2.0;
  if (d < 2.0) return (2.0 - d) * (2.0 - d) * (2.0 - d) / 6.0;
  return 0.0;
}

struct Line {
  int j;       // grid line (harmonic j+1 of the period)
  float gain;  // amplitude G
  int phase;   // index 0..255
};

// One period built from a few lines.
void build(WaveformState* w, const std::vector<Line>& lines, int gridSize) {
  float grid[90] = {};
  int index[90] = {};
  for (const Line& l : lines) {
    grid[l.j] = l.gain;
    index[l.j] = l.phase;
  }
  waveform_build(test::decoder_kernels(), grid, index, gridSize, waveform_points(w));
}

TEST(WaveformBuildRead, SingleLineAtUnitStepIsTheSinusoid) {
  // At step 1 the read positions are the waveform points, where the B-spline
  // response (2 + cos w) / 3 differs from sinc^4 only at fourth order: for
  // lines up to 40 the gain table makes the amplitude exact to 0.2 %.
  const Line cases[] = {{0, 1000.0f, 0}, {4, 250.0f, 7}, {20, 3000.0f, 167}, {40, 1.0f, 241}, {13, 20000.0f, 64}};
  for (const Line& c : cases) {
    WaveformState w{};
    build(&w, {c}, 90);
    std::vector<float> out(300);
    const float end = waveform_read(test::decoder_kernels(), out.data(), 300, waveform_points(&w), 8, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(end, 300.0f / 256.0f - 1.0f);
    for (int n = 0; n < 300; ++n) {
      const double ideal = c.gain * std::sin(2.0 * kPi * (c.j + 1) * n / 256.0 + 2.0 * kPi * c.phase / 256.0);
      ASSERT_NEAR(out[static_cast<std::size_t>(n)], ideal, 0.002 * c.gain) << "line " << c.j << " n=" << n;
    }
  }
}

TEST(WaveformBuildRead, FractionalReadMatchesDoubleSplineModel) {
  // Several lines, a step and start whose 16.16 positions are exact: the
  // reading equals sum_k c[k] B3(x - k) over the periodic coefficients
  // c[p] = sum 2 G gain sin(2 pi (j+1) p / 256 + 2 pi I / 256).
  const std::vector<Line> lines = {
      {0, 800.0f, 0}, {2, 500.0f, 7}, {9, 300.0f, 100}, {30, 200.0f, 250}, {89, 100.0f, 33}};
  WaveformState w{};
  build(&w, lines, 90);
  double coeff[256];
  for (int p = 0; p < 256; ++p) {
    double sum = 0.0;
    for (const Line& l : lines) {
      const double x = (l.j + 1) / 256.0;
      const double sinc = std::sin(kPi * x) / (kPi * x);
      const double g = 0.5 / (sinc * sinc * sinc * sinc);
      sum += 2.0 * l.gain * g * std::sin(2.0 * kPi * (l.j + 1) * p / 256.0 + 2.0 * kPi * l.phase / 256.0);
    }
    coeff[p] = sum;
  }
  const float step = 2.765625f;  // 177/64 points per sample
  const float start = 0.96875f;  // 248 points, so the reading wraps at once
  const int count = 180;
  std::vector<float> out(count);
  const float end = waveform_read(test::decoder_kernels(), out.data(), count, waveform_points(&w), 8, step, start);
  double peak = 0.0;
  for (double c : coeff) peak = std::fmax(peak, std::fabs(c));
  for (int n = 0; n < count; ++n) {
    const double x = 248.0 + n * 2.765625;
    const int i = static_cast<int>(std::floor(x));
    double model = 0.0;
    for (int k = i - 1; k <= i + 2; ++k) model += coeff[((k % 256) + 256) % 256] * bspline3(x - k);
    ASSERT_NEAR(out[static_cast<std::size_t>(n)], model, 2e-5 * peak) << "n=" << n;
  }
  const double expectedEnd = std::fmod(248.0 + count * 2.765625, 256.0) / 256.0;
  EXPECT_NEAR(end, expectedEnd, 1.0 / 65536.0);
}

TEST(WaveformBuildRead, LinesAboveGridSizeAndBinZeroStayEmpty) {
  WaveformState w{};
  build(&w, {{5, 100.0f, 0}, {50, 100.0f, 0}}, 20);  // line 50 is past the grid
  const float* x = waveform_points(&w);
  for (int k = 0; k <= 128; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (int p = 0; p < 256; ++p) {
      re += x[p] * std::cos(2.0 * kPi * k * p / 256.0);
      im -= x[p] * std::sin(2.0 * kPi * k * p / 256.0);
    }
    const double mag = std::hypot(re, im);
    if (k == 6) {
      EXPECT_NEAR(mag, 256.0 * 100.0 * 0.5 / std::pow(std::sin(kPi * 6 / 256.0) / (kPi * 6 / 256.0), 4), 0.05);
    } else {
      EXPECT_LT(mag, 0.01) << "bin " << k;
    }
  }
}

TEST(WaveformRead, FreshWaveformAndZeroStepReadSilence) {
  WaveformState w{};
  std::vector<float> out(60, 1.0f);
  EXPECT_EQ(waveform_read(test::decoder_kernels(), out.data(), 60, waveform_points(&w), 8, 0.0f, 0.0f), 0.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(OverlapAdd, LeadFadeAndTailWithSteppedWeights) {
  struct Case {
    int fade, length;
  };
  for (const Case c : {Case{58, 60}, Case{60, 60}, Case{0, 10}, Case{8, 12}}) {
    const int lead = (c.length - c.fade) / 2;
    const int m = c.fade + lead;
    std::vector<float> a(static_cast<std::size_t>(m));
    std::vector<float> b(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
      a[static_cast<std::size_t>(i)] = 100.0f + static_cast<float>(i);
      b[static_cast<std::size_t>(i)] = -50.0f - static_cast<float>(i);
    }
    std::vector<float> out(static_cast<std::size_t>(c.length), 0.25f);  // added to, not overwritten
    overlap_add(a.data(), b.data(), c.fade, c.length, out.data());
    for (int n = 0; n < c.length; ++n) {
      double expected;
      double tolerance = 1e-6;
      if (n < lead) {
        expected = a[static_cast<std::size_t>(n)];
      } else if (n < lead + c.fade) {
        const int i = n - lead;
        const double t = static_cast<double>(i) / c.fade;
        const double an = a[static_cast<std::size_t>(n)];
        const double bi = b[static_cast<std::size_t>(i)];
        expected = (1.0 - t) * an + t * bi;
        // weights stepped in float drift by at most F ulps of 1
        tolerance = 1e-5 * (std::fabs(an) + std::fabs(bi));
      } else {
        expected = b[static_cast<std::size_t>(n - lead)];
      }
      EXPECT_NEAR(out[static_cast<std::size_t>(n)], 0.25 + expected, tolerance) << "F=" << c.fade << " n=" << n;
    }
    if (c.fade > 0) {
      EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(lead)], 0.25f + a[static_cast<std::size_t>(lead)]);
    }
  }
}

TEST(BandNormalize, ScalesEnergyToTargetAndLeavesSilenceAlone) {
  float v[3] = {3.0f, 4.0f, 0.0f};
  band_normalize(v, 3, 50.0f);
  EXPECT_NEAR(v[0], 3.0 * std::sqrt(2.0), 1e-5);
  EXPECT_NEAR(v[1], 4.0 * std::sqrt(2.0), 1e-5);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_NEAR(v[0] * v[0] + v[1] * v[1], 50.0, 1e-4);

  float zero[4] = {};
  band_normalize(zero, 4, 10.0f);
  for (float x : zero) EXPECT_EQ(x, 0.0f);

  float w[2] = {1.0f, -1.0f};
  band_normalize(w, 2, 0.0f);  // no energy wanted: silenced
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[1], 0.0f);
  band_normalize(w, 0, 5.0f);  // empty band
}

TEST(BandNormalize, RatioInFloatSquareRootInDouble) {
  // Energy 25; for these targets the float ratio target / 25 and the double
  // one give square roots that round to different floats.
  for (float target : {50.375f, 52.0f, 53.25f, 55.625f}) {
    const float factor = static_cast<float>(std::sqrt(static_cast<double>(target / 25.0f)));
    ASSERT_NE(factor, static_cast<float>(std::sqrt(static_cast<double>(target) / 25.0))) << target;
    float v[2] = {3.0f, -4.0f};
    band_normalize(v, 2, target);
    EXPECT_EQ(v[0], factor * 3.0f) << target;
    EXPECT_EQ(v[1], factor * -4.0f) << target;
  }
}

}  // namespace
}  // namespace nb57
