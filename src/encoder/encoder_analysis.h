// SPDX-License-Identifier: Apache-2.0
// The encoder's per-frame analysis: every frame it DC-blocks the 180 new
// samples, keeps them in the 401-sample ring, estimates the open-loop pitch,
// cuts a pitch-adaptive Kaiser window centred 270 samples behind the newest
// sample, and derives the LPC envelope, the residual energy, the refined
// pitch and the voicing probability into the state's FrameParams.
#pragma once

#include <cstdint>

namespace nb57 {

struct EncoderState;  // encoder/encoder_state.h

// Analyses 180 new PCM samples into state->frame. Returns 0.
int encoder_analyze_frame(const std::int16_t* pcm, EncoderState* state);

// encoder_analyze_frame after its input stage, for a caller that runs that
// stage itself (the batch runs it for several encoders at once): the
// frame's 180 DC-blocked samples are already in state->ring, and
// highPassed / energySum are what dc_block_high_pass gave for them
// (highPassed is overwritten: work space). Returns 0.
int encoder_analyze_high_passed(float* highPassed, float energySum, EncoderState* state);
// encoder_analyze_high_passed once the pitch tracker's flattening filter
// has run on highPassed (flatten_plan and flatten_run of
// encoder/pitch_tracker.h, for a caller that runs flatten_run itself).
int encoder_analyze_flattened(float* flattened, float energySum, EncoderState* state);

// encoder_analyze_flattened around the autocorrelation of its analysis
// segment: the segment part (the rest of the pitch estimate, then the
// windowed segment cut from the ring), and the rest from the segment's
// autocorrelation at lags 0 .. 10 (autocorrelate's result) on. Returns 0.
struct AnalysisSegment {
  float samples[261];  // the windowed segment (kMaxWindowLength)
  int length;          // 221, 241 or 261
  float openLoop;      // the open-loop pitch
  std::int16_t voicedHangover;
};
void encoder_analyze_segment(float* flattened, float energySum, EncoderState* state, AnalysisSegment* segment);
int encoder_analyze_autocorrelated(AnalysisSegment* segment, const float* r, EncoderState* state);

}  // namespace nb57
