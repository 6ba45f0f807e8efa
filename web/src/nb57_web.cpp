// SPDX-License-Identifier: Apache-2.0
// The codec's entry points for the JavaScript module (web/nb57.js), as plain
// C functions over the WebAssembly memory. The module allocates the buffers
// with malloc and passes their addresses; nothing here keeps a pointer to a
// caller's buffer between calls.
//
// The decoder is driven the way the decoding stream of the plug-in drives it
// for the nb57 tool, so that a page and the tool give the same samples: one
// refill at a time, a frame's 7 bytes taken only when the decoder asks for
// them, the warp factor passed before every decode, and a comfort-noise
// request that hands out the last decoded samples once more and makes the
// next decode a comfort-noise frame (which swallows the frame it would have
// read).
#include <cstdint>
#include <cstring>
#include <new>

#include <emscripten/emscripten.h>

#include "nb57/codec.h"

namespace {

struct WebEncoder {
  CodecHandle* codec = nullptr;
};

struct WebDecoder {
  CodecHandle* codec = nullptr;
  FrameIO io{};
  std::int16_t pcm[NB57_FRAME_SAMPLES] = {};  // the last refill's samples, as the stream keeps them
  std::uint8_t bits[NB57_FRAME_BYTES] = {};
  float warp = 1.0f;                          // passed to the codec before every decode
  std::int32_t comfortFrames = 0;             // comfort-noise refills still to run
  bool starved = false;                       // the last run stopped for want of a frame
};

// One refill of the decoding stream. Returns the samples it hands out (0 or
// 180, in d->pcm), or -1 when it needs a frame and `frame` is null.
int refill(WebDecoder* d, const std::uint8_t* frame) {
  d->io.pcm = d->pcm;
  d->io.bytes = d->bits;
  d->io.size = NB57_FRAME_BYTES;
  d->io.readByte = 0;
  d->io.readBit = 0;
  d->io.writeByte = NB57_FRAME_BYTES - 1;  // the decoder writes no bits, but the position must be valid
  d->io.writeBit = 7;
  if (d->comfortFrames > 0) {
    codec_request_comfort_noise(d->codec);
    d->comfortFrames -= 1;
    // Nothing to repeat (the last decode dropped its frame): the stream takes
    // every pending request at once rather than spin through them.
    if (d->io.sampleCount == 0) d->comfortFrames = 0;
    return d->io.sampleCount;
  }
  std::uint8_t need = 0;
  codec_get_need_frame(d->codec, &need);
  if (need != 0) {
    if (frame == nullptr) return -1;
    std::memcpy(d->bits, frame, NB57_FRAME_BYTES);
  }
  codec_set_warp_factor(d->codec, d->warp);
  codec_decode_frame(d->codec, &d->io);
  return d->io.sampleCount;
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
  if (codec_decoder_create(&d->codec) != CODEC_OK) {
    delete d;
    return nullptr;
  }
  d->io.sampleCount = NB57_FRAME_SAMPLES;  // as the stream opens: a first comfort refill hands out silence
  return d;
}

EMSCRIPTEN_KEEPALIVE void nb57w_decoder_destroy(WebDecoder* d) {
  if (d == nullptr) return;
  codec_decoder_destroy(&d->codec);
  delete d;
}

// Returns CODEC_ERR_WARP_RANGE (and keeps the previous factor) outside 0.2..5.0.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_set_warp(WebDecoder* d, float warp) {
  if (d == nullptr) return CODEC_ERR_NULL;
  if (!(warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX)) return CODEC_ERR_WARP_RANGE;
  d->warp = warp;
  return CODEC_OK;
}

EMSCRIPTEN_KEEPALIVE float nb57w_decoder_warp(const WebDecoder* d) { return d == nullptr ? 0.0f : d->warp; }

// Sets the comfort-noise refills still to run, as the stream's preference does.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_set_comfort(WebDecoder* d, std::int32_t frames) {
  if (d == nullptr) return CODEC_ERR_NULL;
  d->comfortFrames = frames < 0 ? 0 : frames;
  return CODEC_OK;
}

EMSCRIPTEN_KEEPALIVE std::int32_t nb57w_decoder_comfort(const WebDecoder* d) {
  return d == nullptr ? 0 : d->comfortFrames;
}

// Runs refills over the `size` bytes at `in` until the next one needs a frame
// that is not there, or until another 180 samples would not fit in the
// `capacity` samples at `out`. Stores the bytes taken in *consumed and
// returns the samples written; nb57w_decoder_starved says which way it
// stopped.
EMSCRIPTEN_KEEPALIVE int nb57w_decoder_run(WebDecoder* d, const std::uint8_t* in, std::uint32_t size,
                                           std::uint32_t* consumed, std::int16_t* out, std::uint32_t capacity) {
  if (d == nullptr || consumed == nullptr || (out == nullptr && capacity != 0) || (in == nullptr && size != 0)) {
    return -1;
  }
  std::uint32_t taken = 0;
  std::uint32_t written = 0;
  d->starved = false;
  while (capacity - written >= NB57_FRAME_SAMPLES) {
    const bool have = size - taken >= NB57_FRAME_BYTES;
    std::uint8_t need = 0;
    codec_get_need_frame(d->codec, &need);
    const bool takes = d->comfortFrames == 0 && need != 0;
    const int got = refill(d, have ? in + taken : nullptr);
    if (got < 0) {
      d->starved = true;
      break;
    }
    if (takes) taken += NB57_FRAME_BYTES;
    std::memcpy(out + written, d->pcm, static_cast<std::size_t>(got) * sizeof(std::int16_t));
    written += static_cast<std::uint32_t>(got);
  }
  *consumed = taken;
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
