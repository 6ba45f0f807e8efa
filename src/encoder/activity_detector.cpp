// SPDX-License-Identifier: Apache-2.0
#include "encoder/activity_detector.h"

#include <cmath>

#include "base/alloc.h"

namespace nb57 {
namespace {

constexpr std::int16_t kWarmupFrames = 5;          // frameCount saturates here
constexpr std::int16_t kVoicedHangoverFrames = 5;  // voicedHangover saturates here

// The two tracker constants are the floats just beside the round values
// (0.999999f would be 0.99999899); the exact bit patterns are part of the
// numeric behaviour.
constexpr float kNoiseCreep = 0.9999990463256836f;  // dB per frame
constexpr float kSnrSmoothNew = 0.1499999761581421f;
constexpr float kSnrSmoothOld = 0.85f;

constexpr float kVoicedRatio = 0.7f;          // correlation above which the speech level sinks
constexpr float kSpeechLevelSink = 0.1125f;   // dB per such frame
constexpr float kUnvoicedRatio = 0.5f;        // correlation below which the noise floor creeps up
constexpr float kQuietestNoiseDb = 10.0f;     // the noise floor follows only frames above this
constexpr float kActiveThresholdShare = 0.2f;    // of snr' above the floor, after an active frame
constexpr float kInactiveThresholdShare = 0.3f;  // after an inactive one
constexpr float kMinSnr = 15.0f;              // dB: below it the floor is pulled to speech - 15
constexpr float kVoicedHangoverRatio = 0.513f;  // correlation that counts as voiced ...
constexpr float kVoicedHangoverSnr = 10.0f;     // ... at an snr' above this

// Speech hangover by snr': the longest at or below kLowHangoverSnr, the
// shortest from kHighHangoverSnr, and a line between.
constexpr float kLowHangoverSnr = 15.0f;
constexpr float kHighHangoverSnr = 35.0f;
constexpr std::int16_t kLongHangover = 40;
constexpr std::int16_t kShortHangover = 10;

// Frames of speech hangover armed when speech ends; the frame that arms it
// already consumes one.
std::int16_t hangover_for(float snr) {
  if (snr <= kLowHangoverSnr) return kLongHangover;
  if (snr >= kHighHangoverSnr) return kShortHangover;
  return static_cast<std::int16_t>(62.5f - 1.5f * snr);  // truncation, 10..40
}

}  // namespace

int activity_detector_create(ActivityDetector** out) {
  auto* d = static_cast<ActivityDetector*>(mem_alloc(sizeof(ActivityDetector)));
  *out = d;
  if (d == nullptr) return 1;
  d->previousDb = 50.0f;
  d->frameCount = 0;
  d->speechLevel = 70.0f;
  d->noiseLevel = 50.0f;
  d->hangover = 0;
  d->voicedHangover = 0;
  d->previousActive = 1;
  d->snr = 20.0f;
  return 0;
}

void activity_update(ActivityDetector* d, float energy, float ratio, std::int16_t* active,
                     std::int16_t* voicedHangover) {
  const float prev = d->previousDb;
  // An energy of exactly 0 gives -inf dB, which loses every comparison below
  // and so never moves either level.
  const float cur = 10.0f * static_cast<float>(std::log10(static_cast<double>(energy)));
  d->previousDb = cur;

  // The speech level follows peaks at once and sinks slowly in voiced frames.
  if (ratio > kVoicedRatio) d->speechLevel -= kSpeechLevelSink;
  if (prev > d->speechLevel) d->speechLevel = prev;

  // The noise floor follows troughs at once and creeps up in unvoiced frames.
  const bool warm = d->frameCount >= kWarmupFrames;
  if (warm && ratio < kUnvoicedRatio) d->noiseLevel += kNoiseCreep;
  if (prev < d->noiseLevel && prev > kQuietestNoiseDb) d->noiseLevel = prev;

  const float snr = kSnrSmoothOld * d->snr + kSnrSmoothNew * (d->speechLevel - d->noiseLevel);
  const float threshold =
      d->noiseLevel + snr * (d->previousActive == 1 ? kActiveThresholdShare : kInactiveThresholdShare);
  if (warm && snr < kMinSnr) d->noiseLevel = d->speechLevel - kMinSnr;

  const std::int16_t raw = (prev > threshold || cur > threshold) ? 1 : 0;
  std::int16_t flag = raw;
  if (raw == 0) {
    if (d->previousActive == 1) d->hangover = hangover_for(snr);
    d->hangover = static_cast<std::int16_t>(d->hangover - 1);
    if (d->hangover > 0) {
      flag = 1;
    } else {
      d->hangover = 0;
    }
  }

  std::int16_t voiced = raw;
  if (snr > kVoicedHangoverSnr && ratio > kVoicedHangoverRatio) voiced = 1;
  if (voiced == 1) {
    d->voicedHangover = 0;
  } else {
    if (d->voicedHangover < kVoicedHangoverFrames) voiced = 1;
    if (d->voicedHangover < kVoicedHangoverFrames) d->voicedHangover = static_cast<std::int16_t>(d->voicedHangover + 1);
  }

  if (d->frameCount < kWarmupFrames) d->frameCount = static_cast<std::int16_t>(d->frameCount + 1);
  d->previousActive = raw;
  d->snr = snr;

  *active = flag;
  *voicedHangover = voiced;
}

}  // namespace nb57
