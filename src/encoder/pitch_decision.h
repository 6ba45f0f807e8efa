// The integer lag decision of the pitch estimator, on its own so that the
// tracker's choice can be exercised with constructed lag scores.
#pragma once

#include "encoder/pitch_tracker.h"

namespace nb57 {

// scores: the current frame's kLagCount weighted lag scores (index s for lag
// s + 5). Decides the lag of the previous frame from the previous scores and
// these, updates lag, previousLag, lagScore, previousLagScore and
// previousScores, and returns the decided lag (5..90 decimated samples).
int decide_integer_lag(PitchTrackerState* state, const float* scores);

}  // namespace nb57
