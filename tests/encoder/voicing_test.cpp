// SPDX-License-Identifier: Apache-2.0
// Window-transform table, spectral pitch refinement, voicing decision and
// correction.
#include "encoder/voicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/spectral_analysis.h"
#include "quant/quantizer.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(WindowTransform, AgreesWithItsFormulaInDouble) {
  // Kaiser window of 221 samples, beta 6, in double precision.
  std::vector<double> w(221);
  for (int n = 0; n < 221; ++n) {
    const double t = 2.0 * n / 220.0 - 1.0;
    w[static_cast<std::size_t>(n)] = std::cyl_bessel_i(0.0, 6.0 * std::sqrt(std::fmax(0.0, 1.0 - t * t)));
  }
  double sum = 0.0;
  for (double v : w) sum += v;
  const float* table = window_transform_table();
  for (int j = 0; j < 1024; ++j) {
    double acc = 0.0;
    for (int n = 0; n < 221; ++n) acc += w[static_cast<std::size_t>(n)] * std::cos(2.0 * kPi * (j / 32.0) * (n - 110) / 512.0);
    const double ref = std::fabs(acc) / sum;
    ASSERT_NEAR(table[j], ref, 1e-6 + ref * 1e-5) << "j=" << j;
  }
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_LT(table[160], 0.002f);  // the main lobe ends near 5 bins
  for (int j = 1024; j < kWindowTransformSize; ++j) EXPECT_EQ(table[j], 0.0f) << j;
  // Offsets outside the table read 0.
  EXPECT_EQ(window_transform_at(kWindowTransformSize), 0.0f);
  EXPECT_EQ(window_transform_at(5000), 0.0f);
  EXPECT_EQ(window_transform_at(-1), 0.0f);
  EXPECT_EQ(window_transform_at(32), table[32]);
  EXPECT_EQ(window_transform_table(), table);  // one table for the process
}

TEST(HarmonicGeometry, TableStepsPerBin) {
  struct Case {
    int length;
    float pitch;
    int steps;
  };
  const Case cases[] = {
      {221, 100.0f, 32}, {241, 100.0f, 35}, {261, 100.0f, 38},
      {221, 8.5f, 31},   // 1 fewer below 9
      {261, 8.5f, 32},   // 37 steps would run past the table: back to 32
      {261, 9.2f, 32},   // 1036 * 9.2 < 256 * 38
      {241, 9.2f, 35},
      {241, 9.0f, 35},   // exactly 9 is not below 9
      {221, 9.0f, 32},
  };
  for (const Case& c : cases) EXPECT_EQ(table_steps_per_bin(c.length, c.pitch), c.steps) << c.length << " " << c.pitch;
}

struct Spectrum {
  float re[256];
  float im[256];
  float power[256];
};

// Spectrum of a windowed harmonic sound of period `period` (all harmonics
// below 4 kHz, amplitude / h^tilt for harmonic h, fixed phases), or of white
// noise for period 0.
Spectrum make_spectrum(double period, int length, std::mt19937& rng, double amplitude = 1000.0, double tilt = 0.0) {
  std::vector<float> half(static_cast<std::size_t>((length + 1) / 2));
  kaiser_half_window(half.data(), length, kKaiserBeta);
  normalise_window(half.data(), length);
  std::vector<float> x(static_cast<std::size_t>(length));
  std::normal_distribution<double> noise(0.0, amplitude);
  for (int n = 0; n < length; ++n) {
    double v = 0.0;
    if (period > 0.0) {
      for (int h = 1; h * 8000.0 / period < 3900.0; ++h) v += amplitude / std::pow(h, tilt) * std::cos(2.0 * kPi * h * n / period + 0.7 * h);
    } else {
      v = noise(rng);
    }
    x[static_cast<std::size_t>(n)] = static_cast<float>(v);
  }
  apply_half_window(x.data(), half.data(), x.data(), length);
  float buffer[kTransformFloats];
  compute_spectrum(test::dsp(), x.data(), length, buffer, kTransformExponent);
  Spectrum s;
  test::encoder_kernels().splitSpectrum(buffer, s.re, s.im, s.power);
  return s;
}

// Up to about 110 samples the harmonics below 1 kHz are resolved by the
// window and the match error has a sharp minimum at the true period; longer
// periods put several harmonics inside one main lobe.
TEST(RefinePitch, FindsTheTruePeriodOfAHarmonicSound) {
  std::mt19937 rng = test::seeded_rng(4401);
  for (double period : {24.6, 40.0, 61.3, 83.7, 97.0, 110.2}) {
    const int L = window_length_for_pitch(static_cast<float>(period));
    const Spectrum s = make_spectrum(period, L, rng);
    for (double start : {-1.6, -0.6, 0.0, 0.9, 1.7}) {
      float pitch = static_cast<float>(period + start);
      float ratios[90] = {};
      refine_pitch(test::encoder_kernels(), &pitch, s.re, s.im, s.power, L, ratios);
      // Coarse steps of 0.75 and fine steps of 0.25: within 0.25 + rounding.
      EXPECT_NEAR(pitch, period, 0.3 + 0.004 * period) << "period " << period << " start " << start;
      // Well-modelled low harmonics have small errors.
      const int K = std::min<int>(harmonic_count(pitch), 90);
      for (int k = 0; k < std::min(K, 8); ++k) EXPECT_LT(ratios[k], 0.1f) << "period " << period << " k=" << k;
    }
  }
}

TEST(RefinePitch, StaysWithin2OfTheStartAndInside8To182) {
  std::mt19937 rng = test::seeded_rng(4402);
  std::uniform_real_distribution<float> start(0.0f, 200.0f);
  std::uniform_int_distribution<int> pick(0, 2);
  const int lengths[] = {221, 241, 261};
  std::vector<float> starts = {0.0f, 5.0f, 7.9f, 8.0f, 8.4f, 9.0f, 9.3f, 9.6f, 181.0f, 182.0f, 183.5f, 190.0f};
  for (int i = 0; i < 150; ++i) starts.push_back(start(rng));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const int L = lengths[i % 3 == 0 ? 2 : pick(rng)];
    const Spectrum s = make_spectrum(i % 2 == 0 ? 0.0 : 20.0 + static_cast<double>(i % 150), L, rng);
    const float p0 = starts[i];
    float pitch = p0;
    float ratios[90] = {};
    refine_pitch(test::encoder_kernels(), &pitch, s.re, s.im, s.power, L, ratios);
    const float floor = std::max(8.0f, p0);
    EXPECT_GE(pitch, 8.0f);
    EXPECT_LE(pitch, 182.0f);
    EXPECT_GE(pitch, std::min(182.0f, floor - 2.0f)) << "P0 " << p0 << " L " << L;
    EXPECT_LE(pitch, std::min(182.0f, floor + 2.0f)) << "P0 " << p0 << " L " << L;
    const int K = std::min<int>(harmonic_count(pitch), 90);
    for (int k = 0; k < K; ++k) ASSERT_TRUE(std::isfinite(ratios[k]) && ratios[k] >= 0.0f) << k;
  }
}

TEST(RefinePitch, PitchesBelowNineWithTheWideWindowsStayInsideTheTable) {
  // These geometries reach table offsets past its end; they must read 0
  // (AddressSanitizer builds catch a read outside the table).
  // (At 8.41 with 241 samples and 9.41 with 261 the offsets reach 1049.)
  std::mt19937 rng = test::seeded_rng(4403);
  for (int L : {241, 261}) {
    for (float p0 : {8.0f, 8.41f, 8.6f, 9.0f, 9.4f, 9.41f, 9.9f}) {
      const Spectrum s = make_spectrum(9.0, L, rng);
      EXPECT_TRUE(std::isfinite(spectral_match_error(test::encoder_kernels(), p0, s.re, s.im, L)));
      float direct[90] = {};
      band_ratios(test::encoder_kernels(), p0, s.re, s.im, s.power, L, direct);
      for (int k = 0; k < harmonic_count(p0); ++k) EXPECT_TRUE(std::isfinite(direct[k]));
      float pitch = p0;
      float ratios[90] = {};
      refine_pitch(test::encoder_kernels(), &pitch, s.re, s.im, s.power, L, ratios);
      EXPECT_GE(pitch, 8.0f);
    }
  }
}

// A state and power spectrum that put the frame's total power at `total`
// with a chosen low/high ratio.
struct Frame {
  float power[256] = {};
  void set(double total, double low_over_high, int length) {
    // total = (low + high) / (256 L) with the sums spread evenly.
    const double sum = total * 256.0 * length;
    const double high = sum / (1.0 + low_over_high);
    const double low = sum - high;
    for (int k = 0; k < 128; ++k) power[k] = static_cast<float>(low / 128.0);
    for (int k = 128; k < 256; ++k) power[k] = static_cast<float>(high / 128.0);
  }
};

struct VoicingFixture : ::testing::Test {
  VoicingState* v = nullptr;
  void SetUp() override { ASSERT_EQ(voicing_state_create(&v), 0); }
  void TearDown() override {
    voicing_state_destroy(&v);
    EXPECT_EQ(v, nullptr);
  }
};

TEST_F(VoicingFixture, CreatedState) {
  EXPECT_EQ(v->powerLevel, 1000000.0f);
  EXPECT_EQ(v->previousPv, 0.0f);
  for (int k = 0; k < 90; ++k) EXPECT_EQ(v->bandVoiced[k], 0);
}

TEST_F(VoicingFixture, AllZeroSpectrumIsUnvoicedAndLeavesPowerLevel) {
  float power[256] = {};
  float ratios[90] = {};
  for (int k = 0; k < 90; ++k) v->bandVoiced[k] = 1;
  v->previousPv = 0.9f;
  float pv = -1.0f;
  decide_voicing(80.0f, v, &pv, power, ratios, 261, 1);
  EXPECT_EQ(pv, 0.0f);
  EXPECT_EQ(v->powerLevel, 1000000.0f);
  EXPECT_EQ(v->previousPv, 0.0f);
  for (int k = 0; k < 90; ++k) EXPECT_EQ(v->bandVoiced[k], 0) << k;
}

TEST_F(VoicingFixture, PowerLevelRisesByHalvesFallsByOnePercentAndIsCapped) {
  const int L = 261;
  float ratios[90] = {};
  float pv = 0.0f;
  Frame f;
  double expected = 1000000.0;
  // total, then the level the rule gives from the previous one
  const double totals[] = {500.0, 1000.0, 30000.0, 30000.0, 100.0, 1e7, 20.0};
  for (double total : totals) {
    f.set(total, 10.0, L);
    const double t = (1e-6 + 128.0 * f.power[0] + 1e-6 + 128.0 * f.power[128]) / (256.0 * L);
    expected = t > expected ? (t + expected) * 0.5 : expected + (t - expected) * 0.01;
    expected = std::min(expected, 40000.0);
    decide_voicing(80.0f, v, &pv, f.power, ratios, L, 1);
    EXPECT_NEAR(v->powerLevel, expected, expected * 1e-5) << "total " << total;
  }
}

TEST_F(VoicingFixture, EachHalfIsSummedBeforeThe1e6FloorIsAdded) {
  // A bin of 1e-6 and one of 1.0 in the low half: (1e-6 + (1e-6 + 1)) and
  // ((1e-6 + 1e-6) + 1) differ in the last place of a float, and with a
  // level of 0 the power level becomes exactly half the frame total.
  for (int L : {221, 261}) {
    float power[256] = {};
    power[0] = 1e-6f;
    power[1] = 1.0f;
    float lowSum = 0.0f;
    for (int k = 0; k < 128; ++k) lowSum += power[k];
    float highSum = 0.0f;
    for (int k = 128; k < 256; ++k) highSum += power[k];
    const float norm = 1.0f / static_cast<float>(256 * L);
    const float total = (1e-6f + lowSum) * norm + (1e-6f + highSum) * norm;
    float fromFloor = 1e-6f;  // the other order, accumulated from the floor
    for (int k = 0; k < 128; ++k) fromFloor += power[k];
    ASSERT_NE(total, fromFloor * norm + 1e-6f * norm) << "the case must tell the two orders apart";

    v->powerLevel = 0.0f;
    float ratios[90] = {};
    float pv = -1.0f;
    decide_voicing(80.0f, v, &pv, power, ratios, L, 1);
    EXPECT_EQ(v->powerLevel, total * 0.5f) << "L=" << L;
  }
}

// ratio[k] set to a fraction of the unscaled threshold base - k slope; a
// band is voiced when the fraction is below the threshold's scale factor.
struct ThresholdCase {
  float previousPv;
  std::int16_t flag;
  double scale;  // the factor that applies to this history
};

class ThresholdScale : public VoicingFixture, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdScale, BandsAreVoicedJustBelowTheScaledThreshold) {
  const ThresholdCase c = GetParam();
  const int L = 261;
  const float P = 100.0f;
  Frame f;
  f.set(40000.0, 1e9, L);  // loud and low-pass: nothing rejects the frame
  const double total = (1e-6 + 128.0 * f.power[0] + 1e-6 + 128.0 * f.power[128]) / (256.0 * L);
  const double q = (total + 0.005 * 40000.0) / (total + 0.01 * 40000.0);
  const double base = std::min(1.0, 65.0 / P) * 1.0 * q;
  const double slope = base * 1.9452741146087646 / P;
  const int K = harmonic_count(P);
  for (double margin : {-0.01, 0.01}) {
    v->powerLevel = 40000.0f;
    v->previousPv = c.previousPv;
    for (int k = 0; k < 90; ++k) v->bandVoiced[k] = c.flag;
    float ratios[90] = {};
    for (int k = 0; k < K; ++k) ratios[k] = static_cast<float>((base - k * slope) * (c.scale + margin));
    float pv = -1.0f;
    decide_voicing(P, v, &pv, f.power, ratios, L, 1);
    EXPECT_EQ(pv, margin < 0 ? 1.0f : 0.0f) << "previous " << c.previousPv << " flag " << c.flag << " margin " << margin;
    EXPECT_EQ(v->previousPv, pv);
    for (int k = 0; k < 90; ++k) EXPECT_EQ(v->bandVoiced[k], margin < 0 && k < K ? 1 : 0) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(History, ThresholdScale,
                         ::testing::Values(ThresholdCase{0.9f, 0, 0.95}, ThresholdCase{0.85f, 1, 0.95},
                                           ThresholdCase{0.7f, 1, 0.9}, ThresholdCase{0.55f, 1, 0.85},
                                           ThresholdCase{0.3f, 1, 0.75}, ThresholdCase{0.7f, 0, 0.65},
                                           ThresholdCase{0.0f, 0, 0.65}));

TEST_F(VoicingFixture, PartialVoicingCountsBands) {
  const int L = 221;
  const float P = 40.0f;
  Frame f;
  f.set(40000.0, 1e9, L);
  v->powerLevel = 40000.0f;
  float ratios[90] = {};
  const int K = harmonic_count(P);  // 19
  for (int k = 0; k < K; ++k) ratios[k] = k < 5 ? 0.0f : 10.0f;
  float pv = 0.0f;
  decide_voicing(P, v, &pv, f.power, ratios, L, 1);
  EXPECT_FLOAT_EQ(pv, 5.0f / static_cast<float>(K));
}

struct RejectionCase {
  const char* name;
  double total;          // with powerLevel 40000 before the update
  double lowOverHigh;
  float previousPv;
  float pitch;
  bool rejected;
};

class Rejection : public VoicingFixture, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejection, Table) {
  const RejectionCase c = GetParam();
  const int L = 261;
  Frame f;
  f.set(c.total, c.lowOverHigh, L);
  v->powerLevel = 40000.0f;
  v->previousPv = c.previousPv;
  float ratios[90] = {};  // every band matches perfectly
  float pv = -1.0f;
  decide_voicing(c.pitch, v, &pv, f.power, ratios, L, 1);
  if (c.rejected) {
    EXPECT_EQ(pv, 0.0f) << c.name;
  } else {
    EXPECT_EQ(pv, 1.0f) << c.name;
  }
}

// e is total over the updated level (about 40000 - 1 % of the gap); g is
// about sqrt(lh / 5) for lh < 5.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rejection,
    ::testing::Values(RejectionCase{"row 1: e < 0.0001", 3.0, 1000.0, 0.9f, 80.0f, true},
                      RejectionCase{"e 0.0002, lh 1000: no row", 8.0, 1000.0, 0.9f, 80.0f, false},
                      RejectionCase{"row 2: e < 0.0005, lh < 150", 8.0, 100.0, 0.9f, 80.0f, true},
                      RejectionCase{"row 3: e < 0.0012, lh < 20", 40.0, 15.0, 0.9f, 80.0f, true},
                      RejectionCase{"e 0.001, lh 25: no row", 40.0, 25.0, 0.9f, 80.0f, false},
                      RejectionCase{"row 4 with p = 0", 800.0, 0.5, 0.0f, 80.0f, true},
                      RejectionCase{"row 4 needs p = 0", 800.0, 0.5, 0.13f, 80.0f, false},
                      RejectionCase{"row 6 with p < 0.12", 780.0, 0.5, 0.1f, 80.0f, true},
                      RejectionCase{"row 9 with P > 100", 4000.0, 0.5, 0.0f, 120.0f, true},
                      RejectionCase{"row 9 needs P > 100", 4000.0, 0.5, 0.0f, 90.0f, false},
                      RejectionCase{"row 10 with P > 110", 1650.0, 2.0, 0.0f, 115.0f, true},
                      RejectionCase{"row 10 needs P > 110", 1650.0, 2.0, 0.0f, 105.0f, false},
                      RejectionCase{"loud frame", 40000.0, 0.5, 0.0f, 120.0f, false},
                      // the bounds themselves are outside their rows
                      RejectionCase{"row 9 needs P above 100, not 100", 4000.0, 0.5, 0.0f, 100.0f, false},
                      RejectionCase{"row 10 needs P above 110, not 110", 1650.0, 2.0, 0.0f, 110.0f, false},
                      RejectionCase{"row 6 needs p below 0.12, not 0.12", 780.0, 0.5, 0.12f, 80.0f, false}));

// The rejection rows as the rule states them, evaluated in double at points
// (e, lh, previous pv, pitch) where g follows from e and lh: with the level
// at its cap, q = (e + 0.005) / (e + 0.01) and s = min(1, sqrt(lh / 5)).
// Every point near a threshold is decided by decide_voicing as the rows say,
// and every threshold of every row is met from both sides by some point
// that only that threshold decides.
namespace rejection_model {

enum Kind { kE, kLh, kG, kPrevZero, kPrevBelow, kPitchAbove };
struct Condition {
  Kind kind;
  double threshold;
};
struct Row {
  std::vector<Condition> conditions;
};
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {{{kE, 0.0001}}},
      {{{kE, 0.0005}, {kLh, 150}}},
      {{{kE, 0.0012}, {kLh, 20}}},
      {{{kE, 0.021}, {kLh, 1.27}, {kG, 0.35}, {kPrevZero, 0}}},
      {{{kE, 0.02}, {kLh, 1.13}, {kG, 0.22}, {kPrevZero, 0}}},
      {{{kE, 0.02}, {kLh, 1.13}, {kG, 0.28}, {kPrevBelow, 0.12}}},
      {{{kE, 0.023}, {kLh, 1.0}, {kG, 0.19}, {kPrevBelow, 0.12}}},
      {{{kE, 0.041}, {kLh, 0.3}, {kG, 0.15}, {kPrevZero, 0}}},
      {{{kE, 0.115}, {kLh, 0.62}, {kG, 0.34}, {kPrevZero, 0}, {kPitchAbove, 100}}},
      {{{kE, 0.043}, {kLh, 2.1}, {kG, 0.58}, {kPrevZero, 0}, {kPitchAbove, 110}}},
  };
  return table;
}

struct Point {
  double e, lh, previous, pitch;
  double g() const { return std::min(1.0, std::sqrt(lh / 5.0)) * (e + 0.005) / (e + 0.01); }
  double value(Kind k) const {
    switch (k) {
      case kE: return e;
      case kLh: return lh;
      case kG: return g();
      case kPrevZero:
      case kPrevBelow: return previous;
      case kPitchAbove: return pitch;
    }
    return 0.0;
  }
};

bool holds(const Condition& c, const Point& x) {
  const double v = x.value(c.kind);
  switch (c.kind) {
    case kPrevZero: return v == 0.0;
    case kPitchAbove: return v > c.threshold;
    default: return v < c.threshold;
  }
}
bool row_holds(const Row& r, const Point& x) {
  for (const Condition& c : r.conditions) {
    if (!holds(c, x)) return false;
  }
  return true;
}
bool rejected(const Point& x) {
  for (const Row& r : rows()) {
    if (row_holds(r, x)) return true;
  }
  return false;
}
// Within 1.5 % of the threshold (for "previous pv = 0": 0 or 0.01).
bool near(const Condition& c, const Point& x) {
  if (c.kind == kPrevZero) return x.previous <= 0.01;
  return std::fabs(x.value(c.kind) / c.threshold - 1.0) <= 0.015;
}
// Closer than 0.3 % to any threshold of its kind: float rounding could
// decide such a point either way.
bool ambiguous(const Point& x) {
  for (const Row& r : rows()) {
    for (const Condition& c : r.conditions) {
      if (c.kind == kPrevZero) continue;
      if (std::fabs(x.value(c.kind) / c.threshold - 1.0) < 0.003) return true;
    }
  }
  return false;
}

}  // namespace rejection_model

TEST_F(VoicingFixture, RejectionRowsAtEveryThreshold) {
  using namespace rejection_model;
  std::vector<double> es = {0.00005, 0.005, 0.01, 0.03, 0.08, 0.2};
  std::vector<double> lhs = {0.1, 0.5, 3.0, 50.0, 1000.0};
  std::vector<double> gs;
  std::vector<double> previous = {0.0, 0.01, 0.5, 0.9};
  std::vector<double> pitches = {80.0, 120.0};
  for (const Row& r : rows()) {
    for (const Condition& c : r.conditions) {
      std::vector<double>* into = c.kind == kE ? &es : c.kind == kLh ? &lhs : c.kind == kG ? &gs
                                : c.kind == kPrevBelow ? &previous : c.kind == kPitchAbove ? &pitches : nullptr;
      if (into == nullptr) continue;
      into->push_back(c.threshold * 0.99);
      into->push_back(c.threshold * 1.01);
    }
  }
  // (e, lh) pairs: the grid, and for every e the lh that puts g at each of
  // its targets.
  std::vector<std::pair<double, double>> pairs;
  for (double e : es) {
    for (double lh : lhs) pairs.emplace_back(e, lh);
    const double q = (e + 0.005) / (e + 0.01);
    for (double g : gs) {
      if (g / q < 1.0) pairs.emplace_back(e, 5.0 * (g / q) * (g / q));
    }
  }

  const int L = 261;
  const std::size_t rowCount = rows().size();
  std::vector<std::vector<int>> inside(rowCount), outside(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    inside[r].assign(rows()[r].conditions.size(), 0);
    outside[r].assign(rows()[r].conditions.size(), 0);
  }
  int checked = 0;
  int wrong = 0;
  for (const auto& [e, lh] : pairs) {
    // With the level at 40000 before the update, the updated level is
    // 40000 + (total - 40000) / 100, and e = total / that.
    const double total = e * 39600.0 / (1.0 - 0.01 * e);
    Frame f;
    f.set(total, lh, L);
    for (double p : previous) {
      for (double pitch : pitches) {
        const Point x{e, lh, p, pitch};
        if (ambiguous(x)) continue;
        const bool expectRejected = rejected(x);
        // Which threshold alone decides this point, from which side.
        for (std::size_t r = 0; r < rowCount; ++r) {
          const auto& conds = rows()[r].conditions;
          for (std::size_t c = 0; c < conds.size(); ++c) {
            if (!near(conds[c], x)) continue;
            bool others = true;
            for (std::size_t o = 0; o < conds.size(); ++o) {
              if (o != c && !holds(conds[o], x)) others = false;
            }
            if (!others) continue;
            if (holds(conds[c], x)) {
              ++inside[r][c];
            } else if (!expectRejected) {
              ++outside[r][c];
            }
          }
        }
        v->powerLevel = 40000.0f;
        v->previousPv = static_cast<float>(p);
        float ratios[90] = {};  // every band matches: voiced unless rejected
        float pv = -1.0f;
        decide_voicing(static_cast<float>(pitch), v, &pv, f.power, ratios, L, 1);
        ++checked;
        if (pv != (expectRejected ? 0.0f : 1.0f) && ++wrong <= 10) {
          ADD_FAILURE() << "e " << e << " lh " << lh << " g " << x.g() << " previous pv " << p << " pitch " << pitch
                        << ": pv " << pv << ", the rows say " << (expectRejected ? "rejected" : "voiced");
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked << " points";
  // Thresholds that no input can show, because g = s q with q in 0.5..1
  // ties g to lh, or because another row covers the region beyond them:
  //   row 5 lies inside row 4 (every bound tighter): nothing outside it;
  //   row 5's lh < 1.13 and row 7's lh < 1.0: their g bounds already keep
  //     lh below 0.97 and 0.73;
  //   row 8's lh < 0.3 binds only where e < 0.0029, inside row 4;
  //   row 9's g < 0.34: lh < 0.62 and e < 0.115 keep g below 0.338.
  struct Masked {
    std::size_t row, condition;
    bool fromInside;
  };
  const Masked masked[] = {{5, 1, false}, {5, 2, false}, {5, 3, false}, {5, 4, false}, {5, 2, true},
                           {7, 2, true},  {7, 2, false}, {8, 2, false}, {9, 3, false}};
  auto is_masked = [&](std::size_t r, std::size_t c, bool fromInside) {
    for (const Masked& m : masked) {
      if (m.row == r + 1 && m.condition == c + 1 && m.fromInside == fromInside) return true;
    }
    return false;
  };
  for (std::size_t r = 0; r < rowCount; ++r) {
    for (std::size_t c = 0; c < rows()[r].conditions.size(); ++c) {
      for (const bool fromInside : {true, false}) {
        const int seen = fromInside ? inside[r][c] : outside[r][c];
        if (is_masked(r, c, fromInside)) {
          EXPECT_EQ(seen, 0) << "row " << r + 1 << " condition " << c + 1 << (fromInside ? " inside" : " outside");
        } else {
          EXPECT_GT(seen, 0) << "row " << r + 1 << " condition " << c + 1 << (fromInside ? " inside" : " outside");
        }
      }
    }
  }
}

TEST_F(VoicingFixture, InactiveSpeechForcesUnvoiced) {
  Frame f;
  f.set(40000.0, 1e9, 261);
  v->powerLevel = 40000.0f;
  for (int k = 0; k < 90; ++k) v->bandVoiced[k] = 1;
  float ratios[90] = {};
  float pv = -1.0f;
  decide_voicing(80.0f, v, &pv, f.power, ratios, 261, 0);
  EXPECT_EQ(pv, 0.0f);
  EXPECT_EQ(v->previousPv, 0.0f);
  for (int k = 0; k < 90; ++k) EXPECT_EQ(v->bandVoiced[k], 0);
}

TEST_F(VoicingFixture, HarmonicSoundIsVoicedNoiseIsNot) {
  std::mt19937 rng = test::seeded_rng(4404);
  v->powerLevel = 40000.0f;
  int noise_voiced = 0;
  for (int i = 0; i < 20; ++i) {
    for (bool voiced : {true, false}) {
      const double period = 50.0 + 3.0 * i;
      // A speech-like falling spectrum for the voiced sound.
      const Spectrum s = make_spectrum(voiced ? period : 0.0, 261, rng, 3000.0, 1.0);
      float pitch = static_cast<float>(period);
      float ratios[90] = {};
      refine_pitch(test::encoder_kernels(), &pitch, s.re, s.im, s.power, 261, ratios);
      float pv = 0.0f;
      decide_voicing(pitch, v, &pv, s.power, ratios, 261, 1);
      if (voiced) {
        EXPECT_GT(pv, 0.8f) << "period " << period;
      } else {
        noise_voiced += pv > 0.3f ? 1 : 0;
      }
    }
  }
  EXPECT_LE(noise_voiced, 1);
}

// The encoder decides with the band ratios worked out only when the bands
// decide; over a run of frames of every kind (voiced, noise, quiet enough
// to be rejected, digitally silent, inactive) it must leave the same pv and
// the same state, frame after frame, as computing the ratios first.
TEST(VoicingFromSpectrum, EqualsTheDecisionOnRatiosComputedFirst) {
  std::mt19937 rng = test::seeded_rng(4405);
  VoicingState* first = nullptr;
  VoicingState* lazy = nullptr;
  ASSERT_EQ(voicing_state_create(&first), 0);
  ASSERT_EQ(voicing_state_create(&lazy), 0);
  std::uniform_int_distribution<int> kind_of(0, 5);
  int voiced_frames = 0, rejected_or_quiet = 0, inactive = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const int kind = kind_of(rng);
    const double period = 30.0 + 0.7 * (i % 120);
    const double amplitude = kind == 2 ? 3.0 : (kind == 3 ? 0.0 : 3000.0);
    const Spectrum sp = make_spectrum(kind == 1 ? 0.0 : period, 261, rng, amplitude, 1.0);
    const std::int16_t active = kind == 4 ? 0 : 1;
    float pitch = static_cast<float>(period);
    float ratios[90] = {};
    refine_pitch(test::encoder_kernels(), &pitch, sp.re, sp.im, sp.power, 261, ratios);
    float pv_first = -1.0f, pv_lazy = -1.0f;
    decide_voicing(pitch, first, &pv_first, sp.power, ratios, 261, active);
    decide_voicing_from_spectrum(test::encoder_kernels(), pitch, lazy, &pv_lazy, sp.re, sp.im, sp.power, 261, active);
    ASSERT_EQ(std::memcmp(&pv_first, &pv_lazy, sizeof pv_first), 0) << pv_first << " vs " << pv_lazy;
    ASSERT_EQ(std::memcmp(&first->powerLevel, &lazy->powerLevel, sizeof first->powerLevel), 0);
    ASSERT_EQ(std::memcmp(&first->previousPv, &lazy->previousPv, sizeof first->previousPv), 0);
    ASSERT_EQ(std::memcmp(first->bandVoiced, lazy->bandVoiced, 90 * sizeof(std::int16_t)), 0);
    if (pv_first > 0.0f) ++voiced_frames;
    if (active == 0) ++inactive;
    if (active != 0 && pv_first == 0.0f && kind >= 2) ++rejected_or_quiet;
  }
  std::printf("[ voicing  ] %d voiced, %d quiet or silent and unvoiced, %d inactive of 300 frames\n", voiced_frames,
              rejected_or_quiet, inactive);
  EXPECT_GT(voiced_frames, 50);
  EXPECT_GT(rejected_or_quiet, 50);
  EXPECT_GT(inactive, 20);
  voicing_state_destroy(&first);
  voicing_state_destroy(&lazy);
}

TEST(CorrectVoicing, Rules) {
  float weights[86];
  for (int s = 0; s < 86; ++s) weights[s] = static_cast<float>(std::pow(5.0 / (s + 5), 0.27777779));
  struct Case {
    float pv, lastPv, lag, u;  // u: the unweighted correlation wanted
    float expected;
  };
  const Case cases[] = {
      {0.5f, 0.0f, 40.0f, 0.8f, 0.65f},           // strong correlation: average
      {0.05f, 0.9f, 40.0f, 0.8f, 0.05f},          // pv too small to average, u too large to drop
      {0.2f, 0.3f, 30.0f, 0.5f, 0.0f},            // weak: dropped after an unvoiced frame
      {0.2f, 0.5f, 30.0f, 0.5f, 0.2f},            // ... kept after a voiced one
      {0.5f, 0.0f, 60.0f, 0.5f, std::sqrt(0.5f)}, // moderate: raised
      {0.3f, 0.0f, 60.0f, 0.45f, 0.0f},
      {0.45f, 0.0f, 5.0f, 0.6f, std::sqrt(0.45f)},   // u = 0.6 (weight 1) is not above 0.6
      {0.7f, 0.0f, 90.0f, 0.3f, 0.7f},            // pv u = 0.21: unchanged
  };
  for (const Case& c : cases) {
    const float score = c.u * weights[static_cast<int>(c.lag) - 5];
    EXPECT_NEAR(correct_voicing(c.pv, c.lastPv, c.lag, score, weights), c.expected, 1e-5f)
        << "pv " << c.pv << " u " << c.u << " lag " << c.lag;
  }
  // A failed lag search (-1) counts as no correlation; a score above its
  // weight counts as full correlation.
  EXPECT_EQ(correct_voicing(0.3f, 0.0f, 40.0f, -1.0f, weights), 0.0f);
  EXPECT_EQ(correct_voicing(0.3f, 0.5f, 40.0f, -1.0f, weights), 0.3f);
  EXPECT_NEAR(correct_voicing(0.4f, 0.0f, 40.0f, 2.0f, weights), 0.7f, 1e-6f);
  // The lag is rounded to the nearest table entry: 39.6 reads the entry of lag 40.
  EXPECT_NEAR(correct_voicing(0.5f, 0.0f, 39.6f, 0.8f * weights[35], weights), 0.65f, 1e-5f);
}

TEST(CorrectVoicing, EveryThresholdFromBothSides) {
  // At lag 5 the weight is 1, so the score is the correlation u itself.
  float weights[86];
  for (int s = 0; s < 86; ++s) weights[s] = static_cast<float>(std::pow(5.0 / (s + 5), 0.27777779));
  ASSERT_EQ(weights[0], 1.0f);
  const auto lo = [](double t) { return static_cast<float>(t * 0.99); };
  const auto hi = [](double t) { return static_cast<float>(t * 1.01); };
  const float raised = std::sqrt(0.5f);
  struct Case {
    const char* rule;
    float pv, lastPv, u, expected;
  };
  const Case cases[] = {
      {"u above 0.6 averages", 0.5f, 0.0f, hi(0.6), 0.5f * (0.5f + hi(0.6))},
      {"u not above 0.6 does not", 0.5f, 0.0f, lo(0.6), raised},
      {"pv above 0.1 averages", hi(0.1), 0.0f, 0.8f, 0.5f * (hi(0.1) + 0.8f)},
      {"pv not above 0.1 does not", lo(0.1), 0.0f, 0.8f, lo(0.1)},
      {"pv u below 0.16 is weak", lo(0.32), 0.0f, 0.5f, 0.0f},
      {"pv u not below 0.16 is not", hi(0.32), 0.0f, 0.5f, hi(0.32)},
      {"weak needs u below 0.6", 0.09f, 0.0f, lo(0.6), 0.0f},
      {"u not below 0.6 is not weak", 0.09f, 0.0f, hi(0.6), 0.09f},
      {"a weak frame keeps pv after a stored 0.4", 0.2f, hi(0.4), 0.5f, 0.2f},
      {"and drops it below", 0.2f, lo(0.4), 0.5f, 0.0f},
      {"pv above 0.4 is raised", hi(0.4), 0.0f, 0.5f, std::sqrt(hi(0.4))},
      {"pv not above 0.4 is not", lo(0.4), 0.0f, 0.5f, lo(0.4)},
      {"u above 0.4 raises", 0.5f, 0.0f, hi(0.4), raised},
      {"u not above 0.4 does not", 0.5f, 0.0f, lo(0.4), 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(correct_voicing(c.pv, c.lastPv, 5.0f, c.u, weights), c.expected) << c.rule;
  }
}

}  // namespace
}  // namespace nb57
