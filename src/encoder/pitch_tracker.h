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

// estimate_pitch_high_passed in three steps, for a caller that runs the
// middle one itself (the batch runs it for several encoders at once, one
// per vector lane): the flattening filter's plan (the LPC fit of the frame,
// its LSFs, each 60-sample subframe's coefficients: b[0..10] of A(z/g1),
// then a[1..10] of A(z/0.8); the frame's LSFs become the previous ones),
// its run (each subframe through the order-10 filter with
// whiteningMemory, then the order-3 low-pass with lowPassCoefficients and
// lowPassMemory, in place), and the rest of the estimate from the
// flattened frame on.
inline constexpr int kFlattenSubframe = 60;
struct FlattenPlan {
  float coeffs[3][2 * 10 + 1];
};
void flatten_plan(const float* highPassed, PitchTrackerState* state, FlattenPlan* plan);
// flatten_plan around its autocorrelation: the frame windowed for the LPC
// fit (180 floats), and the rest of the plan from the window's
// autocorrelation at lags 0 .. 10 (autocorrelate's result).
void flatten_window(const float* highPassed, const PitchTrackerState* state, float* windowed);
void flatten_plan_autocorrelated(const float* r, PitchTrackerState* state, FlattenPlan* plan);
void flatten_run(const FlattenPlan& plan, PitchTrackerState* state, float* highPassed);
float estimate_pitch_flattened(float* flattened, float energySum, PitchTrackerState* state, float* delay,
                               std::int16_t* speechActive, std::int16_t* voicedHangover);

}  // namespace nb57
