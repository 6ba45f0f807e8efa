// SPDX-License-Identifier: Apache-2.0
// The file header (nb57/file.h) for the JavaScript module, in numbers a
// JavaScript caller reads without 64-bit integers: counts up to 2^53 pass as
// doubles, the unknown count as -1.
#include <cstddef>
#include <cstdint>

#include <emscripten/emscripten.h>

#include "nb57/file.h"

extern "C" {

// Reads the header at data[0..size). out[0] header bytes, out[1] sample
// count (-1 unknown), out[2] comment count, out[3] bytes needed (for
// CODEC_ERR_FILE_SHORT), out[4] version. Returns the codec status.
EMSCRIPTEN_KEEPALIVE int nb57w_file_header(const std::uint8_t* data, std::uint32_t size, double* out) {
  CodecFileHeader h{};
  std::size_t needed = 0;
  const CodecStatus status = codec_file_read_header(data, size, &h, &needed);
  out[3] = static_cast<double>(needed);
  out[4] = size > 8 ? data[8] : 0;
  if (status != CODEC_OK) return status;
  out[0] = h.headerBytes;
  out[1] = h.sampleCount == CODEC_FILE_UNKNOWN_SAMPLES ? -1.0 : static_cast<double>(h.sampleCount);
  out[2] = h.commentCount;
  return CODEC_OK;
}

// Comment `index`: where[0] its offset in data, where[1] its length.
EMSCRIPTEN_KEEPALIVE int nb57w_file_comment(const std::uint8_t* data, std::uint32_t size, std::uint32_t index,
                                            std::uint32_t* where) {
  const std::uint8_t* text = nullptr;
  std::uint32_t length = 0;
  const CodecStatus status = codec_file_comment(data, size, index, &text, &length);
  if (status != CODEC_OK) return status;
  where[0] = static_cast<std::uint32_t>(text - data);
  where[1] = length;
  return CODEC_OK;
}

// codec_file_tail_cut for a known count.
EMSCRIPTEN_KEEPALIVE double nb57w_file_tail_cut(double count, float warp) {
  return static_cast<double>(codec_file_tail_cut(static_cast<std::uint64_t>(count), warp));
}

}  // extern "C"
