// SPDX-License-Identifier: Apache-2.0
// One arena shared by threads that create, run and destroy encoders and
// decoders at the same time: the arena's lock keeps its free list whole
// (every instance codes what a lone one on the heap codes, and the arena
// is one free block at the end).
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/arena.h"
#include "nb57/codec.h"
#include "support/test_support.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 30;
constexpr int kFrames = 4;

struct Coded {
  std::vector<std::uint8_t> bits;
  std::vector<std::int16_t> pcm;
  bool operator==(const Coded&) const = default;
};

// kFrames frames from `first` encoded by a new encoder and decoded by a new
// decoder; empty when a create fails.
Coded code(const std::vector<std::int16_t>& speech, int first) {
  Coded c;
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  if (codec_encoder_create(&enc) != CODEC_OK) return c;
  if (codec_decoder_create(&dec) != CODEC_OK) {
    codec_encoder_destroy(&enc);
    return c;
  }
  for (int i = 0; i < kFrames; ++i) {
    std::int16_t in[NB57_FRAME_SAMPLES];
    std::memcpy(in, speech.data() + (first + i) * NB57_FRAME_SAMPLES, sizeof in);
    std::uint8_t bytes[NB57_FRAME_BYTES] = {};
    FrameIO eio{};
    eio.pcm = in;
    eio.bytes = bytes;
    eio.size = NB57_FRAME_BYTES;
    codec_encode_frame(enc, &eio);
    c.bits.insert(c.bits.end(), bytes, bytes + NB57_FRAME_BYTES);
    std::int16_t out[NB57_FRAME_SAMPLES];
    FrameIO dio{};
    dio.pcm = out;
    dio.bytes = bytes;
    dio.size = NB57_FRAME_BYTES;
    codec_decode_frame(dec, &dio);
    c.pcm.insert(c.pcm.end(), out, out + NB57_FRAME_SAMPLES);
  }
  codec_decoder_destroy(&dec);
  codec_encoder_destroy(&enc);
  return c;
}

TEST(ArenaThreads, InstancesOnSeveralThreadsShareOneArena) {
  const std::vector<std::int16_t> speech = nb57::test::load_pcm("speech_low.raw");
  std::vector<Coded> want;
  for (int t = 0; t < kThreads; ++t) want.push_back(code(speech, 10 * t));
  // The allowance nb57/arena.h gives for threads: 1/16 more, and one more
  // encoder and decoder for the tables that outlive a release while a
  // transform on another thread still holds them.
  const std::size_t figure = codec_arena_bytes(2 * kThreads, 2 * kThreads);
  std::vector<unsigned char> buffer(figure + figure / 16);
  ASSERT_EQ(codec_arena_attach(buffer.data(), buffer.size()), CODEC_OK);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (!(code(speech, 10 * t) == want[static_cast<std::size_t>(t)])) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
  CodecArenaStats s{};
  ASSERT_EQ(codec_arena_get_stats(&s), CODEC_OK);
  EXPECT_EQ(s.usedBlocks, 0u);
  EXPECT_EQ(s.freeBlocks, 1u);
  EXPECT_EQ(s.largestFree, s.capacity);
  EXPECT_EQ(codec_arena_detach(), CODEC_OK);
}

}  // namespace
