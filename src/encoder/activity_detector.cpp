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

// Frames of speech hangover armed when speech ends; the frame that arms it
// already consumes one.
std::int16_t hangover_for(float snr) {
  if (snr <= 15.0f) return 40;
  if (snr >= 35.0f) return 10;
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
  if (ratio > 0.7f) d->speechLevel -= 0.1125f;
  if (prev > d->speechLevel) d->speechLevel = prev;

  // The noise floor follows troughs at once and creeps up in unvoiced frames.
  if (d->frameCount > 4 && ratio < 0.5f) d->noiseLevel += kNoiseCreep;
  if (prev < d->noiseLevel && prev > 10.0f) d->noiseLevel = prev;

  const float snr = kSnrSmoothOld * d->snr + kSnrSmoothNew * (d->speechLevel - d->noiseLevel);
  const float threshold = d->noiseLevel + snr * (d->previousActive == 1 ? 0.2f : 0.3f);
  if (d->frameCount > 4 && snr < 15.0f) d->noiseLevel = d->speechLevel - 15.0f;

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
  if (snr > 10.0f && ratio > 0.513f) voiced = 1;
  if (voiced == 1) {
    d->voicedHangover = 0;
  } else {
    if (d->voicedHangover <= 4) voiced = 1;
    if (d->voicedHangover < kVoicedHangoverFrames) d->voicedHangover = static_cast<std::int16_t>(d->voicedHangover + 1);
  }

  if (d->frameCount < kWarmupFrames) d->frameCount = static_cast<std::int16_t>(d->frameCount + 1);
  d->previousActive = raw;
  d->snr = snr;

  *active = flag;
  *voicedHangover = voiced;
}

}  // namespace nb57
