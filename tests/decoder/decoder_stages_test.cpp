// SPDX-License-Identifier: Apache-2.0
// The decoder's stages one by one: warp gate, step arithmetic, background
// (comfort noise, tracking, fade-in), LSF smoothing, amplitude resampling,
// LSF interpolation, post-filter and envelope filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "decoder/comfort_noise.h"
#include "decoder/decoder_state.h"
#include "decoder/spectral_envelope.h"
#include "decoder/step_interpolation.h"
#include "decoder/warp_gate.h"
#include "decoder_test_util.h"
#include "dsp/fft.h"
#include "nb57/probe.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::Decoder;

// The stages' own tests leave no FFT tables behind, so that the allocation
// sweeps elsewhere see a clean slate.
class Stages : public ::testing::Test {
 protected:
  void TearDown() override { fft_release_tables(); }
};

// ------------------------------------------------------------ the records

TEST(DecoderState, DestroysFreeEverythingAndClearTheCallersPointer) {
  // Destroy empties the FFT table caches: they start empty too, whatever
  // tests ran before in the same process.
  fft_release_tables();
  const std::int64_t live = alloc_hooks::live_blocks();
  ProbeRegistry* registry = probe_registry_create();
  ASSERT_NE(registry, nullptr);
  DecoderState* d = nullptr;
  ASSERT_EQ(decoder_state_create(&d, registry), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(background_state_create(d), 0);
  ASSERT_NE(d->background, nullptr);
  background_state_destroy(d);
  EXPECT_EQ(d->background, nullptr);
  background_state_destroy(d);  // nothing left to free
  EXPECT_EQ(decoder_state_destroy(&d), 0);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(decoder_state_destroy(&d), 0);  // an empty pointer is fine
  EXPECT_EQ(decoder_state_destroy(nullptr), 0);
  probe_registry_destroy(registry);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
}

TEST(DecoderState, EveryFailedAllocationOfCreateIsStatusOne) {
  // Allocation k of a registry and a state fails, for every k until the
  // failure is no longer reached. Failed announcements of variables do not
  // fail the creation; every other failure is status 1, and the destroy
  // frees whatever was made (the FFT table caches included, so they start
  // empty).
  fft_release_tables();
  const std::int64_t live = alloc_hooks::live_blocks();
  int failures = 0;
  for (std::uint64_t k = 1; k < 500; ++k) {
    const std::uint64_t before = alloc_hooks::calls();
    ProbeRegistry* registry = nullptr;
    DecoderState* d = nullptr;
    int status = 0;
    {
      test::FailNthAlloc fail(k);
      registry = probe_registry_create();
      if (registry != nullptr) status = decoder_state_create(&d, registry);
    }
    const bool reached = alloc_hooks::calls() - before >= k;
    if (registry != nullptr && status != 0) {
      EXPECT_EQ(status, 1) << "allocation " << k;
      ++failures;
    }
    EXPECT_EQ(decoder_state_destroy(&d), 0);
    EXPECT_EQ(d, nullptr);
    probe_registry_destroy(registry);
    EXPECT_EQ(alloc_hooks::live_blocks(), live) << "allocation " << k;
    if (!reached) break;
  }
  EXPECT_GT(failures, 10);
}

// ---------------------------------------------------------------- warp gate

struct GateCase {
  float warp;
  std::int16_t skip;
  double effective;  // expected effective warp (close to)
};

TEST(WarpGate, DropsFramesBelowOneAndRendersTheRestSlower) {
  const GateCase cases[] = {
      {0.2f, 3, 0.8},          // 0.2f lies just above 1/5
      {0.25f, 3, 1.0},
      {1.0f / 3.0f, 1, 2.0 / 3.0},
      {0.5f, 1, 1.0},
      {0.8f, 0, 0.8},
      {1.0f, 0, 1.0},
      // either side of the warps where 1 / warp crosses a whole number
      {0.999f, 0, 0.999},
      {1.05f, 0, 1.05},
      {0.501f, 0, 0.501},
      {0.499f, 1, 0.998},
      {0.3334f, 1, 0.6668},
      {0.3332f, 2, 0.9996},
      {0.2501f, 2, 0.7503},
      {0.2499f, 3, 0.9996},
      {1.5f, 0, 1.5},
      {5.0f, 0, 5.0},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.warp);
    float effective = -1.0f;
    std::int16_t skip = 0;
    // Three rounds: one synthesised frame, then `skip` dropped ones.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(warp_frame_gate(c.warp, &effective, &skip), 0);
      EXPECT_EQ(skip, c.skip);
      EXPECT_NEAR(effective, c.effective, 1e-6);
      EXPECT_EQ(effective, c.warp * static_cast<float>(c.skip + 1));
      for (int d = 0; d < c.skip; ++d) EXPECT_EQ(warp_frame_gate(c.warp, &effective, &skip), 1);
      EXPECT_EQ(skip, 0);
    }
  }
}

// ------------------------------------------------------- step arithmetic

struct StepCase {
  float warp;
  int steps;
  int length;
  int segments;
};

TEST_F(Stages, StepCountAndLengthFollowTheWarp) {
  const StepCase cases[] = {
      {0.8f, 1, 144, 2}, {1.0f, 1, 180, 3}, {1.5f, 2, 134, 2},
      {2.0f, 2, 180, 3}, {4.5f, 5, 162, 2}, {5.0f, 5, 180, 3},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.warp);
    Decoder dec;
    DecoderState* d = dec.state();
    FrameParams* f = d->frame;
    f->pitch = 60.0f;
    f->pv = 0.0f;  // same voicing as the initial previous frame: a glide
    for (int i = 0; i < kLpcOrder; ++i) f->lsf[i] = 350.0f + 350.0f * static_cast<float>(i);
    for (int i = 0; i < kMaxHarmonics; ++i) f->amplitudes[i] = i < harmonic_count(60.0f) ? 1.0f : 0.0f;
    for (int frame = 0; frame < 2; ++frame) {
      for (int s = 1; s <= c.steps; ++s) {
        step_interpolate(test::decoder_kernels(), f, d->step, d->previous, c.warp, &d->needFrame);
        EXPECT_EQ(d->step->stepsPerFrame, c.steps);
        EXPECT_EQ(d->step->stepLength, c.length);
        EXPECT_EQ(d->step->segments, c.segments);
        EXPECT_EQ(d->step->stepLength % d->step->segments, 0);
        EXPECT_EQ(d->needFrame, s == c.steps ? 1 : 0);
        if (frame == 0) {
          // Pitch glides from the initial 100 toward 60 in equal parts.
          const double b = static_cast<double>(s) / c.steps;
          EXPECT_NEAR(d->step->pitch, 100.0 + (60.0 - 100.0) * b, 1e-4);
        } else {
          EXPECT_FLOAT_EQ(d->step->pitch, 60.0f);
        }
        step_commit(d->step);
      }
      EXPECT_EQ(d->previous->pitch, 60.0f);
    }
  }
}

TEST_F(Stages, OneStepFrameTakesTheFrameUnchanged) {
  Decoder dec;
  DecoderState* d = dec.state();
  FrameParams* f = d->frame;
  f->pitch = 80.0f;
  f->pv = 0.6f;
  const int n = harmonic_count(80.0f);
  for (int i = 0; i < kMaxHarmonics; ++i) f->amplitudes[i] = i < n ? static_cast<float>(i + 1) : 0.0f;
  // Closer than 45 Hz at the bottom and above 3999 Hz at the top.
  const float lsf[kLpcOrder] = {100, 120, 130, 600, 1000, 1500, 2000, 2500, 3000, 4010};
  std::copy(lsf, lsf + kLpcOrder, f->lsf);
  step_interpolate(test::decoder_kernels(), f, d->step, d->previous, 1.0f, &d->needFrame);
  EXPECT_EQ(d->needFrame, 1);
  EXPECT_EQ(d->step->pitch, 80.0f);
  EXPECT_EQ(d->step->pv, 0.6f);
  for (int i = 0; i < kMaxHarmonics; ++i) EXPECT_EQ(d->step->amplitudes[i], f->amplitudes[i]) << i;
  const float expected[kLpcOrder] = {100, 145, 190, 600, 1000, 1500, 2000, 2500, 3000, 3999};
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_FLOAT_EQ(d->step->lsf[i], expected[i]) << i;
  EXPECT_EQ(d->previous->pv, 0.6f);
  EXPECT_EQ(d->previous->amplitudes[3], 4.0f);
}

TEST_F(Stages, VoicingChangeSwitchesInTheMiddleOfTheSteps) {
  Decoder dec;
  DecoderState* d = dec.state();
  FrameParams* f = d->frame;
  f->pitch = 50.0f;
  f->pv = 1.0f;  // previous frame (initial) is unvoiced at pitch 100
  for (int i = 0; i < kLpcOrder; ++i) f->lsf[i] = 350.0f + 350.0f * static_cast<float>(i);
  step_interpolate(test::decoder_kernels(), f, d->step, d->previous, 2.0f, &d->needFrame);
  EXPECT_EQ(d->step->pitch, 100.0f);  // b = 0: all previous frame
  EXPECT_EQ(d->step->pv, 0.0f);
  EXPECT_EQ(d->needFrame, 0);
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_FLOAT_EQ(d->step->lsf[i], 300.0f + 400.0f * static_cast<float>(i));
  step_interpolate(test::decoder_kernels(), f, d->step, d->previous, 2.0f, &d->needFrame);
  EXPECT_EQ(d->step->pitch, 50.0f);  // b = 1
  EXPECT_EQ(d->step->pv, 1.0f);
  EXPECT_EQ(d->needFrame, 1);
}

// --------------------------------------------------------------- background

TEST(Background, ComfortNoiseFrameOfAFreshInstance) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  FrameParams* f = dec.state()->frame;
  f->pv = 0.7f;
  f->pitch = 40.0f;
  for (int i = 0; i < kMaxHarmonics; ++i) f->amplitudes[i] = 9.0f;
  b->frameValid = 0;
  background_update(b, f);
  EXPECT_EQ(f->pitch, 125.0f);
  EXPECT_EQ(f->pv, 0.0f);
  EXPECT_EQ(f->resEnergy, 500.0f);
  const double a = std::sqrt(1000.0 / 62.0);  // about 4.016
  for (int i = 0; i < 62; ++i) EXPECT_NEAR(f->amplitudes[i], a, 1e-6) << i;
  for (int i = 62; i < kMaxHarmonics; ++i) EXPECT_EQ(f->amplitudes[i], 0.0f) << i;
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_EQ(f->lsf[i], 300.0f + 400.0f * static_cast<float>(i)) << i;
  EXPECT_EQ(b->frameValid, 1);
  EXPECT_EQ(b->previousValid, 0);
  EXPECT_EQ(b->fadeFrames, 0);
  // A comfort-noise frame does not track itself.
  EXPECT_EQ(b->noiseEnergy, 500.0f);
}

TEST(Background, ComfortNoiseKeeps45HzBetweenItsFrequencies) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  const float close[kLpcOrder] = {200, 210, 260, 270, 1000, 1030, 2000, 2010, 2020, 3000};
  std::copy(close, close + kLpcOrder, b->noiseLsf);
  b->frameValid = 0;
  background_update(b, dec.state()->frame);
  const float expected[kLpcOrder] = {200, 245, 290, 335, 1000, 1045, 2000, 2045, 2090, 3000};
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_EQ(dec.state()->frame->lsf[i], expected[i]) << i;
}

TEST(Background, ComfortNoiseSpacingAtExactly45HzIsKept) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  // Pairs 45, 44.5 and 45.5 Hz apart: only the middle one is widened (at
  // exactly 45 Hz widening would give the same value).
  const float lsf[kLpcOrder] = {300, 800, 1000, 1045, 1500, 2000, 2044.5f, 2500, 3000, 3045.5f};
  std::copy(lsf, lsf + kLpcOrder, b->noiseLsf);
  b->frameValid = 0;
  background_update(b, dec.state()->frame);
  const float expected[kLpcOrder] = {300, 800, 1000, 1045, 1500, 2000, 2045, 2500, 3000, 3045.5f};
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_EQ(dec.state()->frame->lsf[i], expected[i]) << i;
}

TEST(Background, FadesInOverThreeCallsAfterComfortNoise) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  FrameParams* f = dec.state()->frame;
  // Two comfort-noise calls in a row start no fade.
  for (int i = 0; i < 2; ++i) {
    b->frameValid = 0;
    background_update(b, f);
    EXPECT_EQ(b->fadeFrames, 0);
  }
  const double expected[] = {1.0, 2.0, 3.0, 3.0};  // amplitudes of 3 scaled by 1/3, 2/3, 1, then left alone
  for (double e : expected) {
    f->pv = 0.5f;
    for (int i = 0; i < kMaxHarmonics; ++i) f->amplitudes[i] = 3.0f;
    background_update(b, f);
    for (int i = 0; i < kMaxHarmonics; ++i) ASSERT_NEAR(f->amplitudes[i], e, 1e-6) << i;
  }
  EXPECT_EQ(b->fadeFrames, 0);
}

TEST(Background, FadeUnderWayAlsoScalesComfortNoise) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  FrameParams* f = dec.state()->frame;
  b->frameValid = 0;
  background_update(b, f);
  f->pv = 0.5f;
  background_update(b, f);  // real frame: fade starts, 1/3
  EXPECT_EQ(b->fadeFrames, 2);
  b->frameValid = 0;
  background_update(b, f);  // comfort noise at 2/3
  EXPECT_NEAR(f->amplitudes[0], 2.0 / 3.0 * std::sqrt(1000.0 / 62.0), 1e-5);
}

TEST(Background, TracksOnlyUnvoicedRealFrames) {
  Decoder dec;
  BackgroundState* b = dec.state()->background;
  FrameParams* f = dec.state()->frame;
  for (int i = 0; i < kLpcOrder; ++i) f->lsf[i] = 500.0f + 300.0f * static_cast<float>(i);

  // Voiced frames leave the background alone, whatever their energy.
  f->pv = 1.0f / 15.0f;
  f->resEnergy = 10.0f;
  background_update(b, f);
  EXPECT_EQ(b->noiseEnergy, 500.0f);
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_EQ(b->noiseLsf[i], 300.0f + 400.0f * static_cast<float>(i));

  // An unvoiced frame at or above the level raises it by exactly 1 %.
  f->pv = 0.0f;
  f->resEnergy = 500.0f;
  background_update(b, f);
  EXPECT_FLOAT_EQ(b->noiseEnergy, 505.0f);
  for (int i = 0; i < kLpcOrder; ++i) {
    const double expected = 0.97 * (300.0 + 400.0 * i) + 0.03 * (500.0 + 300.0 * i);
    EXPECT_NEAR(b->noiseLsf[i], expected, 1e-3) << i;
  }
  f->resEnergy = 1e6f;
  background_update(b, f);
  EXPECT_FLOAT_EQ(b->noiseEnergy, 505.0f * 1.01f);

  // One below it sets it at once.
  f->resEnergy = 12.5f;
  background_update(b, f);
  EXPECT_EQ(b->noiseEnergy, 12.5f);
}

// ------------------------------------------------------ unvoiced smoothing

TEST(UnvoicedSmoothing, AverageReplacesTheLsfsFromTheEleventhUnvoicedStep) {
  std::array<float, kLpcOrder> memory{};
  std::int32_t run = 10;
  std::array<double, kLpcOrder> average{};
  for (int step = 1; step <= 14; ++step) {
    std::array<float, kLpcOrder> lsf;
    for (int i = 0; i < kLpcOrder; ++i) lsf[i] = 300.0f + 350.0f * static_cast<float>(i) + 10.0f * static_cast<float>(step);
    const std::array<float, kLpcOrder> decoded = lsf;
    unvoiced_lsf_smoothing(lsf.data(), memory.data(), &run, 0.0f);
    for (int i = 0; i < kLpcOrder; ++i) {
      average[i] = step == 1 ? decoded[i] : 0.8 * average[i] + 0.2 * decoded[i];
      EXPECT_NEAR(memory[i], average[i], 1e-3) << "step " << step;
      if (step <= 10) {
        EXPECT_EQ(lsf[i], decoded[i]) << "step " << step;
      } else {
        EXPECT_NEAR(lsf[i], average[i], 1e-3) << "step " << step;
      }
    }
    EXPECT_EQ(run, std::max(10 - step, 0));
  }
  // A voiced step ends the run: its LSFs stay and the count restarts.
  std::array<float, kLpcOrder> lsf;
  lsf.fill(1234.0f);
  unvoiced_lsf_smoothing(lsf.data(), memory.data(), &run, 0.2f);
  EXPECT_EQ(run, 10);
  for (float v : lsf) EXPECT_EQ(v, 1234.0f);
}

// ---------------------------------------------------- amplitude resampling

// The source amplitudes as a piecewise-linear function of frequency in
// units of the source's first harmonic; 0 at frequency 0 and past the table.
double spectrum_at(const std::vector<float>& src, double t) {
  auto at = [&](long k) { return k >= 0 && k < static_cast<long>(src.size()) ? static_cast<double>(src[k]) : 0.0; };
  if (t <= 1.0) return t * at(0);
  const long k = static_cast<long>(std::floor(t));
  return at(k - 1) + (at(k) - at(k - 1)) * (t - static_cast<double>(k));
}

TEST(Resample, SamePitchCopies) {
  std::vector<float> src(kMaxHarmonics), dst(kMaxHarmonics, -1.0f);
  for (int i = 0; i < kMaxHarmonics; ++i) src[i] = static_cast<float>(i) * 0.5f + 1.0f;
  amplitudes_resample(test::decoder_kernels(), 77.0f, 77.0f, 38, src.data(), dst.data(), kMaxHarmonics);
  for (int i = 0; i < 38; ++i) EXPECT_EQ(dst[i], src[i]);
  for (int i = 38; i < kMaxHarmonics; ++i) EXPECT_EQ(dst[i], 0.0f);
}

TEST(Resample, WorkedExamples) {
  std::vector<float> src(kMaxHarmonics);
  for (int i = 0; i < kMaxHarmonics; ++i) src[i] = static_cast<float>(3 * i + 2);
  std::vector<float> dst(kMaxHarmonics);
  // Pitch 100 -> 50: every second source harmonic.
  amplitudes_resample(test::decoder_kernels(), 100.0f, 50.0f, 24, src.data(), dst.data(), kMaxHarmonics);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(dst[i], src[2 * i + 1]) << i;
  for (int i = 24; i < kMaxHarmonics; ++i) EXPECT_EQ(dst[i], 0.0f);
  // Pitch 40 -> 100: below the first source harmonic a line from 0.
  amplitudes_resample(test::decoder_kernels(), 40.0f, 100.0f, 49, src.data(), dst.data(), kMaxHarmonics);
  EXPECT_NEAR(dst[0], 0.4 * src[0], 1e-5);
  EXPECT_NEAR(dst[1], 0.8 * src[0], 1e-5);
  EXPECT_NEAR(dst[2], src[0] + 0.2 * (src[1] - src[0]), 1e-5);
}

TEST(Resample, StaysInsideTheTableForExtremePitchPairs) {
  // Each vector sits in its own heap block of exactly 90 floats, so a read
  // past it shows under AddressSanitizer; values are checked against the
  // piecewise-linear spectrum computed in double.
  const float pitches[] = {8.0f, 16.0f, 31.3f, 60.0f, 125.0f, 180.0f, 250.0f, 1000.0f};
  for (float ps : pitches) {
    std::vector<float> src(kMaxHarmonics, 0.0f);
    const int sourceCount = std::min<int>(harmonic_count(ps), kMaxHarmonics);
    for (int i = 0; i < sourceCount; ++i) src[i] = 1.0f + static_cast<float>(i % 7);
    for (float pt : pitches) {
      for (int count : {std::min<int>(harmonic_count(pt), kMaxHarmonics), kMaxHarmonics}) {
        SCOPED_TRACE(::testing::Message() << ps << " -> " << pt << ", " << count);
        std::vector<float> dst(kMaxHarmonics, -1.0f);
        amplitudes_resample(test::decoder_kernels(), ps, pt, count, src.data(), dst.data(), kMaxHarmonics);
        for (int i = 0; i < kMaxHarmonics; ++i) {
          const double expected = i < count ? spectrum_at(src, (i + 1) * static_cast<double>(ps) / pt) : 0.0;
          ASSERT_NEAR(dst[i], expected, 1e-4 * (1.0 + std::fabs(expected))) << i;
        }
      }
    }
  }
}

// ------------------------------------------------------- LSF interpolation

TEST(LsfInterpolate, BlendsThenSpacesFromTheBottomThenCapsTheTop) {
  const float target[kLpcOrder] = {200, 600, 1000, 1400, 1800, 2200, 2600, 3000, 3400, 3800};
  const float base[kLpcOrder] = {400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 3600, 4000};
  float dst[kLpcOrder];
  lsf_interpolate(target, base, 0.25f, dst);
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_FLOAT_EQ(dst[i], base[i] - 50.0f) << i;

  const float tight[kLpcOrder] = {100, 110, 120, 130, 3700, 3800, 3900, 3950, 3990, 3995};
  lsf_interpolate(tight, tight, 1.0f, dst);
  const float expected[kLpcOrder] = {100, 145, 190, 235, 3700, 3800, 3900, 3950, 3995, 3999};
  // 3995 is pushed to 4040 by the spacing, then capped at 3999 even though
  // that leaves it only 4 Hz above its neighbour.
  for (int i = 0; i < kLpcOrder; ++i) EXPECT_FLOAT_EQ(dst[i], expected[i]) << i;
}

// ------------------------------------------------------------- post-filter

// A two-formant envelope: A(z) from LSFs paired tightly around 500 and
// 1500 Hz, with the rest spread.
std::array<float, kLpcOrder + 1> formant_poly() {
  const float lsf[kLpcOrder] = {480, 530, 900, 1480, 1540, 2100, 2600, 3000, 3400, 3800};
  std::array<float, kLpcOrder + 1> a{};
  lsf_to_lpc(lsf, kLpcOrder, 0.000125f, a.data());
  return a;
}

// trunc(float(64 / P) x 2^24) worked out with integers only: 64 / P is
// rounded to 24 significant bits (nearest, ties to even) and scaled by 2^24.
std::int64_t harmonic_step_from_integers(float pitch) {
  int f = 0;  // pitch = m / 2^f exactly
  while (std::floor(std::ldexp(pitch, f)) != std::ldexp(pitch, f)) ++f;
  const auto m = static_cast<std::uint64_t>(std::ldexp(pitch, f));
  // E = floor(log2(64 / P)), the largest E with m * 2^E <= 64 * 2^f (E >= -1 here).
  int e = -1;
  while ((m << (e + 9)) <= (1ull << (14 + f))) ++e;
  const std::uint64_t num = 1ull << (6 + f + 23 - e);  // 64 / P x 2^(23 - E), as num / m
  std::uint64_t q = num / m;
  const std::uint64_t r = num % m;
  if (2 * r > m || (2 * r == m && (q & 1) != 0)) ++q;
  return static_cast<std::int64_t>(q << (e + 1));
}

TEST(PostFilterStep, IsTheSinglePrecisionQuotientTruncated) {
  // At P = 125 the double quotient truncates to 8589934, the single one to 8589935.
  EXPECT_EQ(postfilter_harmonic_step(125.0f), 8589935);
  EXPECT_EQ(static_cast<std::int32_t>(64.0 / 125.0 * 16777216.0), 8589934);
  for (float pitch : {16.0f, 20.25f, 33.5f, 40.0f, 53.33f, 64.0f, 80.0f, 99.7f, 100.0f, 117.3f, 124.6f, 125.0f}) {
    EXPECT_EQ(postfilter_harmonic_step(pitch), harmonic_step_from_integers(pitch)) << pitch;
  }
  int differing = 0;  // periods at which single and double precision disagree
  for (int p = 16; p <= 125; ++p) {
    const auto pitch = static_cast<float>(p);
    ASSERT_EQ(postfilter_harmonic_step(pitch), harmonic_step_from_integers(pitch)) << p;
    if (postfilter_harmonic_step(pitch) != static_cast<std::int32_t>(64.0 / p * 16777216.0)) ++differing;
  }
  EXPECT_GT(differing, 10);
}

TEST_F(Stages, PostFilterLeavesAmplitudesAloneWhenACoefficientIsZero) {
  for (int zero = 0; zero <= kLpcOrder; ++zero) {
    std::array<float, kLpcOrder + 1> a = formant_poly();
    if (zero > 0) a[zero] = 0.0f;
    std::array<float, kMaxHarmonics> amp;
    amp.fill(2.0f);
    envelope_postfilter(test::dsp(), a.data(), 1.0f, 100.0f, zero > 0 ? harmonic_count(100.0f) : 0, amp.data());
    for (float v : amp) ASSERT_EQ(v, 2.0f) << "zero coefficient " << zero;
  }
}

TEST_F(Stages, PostFilterLowersValleysOnlyAndWithinItsBounds) {
  const std::array<float, kLpcOrder + 1> a = formant_poly();
  const float pitch = 100.0f;
  const int n = harmonic_count(pitch);
  std::array<float, kMaxHarmonics> amp;
  amp.fill(1.0f);
  envelope_postfilter(test::dsp(), a.data(), 1.0f, pitch, n, amp.data());
  int lowered = 0;
  for (int j = 0; j < kMaxHarmonics; ++j) {
    ASSERT_GE(amp[j], 0.3f - 1e-6f) << j;
    ASSERT_LE(amp[j], 1.0f) << j;
    if (amp[j] < 1.0f) ++lowered;
    if ((j + 1) * 80 >= 3875 || j >= n) {
      EXPECT_EQ(amp[j], 1.0f) << j;  // at or above bin 31, or past the count
    }
  }
  EXPECT_GT(lowered, 5);
  // The valley between the two formants (near 1000 Hz) is lowered.
  EXPECT_LT(amp[1000 / 80 - 1], 0.9f);
}

TEST_F(Stages, PostFilterExponentFollowsVoicingAndPitch) {
  // Same envelope, same harmonics: gains are D^gamma, so their logarithms
  // stand in the ratio of the exponents (where nothing is clamped at 0.3).
  const std::array<float, kLpcOrder + 1> a = formant_poly();
  const int n = harmonic_count(100.0f);
  std::array<float, kMaxHarmonics> weak, strong;
  weak.fill(1.0f);
  strong.fill(1.0f);
  envelope_postfilter(test::dsp(), a.data(), 0.25f, 100.0f, n, weak.data());    // gamma -0.175
  envelope_postfilter(test::dsp(), a.data(), 0.26f, 100.0f, n, strong.data());  // pitch above 80: gamma -0.25
  int compared = 0;
  for (int j = 0; j < n; ++j) {
    if (weak[j] < 0.999f && strong[j] > 0.3001f) {
      EXPECT_NEAR(std::log(strong[j]) / std::log(weak[j]), 0.25 / 0.175, 1e-3) << j;
      ++compared;
    }
  }
  EXPECT_GT(compared, 3);
}

// The post-filter's walk written out step by step in the precisions it is
// defined with: single precision throughout (the 8.24 spacing too) except
// the peak values (square root in double of the single-precision 1/E) and
// the gain 2^(gamma log2 D).
std::array<float, kMaxHarmonics> postfilter_reference(const std::array<float, kLpcOrder + 1>& a, float pv,
                                                      float pitch, int n, float start) {
  std::array<float, kMaxHarmonics> amp;
  amp.fill(start);
  float spectrum[66] = {};
  std::copy(a.begin(), a.end(), spectrum);
  real_fft_forward(test::dsp(), spectrum, 6, FFT_FORWARD);
  float e[32];
  for (int k = 0; k < 32; ++k) {
    const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
    e[k] = re * re + im * im + 1e-6f;
  }
  auto value = [&](int k) { return static_cast<float>(std::sqrt(static_cast<double>(1.0f / e[k]))); };
  std::vector<std::pair<int, float>> peaks{{0, value(0)}};
  for (int k = 1; k <= 30; ++k) {
    if (e[k] < e[k - 1] && e[k] < e[k + 1]) {
      peaks.emplace_back(k, value(k));
      ++k;  // the bin after a peak is not one
    }
  }
  peaks.emplace_back(31, value(31));
  const float gamma = pv <= 0.25f ? -0.175f : pitch <= 53.33f ? -0.1f : pitch <= 80.0f ? -0.175f : -0.25f;
  const auto step = static_cast<std::int32_t>(64.0f / pitch * 16777216.0f);
  std::int32_t pos = step;
  int j = 0;
  for (std::size_t p = 0; p + 1 < peaks.size(); ++p) {
    const auto [u0, y0] = peaks[p];
    const auto [u1, y1] = peaks[p + 1];
    const float slope = (y1 - y0) / static_cast<float>(u1 - u0);
    for (; j < n && (pos >> 24) < u1; pos += step, ++j) {
      const int k = pos >> 24;
      const float f = std::ldexp(static_cast<float>(pos & 0xFFFFFF), -24);
      const float w = (std::ldexp(static_cast<float>(pos), -24) - static_cast<float>(u0)) * slope + y0;
      const float d = w * w * (e[k] + (e[k + 1] - e[k]) * f);
      if (d > 1.0f) {
        const float g = static_cast<float>(std::exp2(static_cast<double>(gamma) * std::log2(static_cast<double>(d))));
        amp[j] = amp[j] * std::max(g, 0.3f);
      }
    }
  }
  return amp;
}

TEST_F(Stages, PostFilterFollowsItsArithmeticBitForBit) {
  // The first envelope has peak values whose rounding depends on the
  // precision of 1/E: a quotient taken in double changes them, and with
  // them the gains of the harmonics between the peaks.
  const std::array<float, kLpcOrder + 1> envelopes[] = {
      {1.0f, 0.102884769f, -1.31328821f, 0.0927298963f, 1.01693535f, -0.124946624f, -0.867967606f, 0.194413632f,
       0.84293139f, -0.270043612f, -0.487029791f},
      formant_poly(),
  };
  int changed = 0;
  for (const auto& a : envelopes) {
    for (const float pitch : {16.0f, 41.7f, 53.33f, 64.0f, 77.3f, 80.0f, 100.0f, 125.0f}) {
      for (const float pv : {0.0f, 1.0f}) {
        SCOPED_TRACE(::testing::Message() << "pitch " << pitch << ", pv " << pv);
        const int n = std::min<int>(harmonic_count(pitch), kMaxHarmonics);
        const std::array<float, kMaxHarmonics> expected = postfilter_reference(a, pv, pitch, n, 1.5f);
        std::array<float, kMaxHarmonics> amp;
        amp.fill(1.5f);
        envelope_postfilter(test::dsp(), a.data(), pv, pitch, n, amp.data());
        for (int j = 0; j < kMaxHarmonics; ++j) {
          ASSERT_EQ(amp[j], expected[j]) << "harmonic " << j + 1;
          if (amp[j] != 1.5f) ++changed;
        }
      }
    }
  }
  EXPECT_GT(changed, 100);
}

TEST_F(Stages, PostFilterWalkStaysInsideItsTablesForEveryPitch) {
  // Every pitch the synthesis can produce and beyond, with the full 90
  // harmonics asked for: the walk ends at bin 31 and never passes the count.
  const std::array<float, kLpcOrder + 1> a = formant_poly();
  for (float pitch = 2.0f; pitch <= 250.0f; pitch += 0.37f) {
    std::vector<float> amp(kMaxHarmonics, 1.0f);  // exact-size heap block
    envelope_postfilter(test::dsp(), a.data(), 1.0f, pitch, kMaxHarmonics, amp.data());
    for (int j = 0; j < kMaxHarmonics; ++j) {
      ASSERT_TRUE(amp[j] >= 0.3f - 1e-6f && amp[j] <= 1.0f) << pitch << " " << j;
      if ((j + 1) * 64.0 / pitch >= 31.0 + 1e-6) {
        ASSERT_EQ(amp[j], 1.0f) << pitch << " " << j;
      }
    }
  }
}

// --------------------------------------------------------- envelope filter

struct FilterFixture {
  SynthesisFilterState state{};
  std::array<float, kLpcOrder> lastLsf{};
  std::array<float, kLpcOrder> memory{};
  explicit FilterFixture(const float* lsf) {
    std::copy(lsf, lsf + kLpcOrder, lastLsf.begin());
    state.lastLsf = lastLsf.data();
    state.memory = memory.data();
  }
};

constexpr float kFormantLsf[kLpcOrder] = {480, 530, 900, 1480, 1540, 2100, 2600, 3000, 3400, 3800};

TEST_F(Stages, EnvelopeFilterIsTheAllPoleFilterAcrossCalls) {
  // With a constant envelope the five blocks share one polynomial: the
  // output is the impulse response of 1/A(z), here computed in double.
  FilterFixture fx(kFormantLsf);
  std::array<float, kLpcOrder + 1> a{};
  lsf_to_lpc(kFormantLsf, kLpcOrder, 0.000125f, a.data());
  std::vector<double> reference(360, 0.0);
  for (int m = 0; m < 360; ++m) {
    double y = m == 0 ? 1000.0 : 0.0;
    for (int i = 1; i <= kLpcOrder && i <= m; ++i) y -= static_cast<double>(a[i]) * reference[m - i];
    reference[m] = y;
  }
  for (int call = 0; call < 2; ++call) {
    std::array<float, kLpcOrder + kFrameSamples> work{};
    if (call == 0) work[kLpcOrder] = 1000.0f;
    synthesis_filter(test::decoder_kernels(), kFormantLsf, work.data(), &fx.state, kFrameSamples);
    for (int m = 0; m < kFrameSamples; ++m) {
      const double r = reference[call * kFrameSamples + m];
      ASSERT_NEAR(work[kLpcOrder + m], r, 1e-3 * (1.0 + std::fabs(r))) << call << " " << m;
    }
  }
}

TEST_F(Stages, EnvelopeFilterClampsTheOutputButRemembersTheTruth) {
  FilterFixture fx(kFormantLsf);
  std::array<float, kLpcOrder + 1> a{};
  lsf_to_lpc(kFormantLsf, kLpcOrder, 0.000125f, a.data());
  std::array<float, kLpcOrder + kFrameSamples> work{};
  work[kLpcOrder + 120] = -45000.0f;
  work[kLpcOrder + kFrameSamples - 1] = 50000.0f;
  const std::array<float, kLpcOrder + kFrameSamples> excitation = work;
  // The unclamped output, in double.
  std::array<double, kFrameSamples> y{};
  for (int m = 0; m < kFrameSamples; ++m) {
    double v = excitation[kLpcOrder + m];
    for (int i = 1; i <= kLpcOrder && i <= m; ++i) v -= static_cast<double>(a[i]) * y[m - i];
    y[m] = v;
  }
  synthesis_filter(test::decoder_kernels(), kFormantLsf, work.data(), &fx.state, kFrameSamples);
  int clamped = 0;
  for (int m = 0; m < kFrameSamples; ++m) {
    const double expected = std::clamp(y[m], -32000.0, 32000.0);
    ASSERT_NEAR(work[kLpcOrder + m], expected, 1e-3 * (1.0 + std::fabs(expected))) << m;
    if (std::fabs(y[m]) > 32000.0) ++clamped;
  }
  EXPECT_GT(clamped, 0);
  EXPECT_EQ(work[kLpcOrder + 120], -32000.0f);
  EXPECT_EQ(work[kLpcOrder + kFrameSamples - 1], 32000.0f);
  for (int i = 0; i < kLpcOrder; ++i) {
    const double expected = y[kFrameSamples - kLpcOrder + i];
    EXPECT_NEAR(fx.memory[i], expected, 1e-3 * (1.0 + std::fabs(expected))) << i;
  }
  EXPECT_GT(std::fabs(fx.memory[kLpcOrder - 1]), 32000.0f);
}

TEST_F(Stages, EnvelopeFilterInterpolatesTheEnvelopeInFiveBlocks) {
  // An impulse at the start of each block; each block must ring with its
  // own envelope (last, 1/4, 1/2, 3/4, new), so compare the first samples of
  // each block's response with a filter run on that envelope alone.
  const float from[kLpcOrder] = {300, 700, 1100, 1500, 1900, 2300, 2700, 3100, 3500, 3900};
  const int starts[5] = {0, 22, 67, 112, 157};
  const float t[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int block = 0; block < 5; ++block) {
    FilterFixture fx(from);
    std::array<float, kLpcOrder + kFrameSamples> work{};
    work[kLpcOrder + starts[block]] = 1000.0f;
    synthesis_filter(test::decoder_kernels(), kFormantLsf, work.data(), &fx.state, kFrameSamples);
    float g[kLpcOrder];
    for (int i = 0; i < kLpcOrder; ++i) g[i] = block == 4 ? kFormantLsf[i] : from[i] + (kFormantLsf[i] - from[i]) * t[block];
    for (int i = 1; i < kLpcOrder; ++i) g[i] = std::max(g[i], g[i - 1] + 45.0f);
    std::array<float, kLpcOrder + 1> a{};
    lsf_to_lpc(g, kLpcOrder, 0.000125f, a.data());
    std::array<double, 20> y{};
    for (int m = 0; m < 20; ++m) {
      double v = m == 0 ? 1000.0 : 0.0;
      for (int i = 1; i <= kLpcOrder && i <= m; ++i) v -= static_cast<double>(a[i]) * y[m - i];
      y[m] = v;
    }
    for (int m = 0; m < 20; ++m) {
      ASSERT_NEAR(work[kLpcOrder + starts[block] + m], y[m], 1e-3 * (1.0 + std::fabs(y[m]))) << block << " " << m;
    }
    for (int i = 0; i < kLpcOrder; ++i) EXPECT_EQ(fx.lastLsf[i], kFormantLsf[i]);
  }
}

TEST_F(Stages, EnvelopeFilterRestartsFromANonFiniteMemory) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
    SCOPED_TRACE(bad);
    FilterFixture fx(kFormantLsf);
    fx.memory.fill(bad);
    std::array<float, kLpcOrder + kFrameSamples> work{};
    for (int m = 0; m < kFrameSamples; m += 40) work[kLpcOrder + m] = 100.0f;
    synthesis_filter(test::decoder_kernels(), kFormantLsf, work.data(), &fx.state, kFrameSamples);
    for (int m = 0; m < kFrameSamples; ++m) {
      ASSERT_TRUE(std::isfinite(work[kLpcOrder + m]));
      ASSERT_LE(std::fabs(work[kLpcOrder + m]), 32000.0f);
    }
    for (float v : fx.memory) ASSERT_TRUE(std::isfinite(v));
    if (!std::isfinite(bad)) {
      // Infinity and NaN reach every later output of the call: the memory
      // restarts from silence and the next call is that of a fresh filter.
      for (float v : fx.memory) ASSERT_EQ(v, 0.0f);
      FilterFixture fresh(kFormantLsf);
      std::array<float, kLpcOrder + kFrameSamples> w1{}, w2{};
      w1[kLpcOrder] = w2[kLpcOrder] = 500.0f;
      synthesis_filter(test::decoder_kernels(), kFormantLsf, w1.data(), &fx.state, kFrameSamples);
      synthesis_filter(test::decoder_kernels(), kFormantLsf, w2.data(), &fresh.state, kFrameSamples);
      for (int m = 0; m < kFrameSamples; ++m) ASSERT_EQ(w1[kLpcOrder + m], w2[kLpcOrder + m]) << m;
    }
  }
}

TEST_F(Stages, EnvelopeFilterSurvivesAnUnstableEnvelope) {
  // All LSF indices 0: valid ascending frequencies whose single-precision
  // polynomial is not minimum phase. Driven for many steps, the filter must
  // keep finite, clamped output and a finite memory.
  const float lsf[kLpcOrder] = {80.80548f, 123.23128f, 203.56909f, 306.90240f, 402.68974f,
                                495.54618f, 660.21209f, 783.18559f, 955.62816f, 1064.29501f};
  FilterFixture fx(lsf);
  int resets = 0;
  for (int call = 0; call < 200; ++call) {
    std::array<float, kLpcOrder + kFrameSamples> work{};
    for (int m = 0; m < kFrameSamples; m += 60) work[kLpcOrder + m] = 3000.0f;
    synthesis_filter(test::decoder_kernels(), lsf, work.data(), &fx.state, kFrameSamples);
    for (int m = 0; m < kFrameSamples; ++m) {
      ASSERT_TRUE(std::isfinite(work[kLpcOrder + m])) << call;
      ASSERT_LE(std::fabs(work[kLpcOrder + m]), 32000.0f) << call;
    }
    bool zero = true;
    for (float v : fx.memory) {
      ASSERT_TRUE(std::isfinite(v)) << call;
      zero = zero && v == 0.0f;
    }
    if (zero) ++resets;
  }
  std::printf("[ info     ] unstable envelope: memory restarted %d times in 200 steps\n", resets);
}

}  // namespace
}  // namespace nb57
