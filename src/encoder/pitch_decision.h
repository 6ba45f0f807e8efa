// SPDX-License-Identifier: Apache-2.0
// The integer lag decision of the pitch estimator and the sharpening of
// short-lag peaks, on their own so that the tracker's choices can be
// exercised with constructed lag scores.
#pragma once

#include "encoder/pitch_tracker.h"

namespace nb57 {

// scores: the current frame's kLagCount weighted lag scores (index s for lag
// s + 5). Decides the lag of the previous frame from the previous scores and
// these, updates lag, previousLag, lagScore, previousLagScore and
// previousScores, and returns the decided lag (5..90 decimated samples).
int decide_integer_lag(PitchTrackerState* state, const float* scores);

// The step of the lag scores before the lag weights: a score at lag index
// 1..15 (lags 6..20) above 0.15 and above both neighbours is replaced by the
// vertex of the parabola through the three. In place, kLagCount scores.
void sharpen_short_lag_peaks(float* scores);

// raised_cosine_window(y, n, 0.75, 0.25), the fine lag search's window, from
// a table of the windows of the segment lengths that search uses (65, and
// the multiples of three up to 180), computed once per process.
void apply_fine_window(float* y, int n);

// dst[i] = powers[i] * src[i] for i = 0..10: expand_bandwidth of an order-10
// polynomial by g, given the powers of g that expand_bandwidth forms (its
// result on a polynomial of ones).
void expand_by_powers(const float* powers, const float* src, float* dst);

}  // namespace nb57
