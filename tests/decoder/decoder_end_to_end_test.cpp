// SPDX-License-Identifier: Apache-2.0
// Whole decode calls on frames packed from chosen indices: period, level,
// start-up, output length under warp, comfort noise, output range,
// determinism, recovery from an unstable envelope.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/comfort_noise.h"
#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder_test_util.h"
#include "nb57/codec.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::Decoder;
using test::FrameChoice;
using Frame = std::array<std::uint8_t, kFrameBytes>;

std::vector<Frame> repeat(const FrameChoice& c, int count) { return std::vector<Frame>(count, test::pack(c)); }

FrameChoice voiced(int pitchIndex, int energyIndex) {
  FrameChoice c;
  c.voicing = 15;
  c.pitch = static_cast<std::uint16_t>(pitchIndex);
  c.energy = static_cast<std::uint16_t>(energyIndex);
  c.lsf = test::kOpenLsf;
  return c;
}

// Lag of the largest normalised autocorrelation in [lo, hi].
int autocorrelation_peak(const std::int16_t* x, int n, int lo, int hi) {
  int best = lo;
  double bestValue = -2.0;
  for (int lag = lo; lag <= hi; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i + lag < n; ++i) {
      xy += static_cast<double>(x[i]) * x[i + lag];
      xx += static_cast<double>(x[i]) * x[i];
      yy += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    const double r = xy / std::sqrt(xx * yy + 1e-9);
    if (r > bestValue) {
      bestValue = r;
      best = lag;
    }
  }
  return best;
}

// Dequantized residual energy of an index, from the quantizer's table.
double energy_of_index(const QuantIndices* q, int index) {
  const double r = std::pow(10.0, static_cast<double>(q->energyTable[index])) * 1.4988;
  return r * r * 2.56;
}

TEST(EndToEnd, SteadyVoicedFramesRepeatAtTheDecodedPitch) {
  for (int pitchIndex : {0, 60, 151, 200, 240}) {
    const float period = test::pitch_of_index(pitchIndex);
    SCOPED_TRACE(::testing::Message() << "pitch index " << pitchIndex << ", period " << period);
    Decoder dec;
    const std::vector<std::int16_t> out = dec.decode(repeat(voiced(pitchIndex, 30), 20));
    ASSERT_EQ(out.size(), 20u * kFrameSamples);
    // Skip the start-up; search a window of lags around the period that
    // excludes its half and its double.
    const std::int16_t* steady = out.data() + 8 * kFrameSamples;
    const int lag = autocorrelation_peak(steady, 12 * kFrameSamples, static_cast<int>(period * 0.7f),
                                         static_cast<int>(period * 1.4f));
    EXPECT_LE(std::fabs(static_cast<float>(lag) - period), 1.0f) << "peak at lag " << lag;
  }
}

TEST(EndToEnd, LevelFollowsTheRootOfTheDecodedEnergy) {
  // The synthesis is linear in the amplitudes, which are sqrt(2E/n): with
  // everything else equal, output levels stand in the ratio sqrt(E2/E1).
  const int low = 20;
  Decoder reference;
  const std::vector<std::int16_t> base = reference.decode(repeat(voiced(120, low), 12));
  const double baseRms = test::rms(base.data() + 4 * kFrameSamples, 8 * kFrameSamples);
  ASSERT_GT(baseRms, 30.0);
  for (int high : {14, 26, 32, 36}) {
    SCOPED_TRACE(high);
    Decoder dec;
    const std::vector<std::int16_t> out = dec.decode(repeat(voiced(120, high), 12));
    ASSERT_LT(*std::max_element(out.begin(), out.end()), 32000);
    const double expected = std::sqrt(energy_of_index(dec.handle()->quant, high) /
                                      energy_of_index(dec.handle()->quant, low));
    EXPECT_NEAR(test::rms(out.data() + 4 * kFrameSamples, 8 * kFrameSamples) / baseRms, expected, 0.01 * expected);
  }
}

TEST(EndToEnd, FirstCallRisesFromSilence) {
  Decoder dec;
  std::vector<std::int16_t> out;
  dec.call(test::pack(voiced(100, 40)), out);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kFrameSamples));
  // The first of the three segments has nothing to cross-fade from or to.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_GT(test::rms(out.data() + 120, 60), 100.0);
}

struct WarpCase {
  float warp;
  int frames;
};

TEST(EndToEnd, OutputLengthFollowsTheStepArithmetic) {
  const WarpCase cases[] = {{0.2f, 41}, {1.0f / 3.0f, 30}, {0.5f, 31}, {0.8f, 25}, {1.0f, 20},
                            {1.5f, 20}, {2.0f, 20},        {4.5f, 13}, {5.0f, 12}};
  for (const WarpCase& c : cases) {
    SCOPED_TRACE(c.warp);
    // Frames kept below warp 1: one in skip + 1, each rendered at the
    // effective warp; above: every frame spread over ceil(w) steps.
    const int skip = c.warp >= 1.0f ? 0 : static_cast<int>(std::floor(1.0 / static_cast<double>(c.warp))) - 1;
    const double effective = static_cast<double>(c.warp * static_cast<float>(skip + 1));
    const int steps = effective < 1.0 ? 1 : static_cast<int>(std::ceil(effective));
    int length = static_cast<int>(180.0 * effective / steps);
    const int segments = length / 60;
    length = length / segments * segments;
    const int kept = (c.frames + skip) / (skip + 1);
    const long synthesised = static_cast<long>(kept) * steps * length;
    const long delivered = synthesised / kFrameSamples * kFrameSamples;

    Decoder dec;
    ASSERT_EQ(codec_set_warp_factor(dec.handle(), c.warp), CODEC_OK);
    FrameChoice choice = voiced(90, 30);
    const std::vector<std::int16_t> out = dec.decode(repeat(choice, c.frames));
    EXPECT_EQ(static_cast<long>(out.size()), delivered);
    // About warp x 180 x frames.
    EXPECT_NEAR(static_cast<double>(out.size()), c.warp * 180.0 * c.frames, 0.2 * c.warp * 180.0 * c.frames + 180.0);
  }
}

TEST(EndToEnd, ComfortNoiseIsUnvoicedNoiseAtTheTrackedLevelAndReadsNoBits) {
  // Two decoders track unvoiced speech of different energies, then both are
  // asked for comfort noise. Tracking of the envelope and the random phases
  // are the same in both, so their comfort noise differs only in level.
  const int energies[2] = {10, 16};  // decoded energies below the initial 500
  std::vector<std::int16_t> noise[2];
  for (int k = 0; k < 2; ++k) {
    Decoder dec;
    FrameChoice unvoiced;
    unvoiced.voicing = 0;
    unvoiced.pitch = 40;
    unvoiced.energy = static_cast<std::uint16_t>(energies[k]);
    unvoiced.lsf = test::kOpenLsf;
    dec.decode(repeat(unvoiced, 10));
    const BackgroundState* b = dec.state()->background;
    const float tracked = b->noiseEnergy;
    EXPECT_LT(tracked, 500.0f);
    // Falls to the frame's energy at once; the next call, at that energy,
    // raises it by 1 %; the one after finds the frame below it again.
    EXPECT_NEAR(tracked, energy_of_index(dec.handle()->quant, energies[k]) * 1.01, 1e-4 * tracked);

    ASSERT_EQ(codec_request_comfort_noise(dec.handle()), CODEC_OK);
    std::vector<std::int16_t> out;
    for (int call = 0; call < 6; ++call) {
      Frame loud = test::pack(voiced(20, 63));
      if (call == 0) {
        EXPECT_EQ(dec.call(loud, out), 0);  // no bits read
        const FrameParams* f = dec.state()->frame;
        EXPECT_EQ(f->pv, 0.0f);
        EXPECT_EQ(f->pitch, 125.0f);
        EXPECT_EQ(f->resEnergy, tracked);
        ASSERT_EQ(codec_request_comfort_noise(dec.handle()), CODEC_OK);
      } else {
        EXPECT_EQ(dec.call(loud, out), 0);
        if (call < 5) {
          ASSERT_EQ(codec_request_comfort_noise(dec.handle()), CODEC_OK);
        }
      }
    }
    ASSERT_EQ(out.size(), 6u * kFrameSamples);
    noise[k] = out;
  }
  const double ratio = test::rms(noise[1].data() + 360, 720) / test::rms(noise[0].data() + 360, 720);
  Decoder tables;
  const double energyRatio = std::sqrt(energy_of_index(tables.handle()->quant, energies[1]) /
                                       energy_of_index(tables.handle()->quant, energies[0]));
  EXPECT_NEAR(ratio, energyRatio, 0.02 * energyRatio);
  // Unvoiced: no strong periodicity at its pitch of 125 samples.
  const std::int16_t* x = noise[1].data() + 360;
  double xy = 0.0, xx = 0.0;
  for (int i = 0; i + 125 < 720; ++i) {
    xy += static_cast<double>(x[i]) * x[i + 125];
    xx += static_cast<double>(x[i]) * x[i];
  }
  EXPECT_LT(std::fabs(xy / xx), 0.5);
}

TEST(EndToEnd, OutputNeverLeavesTheClampRange) {
  std::mt19937 rng = test::seeded_rng(5707);
  std::uniform_int_distribution<int> byte(0, 255);
  for (float warp : {1.0f, 0.5f, 2.5f}) {
    SCOPED_TRACE(warp);
    // Random frames, and loud voiced frames with varying pitch.
    std::vector<Frame> frames;
    for (int i = 0; i < 150; ++i) {
      Frame f;
      for (auto& b : f) b = static_cast<std::uint8_t>(byte(rng));
      f[6] &= 0x3F;
      frames.push_back(f);
    }
    for (int i = 0; i < 60; ++i) frames.push_back(test::pack(voiced(i * 4, 63 - i % 3)));
    Decoder dec;
    ASSERT_EQ(codec_set_warp_factor(dec.handle(), warp), CODEC_OK);
    const std::vector<std::int16_t> out = dec.decode(frames);
    ASSERT_FALSE(out.empty());
    int pinned = 0;
    for (std::int16_t v : out) {
      ASSERT_LE(std::abs(v), 32000);
      if (std::abs(v) == 32000) ++pinned;
    }
    EXPECT_GT(pinned, 0);  // the loud frames do reach the clamp
  }
}

TEST(EndToEnd, DecodingIsDeterministic) {
  std::mt19937 rng = test::seeded_rng(90210);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Frame> frames(120);
  for (Frame& f : frames) {
    for (auto& b : f) b = static_cast<std::uint8_t>(byte(rng));
  }
  Decoder a, b;
  ASSERT_EQ(codec_set_warp_factor(a.handle(), 1.3f), CODEC_OK);
  ASSERT_EQ(codec_set_warp_factor(b.handle(), 1.3f), CODEC_OK);
  const std::vector<std::int16_t> first = a.decode(frames);
  const std::vector<std::int16_t> second = b.decode(frames);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

TEST(EndToEnd, UnstableEnvelopeStaysFiniteAndDecodingRecovers) {
  // All LSF indices 0 give ascending frequencies whose single-precision
  // polynomial has a root outside the unit circle.
  FrameChoice unstable = voiced(80, 50);
  unstable.lsf.fill(0);
  const FrameChoice ordinary = voiced(80, 30);

  Decoder dec;
  std::vector<std::int16_t> out;
  const Frame bad = test::pack(unstable);
  for (int i = 0; i < 200; ++i) {
    dec.call(bad, out);
    for (int k = 0; k < kLpcOrder; ++k) ASSERT_TRUE(std::isfinite(dec.state()->synthesisFilter->memory[k])) << i;
  }
  for (std::int16_t v : out) ASSERT_LE(std::abs(v), 32000);

  // Ordinary frames afterwards: the level settles to that of a decoder that
  // only ever saw ordinary frames.
  std::vector<std::int16_t> after;
  const Frame good = test::pack(ordinary);
  for (int i = 0; i < 12; ++i) dec.call(good, after);
  Decoder fresh;
  const std::vector<std::int16_t> clean = fresh.decode(repeat(ordinary, 12));
  ASSERT_EQ(after.size(), clean.size());
  const double level = test::rms(after.data() + 6 * kFrameSamples, 6 * kFrameSamples);
  const double cleanLevel = test::rms(clean.data() + 6 * kFrameSamples, 6 * kFrameSamples);
  EXPECT_NEAR(level, cleanLevel, 0.05 * cleanLevel);
  for (std::size_t i = 6 * kFrameSamples; i < after.size(); ++i) ASSERT_LT(std::abs(after[i]), 32000) << i;
}

}  // namespace
}  // namespace nb57
