// SPDX-License-Identifier: Apache-2.0
// The batch API against single instances: every stream of a batch, whatever
// the number of streams, the other streams' input, their warps and
// comfort-noise requests, and streams joining and leaving, must give the
// bytes and samples a single encoder or decoder gives for the same calls,
// at every register width the machine has (the batch chooses its lane
// width when it is created). Then the argument checks, and creation under
// allocation failure.
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/batch.h"
#include "nb57/codec.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

constexpr int kFrames = 80;
constexpr int kSamples = NB57_FRAME_SAMPLES;
constexpr int kBytes = NB57_FRAME_BYTES;

const std::vector<std::vector<std::int16_t>>& fixtures() {
  static const std::vector<std::vector<std::int16_t>> all = [] {
    std::vector<std::vector<std::int16_t>> f;
    for (const char* name :
         {"speech_low.raw", "speech_high.raw", "two_voices.raw", "speech_noise.raw", "pitch_glide.raw"}) {
      f.push_back(load_pcm(name));
    }
    return f;
  }();
  return all;
}

// Stream i's input: a fixture (in turn) from an offset of its own, so that
// no two streams of a batch carry the same samples.
const std::int16_t* stream_input(int i) {
  const auto& f = fixtures()[static_cast<std::size_t>(i) % fixtures().size()];
  const std::size_t offset = (static_cast<std::size_t>(i) * 613u) % 4800u;
  EXPECT_GE(f.size(), offset + static_cast<std::size_t>(kFrames * kSamples));
  return f.data() + offset;
}

// A FrameIO with buffers of its own: a ring of `frames` frames of bytes.
struct Io {
  std::vector<std::uint8_t> bytes;
  std::array<std::int16_t, kSamples> pcm{};
  FrameIO io{};
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  Io(Io&&) = delete;
  explicit Io(int frames) : bytes(static_cast<std::size_t>(frames * kBytes), 0) {
    io.bytes = bytes.data();
    io.size = static_cast<std::uint16_t>(bytes.size());
    io.pcm = pcm.data();
  }
};

// A stream's part in a run: which frame calls it gets, from frame `join`
// (a fresh stream: before it, the slot is closed) to frame `leave`
// (exclusive; the slot is closed from then on), skipping the frames in
// [pauseFrom, pauseTo) (a null FrameIO).
struct Life {
  int join = 0;
  int leave = kFrames;
  int pauseFrom = 0;
  int pauseTo = 0;
  bool active(int t) const { return t >= join && t < leave && !(t >= pauseFrom && t < pauseTo); }
};

// Encodes every stream's input with single encoders, call for call as the
// lives say: stream i's bytes in order.
std::vector<std::vector<std::uint8_t>> encode_single(const std::vector<Life>& lives) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < lives.size(); ++i) {
    CodecHandle* enc = nullptr;
    EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
    Io io(kFrames);
    const std::int16_t* in = stream_input(static_cast<int>(i));
    for (int t = 0; t < kFrames; ++t) {
      if (!lives[i].active(t)) continue;
      io.io.pcm = const_cast<std::int16_t*>(in + t * kSamples);
      EXPECT_EQ(codec_encode_frame(enc, &io.io), CODEC_OK);
    }
    io.bytes.resize(io.io.writeByte);
    out.push_back(io.bytes);
    EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> encode_batch(const std::vector<Life>& lives) {
  const auto n = static_cast<std::uint16_t>(lives.size());
  CodecBatch* batch = nullptr;
  EXPECT_EQ(codec_batch_encoder_create(&batch, n), CODEC_OK);
  std::deque<Io> io;  // each FrameIO points into its Io: they never move
  for (std::uint16_t i = 0; i < n; ++i) io.emplace_back(kFrames);
  std::vector<FrameIO*> calls(n);
  for (int t = 0; t < kFrames; ++t) {
    for (std::uint16_t i = 0; i < n; ++i) {
      const Life& life = lives[i];
      std::uint8_t open = 0;
      EXPECT_EQ(codec_batch_is_open(batch, i, &open), CODEC_OK);
      if (t == life.leave && open != 0) { EXPECT_EQ(codec_batch_close_stream(batch, i), CODEC_OK); }
      if (t == 0 && life.join > 0) { EXPECT_EQ(codec_batch_close_stream(batch, i), CODEC_OK); }
      if (t == life.join && t > 0) { EXPECT_EQ(codec_batch_open_stream(batch, i), CODEC_OK); }
      io[i].io.pcm = const_cast<std::int16_t*>(stream_input(i) + t * kSamples);
      // Closed slots get a FrameIO too: it must be ignored.
      calls[i] = life.active(t) || t < life.join || t >= life.leave ? &io[i].io : nullptr;
    }
    EXPECT_EQ(codec_batch_encode_frame(batch, calls.data()), CODEC_OK);
    std::uint8_t active = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (lives[i].active(t)) { EXPECT_EQ(codec_batch_get_speech_active(batch, i, &active), CODEC_OK); }
    }
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& s : io) {
    s.bytes.resize(s.io.writeByte);
    out.push_back(s.bytes);
  }
  EXPECT_EQ(codec_batch_destroy(&batch), CODEC_OK);
  EXPECT_EQ(batch, nullptr);
  return out;
}

// The decoder's calls of stream i at frame call t: a warp to set first
// (0 for none) and whether to ask for comfort noise when a frame is due.
float warp_at(int i, int t) {
  static const float warps[] = {1.0f, 0.2f, 5.0f, 0.7f, 2.5f, 1.3f, 3.7f, 0.45f};
  if (t == 0) return warps[i % 8];
  if (t == 40) return warps[(i + 3) % 8];
  return 0.0f;
}
bool comfort_noise_at(int i, int t) { return i % 3 == 1 && t % 17 == 5; }

struct Decoded {
  std::vector<std::int16_t> samples;
  std::vector<std::uint16_t> counts;  // sampleCount of each call
  bool operator==(const Decoded&) const = default;
};

// A decoder's call t on one stream, the same for a single instance (handle)
// and a batch slot (through the batch functions).
template <typename SetWarp, typename NeedFrame, typename Comfort>
void before_decode(int i, int t, SetWarp set_warp, NeedFrame need, Comfort comfort) {
  const float w = warp_at(i, t);
  if (w != 0.0f) { EXPECT_EQ(set_warp(w), CODEC_OK); }
  std::uint8_t needs = 0;
  EXPECT_EQ(need(&needs), CODEC_OK);
  if (needs != 0 && comfort_noise_at(i, t)) { EXPECT_EQ(comfort(), CODEC_OK); }
}

std::vector<Decoded> decode_single(const std::vector<Life>& lives, const std::vector<std::vector<std::uint8_t>>& in) {
  std::vector<Decoded> out;
  for (std::size_t i = 0; i < lives.size(); ++i) {
    CodecHandle* dec = nullptr;
    EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
    Io io(kFrames);
    std::copy(in[i].begin(), in[i].end(), io.bytes.begin());
    Decoded d;
    for (int t = 0; t < kFrames; ++t) {
      if (!lives[i].active(t)) continue;
      before_decode(
          static_cast<int>(i), t, [&](float w) { return codec_set_warp_factor(dec, w); },
          [&](std::uint8_t* need) { return codec_get_need_frame(dec, need); },
          [&] { return codec_request_comfort_noise(dec); });
      EXPECT_EQ(codec_decode_frame(dec, &io.io), CODEC_OK);
      d.counts.push_back(io.io.sampleCount);
      d.samples.insert(d.samples.end(), io.pcm.begin(), io.pcm.begin() + io.io.sampleCount);
    }
    out.push_back(d);
    EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  }
  return out;
}

std::vector<Decoded> decode_batch(const std::vector<Life>& lives, const std::vector<std::vector<std::uint8_t>>& in) {
  const auto n = static_cast<std::uint16_t>(lives.size());
  CodecBatch* batch = nullptr;
  EXPECT_EQ(codec_batch_decoder_create(&batch, n), CODEC_OK);
  std::deque<Io> io;  // each FrameIO points into its Io: they never move
  for (std::uint16_t i = 0; i < n; ++i) {
    io.emplace_back(kFrames);
    std::copy(in[i].begin(), in[i].end(), io.back().bytes.begin());
  }
  std::vector<Decoded> out(n);
  std::vector<FrameIO*> calls(n);
  for (int t = 0; t < kFrames; ++t) {
    for (std::uint16_t i = 0; i < n; ++i) {
      const Life& life = lives[i];
      if (t == 0 && life.join > 0) { EXPECT_EQ(codec_batch_close_stream(batch, i), CODEC_OK); }
      if (t == life.join && t > 0) { EXPECT_EQ(codec_batch_open_stream(batch, i), CODEC_OK); }
      if (t == life.leave) { EXPECT_EQ(codec_batch_close_stream(batch, i), CODEC_OK); }
      calls[i] = life.active(t) ? &io[i].io : nullptr;
      if (!life.active(t)) continue;
      before_decode(
          i, t, [&](float w) { return codec_batch_set_warp_factor(batch, i, w); },
          [&](std::uint8_t* need) { return codec_batch_get_need_frame(batch, i, need); },
          [&] { return codec_batch_request_comfort_noise(batch, i); });
    }
    EXPECT_EQ(codec_batch_decode_frame(batch, calls.data()), CODEC_OK);
    for (std::uint16_t i = 0; i < n; ++i) {
      if (!lives[i].active(t)) continue;
      out[i].counts.push_back(io[i].io.sampleCount);
      out[i].samples.insert(out[i].samples.end(), io[i].pcm.begin(), io[i].pcm.begin() + io[i].io.sampleCount);
    }
  }
  EXPECT_EQ(codec_batch_destroy(&batch), CODEC_OK);
  return out;
}

// Runs the lives through single instances and through a batch (at every
// register width) and compares every stream's bytes and samples.
void expect_batch_equals_single(const std::vector<Life>& lives) {
  limit_simd(SimdLevel::kWidest);
  const auto bytes = encode_single(lives);
  const auto samples = decode_single(lives, bytes);
  at_every_register_width([&] {
    const auto batchBytes = encode_batch(lives);
    const auto batchSamples = decode_batch(lives, bytes);
    for (std::size_t i = 0; i < lives.size(); ++i) {
      EXPECT_FALSE(bytes[i].empty());
      EXPECT_EQ(batchBytes[i], bytes[i]) << "encoder stream " << i << " of " << lives.size();
      EXPECT_FALSE(samples[i].samples.empty());
      EXPECT_TRUE(batchSamples[i] == samples[i]) << "decoder stream " << i << " of " << lives.size();
    }
  });
}

TEST(Batch, EveryStreamEqualsASingleInstance) {
  for (const int n : {1, 3, 8, 16, 17}) {
    SCOPED_TRACE(std::to_string(n) + " streams");
    expect_batch_equals_single(std::vector<Life>(static_cast<std::size_t>(n)));
  }
}

// Streams that join late, leave early, pause, and a slot reused by a new
// stream after one left (its own life in a second run of the same slot
// count is not needed: a fresh stream from frame `join` is what a single
// instance created then gives).
TEST(Batch, StreamsJoinAndLeaveBetweenFrames) {
  std::vector<Life> lives(17);
  lives[0] = {0, 30, 0, 0};    // leaves
  lives[2] = {25, kFrames, 0, 0};  // joins
  lives[5] = {0, kFrames, 10, 22};  // pauses
  lives[8] = {12, 61, 30, 33};  // joins, pauses, leaves
  lives[16] = {40, kFrames, 0, 0};  // the lone stream past 16 joins late
  expect_batch_equals_single(lives);
}

// Frame calls allocate nothing, also after a stream of the batch left (a
// destroy empties the shared transform tables).
TEST(Batch, FrameCallsAllocateNothing) {
  for (const bool encoders : {true, false}) {
    SCOPED_TRACE(encoders ? "encoders" : "decoders");
    CodecBatch* batch = nullptr;
    ASSERT_EQ(encoders ? codec_batch_encoder_create(&batch, 9) : codec_batch_decoder_create(&batch, 9), CODEC_OK);
    std::deque<Io> io;
    std::vector<FrameIO*> calls;
    for (int i = 0; i < 9; ++i) calls.push_back(&io.emplace_back(4).io);
    ASSERT_EQ(codec_batch_close_stream(batch, 4), CODEC_OK);
    const std::uint64_t before = alloc_hooks::calls();
    for (int t = 0; t < 8; ++t) {
      for (int i = 0; i < 9; ++i) calls[static_cast<std::size_t>(i)]->pcm =
          const_cast<std::int16_t*>(stream_input(i) + t * kSamples);
      EXPECT_EQ(encoders ? codec_batch_encode_frame(batch, calls.data()) : codec_batch_decode_frame(batch, calls.data()),
                CODEC_OK);
    }
    EXPECT_EQ(alloc_hooks::calls(), before);
    EXPECT_EQ(codec_batch_destroy(&batch), CODEC_OK);
  }
}

TEST(Batch, ArgumentChecks) {
  CodecBatch* none = nullptr;
  EXPECT_EQ(codec_batch_encoder_create(nullptr, 1), CODEC_ERR_NULL);
  EXPECT_EQ(codec_batch_decoder_create(&none, 0), CODEC_ERR_STREAM_RANGE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(codec_batch_encoder_create(&none, NB57_BATCH_MAX_STREAMS + 1), CODEC_ERR_STREAM_RANGE);
  EXPECT_EQ(codec_batch_destroy(nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_batch_destroy(&none), CODEC_ERR_BAD_HANDLE);
  EXPECT_STREQ(codec_status_text(CODEC_ERR_STREAM_RANGE), "stream number or stream count out of range");

  CodecBatch* enc = nullptr;
  CodecBatch* dec = nullptr;
  ASSERT_EQ(codec_batch_encoder_create(&enc, 3), CODEC_OK);
  ASSERT_EQ(codec_batch_decoder_create(&dec, 3), CODEC_OK);
  std::uint8_t flag = 0;
  std::uint16_t count = 0;
  EXPECT_EQ(codec_batch_get_streams(enc, &count), CODEC_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(codec_batch_close_stream(dec, 1), CODEC_OK);
  const struct {
    const char* what;
    CodecStatus got;
    CodecStatus want;
  } cases[] = {
      {"get_streams null", codec_batch_get_streams(enc, nullptr), CODEC_ERR_NULL},
      {"encode on decoders", codec_batch_encode_frame(dec, nullptr), CODEC_ERR_NOT_ENCODER},
      {"decode on encoders", codec_batch_decode_frame(enc, nullptr), CODEC_ERR_NOT_DECODER},
      {"encode null array", codec_batch_encode_frame(enc, nullptr), CODEC_ERR_NULL},
      {"decode bad batch", codec_batch_decode_frame(nullptr, nullptr), CODEC_ERR_BAD_HANDLE},
      {"warp on encoders", codec_batch_set_warp_factor(enc, 0, 1.0f), CODEC_ERR_NOT_DECODER},
      {"speech on decoders", codec_batch_get_speech_active(dec, 0, &flag), CODEC_ERR_NOT_ENCODER},
      {"warp stream range", codec_batch_set_warp_factor(dec, 3, 1.0f), CODEC_ERR_STREAM_RANGE},
      {"warp closed stream", codec_batch_set_warp_factor(dec, 1, 1.0f), CODEC_ERR_STREAM_STATE},
      {"warp range", codec_batch_set_warp_factor(dec, 0, 5.5f), CODEC_ERR_WARP_RANGE},
      {"need null", codec_batch_get_need_frame(dec, 0, nullptr), CODEC_ERR_NULL},
      {"comfort closed", codec_batch_request_comfort_noise(dec, 1), CODEC_ERR_STREAM_STATE},
      {"speech null", codec_batch_get_speech_active(enc, 2, nullptr), CODEC_ERR_NULL},
      {"open an open slot", codec_batch_open_stream(enc, 0), CODEC_ERR_STREAM_STATE},
      {"open out of range", codec_batch_open_stream(enc, 3), CODEC_ERR_STREAM_RANGE},
      {"close a closed slot", codec_batch_close_stream(dec, 1), CODEC_ERR_STREAM_STATE},
      {"is_open null", codec_batch_is_open(dec, 0, nullptr), CODEC_ERR_NULL},
      {"is_open range", codec_batch_is_open(dec, 9, &flag), CODEC_ERR_STREAM_RANGE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(codec_batch_is_open(dec, 1, &flag), CODEC_OK);
  EXPECT_EQ(flag, 0);

  // A bad FrameIO of a later stream: the call fails with its status and no
  // stream advances (stream 0's next frame is still its first).
  Io good(2);
  Io bad(2);
  bad.io.writeBit = 8;
  FrameIO* calls[3] = {&good.io, nullptr, &bad.io};
  EXPECT_EQ(codec_batch_encode_frame(enc, calls), CODEC_ERR_WRITE_BIT);
  EXPECT_EQ(good.io.writeByte, 0);
  EXPECT_EQ(codec_batch_get_speech_active(enc, 0, &flag), CODEC_OK);
  EXPECT_EQ(flag, 0);
  bad.io.pcm = nullptr;
  bad.io.writeBit = 0;
  EXPECT_EQ(codec_batch_encode_frame(enc, calls), CODEC_ERR_NO_PCM);
  // A closed slot's FrameIO is not looked at.
  FrameIO* deccalls[3] = {&good.io, &bad.io, nullptr};
  EXPECT_EQ(codec_batch_decode_frame(dec, deccalls), CODEC_OK);
  EXPECT_EQ(good.io.sampleCount, kSamples);
  EXPECT_EQ(good.io.readByte * 8 + good.io.readBit, NB57_FRAME_BITS);

  EXPECT_EQ(codec_batch_destroy(&enc), CODEC_OK);
  EXPECT_EQ(codec_batch_destroy(&dec), CODEC_OK);
}

// Fails allocation k = 1, 2, ... of `attempt` until it succeeds without
// reaching the k-th one. Every failure must leave no block behind. An
// attempt that succeeds although its k-th allocation failed lost a
// monitoring view only (instances announce those best effort): it is
// undone and the sweep goes on. Returns the allocations of a whole attempt.
int sweep(const std::function<bool()>& attempt, const std::function<void()>& undo) {
  for (int k = 1; k < 20000; ++k) {
    const std::int64_t live = alloc_hooks::live_blocks();
    const std::uint64_t calls = alloc_hooks::calls();
    bool ok = false;
    {
      FailNthAlloc fail(static_cast<std::uint64_t>(k));
      ok = attempt();
    }
    const std::uint64_t made = alloc_hooks::calls() - calls;
    if (ok) undo();
    EXPECT_EQ(alloc_hooks::live_blocks(), live) << "blocks left after allocation " << k << " failed";
    if (::testing::Test::HasFailure()) return k;
    if (ok && made < static_cast<std::uint64_t>(k)) return static_cast<int>(made);
  }
  ADD_FAILURE() << "the attempt never succeeded";
  return 0;
}

// Creation and joining under allocation failure: every failing allocation
// gives CODEC_ERR_NO_MEMORY with nothing held (a null batch, a closed slot).
TEST(Batch, AllocationFailureSweep) {
  for (const bool encoders : {true, false}) {
    SCOPED_TRACE(encoders ? "encoders" : "decoders");
    CodecBatch* batch = nullptr;
    const int made = sweep(
        [&] {
          const CodecStatus s =
              encoders ? codec_batch_encoder_create(&batch, 3) : codec_batch_decoder_create(&batch, 3);
          if (s == CODEC_OK) return true;
          EXPECT_EQ(s, CODEC_ERR_NO_MEMORY);
          EXPECT_EQ(batch, nullptr);
          return false;
        },
        [&] { EXPECT_EQ(codec_batch_destroy(&batch), CODEC_OK); });
    std::printf("batch of 3 %s: %d allocations\n", encoders ? "encoders" : "decoders", made);
    EXPECT_GT(made, 3 * 2);

    ASSERT_EQ(encoders ? codec_batch_encoder_create(&batch, 2) : codec_batch_decoder_create(&batch, 2), CODEC_OK);
    ASSERT_EQ(codec_batch_close_stream(batch, 1), CODEC_OK);
    sweep(
        [&] {
          const CodecStatus s = codec_batch_open_stream(batch, 1);
          std::uint8_t open = 9;
          EXPECT_EQ(codec_batch_is_open(batch, 1, &open), CODEC_OK);
          EXPECT_EQ(open, s == CODEC_OK ? 1 : 0);
          if (s == CODEC_OK) return true;
          EXPECT_EQ(s, CODEC_ERR_NO_MEMORY);
          return false;
        },
        [&] { EXPECT_EQ(codec_batch_close_stream(batch, 1), CODEC_OK); });
    EXPECT_EQ(codec_batch_destroy(&batch), CODEC_OK);
  }
}

}  // namespace
}  // namespace nb57::test
