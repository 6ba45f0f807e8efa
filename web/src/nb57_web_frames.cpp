// SPDX-License-Identifier: Apache-2.0
// The frame API for the JavaScript module: what each coded frame holds.
#include <cstddef>
#include <cstdint>

#include <emscripten/emscripten.h>

#include "nb57/codec.h"
#include "nb57/frame.h"

namespace {

// One frame's row for the module, in doubles (every value exactly): voiced,
// pv, pitch, pitchHz, resEnergy, levelDbfs, lsf[10], then the indices
// voicing, pitch, energy, lsf[10] and spare.
constexpr int kRowLength = 6 + NB57_LSF_COUNT + 3 + NB57_LSF_COUNT + 1;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int nb57w_frame_row_length() { return kRowLength; }

// Reads `count` frames of 7 bytes at `bytes` into rows of kRowLength doubles
// at `rows`. Returns CODEC_OK or the frame API's status.
EMSCRIPTEN_KEEPALIVE int nb57w_frames(const std::uint8_t* bytes, std::uint32_t count, double* rows) {
  if (bytes == nullptr || rows == nullptr) return CODEC_ERR_NULL;
  for (std::uint32_t i = 0; i < count; ++i) {
    FrameIndices idx{};
    FrameValues v{};
    CodecStatus status = codec_frame_unpack(bytes + static_cast<std::size_t>(i) * NB57_FRAME_BYTES, &idx);
    if (status == CODEC_OK) status = codec_frame_dequantize(&idx, &v);
    if (status != CODEC_OK) return status;
    double* r = rows + static_cast<std::size_t>(i) * kRowLength;
    *r++ = v.voiced;
    *r++ = static_cast<double>(v.pv);
    *r++ = static_cast<double>(v.pitch);
    *r++ = v.pitchHz;
    *r++ = static_cast<double>(v.resEnergy);
    *r++ = v.levelDbfs;
    for (float f : v.lsf) *r++ = static_cast<double>(f);
    *r++ = idx.voicing;
    *r++ = idx.pitch;
    *r++ = idx.energy;
    for (std::uint16_t k : idx.lsf) *r++ = k;
    *r++ = idx.spare;
  }
  return CODEC_OK;
}

}  // extern "C"
