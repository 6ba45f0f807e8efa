// SPDX-License-Identifier: Apache-2.0
// Scalar quantizers and helpers: pitch, voicing, energy, harmonic counts,
// table lookups; the constant tables against their definitions.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "quant/codebooks.h"
#include "quant/quantizer.h"
#include "support/kernel_tables.h"

namespace nb57 {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PitchQuantizer, Examples) {
  const struct {
    float pitch;
    int index;
  } cases[] = {{125.0f, 0}, {16.0f, 255}, {15.9f, 255}, {15.7f, 219}, {130.0f, 0}, {125.2f, 0}, {60.454903f, 151}};
  for (const auto& c : cases) EXPECT_EQ(quantize_pitch(c.pitch), c.index) << "pitch " << c.pitch;

  EXPECT_NEAR(dequantize_pitch(219), 31.388235f, 1e-5f);
  EXPECT_NEAR(dequantize_pitch(151), 60.454903f, 1e-5f);
  EXPECT_EQ(dequantize_pitch(0), 125.0f);
  EXPECT_EQ(dequantize_pitch(255), 16.0f);
  EXPECT_EQ(dequantize_pitch(300), 16.0f);  // beyond the 8-bit range: clamped
}

// Guards the rounding in both directions. A decoded level may be off by about 1e-5, which moves
// the unrounded index by about 2e-5, far from the half where it would flip to a neighbour.
TEST(PitchQuantizer, EveryIndexDecodesToItsLevelAndBack) {
  for (int k = 0; k < 256; ++k) {
    const float p = dequantize_pitch(static_cast<std::uint16_t>(k));
    EXPECT_NEAR(p, 125.0 - k * 109.0 / 255.0, 1e-5) << "k=" << k;
    EXPECT_EQ(quantize_pitch(p), k) << "k=" << k;
  }
}

// Long periods end at index 0 and very short or negative ones at 255. NaN belongs to neither side
// and gets 0, the value round_half_up also gives it.
TEST(PitchQuantizer, NonFiniteAndExtremePeriodsStayInRange) {
  // Values whose index would not fit an int (or is not a number) must map
  // into 0..255 without an undefined conversion (the sanitizer build
  // checks the latter).
  const struct {
    float pitch;
    int index;
  } cases[] = {{kNaN, 0}, {kInf, 0}, {-kInf, 255}, {1e30f, 0}, {-1e30f, 255}, {FLT_MAX, 0}, {-FLT_MAX, 255},
               {0.0f, 255}, {1e-30f, 255}, {-5.0f, 255}};
  for (const auto& c : cases) EXPECT_EQ(quantize_pitch(c.pitch), c.index) << "pitch " << c.pitch;
}

// Halves go towards positive infinity, so -2.5 gives -2, where std::round would give -3. Values an
// int can't hold saturate at its limits.
TEST(RoundHalfUp, FiniteInRangeAndGuardedValues) {
  const struct {
    float x;
    int r;
  } cases[] = {{0.5f, 1},
               {1.49f, 1},
               {2.5f, 3},
               {-0.5f, 0},
               {-0.51f, -1},
               {-2.5f, -2},
               {0.0f, 0},
               {2147483520.0f, 2147483520},  // largest float below 2^31
               {2147483648.0f, INT_MAX},     // 2^31 itself is beyond int
               {-2147483648.0f, INT_MIN},
               {3e9f, INT_MAX},
               {-3e9f, INT_MIN},
               {kInf, INT_MAX},
               {-kInf, INT_MIN},
               {kNaN, 0}};
  for (const auto& c : cases) EXPECT_EQ(round_half_up(c.x), c.r) << "x=" << c.x;
}

// 0.0166 and 0.017 lie on either side of the first threshold, 1/60 = 0.016667. For 0.5 the
// thresholds of k = 0 to 7 are passed, the last being 0.4833, which gives index 8.
TEST(VoicingQuantizer, Examples) {
  const struct {
    float pv;
    int index;
  } cases[] = {{0.0f, 0}, {0.0166f, 0}, {0.017f, 1}, {0.5f, 8}, {1.0f, 15}};
  for (const auto& c : cases) EXPECT_EQ(quantize_voicing(test::quant(), kVoicingTable, c.pv), c.index) << "pv " << c.pv;
}

// Levels are 4/60 apart and the switch comes 1/60 above the lower one, so this is not a
// nearest-level search: values from a quarter step up take the higher level.
TEST(VoicingQuantizer, ThresholdsSitAQuarterStepAboveEachLevel) {
  // Independent: the index is the number of thresholds k/15 + 1/60
  // (k = 0..14) at or below pv. Values within 1e-5 of a threshold are skipped.
  for (int i = 0; i <= 10000; ++i) {
    const double pv = i / 10000.0;
    int expected = 0;
    bool near = false;
    for (int k = 0; k < 15; ++k) {
      const double threshold = k / 15.0 + 1.0 / 60.0;
      if (std::fabs(pv - threshold) < 1e-5) near = true;
      if (pv >= threshold) ++expected;
    }
    // The quantizer gets pv as a float while the thresholds here are doubles, so very close to one
    // the two could disagree through rounding alone.
    if (near) continue;
    ASSERT_EQ(quantize_voicing(test::quant(), kVoicingTable, static_cast<float>(pv)), expected) << "pv " << pv;
  }
}

TEST(QuantTables, VoicingLevelsAreKOver15) {
  for (int k = 0; k < kVoicingLevels; ++k) {
    float expected = static_cast<float>(k / 15.0);
    // The comparison is exact, and these two entries are one float step below the rounded
    // quotient.
    if (k == 2 || k == 8) expected = std::nextafter(expected, 0.0f);
    EXPECT_EQ(kVoicingTable[k], expected) << "k=" << k;
  }
}

TEST(QuantTables, AscendingAndSized) {
  for (int i = 1; i < kEnergyLevels; ++i) EXPECT_LT(kEnergyTable[i - 1], kEnergyTable[i]) << "i=" << i;
  const int sizes[kLsfCount] = {8, 16, 16, 16, 16, 16, 8, 8, 8, 8};
  int bits = 0;
  for (int b = 0; b < kLsfCount; ++b) {
    EXPECT_EQ(kLsfMaxIndex[b] + 1, sizes[b]) << "book " << b + 1;
    // Eight entries need 3 bits and sixteen need 4. Five books of each size give 15 + 20 = 35.
    bits += sizes[b] == 8 ? 3 : 4;
    // A positive first entry in an ascending book makes every step positive, which is what keeps
    // the summed frequencies in dequantize_lsf ascending.
    EXPECT_GT(kLsfBooks[b][0], 0.0f);
    for (int j = 1; j < sizes[b]; ++j) EXPECT_LT(kLsfBooks[b][j - 1], kLsfBooks[b][j]) << "book " << b + 1;
  }
  EXPECT_EQ(bits, 35);
}

TEST(EnergyQuantizer, ZeroAndExtremes) {
  // Zero energy does not survive the round trip: it takes the lowest level, which decodes to about
  // 1.13.
  EXPECT_EQ(quantize_energy(test::quant(), kEnergyTable, 0.0f), 0);
  EXPECT_NEAR(dequantize_energy(kEnergyTable, 0), 1.12753f, 1.12753f * 1e-5f);
  EXPECT_NEAR(dequantize_energy(kEnergyTable, 63), 6779878.0f, 6779878.0f * 1e-6f);
  EXPECT_EQ(quantize_energy(test::quant(), kEnergyTable, 1e30f), 63);
  // Out-of-range index: entry 0.
  EXPECT_EQ(dequantize_energy(kEnergyTable, 64), dequantize_energy(kEnergyTable, 0));
}

TEST(EnergyQuantizer, EveryLevelDecodesAndRequantizesToItself) {
  for (int i = 0; i < kEnergyLevels; ++i) {
    const float e = dequantize_energy(kEnergyTable, static_cast<std::uint16_t>(i));
    // The table holds base-10 exponents, so the energy is (10^entry * 1.4988)^2 * 2.56, recomputed
    // here in double.
    const double r = std::pow(10.0, static_cast<double>(kEnergyTable[i])) * 1.4988;
    EXPECT_NEAR(e, r * r * 2.56, r * r * 2.56 * 1e-5) << "i=" << i;
    EXPECT_EQ(quantize_energy(test::quant(), kEnergyTable, e), i) << "i=" << i;
  }
}

// Fixes only the upper bound of the index, not which level such an input gets.
TEST(EnergyQuantizer, InvalidEnergiesGiveAValidIndex) {
  for (float e : {-1.0f, kNaN, kInf, -kInf})
    EXPECT_LT(quantize_energy(test::quant(), kEnergyTable, e), kEnergyLevels) << "e=" << e;
}

// Pitch 16 gives 7, not 8, in line with the factor just below 1 used in the DequantizeFrame test.
TEST(HarmonicCount, Examples) {
  EXPECT_EQ(harmonic_count(16.0f), 7);
  EXPECT_EQ(harmonic_count(17.0f), 8);
  EXPECT_EQ(harmonic_count(125.0f), 62);
  EXPECT_EQ(harmonic_count(31.388235f), 15);
  const struct {
    float pitch, fraction;
    int n;
  } cases[] = {{125.0f, 0.5f, 31}, {16.0f, 0.5f, 4}, {125.0f, 0.0f, 0}, {125.0f, 1.0f, 62}, {17.0f, 0.25f, 2}};
  // The scaled count is rounded, not truncated: half of the 7 harmonics at pitch 16 is 3.5, and 4
  // is expected.
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_harmonic_count(c.pitch, c.fraction), c.n) << c.pitch << " x " << c.fraction;
  }
}

TEST(LevelHelpers, NearestLevelTiesAndLookupBounds) {
  const float table[4] = {0.0f, 1.0f, 2.0f, 4.0f};
  EXPECT_EQ(nearest_level(test::quant(), 0.5f, table, 4), 0);  // tie: earliest wins
  EXPECT_EQ(nearest_level(test::quant(), 1.5f, table, 4), 1);
  // The distance to 4 is 0.9 and to 2 is 1.1, so uneven spacing is judged by distance.
  EXPECT_EQ(nearest_level(test::quant(), 3.1f, table, 4), 3);
  EXPECT_EQ(nearest_level(test::quant(), -7.0f, table, 4), 0);
  EXPECT_EQ(nearest_level(test::quant(), kNaN, table, 4), 0);
  EXPECT_EQ(level_lookup(table, 4, 3), 4.0f);
  // An index equal to the size is already out of range. The 0.0 expected is also this table's
  // first entry, matching how energy index 64 decodes like index 0.
  EXPECT_EQ(level_lookup(table, 4, 4), 0.0f);
  EXPECT_EQ(level_lookup(table, 4, 100), 0.0f);
}

}  // namespace
}  // namespace nb57
