// SPDX-License-Identifier: Apache-2.0
#include "decoder/decode_frame.h"

#include "decoder/comfort_noise.h"
#include "decoder/spectral_envelope.h"
#include "decoder/warp_gate.h"
#include "quant/quantizer.h"
#include "records/bitstream.h"

namespace nb57 {

namespace {

// What codec_get_last_frame reports: the indices of the frame this call
// starts to synthesise (the held ones for a comfort-noise frame).
void record_frame_start(DecoderState* d, const QuantIndices* q) {
  // Reached on a call that starts a frame and passes the warp gate, so a dropped frame leaves
  // lastIndices at the frame before it.
  ++d->framesDecoded;
  d->lastIndices[0] = q->voicingIndex;
  d->lastIndices[1] = q->pitchIndex;
  d->lastIndices[2] = q->energyIndex;
  for (int i = 0; i < kLpcOrder; ++i) d->lastIndices[3 + i] = q->lsfIndex[i];
}

}  // namespace

int decoder_open(DecoderState* state) {
  if (background_state_create(state) != 0) return 1;
  state->warpFactor = 1.0f;
  state->effectiveWarp = 1.0f;
  state->writeFlag = 1;
  state->needFrame = 1;
  state->skipCount = 0;
  return 0;
}

void decoder_close(DecoderState** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  // The background goes first: decoder_state_destroy does not free it, and it releases the state
  // that holds the only pointer to it.
  background_state_destroy(*slot);
  decoder_state_destroy(slot);
}

int decode_frame(DecoderState* d, QuantIndices* q, const std::uint8_t* bytes, std::uint16_t size,
                 std::uint16_t* readByte, std::uint8_t* readBit, std::int16_t* pcm) {
  float work[kLpcOrder + kFrameSamples];
  SynthesisPlan plan;
  if (decode_frame_begin(d, q, bytes, size, readByte, readBit, work, &plan) == 0) return 0;
  synthesis_filter_run(plan, work);
  return decode_frame_end(d, work, pcm);
}

int decode_frame_begin(DecoderState* d, QuantIndices* q, const std::uint8_t* bytes, std::uint16_t size,
                       std::uint16_t* readByte, std::uint8_t* readBit, float* work, SynthesisPlan* plan) {
  BackgroundState* b = d->background;
  // Taken before synthesis, because decoder_synthesize_begin rewrites needFrame.
  const bool starts_frame = d->needFrame == 1;
  // Reading comes before the gate, so a dropped frame has still moved the read position past its
  // bits.
  if (starts_frame && b->frameValid != 0) frame_unpack(q, bytes, readByte, readBit, size);
  // A drop returns before background_update, the step that sets frameValid back to 1, so a pending
  // comfort-noise request stays in force for the next call.
  if (warp_frame_gate(d->warpFactor, &d->effectiveWarp, &d->skipCount) != 0) {
    d->writeFlag = 0;
    ++d->framesDropped;
    return 0;
  }
  if (starts_frame) record_frame_start(d, q);
  // Runs on every call, not just at a frame's start: background_update rewrites d->frame in place,
  // so later steps rebuild it from q, which the caller must keep unchanged between calls.
  dequantize_frame(q, d->frame);
  background_update(b, d->frame);
  decoder_synthesize_begin(d, work, plan);
  return 1;
}

int decode_frame_end(DecoderState* d, float* work, std::int16_t* pcm) {
  decoder_synthesize_end(pcm, d, work);
  // background_update has already moved frameValid into previousValid and reset it to 1, so
  // previousValid tells what the step just finished was.
  BackgroundState* b = d->background;
  // The remaining steps of a comfort-noise frame read no bits either.
  if (d->needFrame == 0 && b->previousValid == 0) b->frameValid = 0;
  return d->writeFlag != 0 ? kFrameSamples : 0;
}

void decoder_set_warp(DecoderState* state, float warp) { state->warpFactor = warp; }

void decoder_request_comfort_noise(DecoderState* state) { state->background->frameValid = 0; }

}  // namespace nb57
