// SPDX-License-Identifier: Apache-2.0
// Helpers for the provider tests: the plug-in loaded through the host
// stand-in as a host would, an in-memory data source, and reference paths
// through the codec API.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/host.h"

namespace nb57::test {

// Loads a plug-in file on construction and unloads it on destruction.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const char* path = NB57_PROVIDER_PLUGIN) : id_(zeph_load_library(path)) {
    EXPECT_NE(id_, 0u) << "cannot load " << path << ": " << zeph_last_error();
    // Only this library's providers: another plug-in loaded earlier in the
    // same process (and still loaded) offers the same file types.
    decoding_ = own_provider("*.N57");
    encoding_ = own_provider("*.RAW");
  }
  ~LoadedPlugin() {
    if (id_ != 0) zeph_unload_library(id_);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  HostWord id() const { return id_; }

  // The provider of this library whose "Input file types" pattern is `pattern`.
  HostWord own_provider(const char* pattern) const {
    for (std::size_t i = 0; i < zeph_provider_count(); ++i) {
      const HostWord p = zeph_provider_at(i);
      HostWord list = 0;
      if (zeph_provider_library(p) != id_ || zeph_query_attribute(p, "Input file types", &list, nullptr) == 0) continue;
      // The list is "description\0pattern\0\0".
      const char* description = reinterpret_cast<const char*>(list);
      if (description != nullptr && std::strcmp(description + std::strlen(description) + 1, pattern) == 0) return p;
    }
    return 0;
  }
  HostWord decoding() const { return decoding_; }
  HostWord encoding() const { return encoding_; }

 private:
  HostWord id_;
  HostWord decoding_ = 0;
  HostWord encoding_ = 0;
};

// A data source over a byte vector, recording every request it gets.
struct MemorySource {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  std::vector<HostWord> requests;
  std::vector<HostWord> offsets;

  HostWord user() { return reinterpret_cast<HostWord>(this); }
  std::size_t fetches() const { return requests.size(); }

  static HostWord NB57_HOSTCALL fetch(HostWord user, HostWord destination, HostWord bytes, HostWord offset) {
    auto* self = reinterpret_cast<MemorySource*>(user);
    self->requests.push_back(bytes);
    self->offsets.push_back(offset);
    const std::size_t left = self->data.size() - self->pos;
    const std::size_t n = bytes < left ? bytes : left;
    std::memcpy(reinterpret_cast<void*>(destination), self->data.data() + self->pos, n);
    self->pos += n;
    return n;
  }
};

// An open stream of a provider; closed on destruction.
class Stream {
 public:
  Stream(HostWord provider, MemorySource& source)
      : provider_(provider),
        handle_(zeph_stream_open(provider, source.user(), &MemorySource::fetch, source.data.size())) {}
  Stream(HostWord provider, MemorySource& source, HostWord total_bytes)
      : provider_(provider), handle_(zeph_stream_open(provider, source.user(), &MemorySource::fetch, total_bytes)) {}
  ~Stream() {
    if (handle_ != 0) zeph_stream_close(provider_, handle_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  HostWord handle() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }

  // Asks for n bytes; the destination is pre-filled with 0xEE so that the
  // zero fill is visible.
  std::vector<std::uint8_t> process(std::size_t n, HostWord* result) {
    std::vector<std::uint8_t> out(n, 0xEE);
    *result = zeph_stream_process(provider_, handle_, out.data(), n);
    return out;
  }
  HostWord attribute(const char* name) const {
    HostWord v = 0;
    EXPECT_EQ(zeph_stream_attribute(provider_, handle_, name, &v), 1) << name;
    return v;
  }
  HostWord set_preference(const char* name, HostWord value) {
    HostWord previous = 0;
    EXPECT_EQ(zeph_stream_set_preference(provider_, handle_, name, value, &previous), 1) << name;
    return previous;
  }

 private:
  HostWord provider_;
  HostWord handle_;
};

inline std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> out(pcm.size() * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(pcm[i]);
    out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}

// Reference encoding through the codec API: one frame per 180 samples, the
// last partial frame padded with zero samples.
inline std::vector<std::uint8_t> reference_encode(const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < pcm.size(); at += NB57_FRAME_SAMPLES) {
    std::int16_t frame[NB57_FRAME_SAMPLES] = {};
    for (std::size_t i = 0; i < NB57_FRAME_SAMPLES && at + i < pcm.size(); ++i) frame[i] = pcm[at + i];
    std::uint8_t bytes[NB57_FRAME_BYTES] = {};
    FrameIO io{};
    io.pcm = frame;
    io.bytes = bytes;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    out.insert(out.end(), bytes, bytes + NB57_FRAME_BYTES);
  }
  codec_encoder_destroy(&enc);
  return out;
}

// Reference decoding through the codec API at a fixed warp factor: decodes
// while frames are needed and whole frames remain; `comfort_before` lists
// decode-call indices before which comfort noise is requested.
inline std::vector<std::uint8_t> reference_decode(const std::vector<std::uint8_t>& bits, float warp = 1.0f,
                                                  std::size_t max_calls = SIZE_MAX,
                                                  const std::vector<std::size_t>& comfort_before = {}) {
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
  std::vector<std::int16_t> pcm;
  std::size_t at = 0;
  for (std::size_t call = 0; call < max_calls; ++call) {
    for (std::size_t c : comfort_before) {
      if (c == call) {
        EXPECT_EQ(codec_request_comfort_noise(dec), CODEC_OK);
      }
    }
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
    std::uint8_t frame[NB57_FRAME_BYTES] = {};
    if (need != 0) {
      if (bits.size() - at < NB57_FRAME_BYTES) break;
      std::memcpy(frame, bits.data() + at, NB57_FRAME_BYTES);
      at += NB57_FRAME_BYTES;
    }
    std::int16_t out[NB57_FRAME_SAMPLES] = {};
    FrameIO io{};
    io.pcm = out;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    io.writeByte = NB57_FRAME_BYTES - 1;
    io.writeBit = 7;
    codec_set_warp_factor(dec, warp);
    EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
    pcm.insert(pcm.end(), out, out + io.sampleCount);
  }
  codec_decoder_destroy(&dec);
  return pcm_bytes(pcm);
}

inline std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

inline HostWord word(std::int32_t v) { return hostword_from_int(v); }

}  // namespace nb57::test
