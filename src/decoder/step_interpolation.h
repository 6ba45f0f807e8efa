// SPDX-License-Identifier: Apache-2.0
// The step arithmetic of the time warp: a frame is rendered as one or more
// synthesis steps (ceil(warp) of them at warps of 1 and above, one below),
// each a whole number of 60..119-sample segments, and every step's pitch,
// voicing, amplitudes and LSFs are interpolated between the previous frame
// and the current one.
//
// Pitch periods are in samples at 8 kHz, LSFs in Hz.
#pragma once

#include <cstdint>

#include "records/frame_params.h"

namespace nb57 {

struct StepParams;     // decoder/decoder_state.h
struct PreviousFrame;  // decoder/decoder_state.h
struct DecoderKernels;  // decoder/decoder_kernels.h

// Starts a frame when no steps are left (step count and length from the
// effective warp), then fills the current step of `step` by interpolating
// between `previous` and `frame`. Sets *needFrame to 1 after a frame's last
// step, else 0; on the last step the frame becomes the new `previous`.
void step_interpolate(const DecoderKernels& k, const FrameParams* frame, StepParams* step, PreviousFrame* previous,
                      float effectiveWarp, std::uint8_t* needFrame);

// The current step becomes the previous one (amplitudes, pv, pitch).
void step_commit(StepParams* step);

}  // namespace nb57
