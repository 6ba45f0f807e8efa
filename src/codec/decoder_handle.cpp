// SPDX-License-Identifier: Apache-2.0
// The decoder's handle operations.
#include <cmath>

#include "records/bitstream.h"
#include "codec/handle_common.h"
#include "decoder/comfort_noise.h"
#include "decoder/decoder_state.h"
#include "decoder/warp_gate.h"
#include "quant/quantizer.h"

namespace {

using nb57::DecoderState;

DecoderState* decoder_of(CodecHandle* handle) { return static_cast<DecoderState*>(handle->state); }

CodecStatus decoder_check(const CodecHandle* handle) {
  return nb57::handle_check(handle, NB57_ROLE_DECODER, CODEC_ERR_NOT_DECODER);
}

// What codec_get_last_frame reports: the indices of the frame this call
// starts to synthesise (the held ones for a comfort-noise frame).
void record_frame_start(DecoderState* d, const QuantIndices* q) {
  ++d->framesDecoded;
  d->lastIndices[0] = q->voicingIndex;
  d->lastIndices[1] = q->pitchIndex;
  d->lastIndices[2] = q->energyIndex;
  for (int i = 0; i < nb57::kLpcOrder; ++i) d->lastIndices[3 + i] = q->lsfIndex[i];
}

}  // namespace

extern "C" CodecStatus codec_decoder_create(CodecHandle** handle) {
  const CodecStatus begun = nb57::handle_begin(handle, NB57_ROLE_DECODER);
  if (begun != CODEC_OK) {
    if (begun == CODEC_ERR_NO_MEMORY && *handle != nullptr) codec_decoder_destroy(handle);
    return begun;
  }
  CodecHandle* h = *handle;
  DecoderState* d = nullptr;
  const bool failed = [&] {
    const int made = nb57::decoder_state_create(&d, h->registry);
    h->state = d;
    if (made != 0) return true;
    if (nb57::quant_indices_create(&h->quant, h->registry) != 0) return true;
    return nb57::background_state_create(d) != 0;
  }();
  if (failed) {
    codec_decoder_destroy(handle);
    return CODEC_ERR_NO_MEMORY;
  }
  d->warpFactor = 1.0f;
  d->effectiveWarp = 1.0f;
  d->writeFlag = 1;
  d->needFrame = 1;
  d->skipCount = 0;
  return CODEC_OK;
}

extern "C" CodecStatus codec_decoder_destroy(CodecHandle** handle) {
  if (handle == nullptr) return CODEC_ERR_NULL;
  const CodecStatus checked = decoder_check(*handle);
  if (checked != CODEC_OK) return checked;
  CodecHandle* h = *handle;
  // The registry goes first; no state touches it while it is destroyed.
  nb57::handle_retire(h);
  if (h->state != nullptr) {
    DecoderState* d = decoder_of(h);
    nb57::background_state_destroy(d);
    nb57::decoder_state_destroy(&d);
    h->state = nullptr;
  }
  nb57::quant_indices_destroy(&h->quant);
  nb57::handle_free(handle);
  return CODEC_OK;
}

extern "C" CodecStatus codec_decode_frame(CodecHandle* handle, FrameIO* io) {
  CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  status = nb57::frame_io_check(io);
  if (status != CODEC_OK) return status;

  handle->io = io;
  DecoderState* d = decoder_of(handle);
  nb57::BackgroundState* b = d->background;

  const bool starts_frame = d->needFrame == 1;
  if (starts_frame && b->frameValid != 0) {
    nb57::frame_unpack(handle->quant, io->bytes, &io->readByte, &io->readBit, io->size);
  }
  if (nb57::warp_frame_gate(d->warpFactor, &d->effectiveWarp, &d->skipCount) != 0) {
    d->writeFlag = 0;
    io->sampleCount = 0;
    ++d->framesDropped;
    return CODEC_OK;
  }
  if (starts_frame) record_frame_start(d, handle->quant);
  nb57::dequantize_frame(handle->quant, d->frame);
  nb57::background_update(b, d->frame);
  nb57::decoder_synthesize(io->pcm, d);
  // The remaining steps of a comfort-noise frame read no bits either.
  if (d->needFrame == 0 && b->previousValid == 0) b->frameValid = 0;
  io->sampleCount = d->writeFlag != 0 ? NB57_FRAME_SAMPLES : 0;
  return CODEC_OK;
}

extern "C" CodecStatus codec_set_warp_factor(CodecHandle* handle, float warp) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  if (std::isnan(warp) || warp < NB57_WARP_MIN || warp > NB57_WARP_MAX) return CODEC_ERR_WARP_RANGE;
  decoder_of(handle)->warpFactor = warp;
  return CODEC_OK;
}

extern "C" CodecStatus codec_get_need_frame(CodecHandle* handle, uint8_t* need_frame) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  if (need_frame == nullptr) return CODEC_ERR_NULL;
  *need_frame = decoder_of(handle)->needFrame;
  return CODEC_OK;
}

extern "C" CodecStatus codec_request_comfort_noise(CodecHandle* handle) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  decoder_of(handle)->background->frameValid = 0;
  return CODEC_OK;
}
