// SPDX-License-Identifier: Apache-2.0
// The decoder's handle operations.
#include <cmath>
#include <cstdint>

#include "codec/handle_common.h"
#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"
#include "quant/quantizer.h"

namespace {

using nb57::DecoderState;

// The cast is unchecked, so each caller runs decoder_check first; the role test there is what
// shows that state points to a DecoderState. The destroy path also tests state for null, because a
// failed creation can leave it unset.
DecoderState* decoder_of(CodecHandle* handle) { return static_cast<DecoderState*>(handle->state); }

// Binds the shared handle check to the decoder role, so that a handle of another role is reported
// as CODEC_ERR_NOT_DECODER.
CodecStatus decoder_check(const CodecHandle* handle) {
  return nb57::handle_check(handle, NB57_ROLE_DECODER, CODEC_ERR_NOT_DECODER);
}

}  // namespace

// Builds the handle in stages: the common part, the decoder state, the quantizer indices, then
// decoder_open. A failure at any later stage goes through codec_decoder_destroy, so that function
// has to cope with a handle that is only partly built.
extern "C" CodecStatus codec_decoder_create(CodecHandle** handle) {
  const CodecStatus begun = nb57::handle_begin(handle, NB57_ROLE_DECODER);
  if (begun != CODEC_OK) {
    // Only an out-of-memory result can leave a partly built handle to release. For other errors
    // the test stops before *handle is read, and the caller's handle is left alone.
    if (begun == CODEC_ERR_NO_MEMORY && *handle != nullptr) codec_decoder_destroy(handle);
    return begun;
  }
  CodecHandle* h = *handle;
  DecoderState* d = nullptr;
  const bool failed = [&] {
    const int made = nb57::decoder_state_create(&d, h->registry);
    // Stored before made is tested, so that whatever a failed creation left in d is reached by the
    // destroy call below.
    h->state = d;
    if (made != 0) return true;
    if (nb57::quant_indices_create(&h->quant, h->registry) != 0) return true;
    return nb57::decoder_open(d) != 0;
  }();
  if (failed) {
    codec_decoder_destroy(handle);
    return CODEC_ERR_NO_MEMORY;
  }
  return CODEC_OK;
}

extern "C" CodecStatus codec_decoder_destroy(CodecHandle** handle) {
  if (handle == nullptr) return CODEC_ERR_NULL;
  const CodecStatus checked = decoder_check(*handle);
  if (checked != CODEC_OK) return checked;
  CodecHandle* h = *handle;
  // The registry goes first; no state touches it while it is destroyed.
  nb57::handle_retire(h);
  // Null when creation stopped before a state existed. decoder_close can also run here on a state
  // whose decoder_open failed or was not reached.
  if (h->state != nullptr) {
    DecoderState* d = decoder_of(h);
    nb57::decoder_close(&d);
    h->state = nullptr;
  }
  nb57::quant_indices_destroy(&h->quant);
  nb57::handle_free(handle);
  return CODEC_OK;
}

// Decodes one frame from io->bytes into io->pcm. The read position lives in the FrameIO and is
// passed by address, so decode_frame can move it on between calls.
extern "C" CodecStatus codec_decode_frame(CodecHandle* handle, FrameIO* io) {
  CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  status = nb57::frame_io_check(io);
  if (status != CODEC_OK) return status;

  // The handle keeps the caller's pointer after this call returns; it is replaced at the next
  // frame.
  handle->io = io;
  io->sampleCount = static_cast<std::uint16_t>(
      nb57::decode_frame(decoder_of(handle), handle->quant, io->bytes, io->size, &io->readByte, &io->readBit, io->pcm));
  return CODEC_OK;
}

extern "C" CodecStatus codec_set_warp_factor(CodecHandle* handle, float warp) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  // Both limits are accepted. NaN needs its own test because it compares false with either limit
  // and would otherwise pass.
  if (std::isnan(warp) || warp < NB57_WARP_MIN || warp > NB57_WARP_MAX) return CODEC_ERR_WARP_RANGE;
  nb57::decoder_set_warp(decoder_of(handle), warp);
  return CODEC_OK;
}

extern "C" CodecStatus codec_get_need_frame(CodecHandle* handle, uint8_t* need_frame) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  // Tested after the handle, so a bad handle is reported first even when both arguments are wrong.
  if (need_frame == nullptr) return CODEC_ERR_NULL;
  *need_frame = decoder_of(handle)->needFrame;
  return CODEC_OK;
}

extern "C" CodecStatus codec_request_comfort_noise(CodecHandle* handle) {
  const CodecStatus status = decoder_check(handle);
  if (status != CODEC_OK) return status;
  nb57::decoder_request_comfort_noise(decoder_of(handle));
  return CODEC_OK;
}
