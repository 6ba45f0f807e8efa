// SPDX-License-Identifier: Apache-2.0
// The codec's entry points for the JavaScript module (web/nb57.js), as plain
// C functions over the WebAssembly memory. The module allocates the buffers
// with malloc and passes their addresses; nothing here keeps a pointer to a
// caller's buffer between calls.
//
// The decoder is the library's streaming decoder (nb57/stream_decoder.h),
// which drives the codec the way the decoding stream of the plug-in does for
// the nb57 tool, so that a page and the tool give the same samples.
#include <cstdint>
#include <cstring>
#include <new>

#include <emscripten/emscripten.h>

#include "nb57/codec.h"
#include "nb57/stream_decoder.h"

namespace {

struct WebEncoder {
  CodecHandle* codec = nullptr;
};

struct WebDecoder {
  CodecStreamDecoder* stream = nullptr;
  bool starved = false;  // the last run stopped for want of a frame
};

CodecStreamState state_of(const WebDecoder* d) {
  CodecStreamState st{};
  codec_stream_decoder_get_state(d->stream, &st);
  return st;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WebEncoder* nb57w_encoder_create() {
  auto* e = new (std::nothrow) WebEncoder;
  if (e == nullptr) return nullptr;
  if (codec_encoder_create(&e->codec) != CODEC_OK) {
    delete e;
    return nullptr;
  }
  return e;
}

EMSCRIPTEN_KEEPALIVE void nb57w_encoder_destroy(WebEncoder* e) {
  if (e == nullptr) return;
  codec_encoder_destroy(&e->codec);
  delete e;
}

// Encodes `frames` frames of 180 samples from `pcm` into 7 bytes each at `out`.
EMSCRIPTEN_KEEPALIVE int nb57w_encode_frames(WebEncoder* e, const std::int16_t* pcm, int frames, std::uint8_t* out) {
  if (e == nullptr || pcm == nullptr || out == nullptr || frames < 0) return CODEC_ERR_NULL;
  std::int16_t block[NB57_FRAME_SAMPLES];
  for (int i = 0; i < frames; ++i) {
    std::memcpy(block, pcm + static_cast<std::size_t>(i) * NB57_FRAME_SAMPLES, sizeof block);
    std::uint8_t* bytes = out + static_cast<std::size_t>(i) * NB57_FRAME_BYTES;
    std::memset(bytes, 0, NB57_FRAME_BYTES);
    FrameIO io{};
    io.pcm = block;
    io.sampleCount = NB57_FRAME_SAMPLES;
    io.bytes = bytes;
    io.size = NB57_FRAME_BYTES;
    const CodecStatus status = codec_encode_frame(e->codec, &io);
    if (status != CODEC_OK) return status;
  }
  return CODEC_OK;
}

EMSCRIPTEN_KEEPALIVE WebDecoder* nb57w_decoder_create() {
  auto* d = new (std::nothrow) WebDecoder;
  if (d == nullptr) return nullptr;
  if (codec_stream_decoder_create(&d->stream) != CODEC_OK) {
    delete d;
    return nullptr;
  }
  return d;
}

EMSCRIPTEN_KEEPALIVE void nb57w_decoder_destroy(WebDecoder* d) {
  if (d == nullptr) return;
  codec_stream_decoder_destroy(&d->stream);
  delete d;
}

// Returns CODEC_ERR_WARP_RANGE (and keeps the previous factor) outside 0.2..5.0.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_set_warp(WebDecoder* d, float warp) {
  if (d == nullptr) return CODEC_ERR_NULL;
  return codec_stream_decoder_set_warp(d->stream, warp);
}

EMSCRIPTEN_KEEPALIVE float nb57w_decoder_warp(const WebDecoder* d) { return d == nullptr ? 0.0f : state_of(d).warp; }

// Sets the comfort-noise refills still to run, as the stream's preference
// does (replacing what is pending), up to NB57_MAX_CONCEALED_FRAMES.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_set_comfort(WebDecoder* d, std::int32_t frames) {
  if (d == nullptr) return CODEC_ERR_NULL;
  codec_stream_decoder_cancel_concealment(d->stream, nullptr);
  return codec_stream_decoder_conceal(d->stream, frames < 0 ? 0u : static_cast<std::uint64_t>(frames),
                                      CODEC_CONCEAL_COMFORT, nullptr);
}

// `frames` lost before the next input (a whole number held in a double, as
// JavaScript has it), concealed in `mode` (a CodecConcealMode): added to
// what is pending, up to the bound. Returns the frames that will be
// concealed, or -1 for a null decoder or an unknown mode.
EMSCRIPTEN_KEEPALIVE double nb57w_decoder_conceal(WebDecoder* d, double frames, int mode) {
  if (d == nullptr) return -1.0;
  if (mode != CODEC_CONCEAL_COMFORT && mode != CODEC_CONCEAL_REPEAT) return -1.0;
  const std::uint64_t n = frames >= 1.0 ? (frames < 18446744073709551615.0 ? static_cast<std::uint64_t>(frames)
                                                                           : UINT64_MAX)
                                        : 0u;
  std::uint64_t concealed = 0;
  codec_stream_decoder_conceal(d->stream, n, static_cast<CodecConcealMode>(mode), &concealed);
  return static_cast<double>(concealed);
}

EMSCRIPTEN_KEEPALIVE std::int32_t nb57w_decoder_comfort(const WebDecoder* d) {
  return d == nullptr ? 0 : static_cast<std::int32_t>(state_of(d).concealPending);
}

// Coded bytes the decoder holds, short of what its next frame needs or
// waiting behind output not yet taken.
EMSCRIPTEN_KEEPALIVE std::int32_t nb57w_decoder_held(const WebDecoder* d) {
  return d == nullptr ? 0 : static_cast<std::int32_t>(state_of(d).inputBytes);
}

// Gives the decoder the `size` bytes at `in` (as many as it takes) and pulls
// up to `capacity` samples into `out`, until `capacity` is reached or it
// needs bytes that are neither held nor left at `in`. Stores the bytes taken
// in *consumed and returns the samples written; nb57w_decoder_starved says
// which way it stopped.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_run(WebDecoder* d, const std::uint8_t* in, std::uint32_t size,
                                           std::uint32_t* consumed, std::int16_t* out, std::uint32_t capacity) {
  if (d == nullptr || consumed == nullptr || (out == nullptr && capacity != 0) || (in == nullptr && size != 0)) {
    return -1;
  }
  std::size_t taken = 0;
  std::size_t written = 0;
  d->starved = false;
  for (;;) {
    std::size_t pushed = 0;
    codec_stream_decoder_push(d->stream, in + taken, size - taken, &pushed);
    taken += pushed;
    std::size_t got = 0;
    codec_stream_decoder_pull(d->stream, out + written, capacity - written, &got);
    written += got;
    if (written == capacity) break;
    if (taken == size) {
      d->starved = true;
      break;
    }
  }
  *consumed = static_cast<std::uint32_t>(taken);
  return static_cast<int>(written);
}

EMSCRIPTEN_KEEPALIVE int nb57w_decoder_starved(const WebDecoder* d) { return d != nullptr && d->starved ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* nb57w_status_text(int status) {
  return codec_status_text(static_cast<CodecStatus>(status));
}

EMSCRIPTEN_KEEPALIVE const char* nb57w_version() {
  static CodecInfo info;
  if (codec_get_info(&info) != CODEC_OK) return "";
  return info.version;
}

}  // extern "C"
