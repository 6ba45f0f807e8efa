// SPDX-License-Identifier: Apache-2.0
// The decoder's frame pipeline and its life cycle: what a decoder handle
// delegates to once it has checked its arguments.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"
#include "records/frame_params.h"

namespace nb57 {

// Completes a state that decoder_state_create made (its background
// tracking), at warp 1.0 and needing a frame. Status 0, or 1 when an
// allocation fails (what was made stays for decoder_close).
int decoder_open(DecoderState* state);

// Frees everything decoder_state_create and decoder_open made, a partly
// built state too, and clears *slot. An empty slot is fine.
void decoder_close(DecoderState** slot);

// One decoder call: reads the next frame's bits from the ring bytes[0..size)
// at (*readByte, *readBit) into q when a frame starts (and comfort noise
// was not requested), gates the frame by the warp, dequantizes, tracks the
// background and synthesises one step. Returns the samples written to pcm:
// 180 when an output frame completed, else 0.
int decode_frame(DecoderState* state, QuantIndices* q, const std::uint8_t* bytes, std::uint16_t size,
                 std::uint16_t* readByte, std::uint8_t* readBit, std::int16_t* pcm);

// decode_frame in two parts around the synthesis filter's recursion, for a
// caller that runs it itself (the batch, for several decoders at once):
// begin returns 0 when the warp drops the frame (the call is over: 0
// samples), else 1 with the step's excitation in work (10 + at most 180
// floats) and the filter's plan; the caller then runs
// synthesis_filter_run(plan, work) and end, which returns decode_frame's
// result.
struct SynthesisPlan;  // decoder/spectral_envelope.h
int decode_frame_begin(DecoderState* state, QuantIndices* q, const std::uint8_t* bytes, std::uint16_t size,
                       std::uint16_t* readByte, std::uint8_t* readBit, float* work, SynthesisPlan* plan);
int decode_frame_end(DecoderState* state, float* work, std::int16_t* pcm);

// Sets the warp that the next frame the decoder starts takes.
void decoder_set_warp(DecoderState* state, float warp);

// The next frame the decoder starts is comfort noise and reads no bits.
void decoder_request_comfort_noise(DecoderState* state);

}  // namespace nb57
