// SPDX-License-Identifier: Apache-2.0
// The speech fixtures encoded and decoded through the public C API only, for
// the benchmarks that must also build against an older tree's library
// (scripts/run-bench.sh --compare copies them into it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nb57/codec.h"

namespace nb57_api_bench {

inline constexpr int kSamples = 180;
inline constexpr int kBytes = 7;

// Both speech fixtures (low voice, then high), cut to whole frames.
inline std::vector<std::int16_t> fixture_speech(const char* dataDir) {
  const char* env = std::getenv("NB57_TEST_DATA");
  const std::string dir = env != nullptr ? env : dataDir;
  std::vector<std::int16_t> pcm;
  for (const char* name : {"speech_low.raw", "speech_high.raw"}) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(2);
    }
    std::vector<std::int16_t> one;
    std::int16_t block[4096];
    std::size_t n;
    while ((n = std::fread(block, sizeof block[0], 4096, f)) > 0) one.insert(one.end(), block, block + n);
    std::fclose(f);
    one.resize(one.size() / kSamples * kSamples);
    pcm.insert(pcm.end(), one.begin(), one.end());
  }
  return pcm;
}

inline void check(CodecStatus s, const char* what) {
  if (s != CODEC_OK) {
    std::fprintf(stderr, "%s: %s\n", what, codec_status_text(s));
    std::exit(2);
  }
}

// One frame through an encoder: 180 samples in, 7 bytes out.
inline void encode_frame(CodecHandle* h, const std::int16_t* in, std::uint8_t* out) {
  std::int16_t pcm[kSamples];
  for (int i = 0; i < kSamples; ++i) pcm[i] = in[i];
  FrameIO io{};
  io.pcm = pcm;
  io.bytes = out;
  io.size = kBytes;
  check(codec_encode_frame(h, &io), "codec_encode_frame");
}

// One frame through a decoder at warp 1: 7 bytes in, 180 samples out.
inline void decode_frame(CodecHandle* h, const std::uint8_t* in, std::int16_t* out) {
  std::uint8_t bytes[kBytes];
  for (int i = 0; i < kBytes; ++i) bytes[i] = in[i];
  FrameIO io{};
  io.pcm = out;
  io.bytes = bytes;
  io.size = kBytes;
  check(codec_decode_frame(h, &io), "codec_decode_frame");
}

inline std::vector<std::uint8_t> encode_speech(const std::vector<std::int16_t>& pcm) {
  CodecHandle* h = nullptr;
  check(codec_encoder_create(&h), "codec_encoder_create");
  const std::size_t frames = pcm.size() / kSamples;
  std::vector<std::uint8_t> bits(frames * kBytes);
  for (std::size_t f = 0; f < frames; ++f) encode_frame(h, pcm.data() + f * kSamples, bits.data() + f * kBytes);
  codec_encoder_destroy(&h);
  return bits;
}

}  // namespace nb57_api_bench
