// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the decoder tests: an owned decoder instance, frames
// packed from chosen indices, and a decode loop that feeds frames the way the
// decoding stream does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "nb57/codec.h"
#include "records/bitstream.h"

namespace nb57::test {

struct FrameChoice {
  std::uint16_t voicing = 0;  // 0..15
  std::uint16_t pitch = 0;    // 0..255
  std::uint16_t energy = 0;   // 0..63
  std::array<std::uint16_t, kLpcOrder> lsf{};
};

// A spread, stable envelope: about 241, 424, 703, 1044, 1405, 1728, 2265,
// 2700, 3255, 3631 Hz.
inline constexpr std::array<std::uint16_t, kLpcOrder> kOpenLsf = {3, 5, 5, 5, 5, 5, 4, 4, 4, 4};

inline std::array<std::uint8_t, kFrameBytes> pack(const FrameChoice& c) {
  std::array<std::uint16_t, kLpcOrder> lsf = c.lsf;
  QuantIndices q{};
  q.voicingIndex = c.voicing;
  q.pitchIndex = c.pitch;
  q.energyIndex = c.energy;
  q.lsfIndex = lsf.data();
  std::array<std::uint8_t, kFrameBytes> bytes{};
  std::uint16_t pos = 0;
  std::uint8_t bit = 0;
  frame_pack(&q, bytes.data(), &pos, &bit, kFrameBytes);
  return bytes;
}

// Decoded pitch period of an index, computed the way the bitstream defines it.
inline float pitch_of_index(int k) {
  float p = static_cast<float>(125.0 + k * -0.42745098039215684);
  return p < 16.0f ? 16.0f : p;
}

class Decoder {
 public:
  Decoder() { EXPECT_EQ(codec_decoder_create(&handle_), CODEC_OK); }
  ~Decoder() {
    if (handle_ != nullptr) {
      EXPECT_EQ(codec_decoder_destroy(&handle_), CODEC_OK);
    }
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  CodecHandle* handle() const { return handle_; }
  DecoderState* state() const { return static_cast<DecoderState*>(handle_->state); }

  bool need_frame() const {
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(handle_, &need), CODEC_OK);
    return need != 0;
  }

  // One decode call on `frame` (its bits are read only if the decoder wants
  // them); appends the delivered samples to out. Returns the bits consumed.
  int call(const std::array<std::uint8_t, kFrameBytes>& frame, std::vector<std::int16_t>& out) {
    bytes_ = frame;
    FrameIO io{};
    std::array<std::int16_t, kFrameSamples> pcm{};
    io.pcm = pcm.data();
    io.bytes = bytes_.data();
    io.size = kFrameBytes;
    EXPECT_EQ(codec_decode_frame(handle_, &io), CODEC_OK);
    EXPECT_TRUE(io.sampleCount == 0 || io.sampleCount == kFrameSamples);
    out.insert(out.end(), pcm.begin(), pcm.begin() + io.sampleCount);
    return io.readByte * 8 + io.readBit;
  }

  // Decodes the frames in order, taking the next one whenever the decoder
  // asks for a frame, until it asks after the last.
  std::vector<std::int16_t> decode(const std::vector<std::array<std::uint8_t, kFrameBytes>>& frames) {
    std::vector<std::int16_t> out;
    std::size_t next = 0;
    std::array<std::uint8_t, kFrameBytes> current{};
    for (;;) {
      if (need_frame()) {
        if (next == frames.size()) break;
        current = frames[next++];
      }
      call(current, out);
    }
    return out;
  }

 private:
  CodecHandle* handle_ = nullptr;
  std::array<std::uint8_t, kFrameBytes> bytes_{};
};

inline double rms(const std::int16_t* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace nb57::test
