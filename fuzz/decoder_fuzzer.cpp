// SPDX-License-Identifier: Apache-2.0
// The decoder on arbitrary input. The input is a script: each byte is an
// operation, and "decode" operations take the next 7 bytes as a frame (any
// 54 bits are a valid frame). Between frames the script changes the warp
// factor (in range, out of range, NaN, arbitrary bit patterns) and asks for
// comfort noise. After every call the decoder must keep its invariants:
// 0 or 180 samples inside +-32000, finite parameters in its registry,
// indices inside their tables, a warp factor inside 0.2..5.0.
#include <cmath>
#include <cstring>

#include "decoder/decoder_state.h"
#include "fuzz_support.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

void set_warp(CodecHandle* h, float warp) {
  const auto* d = static_cast<const DecoderState*>(h->state);
  const float before = d->warpFactor;
  const CodecStatus s = codec_set_warp_factor(h, warp);
  const bool in_range = warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX;  // false for NaN
  if (in_range) {
    FUZZ_CHECK(s == CODEC_OK && d->warpFactor == warp, "warp %g refused (%u)", static_cast<double>(warp), s);
  } else {
    FUZZ_CHECK(s == CODEC_ERR_WARP_RANGE, "warp %g gave status %u", static_cast<double>(warp), s);
    FUZZ_CHECK(d->warpFactor == before, "refused warp %g changed the factor", static_cast<double>(warp));
  }
}

}  // namespace

NB57_FUZZ_TARGET(decoder) {
  ByteReader in(data, size);
  CodecHandle* h = nullptr;
  FUZZ_CHECK(codec_decoder_create(&h) == CODEC_OK, "decoder creation failed");

  std::uint8_t ring[NB57_FRAME_BYTES];
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  int calls = 0;
  while (!in.empty() && calls < 2000) {
    const std::uint8_t op = in.byte();
    switch (op >> 5) {
      case 0: case 1: case 2: case 3: {  // decode; a frame when the decoder wants one
        std::uint8_t need = 2;
        FUZZ_CHECK(codec_get_need_frame(h, &need) == CODEC_OK && need <= 1, "need-frame flag %u", need);
        std::memset(ring, 0, sizeof ring);
        if (need != 0 && in.take(ring, sizeof ring) < sizeof ring) break;  // a trailing piece is not decoded
        decode_checked(h, ring, pcm);
        ++calls;
        break;
      }
      case 4: set_warp(h, interesting_warp(in.byte())); break;
      case 5: set_warp(h, in.f32()); break;
      case 6: FUZZ_CHECK(codec_request_comfort_noise(h) == CODEC_OK, "comfort noise refused"); break;
      default: {  // a refused call changes nothing
        FrameIO io{};
        io.pcm = pcm;
        io.bytes = ring;
        io.size = NB57_FRAME_BYTES;
        io.readByte = static_cast<std::uint16_t>(op & 1 ? NB57_FRAME_BYTES : 0);
        io.readBit = static_cast<std::uint8_t>(op & 1 ? 0 : 8);
        FUZZ_CHECK(codec_decode_frame(h, &io) != CODEC_OK, "a bad FrameIO was accepted");
        FUZZ_CHECK(io.sampleCount == 0, "a refused call wrote a sample count");
        break;
      }
    }
  }
  FUZZ_CHECK(codec_decoder_destroy(&h) == CODEC_OK && h == nullptr, "destroy failed");
  return 0;
}
