// SPDX-License-Identifier: Apache-2.0
#include "encoder/activity_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/alloc.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Mean square energy of a frame at `db` decibels.
float energy_at(double db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

struct Detector {
  ActivityDetector* d = nullptr;
  Detector() { EXPECT_EQ(activity_detector_create(&d), 0); }
  ~Detector() { mem_free(d); }
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  struct Flags {
    std::int16_t active;
    std::int16_t voiced;
  };
  Flags update(float energy, float ratio) {
    Flags f{-1, -1};
    activity_update(d, energy, ratio, &f.active, &f.voiced);
    EXPECT_TRUE(f.active == 0 || f.active == 1);
    EXPECT_TRUE(f.voiced == 0 || f.voiced == 1);
    return f;
  }
};

TEST(ActivityDetector, CreateSetsInitialLevelsAndReportsAllocationFailure) {
  {
    Detector det;
    ASSERT_NE(det.d, nullptr);
    EXPECT_EQ(det.d->previousDb, 50.0f);
    EXPECT_EQ(det.d->frameCount, 0);
    EXPECT_EQ(det.d->speechLevel, 70.0f);
    EXPECT_EQ(det.d->noiseLevel, 50.0f);
    EXPECT_EQ(det.d->hangover, 0);
    EXPECT_EQ(det.d->voicedHangover, 0);
    EXPECT_EQ(det.d->previousActive, 1);
    EXPECT_EQ(det.d->snr, 20.0f);
  }
  const std::int64_t live = alloc_hooks::live_blocks();
  ActivityDetector* d = reinterpret_cast<ActivityDetector*>(&d);  // must be overwritten
  {
    test::FailNthAlloc fail(1);
    EXPECT_EQ(activity_detector_create(&d), 1);
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
}

// Speech hangover: the detector is put into a steady state with speech at
// 80 dB and the noise floor `distance` dB below it, then the input drops to
// digital silence. Counts the frames still flagged active from the first
// frame whose raw decision is 0.
struct HangoverCase {
  float distance;    // speech level minus noise level, dB (also the smoothed SNR)
  int activeFrames;  // expected frames flagged active after speech ends
};

class SpeechHangover : public ::testing::TestWithParam<HangoverCase> {};

TEST_P(SpeechHangover, LastsForTheSnrDependentNumberOfFrames) {
  const HangoverCase c = GetParam();
  Detector det;
  det.d->frameCount = 5;
  det.d->speechLevel = 80.0f;
  det.d->noiseLevel = 80.0f - c.distance;
  det.d->snr = c.distance;
  det.d->previousDb = 80.0f;
  det.d->previousActive = 1;

  // 0.6 neither lowers the speech level (> 0.7) nor lets the noise floor
  // creep (< 0.5), so the SNR stays where it was put.
  const float ratio = 0.6f;
  EXPECT_EQ(det.update(energy_at(80.0), ratio).active, 1);
  EXPECT_EQ(det.update(0.0f, ratio).active, 1);  // the previous frame still counts
  ASSERT_EQ(det.d->previousActive, 1);

  int active = 0;
  bool ended = false;
  for (int frame = 0; frame < 60; ++frame) {
    const auto f = det.update(0.0f, ratio);
    ASSERT_EQ(det.d->previousActive, 0) << "raw decision must be 0 in silence";
    if (f.active == 1) {
      ASSERT_FALSE(ended) << "activity came back at frame " << frame;
      ++active;
    } else {
      ended = true;
    }
  }
  EXPECT_EQ(active, c.activeFrames) << "SNR " << c.distance << " dB";
  EXPECT_EQ(det.d->hangover, 0);
}

// Below 15 dB the hangover is 40, from 35 dB up 10, in between
// trunc(62.5 - 1.5 snr); the frame that arms it uses one.
INSTANTIATE_TEST_SUITE_P(Table, SpeechHangover,
                         ::testing::Values(HangoverCase{5.0f, 39}, HangoverCase{10.0f, 39},
                                           HangoverCase{16.0f, 37},  // 38.5 -> 38
                                           HangoverCase{20.0f, 31},  // 32.5 -> 32
                                           HangoverCase{24.0f, 25},  // 26.5 -> 26
                                           HangoverCase{30.0f, 16},  // 17.5 -> 17
                                           HangoverCase{34.0f, 10},  // 11.5 -> 11
                                           HangoverCase{36.0f, 9}, HangoverCase{50.0f, 9}));

TEST(ActivityDetector, SpeechBurstOverQuietNoiseGetsTheShortHangover) {
  // Noise at 30 dB, a burst of voiced speech at 75 dB, noise again: the
  // smoothed SNR is well above 35 dB, so 9 frames of hangover follow.
  Detector det;
  for (int i = 0; i < 60; ++i) det.update(energy_at(30.0), 0.2f);
  EXPECT_NEAR(det.d->noiseLevel, 30.0f, 1.0f);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(det.update(energy_at(75.0), 0.85f).active, 1);
  EXPECT_GT(det.d->snr, 35.0f);
  int active = 0;
  for (int i = 0; i < 40; ++i) active += det.update(energy_at(30.0), 0.2f).active;
  // The first noise frame is still active through its previous (speech)
  // frame; then the hangover of 10 gives 9 more.
  EXPECT_EQ(active, 1 + 9);
}

TEST(ActivityDetector, NoiseFloorIsHeldDuringTheFirstFiveFrames) {
  // Unvoiced frames at 60 dB: from the sixth frame on, the floor creeps up
  // by the float just above 0.999999 per frame, not before.
  Detector det;
  for (int i = 0; i < 5; ++i) {
    det.update(energy_at(60.0), 0.0f);
    EXPECT_EQ(det.d->noiseLevel, 50.0f) << "frame " << i;
  }
  det.update(energy_at(60.0), 0.0f);
  EXPECT_EQ(det.d->noiseLevel, 50.0f + 0.9999990463256836f);
  EXPECT_EQ(det.d->frameCount, 5);

  // With an SNR below 15 dB the floor is pulled to 15 dB under the speech
  // level, but again only once five frames have been seen.
  Detector low;
  low.d->speechLevel = 55.0f;
  low.d->snr = 5.0f;
  for (int i = 0; i < 5; ++i) {
    low.update(energy_at(52.0), 0.6f);
    EXPECT_EQ(low.d->noiseLevel, 50.0f) << "frame " << i;
  }
  low.update(energy_at(52.0), 0.6f);
  EXPECT_EQ(low.d->noiseLevel, 55.0f - 15.0f);
}

TEST(ActivityDetector, VoicedHangoverLastsFiveFrames) {
  Detector det;
  det.d->frameCount = 5;
  det.d->speechLevel = 80.0f;
  det.d->noiseLevel = 40.0f;
  det.d->snr = 40.0f;
  det.d->previousDb = -INFINITY;
  det.d->previousActive = 0;

  // Silent frames (raw decision 0) with a correlation above 0.513 at an SNR
  // above 10 dB count as voiced by themselves.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(det.update(0.0f, 0.6f).voiced, 1);
    EXPECT_EQ(det.d->previousActive, 0);
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(det.update(0.0f, 0.3f).voiced, 1) << "frame " << i << " after voicing";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(det.update(0.0f, 0.3f).voiced, 0);
    EXPECT_EQ(det.d->voicedHangover, 5);
    // 0.513 itself is not above the threshold; just above it is.
    EXPECT_EQ(det.update(0.0f, 0.513f).voiced, 0);
    EXPECT_EQ(det.update(0.0f, 0.514f).voiced, 1);
  }
  EXPECT_EQ(det.d->voicedHangover, 0);
}

TEST(ActivityDetector, ZeroEnergyIsMinusInfinityDecibels) {
  Detector det;
  det.d->frameCount = 5;
  det.d->speechLevel = 70.0f;
  det.d->noiseLevel = 40.0f;
  det.d->snr = 30.0f;
  det.update(energy_at(45.0), 0.6f);
  const float speech = det.d->speechLevel;
  const float noise = det.d->noiseLevel;

  for (int i = 0; i < 50; ++i) {
    det.update(0.0f, 0.6f);
    EXPECT_TRUE(std::isinf(det.d->previousDb) && det.d->previousDb < 0.0f);
    // Neither tracker takes -inf, the smoothed SNR stays finite.
    EXPECT_EQ(det.d->speechLevel, speech);
    EXPECT_EQ(det.d->noiseLevel, noise);
    EXPECT_TRUE(std::isfinite(det.d->snr));
    if (i > 0) {
      EXPECT_EQ(det.d->previousActive, 0) << "frame " << i;
    }
  }
  // After the hangover, silence is inactive; a real frame afterwards is
  // judged normally.
  EXPECT_EQ(det.update(0.0f, 0.6f).active, 0);
  EXPECT_EQ(det.update(energy_at(70.0), 0.6f).active, 1);
}

// Each threshold of the per-frame rules from both sides, on a detector put
// into a chosen state: the previous frame's level prev (previousDb), the
// levels, the smoothed SNR (with speechLevel - noiseLevel equal to it, so
// that snr' = snr), and this frame's energy and correlation.
struct RuleCase {
  const char* rule;
  float prevDb, curDb, speech, noise, snr, ratio;
  std::int16_t frameCount, previousActive, voicedHangover;
  // expected after the update
  float speechAfter, noiseAfter;
  std::int16_t raw, voiced;
};

TEST(ActivityDetector, EveryThresholdFromBothSides) {
  const float creep = 50.0f + 0.9999990463256836f;
  const RuleCase cases[] = {
      // speech level: sinks by 0.1125 in frames correlated above 0.7
      {"ratio above 0.7 sinks the speech level", 40, 40, 70, 30, 40, 0.707f, 5, 1, 5, 70.0f - 0.1125f, 30, 1, 1},
      {"ratio not above 0.7 does not", 40, 40, 70, 30, 40, 0.693f, 5, 1, 5, 70, 30, 1, 1},
      // noise floor: creeps up in frames correlated below 0.5, after five frames
      {"ratio below 0.5 creeps the noise floor", 60, 60, 70, 50, 20, 0.495f, 5, 1, 5, 70, creep, 1, 1},
      {"ratio not below 0.5 does not", 60, 60, 70, 50, 20, 0.505f, 5, 1, 5, 70, 50, 1, 1},
      {"not during the first five frames", 60, 60, 70, 50, 20, 0.495f, 4, 1, 5, 70, 50, 1, 1},
      {"a ratio of exactly 0.5 does not", 60, 60, 70, 50, 20, 0.5f, 5, 1, 5, 70, 50, 1, 1},
      // noise floor: follows a quieter previous frame above 10 dB
      {"prev above 10 dB lowers the floor", 10.1f, 60, 70, 50, 20, 0.6f, 5, 1, 5, 70, 10.1f, 1, 1},
      {"prev not above 10 dB does not", 9.9f, 60, 70, 50, 20, 0.6f, 5, 1, 5, 70, 50, 1, 1},
      {"nor a prev of exactly 10 dB", 10.0f, 60, 70, 50, 20, 0.6f, 5, 1, 5, 70, 50, 1, 1},
      // the decision threshold: noise + 0.2 snr' after an active frame, 0.3 after an inactive one
      {"above noise + 0.2 snr after activity", 56.1f, 56.1f, 80, 50, 30, 0.6f, 5, 1, 5, 80, 50, 1, 1},
      {"below noise + 0.2 snr after activity", 55.9f, 55.9f, 80, 50, 30, 0.6f, 5, 1, 5, 80, 50, 0, 1},
      {"above noise + 0.3 snr after inactivity", 59.1f, 59.1f, 80, 50, 30, 0.6f, 5, 0, 5, 80, 50, 1, 1},
      {"below noise + 0.3 snr after inactivity", 58.9f, 58.9f, 80, 50, 30, 0.6f, 5, 0, 5, 80, 50, 0, 1},
      // with snr' = 0 the threshold is the floor itself: a prev on it is not above it
      {"prev exactly on the threshold", 50, 40, 50, 50, 0, 0.6f, 3, 1, 5, 50, 50, 0, 0},
      // the noise floor is pulled to speech - 15 when snr' falls below 15, after five frames
      {"snr below 15 pulls the floor", 60, 60, 70, 55.9f, 14.1f, 0.6f, 5, 1, 5, 70, 55, 1, 1},
      {"snr not below 15 does not", 60, 60, 70, 54.9f, 15.1f, 0.6f, 5, 1, 5, 70, 54.9f, 1, 1},
      {"nor during the first five frames", 60, 60, 70, 55.9f, 14.1f, 0.6f, 4, 1, 5, 70, 55.9f, 1, 1},
      // voiced without activity (levels at the noise floor): correlated above
      // 0.513 at snr' above 10
      {"ratio above 0.513 at snr above 10 is voiced", 59.9f, 59.9f, 70, 59.9f, 10.1f, 0.5182f, 3, 0, 5, 70, 59.9f, 0,
       1},
      {"ratio not above 0.513 is not", 59.9f, 59.9f, 70, 59.9f, 10.1f, 0.5079f, 3, 0, 5, 70, 59.9f, 0, 0},
      {"nor at snr not above 10", 60.1f, 60.1f, 70, 60.1f, 9.9f, 0.5182f, 3, 0, 5, 70, 60.1f, 0, 0},
  };
  for (const RuleCase& c : cases) {
    Detector det;
    ActivityDetector* d = det.d;
    d->previousDb = c.prevDb;
    d->speechLevel = c.speech;
    d->noiseLevel = c.noise;
    d->snr = c.snr;
    d->frameCount = c.frameCount;
    d->previousActive = c.previousActive;
    d->voicedHangover = c.voicedHangover;
    d->hangover = 0;
    const Detector::Flags f = det.update(energy_at(c.curDb), c.ratio);
    EXPECT_FLOAT_EQ(d->speechLevel, c.speechAfter) << c.rule;
    EXPECT_NEAR(d->noiseLevel, c.noiseAfter, 1e-4f) << c.rule;
    EXPECT_EQ(d->previousActive, c.raw) << c.rule;
    EXPECT_EQ(f.voiced, c.voiced) << c.rule;
  }
}

}  // namespace
}  // namespace nb57
