// SPDX-License-Identifier: Apache-2.0
// What the tool's outputs are held to: samples as the tool's raw format
// stores them, and the codec library's own encoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"

namespace nb57::test {

// 16-bit little-endian samples, as raw input and output hold them.
inline std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(v & 0xFF);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

// The codec library's own encoding of `pcm`, a short last block padded with
// silence: what the tool must write for 8 kHz mono input.
inline std::string library_encode(const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
  std::string out;
  for (std::size_t at = 0; at < pcm.size(); at += NB57_FRAME_SAMPLES) {
    std::int16_t frame[NB57_FRAME_SAMPLES] = {};
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at),
              pcm.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(pcm.size(), at + NB57_FRAME_SAMPLES)),
              frame);
    std::uint8_t bytes[NB57_FRAME_BYTES] = {};
    FrameIO io{};
    io.pcm = frame;
    io.bytes = bytes;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    out.append(reinterpret_cast<const char*>(bytes), NB57_FRAME_BYTES);
  }
  EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  return out;
}

}  // namespace nb57::test
