// The frame API for the JavaScript module: what each coded frame holds.
#include <cstddef>
#include <cstdint>

#include <emscripten/emscripten.h>

#include "nb57/codec.h"
#include "nb57/frame.h"

extern "C" {

// The frame API: `count` frames of 7 bytes at `bytes` into FrameIndices and
// FrameValues records at `indices` and `values` (either may be null).
EMSCRIPTEN_KEEPALIVE int nb57w_frames(const std::uint8_t* bytes, std::uint32_t count, FrameIndices* indices,
                                      FrameValues* values) {
  if (bytes == nullptr) return CODEC_ERR_NULL;
  for (std::uint32_t i = 0; i < count; ++i) {
    FrameIndices idx{};
    CodecStatus status = codec_frame_unpack(bytes + static_cast<std::size_t>(i) * NB57_FRAME_BYTES, &idx);
    if (status != CODEC_OK) return status;
    if (indices != nullptr) indices[i] = idx;
    if (values != nullptr) {
      status = codec_frame_dequantize(&idx, &values[i]);
      if (status != CODEC_OK) return status;
    }
  }
  return CODEC_OK;
}

// Layout of the records for the module, which reads them from memory:
// sizes, then the offsets of every field it uses.
EMSCRIPTEN_KEEPALIVE std::uint32_t nb57w_layout(std::uint32_t which) {
  switch (which) {
    case 0: return sizeof(FrameIndices);
    case 1: return offsetof(FrameIndices, voicing);
    case 2: return offsetof(FrameIndices, pitch);
    case 3: return offsetof(FrameIndices, energy);
    case 4: return offsetof(FrameIndices, lsf);
    case 5: return offsetof(FrameIndices, spare);
    case 10: return sizeof(FrameValues);
    case 11: return offsetof(FrameValues, voiced);
    case 12: return offsetof(FrameValues, pv);
    case 13: return offsetof(FrameValues, pitch);
    case 14: return offsetof(FrameValues, pitchHz);
    case 15: return offsetof(FrameValues, resEnergy);
    case 16: return offsetof(FrameValues, levelDbfs);
    case 17: return offsetof(FrameValues, lsf);
    default: return 0xFFFFFFFFu;
  }
}

}  // extern "C"
