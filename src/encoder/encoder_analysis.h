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

}  // namespace nb57
