// SPDX-License-Identifier: Apache-2.0
// The encoder's handle operations.
#include "base/bitstream.h"
#include "codec/handle_common.h"
#include "encoder/encoder_state.h"
#include "quant/quantizer.h"

namespace {

using nb57::EncoderState;

// Relies on encoder_check having passed, since nothing here verifies what state points to.
EncoderState* encoder_of(CodecHandle* handle) { return static_cast<EncoderState*>(handle->state); }

CodecStatus encoder_check(const CodecHandle* handle) {
  return nb57::handle_check(handle, NB57_ROLE_ENCODER, CODEC_ERR_NOT_ENCODER);
}

}  // namespace

// Needs no separate open step, unlike the decoder: the handle is ready once the state and the
// quantizer indices exist.
extern "C" CodecStatus codec_encoder_create(CodecHandle** handle) {
  const CodecStatus begun = nb57::handle_begin(handle, NB57_ROLE_ENCODER);
  if (begun != CODEC_OK) {
    if (begun == CODEC_ERR_NO_MEMORY && *handle != nullptr) codec_encoder_destroy(handle);
    return begun;
  }
  CodecHandle* h = *handle;
  EncoderState* e = nullptr;
  const int made = nb57::encoder_state_create(&e, h->registry);
  // Set even when made reports failure, so that codec_encoder_destroy finds a partial state. The
  // || below then skips the indices, and destroy meets h->quant as handle_begin left it.
  h->state = e;
  if (made != 0 || nb57::quant_indices_create(&h->quant, h->registry) != 0) {
    codec_encoder_destroy(handle);
    return CODEC_ERR_NO_MEMORY;
  }
  return CODEC_OK;
}

// Also the clean-up path of codec_encoder_create, hence the null test on state. The handle itself
// is freed last because its state and quant fields are still read until then.
extern "C" CodecStatus codec_encoder_destroy(CodecHandle** handle) {
  if (handle == nullptr) return CODEC_ERR_NULL;
  const CodecStatus checked = encoder_check(*handle);
  if (checked != CODEC_OK) return checked;
  CodecHandle* h = *handle;
  // The registry goes first; no state touches it while it is destroyed.
  nb57::handle_retire(h);
  if (h->state != nullptr) {
    EncoderState* e = encoder_of(h);
    nb57::encoder_state_destroy(&e);
    h->state = nullptr;
  }
  nb57::quant_indices_destroy(&h->quant);
  nb57::handle_free(handle);
  return CODEC_OK;
}

// Runs three steps that depend on each other: analysis fills e->frame from the samples,
// quantization turns that frame into the indices in handle->quant, and packing writes those
// indices at the position held in io. Reordering them would pack the indices of an earlier frame.
extern "C" CodecStatus codec_encode_frame(CodecHandle* handle, FrameIO* io) {
  CodecStatus status = encoder_check(handle);
  if (status != CODEC_OK) return status;
  status = nb57::frame_io_check(io);
  if (status != CODEC_OK) return status;

  handle->io = io;
  EncoderState* e = encoder_of(handle);
  nb57::encoder_analyze_frame(io->pcm, e);
  nb57::quantize_frame(handle->quant, e->frame);
  nb57::frame_pack(handle->quant, io->bytes, &io->writeByte, &io->writeBit, io->size);
  // Counted only after all checks and steps; codec_get_speech_active uses a nonzero count as the
  // sign that e->frame holds a result.
  ++e->framesEncoded;
  return CODEC_OK;
}

// Reports the decision for the last encoded frame, reduced to 0 or 1. Before the first frame the
// answer is 0, whatever e->frame contains.
extern "C" CodecStatus codec_get_speech_active(CodecHandle* handle, uint8_t* active) {
  const CodecStatus status = encoder_check(handle);
  if (status != CODEC_OK) return status;
  if (active == nullptr) return CODEC_ERR_NULL;
  const EncoderState* e = encoder_of(handle);
  *active = (e->framesEncoded != 0 && e->frame->speechActive != 0) ? 1 : 0;
  return CODEC_OK;
}
