// SPDX-License-Identifier: Apache-2.0
// libnb57.so, as a program that links the codec dynamically sees it: the
// public API is there and gives the same bytes and samples as the static
// libraries; the internals are not exported.
#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/version.h"
#include "support/test_support.h"

namespace {

// The codec calls as function pointers, so that round_trip can run the same steps through symbols
// found by dlsym and through the linked functions. decltype takes the types from the header's
// declarations, so a changed signature carries over by itself. Both objects of this type are
// filled by position, so a new or moved field has to be matched in both initializer lists.
struct Api {
  decltype(&codec_encoder_create) encoder_create;
  decltype(&codec_encoder_destroy) encoder_destroy;
  decltype(&codec_encode_frame) encode_frame;
  decltype(&codec_decoder_create) decoder_create;
  decltype(&codec_decoder_destroy) decoder_destroy;
  decltype(&codec_decode_frame) decode_frame;
};

// Encodes then decodes the PCM frame by frame; returns the bytes followed by
// the samples' bytes.
std::vector<std::uint8_t> round_trip(const Api& api, const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  // These checks are EXPECT and not ASSERT because a fatal gtest assertion returns without a
  // value, which a function returning a vector cannot do.
  EXPECT_EQ(api.encoder_create(&enc), CODEC_OK);
  EXPECT_EQ(api.decoder_create(&dec), CODEC_OK);
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> samples;
  // Takes whole frames and drops a shorter tail: with 400 samples it runs at 0 and 180, then stops
  // because 360 + 180 is past the end.
  for (std::size_t at = 0; at + 180 <= pcm.size(); at += 180) {
    std::vector<std::int16_t> in(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                 pcm.begin() + static_cast<std::ptrdiff_t>(at + 180));
    std::uint8_t frame[7] = {};
    FrameIO eio{in.data(), 0, frame, 7, 0, 0, 0, 0};
    EXPECT_EQ(api.encode_frame(enc, &eio), CODEC_OK);
    bytes.insert(bytes.end(), frame, frame + 7);
    std::int16_t out[180];
    // The decoder gets the frame just encoded through the same Api, so a difference in the encoder
    // shows up in the samples as well.
    FrameIO dio{out, 0, frame, 7, 0, 0, 0, 0};
    EXPECT_EQ(api.decode_frame(dec, &dio), CODEC_OK);
    // Two bytes per sample, counted by the decoder's own sampleCount, so a wrong count changes the
    // result's length.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(out);
    samples.insert(samples.end(), raw, raw + 2 * dio.sampleCount);
  }
  api.encoder_destroy(&enc);
  api.decoder_destroy(&dec);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

template <typename F>
F lookup(void* lib, const char* name) {
  // dlsym gives null for a name that is not exported and the cast keeps it, so test the result
  // before calling through it.
  return reinterpret_cast<F>(dlsym(lib, name));
}

TEST(SharedLibrary, ExportsThePublicApiAndCodesLikeTheStaticLibraries) {
  // RTLD_NOW resolves the library's function references here, so an unresolved one fails the load
  // and not a later call.
  void* lib = dlopen(NB57_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  Api shared{lookup<decltype(Api::encoder_create)>(lib, "codec_encoder_create"),
             lookup<decltype(Api::encoder_destroy)>(lib, "codec_encoder_destroy"),
             lookup<decltype(Api::encode_frame)>(lib, "codec_encode_frame"),
             lookup<decltype(Api::decoder_create)>(lib, "codec_decoder_create"),
             lookup<decltype(Api::decoder_destroy)>(lib, "codec_decoder_destroy"),
             lookup<decltype(Api::decode_frame)>(lib, "codec_decode_frame")};
  ASSERT_NE(shared.encoder_create, nullptr);
  ASSERT_NE(shared.decode_frame, nullptr);
  EXPECT_NE(dlsym(lib, "probe_registry_create"), nullptr);
  EXPECT_NE(dlsym(lib, "codec_status_text"), nullptr);
  for (const char* name : {"codec_stream_decoder_create", "codec_stream_decoder_destroy", "codec_stream_decoder_push",
                           "codec_stream_decoder_pull", "codec_stream_decoder_set_warp", "codec_stream_decoder_conceal",
                           "codec_stream_decoder_cancel_concealment", "codec_stream_decoder_get_state",
                           "codec_batch_encoder_create", "codec_batch_decoder_create", "codec_batch_destroy",
                           "codec_batch_get_streams", "codec_batch_open_stream", "codec_batch_close_stream",
                           "codec_batch_is_open", "codec_batch_encode_frame", "codec_batch_get_speech_active",
                           "codec_batch_decode_frame", "codec_batch_set_warp_factor", "codec_batch_get_need_frame",
                           "codec_batch_request_comfort_noise"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  // The run-time version, by which a program tells the library from its headers.
  const auto version = lookup<decltype(&nb57_version_string)>(lib, "nb57_version_string");
  const auto version_number = lookup<decltype(&nb57_version_number)>(lib, "nb57_version_number");
  ASSERT_NE(version, nullptr);
  ASSERT_NE(version_number, nullptr);
  EXPECT_STREQ(version(), NB57_VERSION_STRING);
  EXPECT_EQ(version_number(), NB57_VERSION_NUMBER);
  // Internal functions stay hidden (their C++ names are mangled, so look for
  // the allocation seam by its mangled name).
  EXPECT_EQ(dlsym(lib, "_ZN4nb579mem_allocEm"), nullptr);
  // The last letter is the parameter type, m for unsigned long and j for unsigned int, which
  // covers size_t on 64-bit and 32-bit targets.
  EXPECT_EQ(dlsym(lib, "_ZN4nb579mem_allocEj"), nullptr);

  const Api linked{codec_encoder_create, codec_encoder_destroy, codec_encode_frame,
                   codec_decoder_create, codec_decoder_destroy, codec_decode_frame};
  const std::vector<std::int16_t> pcm = nb57::test::load_pcm("speech_high.raw");
  // More than 9000 samples, or 50 frames; with an empty fixture the comparison below would hold
  // without coding anything.
  ASSERT_GT(pcm.size(), 180u * 50);
  EXPECT_EQ(round_trip(shared, pcm), round_trip(linked, pcm));
  // The pointers in shared lead into the library, so it is closed after the last call through
  // them.
  dlclose(lib);
}

}  // namespace
