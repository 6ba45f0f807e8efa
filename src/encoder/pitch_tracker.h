// SPDX-License-Identifier: Apache-2.0
// Open-loop pitch estimator: conditioning and spectral flattening,
// decimation to 4 kHz, lag scores over three 30-sample subframes, an integer
// lag decision that looks one frame ahead, and a fractional lag.
#pragma once

#include <cstdint>

#include "encoder/activity_detector.h"
#include "encoder/encoder_kernels.h"

namespace nb57 {

inline constexpr int kLagCount = 86;  // lag index s stands for lag s + 5 (decimated samples)

struct PitchTrackerState {
  float highPassMemory[4];
  float lowPassMemory[3];
  float history[135];        // decimated: last 45 of the frame before the previous, then the previous 90
  float previousScores[kLagCount];
  float previousLsf[10];
  float whiteningMemory[10];
  std::int32_t lag;          // integer lag most recently decided (decimated samples)
  std::int32_t previousLag;
  float lagScore;
  float previousLagScore;
  const float* lowPassCoefficients;   // 7 floats
  const float* highPassCoefficients;  // 9 floats
  float lpcWindow[180];
  float lagWeights[kLagCount];
  std::int32_t wideRangeStart[kLagCount];
  std::int32_t wideRangeCount[kLagCount];
  std::int32_t narrowRangeStart[kLagCount];
  std::int32_t narrowRangeCount[kLagCount];
  ActivityDetector* activity;
  const EncoderKernels* kernels;  // the encoder's, not owned
};

// Status 0, or 1 on allocation failure (what was made stays in *out for
// pitch_tracker_destroy).
// kernels: the table the tracker runs (it must outlive the tracker).
int pitch_tracker_create(PitchTrackerState** out, const EncoderKernels* kernels);
// Frees the detector and the record; null-safe; clears the slot.
void pitch_tracker_destroy(PitchTrackerState** slot);

// frame: the 180 new DC-blocked samples (overwritten: work space).
// Returns the open-loop period P0 in 8 kHz samples (10..180); stores the
// analysis delay (270.0), the frame's speech-activity flag and the
// voiced-hangover flag.
float estimate_pitch(float* frame, PitchTrackerState* state, float* delay, std::int16_t* speechActive,
                     std::int16_t* voicedHangover);

// The plain forms of the tracker's kernels (for encoder_kernels_fill).
void pitch_tracker_fill_plain(EncoderKernels* kernels);

// The offset estimate_pitch adds to every sample ahead of its high-pass.
inline constexpr float kPitchInputOffset = 0.1f;

// estimate_pitch from its high-passed frame on: highPassed holds the 180
// samples with kPitchInputOffset added and run through the high-pass (with
// state->highPassCoefficients, order 4, and state->highPassMemory), and
// energySum is iir_filter_energy's result for them. For a caller that runs
// the high-pass side by side with its own input filter.
float estimate_pitch_high_passed(float* highPassed, float energySum, PitchTrackerState* state, float* delay,
                                 std::int16_t* speechActive, std::int16_t* voicedHangover);

}  // namespace nb57
