// SPDX-License-Identifier: Apache-2.0
// The streaming decoder (nb57/stream_decoder.h) and the plug-in's decoding
// stream give the same samples, case by case: warps 0.2, 1 and 5, a warp
// change, comfort noise asked for at the start and in the middle, lost
// frames concealed, the streaming decoder fed and drained in random pieces.
// The stream is driven as the nb57 tool drives it: one output frame per
// process call, requests set as preferences between calls.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/host.h"
#include "nb57/stream_decoder.h"
#include "provider/plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

// Something that happens when `at` output frames have been handed out.
struct Event {
  // kSetComfort replaces the frames still pending, kLost adds to them; both use `count`, and kWarp
  // uses only `warp`.
  enum Kind { kSetComfort, kLost, kWarp } kind;
  std::uint64_t at;
  std::int32_t count;  // comfort-noise or lost frames
  float warp;
};

// `events` count output frames and `lost` counts input frames. Taking input out does not ask for
// concealment by itself; only the kLost events do.
struct Case {
  const char* name;
  float warp;
  std::vector<Event> events;       // sorted by `at`
  std::vector<std::size_t> lost;   // input frames taken out of the input
};

// Indices in `lost` refer to the uncut input and may stand in any order. A short last piece counts
// as a frame too, and the std::min keeps its copy inside the input.
std::vector<std::uint8_t> without_frames(const std::vector<std::uint8_t>& bits, const std::vector<std::size_t>& lost) {
  std::vector<std::uint8_t> out;
  for (std::size_t f = 0; f * NB57_FRAME_BYTES < bits.size(); ++f) {
    bool gone = false;
    for (const std::size_t l : lost) gone = gone || l == f;
    if (!gone) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size()),
                 bits.begin() + static_cast<std::ptrdiff_t>(f * NB57_FRAME_BYTES),
                 bits.begin() + static_cast<std::ptrdiff_t>(std::min(bits.size(), (f + 1) * NB57_FRAME_BYTES)));
    }
  }
  return out;
}

// Bytes come low one first: 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF gives -1. An odd last byte
// would be dropped.
std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return out;
}

std::vector<std::int16_t> through_plugin(const LoadedPlugin& plugin, const std::vector<std::uint8_t>& bits,
                                         const Case& c) {
  MemorySource source;
  source.data = bits;
  Stream stream(plugin.decoding(), source);
  EXPECT_TRUE(stream);
  stream.set_preference("Warp factor", hostword_from_float(c.warp));
  std::vector<std::uint8_t> out;
  std::size_t next = 0;
  for (std::uint64_t frame = 0;; ++frame) {
    // Runs before the frame is asked for, so an event at 0 affects the very first output frame;
    // several events due together are applied in list order.
    for (; next < c.events.size() && c.events[next].at <= frame; ++next) {
      const Event& e = c.events[next];
      if (e.kind == Event::kSetComfort) stream.set_preference("Comfort noise frames", word(e.count));
      if (e.kind == Event::kWarp) stream.set_preference("Warp factor", hostword_from_float(e.warp));
      if (e.kind == Event::kLost) {
        // As the tool adds a gap to what is pending.
        const auto pending = static_cast<std::int32_t>(stream.set_preference("Comfort noise frames", word(e.count)));
        // Setting the preference overwrites it, and the returned word is taken as what was pending
        // before. With 1 frame left and 3 more lost, the first call sets 3 and returns 1, and this
        // one sets 4.
        if (pending > 0) stream.set_preference("Comfort noise frames", word(pending + e.count));
      }
    }
    HostWord got = 0;
    const std::vector<std::uint8_t> piece = stream.process(2 * NB57_FRAME_SAMPLES, &got);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    // A short answer marks the end of the stream; its bytes are already appended, so a partial
    // last frame is compared as well.
    if (got < 2 * NB57_FRAME_SAMPLES) break;
  }
  return samples_of(out);
}

std::vector<std::int16_t> through_stream_decoder(const std::vector<std::uint8_t>& bits, const Case& c,
                                                 std::mt19937& rng) {
  CodecStreamDecoder* d = nullptr;
  EXPECT_EQ(codec_stream_decoder_create(&d), CODEC_OK);
  EXPECT_EQ(codec_stream_decoder_set_warp(d, c.warp), CODEC_OK);
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> piece(1200);
  std::size_t at = 0;
  std::size_t next = 0;
  for (;;) {
    // Events apply only on a whole-frame boundary, as on the plug-in side where they fall between
    // process calls. Several passes can see the same boundary when a pull gives nothing; `next`
    // keeps an event from being applied twice.
    if (out.size() % NB57_FRAME_SAMPLES == 0) {
      const std::uint64_t frame = out.size() / NB57_FRAME_SAMPLES;
      for (; next < c.events.size() && c.events[next].at <= frame; ++next) {
        const Event& e = c.events[next];
        if (e.kind == Event::kSetComfort) {
          // Cancelling first makes this a replacement, like setting the preference. Without it the
          // new count would add to the rest: with 2 frames left, a request for 1 would give 3.
          EXPECT_EQ(codec_stream_decoder_cancel_concealment(d, nullptr), CODEC_OK);
          EXPECT_EQ(codec_stream_decoder_conceal(d, static_cast<std::uint64_t>(e.count), CODEC_CONCEAL_COMFORT, nullptr),
                    CODEC_OK);
        }
        if (e.kind == Event::kWarp) {
          EXPECT_EQ(codec_stream_decoder_set_warp(d, e.warp), CODEC_OK);
        }
        if (e.kind == Event::kLost) {
          // No cancel here: the lost frames add to those still pending, which matches the two-step
          // preference update in through_plugin.
          EXPECT_EQ(codec_stream_decoder_conceal(d, static_cast<std::uint64_t>(e.count), CODEC_CONCEAL_COMFORT, nullptr),
                    CODEC_OK);
        }
      }
    }
    // Never across the frame at which the next event is due.
    std::size_t ask = 1 + rng() % piece.size();
    // The limit is at least 1: events due by now were consumed at the boundary, so the next one
    // lies beyond `out`. Stopping exactly there is what makes the boundary check above meet every
    // event frame the output reaches.
    if (next < c.events.size()) ask = std::min<std::size_t>(ask, c.events[next].at * NB57_FRAME_SAMPLES - out.size());
    std::size_t got = 0;
    EXPECT_EQ(codec_stream_decoder_pull(d, piece.data(), ask, &got), CODEC_OK);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    // A full answer may leave more samples ready, so pulling goes on. Only a short one leads to
    // new input, or to the end once all input is pushed.
    if (got == ask) continue;
    if (at == bits.size()) break;
    std::size_t taken = 0;
    // Offers are 0 to 39 bytes, cut without regard to frame limits. An empty offer just leads to
    // another pull, and `at` moves by what was taken, which may be less than offered.
    const std::size_t offer = std::min<std::size_t>(bits.size() - at, rng() % 40);
    EXPECT_EQ(codec_stream_decoder_push(d, bits.data() + at, offer, &taken), CODEC_OK);
    at += taken;
  }
  codec_stream_decoder_destroy(&d);
  return out;
}

TEST(StreamDecoderEquality, SameSamplesAsTheDecodingStream) {
  LoadedPlugin plugin;
  ASSERT_NE(plugin.decoding(), 0u);
  const std::vector<std::uint8_t> speech = reference_encode(load_pcm("speech_low.raw"));
  std::vector<std::uint8_t> ragged = speech;
  ragged.resize(ragged.size() - 3);  // a trailing piece that is not a frame
  // One generator runs through all cases, so the piece sizes of a case depend on those before it;
  // run alone, it would be fed differently.
  std::mt19937 rng = seeded_rng(2902);
  using E = Event;
  for (const float warp : {0.2f, 1.0f, 5.0f}) {
    // Events read kind, output frame, count, warp: {E::kLost, 10, 2, 0} reports 2 lost frames once
    // 10 frames are out.
    const std::vector<Case> cases = {
        {"plain", warp, {}, {}},
        {"comfort at the start", warp, {{E::kSetComfort, 0, 3, 0}}, {}},
        {"comfort in the middle", warp, {{E::kSetComfort, 20, 4, 0}, {E::kSetComfort, 22, 1, 0}}, {}},
        {"lost frames", warp, {{E::kLost, 10, 2, 0}, {E::kLost, 11, 3, 0}, {E::kLost, 30, 1, 0}}, {12, 13, 40, 41, 42}},
        {"comfort then loss", warp, {{E::kSetComfort, 5, 6, 0}, {E::kLost, 7, 2, 0}}, {20, 21}},
        {"warp change", warp, {{E::kWarp, 15, 0, 2.5f}, {E::kSetComfort, 16, 2, 0}, {E::kWarp, 40, 0, 0.4f}}, {}},
    };
    for (const Case& c : cases) {
      // The cast gives both pointers one type, which the braced list needs since `speech` is const
      // and `ragged` is not.
      for (const std::vector<std::uint8_t>* input : {&speech, static_cast<const std::vector<std::uint8_t>*>(&ragged)}) {
        const std::vector<std::uint8_t> bits = without_frames(*input, c.lost);
        const std::vector<std::int16_t> expected = through_plugin(plugin, bits, c);
        // Guards the comparison below, which two empty or very short outputs could pass without
        // showing anything.
        ASSERT_GT(expected.size(), 10u * NB57_FRAME_SAMPLES);
        EXPECT_EQ(through_stream_decoder(bits, c, rng), expected)
            << c.name << " at warp " << warp << (input == &ragged ? ", ragged input" : "");
      }
    }
  }
}

}  // namespace
}  // namespace nb57::test
