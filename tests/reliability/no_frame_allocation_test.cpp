// SPDX-License-Identifier: Apache-2.0
// Nothing is allocated per frame: once an instance (or a stream) exists,
// 1000 frames of encoding and decoding, at warp factors below and above 1
// and with comfort noise, make no call to the codec's allocator nor to the
// host's.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/codec.h"
#include "nb57/host.h"
#include "plugin_hooks.h"
#include "provider/plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

constexpr int kFrames = 1000;

// 1000 frames of PCM: the speech fixture, repeated.
std::vector<std::int16_t> thousand_frames() {
  const std::vector<std::int16_t> speech = load_pcm("speech_low.raw");
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(kFrames) * NB57_FRAME_SAMPLES);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = speech[i % speech.size()];
  return pcm;
}

TEST(NoFrameAllocation, EncoderAndDecoderAllocateNothingAfterCreation) {
  const std::vector<std::int16_t> pcm = thousand_frames();
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  const std::uint64_t calls = alloc_hooks::calls();

  std::uint64_t decode_calls = 0;
  std::uint64_t samples = 0;
  for (int f = 0; f < kFrames; ++f) {
    std::uint8_t bits[NB57_FRAME_BYTES] = {};
    FrameIO eio{};
    eio.pcm = const_cast<std::int16_t*>(pcm.data() + static_cast<std::size_t>(f) * NB57_FRAME_SAMPLES);
    eio.bytes = bits;
    eio.size = NB57_FRAME_BYTES;
    ASSERT_EQ(codec_encode_frame(enc, &eio), CODEC_OK);

    // Warp 1 for a while, then 0.3 (frames dropped) and 4.0 (several calls
    // per frame), with comfort noise now and then.
    const float warp = f < 300 ? 1.0f : f < 600 ? 0.3f : f < 900 ? 4.0f : 1.0f;
    ASSERT_EQ(codec_set_warp_factor(dec, warp), CODEC_OK);
    if (f % 97 == 50) {
      ASSERT_EQ(codec_request_comfort_noise(dec), CODEC_OK);
    }
    std::uint8_t need = 1;
    do {
      std::int16_t out[NB57_FRAME_SAMPLES];
      FrameIO dio{};
      dio.pcm = out;
      dio.bytes = bits;
      dio.size = NB57_FRAME_BYTES;
      ASSERT_EQ(codec_decode_frame(dec, &dio), CODEC_OK);
      ++decode_calls;
      samples += dio.sampleCount;
      ASSERT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
    } while (need == 0);
  }
  EXPECT_EQ(alloc_hooks::calls() - calls, 0u) << "allocations during " << kFrames << " encoded frames and "
                                              << decode_calls << " decode calls";
  EXPECT_GT(decode_calls, static_cast<std::uint64_t>(kFrames)) << "warp 4.0 takes several calls per frame";
  EXPECT_GT(samples, 0u);
  codec_decoder_destroy(&dec);
  codec_encoder_destroy(&enc);
}

// The same through both stream kinds of the plug-in: after open the host's
// allocator is not called again, and the codec inside the plug-in holds no
// more blocks than it did (its call counter is not exported; the count of
// calls is checked on the codec API above).
TEST(NoFrameAllocation, StreamsAllocateNothingAfterOpen) {
  LoadedPlugin plugin{NB57_PROVIDER_TESTING_PLUGIN};
  const PluginCodecHooks hooks = PluginCodecHooks::find();
  ASSERT_NE(hooks.live_blocks, nullptr);
  const std::vector<std::int16_t> pcm = thousand_frames();

  MemorySource pcm_source;
  pcm_source.data = pcm_bytes(pcm);
  Stream encoding(plugin.encoding(), pcm_source);
  ASSERT_TRUE(encoding);
  MemorySource bit_source;
  bit_source.data = reference_encode(pcm);
  Stream decoding(plugin.decoding(), bit_source);
  ASSERT_TRUE(decoding);

  const std::uint64_t host_calls = zeph_mem_alloc_calls();
  const std::int64_t codec_live = hooks.live_blocks();
  HostWord got = 0;
  std::size_t encoded = 0;
  while (true) {
    encoding.process(700, &got);
    encoded += got;
    if (got < 700) break;
  }
  EXPECT_EQ(encoded, static_cast<std::size_t>(kFrames) * NB57_FRAME_BYTES);

  std::size_t decoded = 0;
  for (int round = 0; round < 200; ++round) {
    decoding.set_preference("Warp factor", hostword_from_float(round < 60 ? 1.0f : round < 120 ? 0.3f : 4.0f));
    if (round % 37 == 5) decoding.set_preference("Comfort noise frames", word(2));
    decoding.process(3600, &got);
    decoded += got;
  }
  EXPECT_GT(decoded, 0u);
  EXPECT_EQ(zeph_mem_alloc_calls() - host_calls, 0u) << "host allocations while streaming";
  EXPECT_EQ(hooks.live_blocks(), codec_live) << "codec blocks while streaming";
}

}  // namespace
}  // namespace nb57::test
