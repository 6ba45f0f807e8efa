// SPDX-License-Identifier: Apache-2.0
// Speech activity detector: tracks a speech level and a noise floor in dB
// and decides by an SNR-dependent threshold between them, with hangovers.
#pragma once

#include <cstdint>

namespace nb57 {

struct ActivityDetector {
  float previousDb;            // 50.0
  std::int16_t frameCount;     // 0, saturating at 5
  float speechLevel;           // 70.0 dB
  float noiseLevel;            // 50.0 dB
  std::int16_t hangover;       // 0
  std::int16_t voicedHangover; // 0, saturating at 5
  std::int16_t previousActive; // 1
  float snr;                   // 20.0 dB
};

// Status 0, or 1 when memory is short. Freed with mem_free.
int activity_detector_create(ActivityDetector** out);

// energy: mean square of the high-passed frame; ratio: unweighted normalised
// correlation at the chosen lag. Writes the activity and voiced-hangover
// flags (0 or 1).
void activity_update(ActivityDetector* d, float energy, float ratio, std::int16_t* active,
                     std::int16_t* voicedHangover);

}  // namespace nb57
