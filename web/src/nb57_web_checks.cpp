// SPDX-License-Identifier: Apache-2.0
// For the tests only (built into nb57_check_node.cjs, never served): the
// golden table's own decoding loop, so that the WebAssembly build can be held
// to the native golden hashes. That loop hands the decoder the next 7-byte
// frame, from bit 0 of its own buffer, whenever it asks for one, and
// requests comfort noise before the calls the table names.
#include <cstdint>

#include <emscripten/emscripten.h>

#include "nb57/codec.h"

namespace {

bool comfort_noise_before(int call) {
  return call == 40 || (call >= 90 && call < 93) || (call >= 120 && call < 126);
}

}  // namespace

extern "C" {

// Decodes the `size` bytes at `bits` (size > 7, a whole number of frames) at
// `warp` into `out` (room for `capacity` samples). Returns the samples
// written, or -1 when a codec call fails or the output does not fit.
EMSCRIPTEN_KEEPALIVE int nb57w_check_ring_decode(std::uint8_t* bits, std::uint32_t size, float warp, int comfortNoise,
                                                 std::int16_t* out, std::uint32_t capacity) {
  if (bits == nullptr || out == nullptr || size < 2 * NB57_FRAME_BYTES) return -1;
  CodecHandle* dec = nullptr;
  if (codec_decoder_create(&dec) != CODEC_OK) return -1;
  int result = 0;
  if (codec_set_warp_factor(dec, warp) != CODEC_OK) result = -1;
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  std::uint8_t frame[NB57_FRAME_BYTES] = {};
  const std::uint32_t frames = size / NB57_FRAME_BYTES;
  std::uint32_t read = 0;
  std::uint32_t written = 0;
  for (int call = 0; call < 100000 && result == 0; ++call) {
    if (comfortNoise != 0 && comfort_noise_before(call) && codec_request_comfort_noise(dec) != CODEC_OK) result = -1;
    std::uint8_t need = 0;
    if (codec_get_need_frame(dec, &need) != CODEC_OK) result = -1;
    if (result != 0) break;
    if (need != 0) {
      if (read == frames) break;
      for (int i = 0; i < NB57_FRAME_BYTES; ++i) frame[i] = bits[read * NB57_FRAME_BYTES + static_cast<std::uint32_t>(i)];
      ++read;
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    if (codec_decode_frame(dec, &io) != CODEC_OK) result = -1;
    if (capacity - written < io.sampleCount) {
      result = -1;
      break;
    }
    for (std::uint16_t i = 0; i < io.sampleCount; ++i) out[written + i] = pcm[i];
    written += io.sampleCount;
  }
  codec_decoder_destroy(&dec);
  return result == 0 ? static_cast<int>(written) : -1;
}

}  // extern "C"
