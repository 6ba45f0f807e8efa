// SPDX-License-Identifier: Apache-2.0
// Comfort noise and background tracking. A frame that arrives without bits
// (a lost or withheld frame) is replaced by unvoiced noise at the level and
// envelope of the background, which real unvoiced frames keep tracking; the
// first real frames after comfort noise fade back in over three calls.
//
// Energies are per sample, LSFs in Hz.
#pragma once

#include <cstdint>

#include "records/frame_params.h"

namespace nb57 {

struct DecoderState;  // decoder/decoder_state.h

// Comfort noise and the fade back into speech.
struct BackgroundState {
  std::int16_t frameValid;     // 1: decoded bits; 0: a comfort-noise frame, no bits read
  std::int16_t previousValid;  // frameValid at the last background_update
  float noiseEnergy;           // tracked background residual energy (per sample)
  float* noiseLsf;             // 10 tracked background LSFs
  std::int16_t fadeFrames;     // fade-in calls still to apply, 0..3
};

// Makes state->background. Status 0, or 1 when an allocation fails (what was
// made stays for background_state_destroy).
int background_state_create(DecoderState* state);
// Frees state->background if it exists and clears it.
void background_state_destroy(DecoderState* state);

// Comfort-noise substitution, background tracking on unvoiced frames and
// the fade-in after comfort noise; rewrites the frame in place.
void background_update(BackgroundState* background, FrameParams* frame);

}  // namespace nb57
