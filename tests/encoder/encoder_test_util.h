// SPDX-License-Identifier: Apache-2.0
// An encoder instance for the tests, with its FrameIO.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "nb57/codec.h"
#include "records/frame_params.h"

namespace nb57::test {

struct Encoder {
  CodecHandle* h = nullptr;
  std::array<std::uint8_t, kFrameBytes> bytes{};
  FrameIO io{};

  Encoder() {
    EXPECT_EQ(codec_encoder_create(&h), CODEC_OK);
    io.bytes = bytes.data();
    io.size = kFrameBytes;
  }
  ~Encoder() {
    if (h != nullptr) {
      EXPECT_EQ(codec_encoder_destroy(&h), CODEC_OK);
    }
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Encodes 180 samples into a fresh 7-byte frame.
  std::array<std::uint8_t, kFrameBytes> encode(const std::int16_t* pcm) {
    io.pcm = const_cast<std::int16_t*>(pcm);
    io.writeByte = 0;
    io.writeBit = 0;
    bytes.fill(0);
    EXPECT_EQ(codec_encode_frame(h, &io), CODEC_OK);
    return bytes;
  }
  const QuantIndices& indices() const { return *h->quant; }
};

// Whole frames of a signal, encoded in order; one record per frame.
struct EncodedFrame {
  std::array<std::uint8_t, kFrameBytes> bytes;
  std::uint16_t pitchIndex;
  std::uint16_t voicingIndex;
};

inline std::vector<EncodedFrame> encode_all(const std::vector<std::int16_t>& pcm) {
  Encoder enc;
  std::vector<EncodedFrame> out;
  for (std::size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    const auto bytes = enc.encode(pcm.data() + at);
    out.push_back({bytes, enc.indices().pitchIndex, enc.indices().voicingIndex});
  }
  return out;
}

}  // namespace nb57::test
