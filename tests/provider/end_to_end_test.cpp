// SPDX-License-Identifier: Apache-2.0
// Speech through the encoding stream and back through the decoding stream
// gives exactly the bytes and samples of the codec API path; streams on
// several threads at once give the same.
#include <thread>

#include "plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

// Pulls everything out of a stream in calls of `chunk` bytes. A short result
// does not mean the end: the encoding stream keeps the frame of a padded last
// block for the next call. The end is a call that delivers nothing.
std::vector<std::uint8_t> drain(HostWord provider, HostWord stream, std::size_t chunk) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    const HostWord r = zeph_stream_process(provider, stream, buf.data(), chunk);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r));
    if (r == 0) return out;
  }
}

struct RoundTrip {
  std::vector<std::uint8_t> bits;
  std::vector<std::uint8_t> pcm;
};

RoundTrip through_streams(const LoadedPlugin& plugin, const std::vector<std::uint8_t>& pcm_in,
                          std::size_t enc_chunk, std::size_t dec_chunk) {
  RoundTrip rt;
  MemorySource pcm_source;
  pcm_source.data = pcm_in;
  {
    Stream enc(plugin.encoding(), pcm_source);
    EXPECT_TRUE(enc);
    rt.bits = drain(plugin.encoding(), enc.handle(), enc_chunk);
  }
  MemorySource bit_source;
  bit_source.data = rt.bits;
  {
    Stream dec(plugin.decoding(), bit_source);
    EXPECT_TRUE(dec);
    rt.pcm = drain(plugin.decoding(), dec.handle(), dec_chunk);
  }
  return rt;
}

TEST(ProviderEndToEnd, SpeechThroughBothStreamsMatchesTheCodecApiPath) {
  LoadedPlugin plugin;
  const std::vector<std::int16_t> speech = load_pcm("speech_low.raw");
  ASSERT_GT(speech.size(), 10u * NB57_FRAME_SAMPLES);
  const std::vector<std::uint8_t> ref_bits = reference_encode(speech);
  const std::vector<std::uint8_t> ref_pcm = reference_decode(ref_bits);
  ASSERT_EQ(ref_bits.size(), 7 * ((speech.size() + 179) / 180));

  const std::int64_t host_live = zeph_mem_live_blocks();
  // Chunk sizes that do not line up with frames.
  const RoundTrip rt = through_streams(plugin, pcm_bytes(speech), 1000, 997);
  EXPECT_EQ(rt.bits, ref_bits);
  EXPECT_EQ(rt.pcm.size(), ref_pcm.size());
  EXPECT_TRUE(rt.pcm == ref_pcm) << "decoded samples differ from the codec API path";
  EXPECT_EQ(zeph_mem_live_blocks(), host_live);
}

TEST(ProviderEndToEnd, StreamsOnSeveralThreadsAtOnceGiveTheSameResults) {
  LoadedPlugin plugin;
  std::vector<std::int16_t> speech = load_pcm("speech_low.raw");
  speech.resize(std::min<std::size_t>(speech.size(), 120 * NB57_FRAME_SAMPLES));
  const std::vector<std::uint8_t> ref_bits = reference_encode(speech);
  const std::vector<std::uint8_t> ref_pcm = reference_decode(ref_bits);
  const std::vector<std::uint8_t> input = pcm_bytes(speech);
  constexpr int kThreads = 4;
  std::vector<RoundTrip> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      results[static_cast<std::size_t>(t)] =
          through_streams(plugin, input, 7 * static_cast<std::size_t>(t + 1), 360 + 100 * static_cast<std::size_t>(t));
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(results[static_cast<std::size_t>(t)].bits == ref_bits) << "thread " << t;
    EXPECT_TRUE(results[static_cast<std::size_t>(t)].pcm == ref_pcm) << "thread " << t;
  }
}

}  // namespace
}  // namespace nb57::test
