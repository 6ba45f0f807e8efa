// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's fast forms against their plain definitions: each must
// give exactly the bits of the plain form at every register width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "dsp/kernels.h"
#include "encoder/encoder_kernels.h"
#include "encoder/encoder_state.h"
#include "encoder/pitch_decision.h"
#include "encoder/pitch_tracker.h"
#include "support/kernel_tables.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::at_every_register_width;
using test::bits;

struct Tracker {
  PitchTrackerState* st = nullptr;
  Tracker() { EXPECT_EQ(pitch_tracker_create(&st, test::kept_encoder_kernels()), 0); }
  ~Tracker() { pitch_tracker_destroy(&st); }
};

// Frames of 16-bit input: speech-scale noise, full-scale extremes, and a long
// silence after loud input, through which the DC blocker's output decays
// until it is flushed to zero.
std::vector<std::int16_t> dc_test_input(std::mt19937& rng, int frames) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * kFrameSamples);
  std::normal_distribution<float> speech(0.0f, 3000.0f);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const std::size_t frame = i / kFrameSamples;
    float v = 0.0f;
    if (frame < 4) v = std::fmax(-32768.0f, std::fmin(32767.0f, speech(rng)));
    if (frame == 4) v = (i % 2 == 0) ? 32767.0f : -32768.0f;
    if (frame >= 30) v = speech(rng) * 0.01f;  // after the flush: tiny input
    pcm[i] = static_cast<std::int16_t>(v);
  }
  return pcm;
}

TEST(PitchFastPaths, DcBlockerWithHighPassIsTheTwoPassesBitForBit) {
  std::mt19937 rng = test::seeded_rng(5802);
  constexpr int kFrames = 34;
  const std::vector<std::int16_t> pcm = dc_test_input(rng, kFrames);
  at_every_register_width([&] {
    Tracker fusedTracker, plainTracker;
    DcBlocker fusedDc{0.0f, 0.0f, kDcPole}, plainDc{0.0f, 0.0f, kDcPole};
    bool flushed = false;
    for (int f = 0; f < kFrames; ++f) {
      const std::int16_t* in = pcm.data() + static_cast<std::size_t>(f) * kFrameSamples;
      float fusedOut[kFrameSamples], highPassed[kFrameSamples];
      const float fusedEnergy = dc_block_high_pass(&fusedDc, in, kFrameSamples, fusedOut, fusedTracker.st, highPassed);

      // The definition: the DC blocker, the offset, then the high-pass with
      // its energy, in plain code.
      const SimdLevel level = simd_level();
      limit_simd(SimdLevel::kPlain);
      float plainOut[kFrameSamples], plainHigh[kFrameSamples];
      dc_block(&plainDc, in, kFrameSamples, plainOut);
      for (int i = 0; i < kFrameSamples; ++i) plainHigh[i] = plainOut[i] + kPitchInputOffset;
      const float plainEnergy =
          iir_filter_energy(test::dsp(), plainHigh, plainHigh, kFrameSamples, plainTracker.st->highPassCoefficients, 4,
                            plainTracker.st->highPassMemory);
      limit_simd(level);

      for (int i = 0; i < kFrameSamples; ++i) {
        ASSERT_EQ(bits(fusedOut[i]), bits(plainOut[i])) << "frame " << f << " sample " << i;
        ASSERT_EQ(bits(highPassed[i]), bits(plainHigh[i])) << "frame " << f << " sample " << i;
      }
      ASSERT_EQ(bits(fusedEnergy), bits(plainEnergy)) << "frame " << f;
      ASSERT_EQ(bits(fusedDc.previousInput), bits(plainDc.previousInput)) << "frame " << f;
      ASSERT_EQ(bits(fusedDc.previousOutput), bits(plainDc.previousOutput)) << "frame " << f;
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(bits(fusedTracker.st->highPassMemory[i]), bits(plainTracker.st->highPassMemory[i])) << f;
      }
      flushed = flushed || (f > 5 && plainDc.previousOutput == 0.0f);
    }
    EXPECT_TRUE(flushed) << "the silence should have reached the DC blocker's flush";
  });
}

TEST(PitchFastPaths, FineSearchWindowIsTheRaisedCosineBitForBit) {
  std::mt19937 rng = test::seeded_rng(5803);
  std::normal_distribution<float> g(0.0f, 3000.0f);
  // Every length the search uses, and lengths beside them that take the
  // kernel itself.
  for (int n = 60; n <= 181; ++n) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = g(rng);
    x[0] = -0.0f;
    std::vector<float> expected = x;
    raised_cosine_window(expected.data(), n, 0.75f, 0.25f);
    apply_fine_window(x.data(), n);
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(bits(x[i]), bits(expected[i])) << "n " << n << " sample " << i;
    }
  }
}

TEST(PitchFastPaths, FineCorrelationsAreTheDotProductsBitForBit) {
  std::mt19937 rng = test::seeded_rng(5804);
  std::normal_distribution<float> g(0.0f, 3000.0f);
  bool wideRan = false;
  at_every_register_width([&] {
    // The lag ranges and segment lengths of every decision 5..90, and the
    // widest lag counts the form takes.
    for (int d = 5; d <= 90; ++d) {
      const int spread = std::min(4, static_cast<int>(0.1f * static_cast<float>(d) + 0.5f));
      const int lo = std::max(5, d - spread);
      const int hi = std::min(90, d + spread);
      for (const int extra : {0, 2}) {
        const int top = std::min(lo + 11, hi + extra);
        const int n = std::min(kFrameSamples, std::max(65, 3 * top));
        std::vector<float> y(static_cast<std::size_t>(n));
        for (float& v : y) v = g(rng);
        // A zero last sample on one of the two passes: with it the final
        // product is zero, without it a lost last term shows.
        y[1] = -0.0f;
        if (extra == 0) y[static_cast<std::size_t>(n - 1)] = 0.0f;
        float r[kFrameSamples], head[kFrameSamples], tail[kFrameSamples];
        if (!test::encoder_kernels().fineCorrelations(y.data(), n, lo, top, r, head, tail)) continue;
        wideRan = true;
        for (int k = lo; k <= top; ++k) {
          const float* a = y.data();
          const float* b = y.data() + k;
          ASSERT_EQ(bits(r[k]), bits(dot_product(a, b, n - k))) << "d " << d << " n " << n << " lag " << k;
          ASSERT_EQ(bits(head[k]), bits(dot_product(a, a, n - k))) << "d " << d << " n " << n << " lag " << k;
          ASSERT_EQ(bits(tail[k]), bits(dot_product(b, b, n - k))) << "d " << d << " n " << n << " lag " << k;
        }
      }
    }
  });
  if (!wideRan) GTEST_SKIP() << "no 256-bit form on this build or processor";
}

// The check above passes with the 256-bit form in the 512-bit table too:
// that table must hold a fine search of its own.
TEST(PitchFastPaths, The512BitTableHasItsOwnFineSearch) {
  bool ran = false;
  at_every_register_width([&] {
    if (simd_level() != SimdLevel::kAvx512) return;
    ran = true;
    EncoderKernels narrower;
    encoder_kernels_fill(&narrower, SimdLevel::kAvx2);
    EXPECT_NE(test::encoder_kernels().fineCorrelations, narrower.fineCorrelations);
  });
  if (!ran) GTEST_SKIP() << "no 512-bit forms on this build or processor";
}

TEST(PitchFastPaths, NormalizedScoresAreThePlainQuotientsAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5806);
  std::normal_distribution<float> g(0.0f, 2e6f);
  std::uniform_real_distribution<float> u(0.0f, 4e6f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 20; ++round) {
    float num[kLagCount], den[kLagCount];
    for (int s = 0; s < kLagCount; ++s) {
      num[s] = g(rng);
      den[s] = u(rng);
    }
    const float floor = 1e6f + static_cast<float>(round);
    // Denominators at, just below and far below the floor, not numbers and
    // infinite, in every lane of a run of four and in the last lags that a
    // four-lag run leaves over; numerators of both signs and zeros.
    const float special[] = {floor, std::nextafter(floor, 0.0f), 0.0f, -0.0f, -5.0f, nan, inf, -inf};
    for (int i = 0; i < 8; ++i) den[(round * 8 + i * 11) % kLagCount] = special[i];
    den[kLagCount - 1] = special[round % 8];
    num[round % kLagCount] = -0.0f;
    num[(round * 7 + 3) % kLagCount] = nan;
    const float total = round == 19 ? 0.0f : u(rng);
    limit_simd(SimdLevel::kPlain);
    float plain[kLagCount];
    test::encoder_kernels().normalizedScores(num, den, floor, total, plain);
    at_every_register_width([&] {
      float score[kLagCount];
      test::encoder_kernels().normalizedScores(num, den, floor, total, score);
      for (int s = 0; s < kLagCount; ++s) {
        ASSERT_EQ(bits(score[s]), bits(plain[s])) << "round " << round << " lag " << s << " den " << den[s];
      }
    });
  }
}

TEST(PitchFastPaths, ExpansionByPowersIsTheBandwidthExpansionBitForBit) {
  std::mt19937 rng = test::seeded_rng(5805);
  std::normal_distribution<float> g(0.0f, 1.5f);
  for (const float factor : {0.9921875f, 0.98828125f, 0.8f}) {
    float ones[11], powers[11];
    for (float& v : ones) v = 1.0f;
    expand_bandwidth(ones, powers, 10, factor);
    for (int round = 0; round < 100; ++round) {
      float poly[11], expected[11], got[11];
      for (float& v : poly) v = g(rng);
      poly[0] = 1.0f;
      poly[round % 10 + 1] = round % 2 == 0 ? -0.0f : std::numeric_limits<float>::denorm_min();
      expand_bandwidth(poly, expected, 10, factor);
      expand_by_powers(powers, poly, got);
      for (int i = 0; i <= 10; ++i) ASSERT_EQ(bits(got[i]), bits(expected[i])) << factor << " coefficient " << i;
    }
  }
}

}  // namespace
}  // namespace nb57
