// SPDX-License-Identifier: Apache-2.0
// The constant tables against their defining formulas, evaluated here in
// double precision.
#include "decoder/synthesis_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SynthesisTables, SineEntriesMatchSinAndCosineIsOffset64) {
  for (int k = 0; k < kSineTableSize; ++k) {
    const double expected = std::sin(2.0 * kPi * k / 256.0);
    EXPECT_NEAR(kSineTable[k], expected, 6e-8) << "k=" << k;  // float rounding of values <= 1
  }
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(kSineTable[k + 64], std::cos(2.0 * kPi * k / 256.0), 6e-8) << "k=" << k;
  }
  EXPECT_EQ(kSineTable[0], 0.0f);
  EXPECT_EQ(kSineTable[64], 1.0f);
  EXPECT_EQ(kSineTable[192], -1.0f);
  // sin(pi) and sin(2 pi) (the cosines of 64 and 192) are exactly 0, and the
  // rounded entries keep the sine's symmetries exactly.
  EXPECT_EQ(kSineTable[128], 0.0f);
  EXPECT_EQ(kSineTable[256], 0.0f);
  for (int k = 0; k <= 128; ++k) EXPECT_EQ(kSineTable[128 - k], kSineTable[k]) << "k=" << k;
  for (int k = 0; k + 128 < kSineTableSize; ++k) EXPECT_EQ(kSineTable[k + 128], -kSineTable[k]) << "k=" << k;
}

TEST(SynthesisTables, HarmonicGainUndoesSinc4) {
  for (int j = 0; j < kHarmonicGainSize; ++j) {
    const double x = (j + 1) / 256.0;
    const double sinc = std::sin(kPi * x) / (kPi * x);
    const double expected = 0.5 / (sinc * sinc * sinc * sinc);
    EXPECT_NEAR(kHarmonicGain[j], expected, expected * 1.2e-7) << "j=" << j;
  }
  EXPECT_NEAR(kHarmonicGain[0], 0.50005, 1e-5);
  EXPECT_NEAR(kHarmonicGain[20], 0.5227, 1e-4);
  EXPECT_NEAR(kHarmonicGain[89], 1.1688, 1e-4);
}

TEST(SynthesisTables, BsplineRowsAreCubicWeightsSummingToOne) {
  for (int p = 0; p < kBsplineRows; ++p) {
    const double t = p / 64.0;
    const double expected[4] = {(1 - t) * (1 - t) * (1 - t) / 6.0, (3 * t * t * t - 6 * t * t + 4) / 6.0,
                                (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6.0, t * t * t / 6.0};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(kBsplineTable[p][i], expected[i], 4e-8) << "p=" << p << " i=" << i;
      sum += static_cast<double>(kBsplineTable[p][i]);
    }
    EXPECT_NEAR(sum, 1.0, 1.5e-7) << "p=" << p;
  }
  const float row0[4] = {1.0f / 6.0f, 2.0f / 3.0f, 1.0f / 6.0f, 0.0f};
  const float row32[4] = {1.0f / 48.0f, 23.0f / 48.0f, 23.0f / 48.0f, 1.0f / 48.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(kBsplineTable[0][i], row0[i]);
    EXPECT_FLOAT_EQ(kBsplineTable[32][i], row32[i]);
  }
}

}  // namespace
}  // namespace nb57
