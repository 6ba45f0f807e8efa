// SPDX-License-Identifier: Apache-2.0
// The streaming decoder's own contract: arguments, states, the bound on
// concealment, its memory. Its samples against the plug-in's decoding
// stream are in tests/provider/stream_decoder_equality_test.cpp.
#include "nb57/stream_decoder.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/codec.h"
#include "nb57/frame.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

// Coded frames of the low speech fixture, encoded through the codec API.
std::vector<std::uint8_t> coded_speech() {
  const std::vector<std::int16_t> pcm = load_pcm("speech_low.raw");
  CodecHandle* enc = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
  std::vector<std::uint8_t> out;
  // Stops at the last whole frame, so the result's length is a multiple of NB57_FRAME_BYTES; later
  // tests divide by that to get the frame count.
  for (std::size_t at = 0; at + NB57_FRAME_SAMPLES <= pcm.size(); at += NB57_FRAME_SAMPLES) {
    std::int16_t frame[NB57_FRAME_SAMPLES];
    std::memcpy(frame, pcm.data() + at, sizeof frame);
    std::uint8_t bytes[NB57_FRAME_BYTES] = {};
    FrameIO io{frame, 0, bytes, NB57_FRAME_BYTES, 0, 0, 0, 0};
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    out.insert(out.end(), bytes, bytes + NB57_FRAME_BYTES);
  }
  codec_encoder_destroy(&enc);
  return out;
}

// Owns one stream decoder for a test's scope, so it is destroyed even when an ASSERT leaves the
// test early. Do not copy it: both copies would destroy the same instance.
struct Decoder {
  CodecStreamDecoder* d = nullptr;
  Decoder() { EXPECT_EQ(codec_stream_decoder_create(&d), CODEC_OK); }
  ~Decoder() { codec_stream_decoder_destroy(&d); }
  // A snapshot taken at the call; ask again after a push or pull to see its effect.
  CodecStreamState state() const {
    CodecStreamState s{};
    EXPECT_EQ(codec_stream_decoder_get_state(d, &s), CODEC_OK);
    return s;
  }
  // Pushes everything, pulling whenever the input buffer is full; returns
  // every sample.
  std::vector<std::int16_t> decode_all(const std::vector<std::uint8_t>& bytes, std::size_t pull_size = 333) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> piece(pull_size);
    std::size_t at = 0;
    for (;;) {
      std::size_t taken = 0;
      // Push may take less than it is offered when the input buffer fills. The position moves on
      // by what was taken, and the rest is offered again once the pulls have made room.
      EXPECT_EQ(codec_stream_decoder_push(d, bytes.data() + at, bytes.size() - at, &taken), CODEC_OK);
      at += taken;
      std::size_t got = 0;
      // A pull that comes back short means nothing more can be made from the present input. If the
      // output is an exact multiple of the piece, one more pull returns 0: 666 samples in pieces
      // of 333 take three pulls.
      do {
        EXPECT_EQ(codec_stream_decoder_pull(d, piece.data(), piece.size(), &got), CODEC_OK);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      } while (got == piece.size());
      // Tested after the pulls, so the samples of the last bytes are in the result. Empty input
      // still gets one round, which drains any concealment that is pending.
      if (at == bytes.size()) return out;
    }
  }
};

TEST(StreamDecoder, RefusesBadArgumentsAndChangesNothing) {
  EXPECT_EQ(codec_stream_decoder_create(nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_stream_decoder_destroy(nullptr), CODEC_ERR_NULL);
  CodecStreamDecoder* none = nullptr;
  EXPECT_EQ(codec_stream_decoder_destroy(&none), CODEC_ERR_BAD_HANDLE);
  std::uint8_t byte = 0;
  std::int16_t pcm[4];
  // A marker value: it must still be 99 after the calls with a null handle, which shows that a
  // refused call leaves the count unwritten.
  std::size_t n = 99;
  CodecStreamState st{};
  EXPECT_EQ(codec_stream_decoder_push(nullptr, &byte, 1, &n), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_stream_decoder_pull(nullptr, pcm, 4, &n), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_stream_decoder_set_warp(nullptr, 1.0f), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_stream_decoder_conceal(nullptr, 1, CODEC_CONCEAL_COMFORT, nullptr), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_stream_decoder_cancel_concealment(nullptr, nullptr), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_stream_decoder_get_state(nullptr, &st), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(n, 99u);

  Decoder dec;
  EXPECT_EQ(codec_stream_decoder_push(dec.d, nullptr, 1, &n), CODEC_ERR_NULL);
  // A null pointer is accepted when the length is 0, and the count is still written.
  EXPECT_EQ(codec_stream_decoder_push(dec.d, nullptr, 0, &n), CODEC_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(codec_stream_decoder_pull(dec.d, nullptr, 1, &n), CODEC_ERR_NULL);
  EXPECT_EQ(codec_stream_decoder_pull(dec.d, pcm, 4, nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_stream_decoder_get_state(dec.d, nullptr), CODEC_ERR_NULL);
  // Values just outside both ends, a negative one and NaN. NaN compares false with everything, so
  // a range check that only looks for "below minimum or above maximum" would let it through.
  for (const float w : {0.19f, 5.01f, std::nanf(""), -1.0f}) {
    EXPECT_EQ(codec_stream_decoder_set_warp(dec.d, w), CODEC_ERR_WARP_RANGE) << w;
  }
  // Still the starting value, so none of the refused factors was stored. The calls that follow
  // show that both limits belong to the range.
  EXPECT_EQ(dec.state().warp, 1.0f);
  EXPECT_EQ(codec_stream_decoder_set_warp(dec.d, NB57_WARP_MIN), CODEC_OK);
  EXPECT_EQ(codec_stream_decoder_set_warp(dec.d, NB57_WARP_MAX), CODEC_OK);
  EXPECT_EQ(dec.state().warp, NB57_WARP_MAX);
  std::uint64_t added = 7;
  // The cast makes a mode value that the decoder does not know. The refusal must leave both the
  // caller's count and the pending frames as they were.
  EXPECT_EQ(codec_stream_decoder_conceal(dec.d, 3, static_cast<CodecConcealMode>(2), &added), CODEC_ERR_CONCEAL_MODE);
  EXPECT_EQ(added, 7u);
  EXPECT_EQ(dec.state().concealPending, 0u);
  EXPECT_STREQ(codec_status_text(CODEC_ERR_CONCEAL_MODE), "unknown concealment mode");
}

TEST(StreamDecoder, StatesFollowTheInput) {
  const std::vector<std::uint8_t> bits = coded_speech();
  Decoder dec;
  CodecStreamState st = dec.state();
  EXPECT_EQ(st.needsInput, 1);
  EXPECT_EQ(st.inputBytes, 0u);
  std::int16_t pcm[400];
  // Starts at 1 so that the 0 below is known to come from the pull. Having no input is not an
  // error: the call succeeds with no samples.
  std::size_t n = 1;
  EXPECT_EQ(codec_stream_decoder_pull(dec.d, pcm, 400, &n), CODEC_OK);
  EXPECT_EQ(n, 0u);
  // Six bytes are not a frame; the seventh makes one, decoded by the pull.
  std::size_t taken = 0;
  ASSERT_EQ(codec_stream_decoder_push(dec.d, bits.data(), 6, &taken), CODEC_OK);
  EXPECT_EQ(taken, 6u);
  EXPECT_EQ(dec.state().needsInput, 1);
  ASSERT_EQ(codec_stream_decoder_push(dec.d, bits.data() + 6, 1, &taken), CODEC_OK);
  EXPECT_EQ(dec.state().needsInput, 0);
  // Asks for part of a frame: 100 of its 180 samples come out and 80 stay in the decoder. The
  // frame already counts as both in and out, although it is not yet fully pulled.
  EXPECT_EQ(codec_stream_decoder_pull(dec.d, pcm, 100, &n), CODEC_OK);
  EXPECT_EQ(n, 100u);
  st = dec.state();
  EXPECT_EQ(st.outputSamples, 80u);
  EXPECT_EQ(st.framesIn, 1u);
  EXPECT_EQ(st.framesOut, 1u);
  EXPECT_EQ(st.needsInput, 0) << "80 samples are still to be pulled";
  EXPECT_EQ(codec_stream_decoder_pull(dec.d, pcm, 400, &n), CODEC_OK);
  EXPECT_EQ(n, 80u);
  EXPECT_EQ(dec.state().needsInput, 1);
  // The buffer takes CODEC_STREAM_INPUT_BYTES and no more.
  ASSERT_EQ(codec_stream_decoder_push(dec.d, bits.data() + 7, bits.size() - 7, &taken), CODEC_OK);
  EXPECT_EQ(taken, static_cast<std::size_t>(CODEC_STREAM_INPUT_BYTES));
  EXPECT_EQ(dec.state().inputBytes, static_cast<std::uint32_t>(CODEC_STREAM_INPUT_BYTES));
}

TEST(StreamDecoder, AnyChunkingGivesTheSameSamples) {
  const std::vector<std::uint8_t> bits = coded_speech();
  for (const float warp : {0.2f, 1.0f, 5.0f}) {
    Decoder whole;
    ASSERT_EQ(codec_stream_decoder_set_warp(whole.d, warp), CODEC_OK);
    const std::vector<std::int16_t> reference = whole.decode_all(bits, 4096);
    // A fixed seed, so a failing sequence of pushes and pulls comes back on the next run.
    std::mt19937 rng = seeded_rng(2901);
    Decoder pieces;
    ASSERT_EQ(codec_stream_decoder_set_warp(pieces.d, warp), CODEC_OK);
    std::vector<std::int16_t> out;
    std::size_t at = 0;
    std::int16_t pcm[1000];
    while (true) {
      // Offers 0 to 29 bytes, so pushes can be empty, cut a 7-byte frame in two or span several
      // frames. At warp 5 an average offer of about 14 bytes makes some 1800 samples while the
      // average pull asks for about 500. The input buffer therefore fills up and partly accepted
      // pushes are tested too.
      const std::size_t offer = std::min<std::size_t>(bits.size() - at, rng() % 30);
      std::size_t taken = 0;
      ASSERT_EQ(codec_stream_decoder_push(pieces.d, bits.data() + at, offer, &taken), CODEC_OK);
      at += taken;
      // From 1 to 1000, the size of pcm. An ask of 0 could not end the loop, since got < ask would
      // be false.
      const std::size_t ask = 1 + rng() % 1000;
      std::size_t got = 0;
      ASSERT_EQ(codec_stream_decoder_pull(pieces.d, pcm, ask, &got), CODEC_OK);
      out.insert(out.end(), pcm, pcm + got);
      // Both conditions are needed: a short pull alone may just mean that the next bytes have not
      // been pushed, and with all bytes taken there can still be samples waiting.
      if (at == bits.size() && got < ask) break;
    }
    EXPECT_EQ(out, reference) << "warp " << warp;
    // Length as the warp has it: a frame in gives about `warp` frames out.
    const double frames_out = static_cast<double>(reference.size()) / NB57_FRAME_SAMPLES;
    // For example, 100 coded frames at warp 0.2 should give about 20 frames, and 18 to 22 pass.
    EXPECT_NEAR(frames_out, warp * static_cast<double>(bits.size() / NB57_FRAME_BYTES), 2.0) << warp;
  }
}

TEST(StreamDecoder, ConcealmentIsBoundedAndStreamed) {
  const std::vector<std::uint8_t> bits = coded_speech();
  const std::size_t frames = bits.size() / NB57_FRAME_BYTES;
  Decoder dec;
  std::uint64_t added = 0;
  ASSERT_EQ(codec_stream_decoder_conceal(dec.d, 100, CODEC_CONCEAL_COMFORT, &added), CODEC_OK);
  EXPECT_EQ(added, 100u);
  // The largest count tests the clamp against overflow: 100 + max would wrap round to 99 in 64
  // bits and look like a small request. The decoder must add just the room that is left.
  ASSERT_EQ(codec_stream_decoder_conceal(dec.d, std::numeric_limits<std::uint64_t>::max(), CODEC_CONCEAL_COMFORT,
                                         &added), CODEC_OK);
  EXPECT_EQ(added, NB57_MAX_CONCEALED_FRAMES - 100u);
  // A request made at the limit succeeds and reports 0 added; callers learn of the bound from the
  // count, not from the status.
  ASSERT_EQ(codec_stream_decoder_conceal(dec.d, 5, CODEC_CONCEAL_COMFORT, &added), CODEC_OK);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(dec.state().concealPending, static_cast<std::uint32_t>(NB57_MAX_CONCEALED_FRAMES));
  EXPECT_EQ(dec.state().concealMode, CODEC_CONCEAL_COMFORT);
  // One frame per pull of 180, with no input at all: concealment needs none.
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  std::size_t got = 0;
  ASSERT_EQ(codec_stream_decoder_pull(dec.d, pcm, NB57_FRAME_SAMPLES, &got), CODEC_OK);
  EXPECT_EQ(got, static_cast<std::size_t>(NB57_FRAME_SAMPLES));
  EXPECT_EQ(dec.state().concealPending, NB57_MAX_CONCEALED_FRAMES - 1u);
  EXPECT_EQ(dec.state().outputSamples, 0u) << "concealment is made a frame at a time, as pulled";
  std::uint32_t dropped = 0;
  // Cancelling reports the frames that were still waiting. The one already pulled is not among
  // them, but it stays in framesOut, which is why the final total below is frames + 3 while out
  // holds frames + 2.
  ASSERT_EQ(codec_stream_decoder_cancel_concealment(dec.d, &dropped), CODEC_OK);
  EXPECT_EQ(dropped, NB57_MAX_CONCEALED_FRAMES - 1u);
  ASSERT_EQ(codec_stream_decoder_conceal(dec.d, 2, CODEC_CONCEAL_COMFORT, &added), CODEC_OK);
  // decode_all pushes coded bytes before its first pull, so the two silent frames at the front of
  // out also show that pending concealment is played ahead of input already buffered.
  const std::vector<std::int16_t> out = dec.decode_all(bits);
  // 1 + 2 repeats of the new decoder's silence, then every frame (the
  // first played as comfort noise).
  EXPECT_EQ(out.size(), (frames + 2) * NB57_FRAME_SAMPLES);
  for (std::size_t i = 0; i < 2 * NB57_FRAME_SAMPLES; ++i) ASSERT_EQ(out[i], 0) << i;
  const CodecStreamState st = dec.state();
  EXPECT_EQ(st.framesIn, frames);
  EXPECT_EQ(st.framesOut, frames + 3);
}

TEST(StreamDecoder, AllocatesOnlyAtCreateAndFreesEverything) {
  const std::vector<std::uint8_t> bits = coded_speech();
  // Its own record, then the codec instance's first block (the codec's
  // sweep covers the rest of that instance's allocations).
  for (const std::uint64_t nth : {1u, 2u}) {
    const std::int64_t before = alloc_hooks::live_blocks();
    // A non-null marker that is not dereferenced: finding nullptr afterwards proves that the
    // failed create cleared the caller's pointer.
    CodecStreamDecoder* d = reinterpret_cast<CodecStreamDecoder*>(0x1);
    {
      FailNthAlloc fail(nth);
      EXPECT_EQ(codec_stream_decoder_create(&d), CODEC_ERR_NO_MEMORY) << nth;
    }
    EXPECT_EQ(d, nullptr);
    // With nth = 2 the first block was already taken when the failure came, so an equal count
    // means create gave it back.
    EXPECT_EQ(alloc_hooks::live_blocks(), before) << nth;
  }

  {
    // Destroy gives back every block create took.
    const std::int64_t before = alloc_hooks::live_blocks();
    CodecStreamDecoder* d = nullptr;
    ASSERT_EQ(codec_stream_decoder_create(&d), CODEC_OK);
    // Shows that create moves the counter; without this the equality after destroy would prove
    // nothing.
    EXPECT_GT(alloc_hooks::live_blocks(), before);
    ASSERT_EQ(codec_stream_decoder_destroy(&d), CODEC_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(alloc_hooks::live_blocks(), before);
    EXPECT_EQ(codec_stream_decoder_destroy(&d), CODEC_ERR_BAD_HANDLE);
  }

  Decoder dec;
  // The baseline is read after create, so anything counted from here on comes from streaming. The
  // vectors in decode_all grow meanwhile, so the check relies on the hooks counting the library's
  // allocations and not the test's.
  const std::uint64_t calls = alloc_hooks::calls();
  const std::int64_t live = alloc_hooks::live_blocks();
  for (const float warp : {0.3f, 1.0f, 4.0f}) {
    ASSERT_EQ(codec_stream_decoder_set_warp(dec.d, warp), CODEC_OK);
    ASSERT_EQ(codec_stream_decoder_conceal(dec.d, 3, CODEC_CONCEAL_COMFORT, nullptr), CODEC_OK);
    EXPECT_FALSE(dec.decode_all(bits).empty());
  }
  EXPECT_EQ(alloc_hooks::calls(), calls);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
}

// Repeat concealment against a reference built from the frame API: each lost
// frame is the last good frame with its energy index lowered to the level
// nearest 3 dB a frame down, decoded as if it had arrived, then comfort noise
// from the fifth in a row; no coded frame is swallowed, so the output keeps
// the length of the input at every warp.
std::vector<std::uint8_t> repeat_of(const std::uint8_t* good, int run) {
  FrameIndices x;
  EXPECT_EQ(codec_frame_unpack(good, &x), CODEC_OK);
  double log_energy[64];
  // Builds a table of the log energy for each of the 64 indices by dequantizing a frame in which
  // nothing else is set. The floor of 1e-30 keeps the logarithm finite if a level is zero.
  for (std::uint16_t i = 0; i < 64; ++i) {
    FrameIndices e{};
    e.energy = i;
    FrameValues v;
    codec_frame_dequantize(&e, &v);
    log_energy[i] = std::log(std::max(static_cast<double>(v.resEnergy), 1e-30));
  }
  // Converts 3 dB a frame to natural-log power: 3 * ln(10) / 10 is about 0.69, so run = 2 lowers
  // the target by about 1.38, a quarter of the energy. The drop is measured from the good frame
  // and not from the previous repeat, so rounding to the nearest level does not add up over a run.
  const double target = log_energy[x.energy] - 3.0 * run * std::log(10.0) / 10.0;
  std::uint16_t best = 0;
  for (std::uint16_t i = 1; i < 64; ++i) {
    // The strict comparison keeps the lower index on a tie. A target below the lowest level simply
    // ends at the level nearest to it.
    if (std::fabs(log_energy[i] - target) < std::fabs(log_energy[best] - target)) best = i;
  }
  x.energy = best;
  std::vector<std::uint8_t> out(NB57_FRAME_BYTES);
  EXPECT_EQ(codec_frame_pack(&x, out.data()), CODEC_OK);
  return out;
}

// The reference: the codec called directly, one frame slot at a time.
std::vector<std::int16_t> reference_repeat(const std::vector<std::uint8_t>& coded, const std::vector<bool>& lost,
                                           float warp) {
  CodecHandle* h = nullptr;
  EXPECT_EQ(codec_decoder_create(&h), CODEC_OK);
  std::vector<std::int16_t> out;
  std::vector<std::uint8_t> good;
  // Counts lost frames since the last good one. The test for an empty good comes first in the
  // condition below, so losses before any good frame are not counted and go straight to comfort
  // noise.
  int run = 0;
  for (std::size_t f = 0; f < lost.size(); ++f) {
    std::uint8_t frame[NB57_FRAME_BYTES];
    if (!lost[f]) {
      std::memcpy(frame, coded.data() + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
      good.assign(frame, frame + NB57_FRAME_BYTES);
      run = 0;
    } else if (!good.empty() && ++run <= CODEC_CONCEAL_REPEAT_FRAMES) {
      const auto r = repeat_of(good.data(), run);
      std::memcpy(frame, r.data(), NB57_FRAME_BYTES);
    } else {
      codec_request_comfort_noise(h);
    }
    // One slot uses up one frame at any warp. The first time the decoder needs a frame it gets
    // this one; while it needs none, further calls draw more output from what it has. The second
    // need ends the slot before decoding and is left to the next slot. With need reading 1, 0, 1,
    // the slot decodes twice and breaks on the third look.
    bool used = false;
    for (;;) {
      std::uint8_t need = 0;
      codec_get_need_frame(h, &need);
      if (need != 0 && used) break;
      used = used || need != 0;
      std::int16_t pcm[NB57_FRAME_SAMPLES];
      FrameIO io{pcm, 0, frame, NB57_FRAME_BYTES, 0, 0, NB57_FRAME_BYTES - 1, 7};
      codec_set_warp_factor(h, warp);
      EXPECT_EQ(codec_decode_frame(h, &io), CODEC_OK);
      out.insert(out.end(), pcm, pcm + io.sampleCount);
    }
  }
  codec_decoder_destroy(&h);
  return out;
}

TEST(StreamDecoder, RepeatConcealmentIsTheLastFrameFadingIntoComfortNoise) {
  const std::vector<std::uint8_t> coded = coded_speech();
  const std::size_t frames = coded.size() / NB57_FRAME_BYTES;
  // Lost: the first two frames (nothing to repeat yet), single frames, a
  // run of 3 and a run of 8 (repeats, then comfort noise), the last frame.
  std::vector<bool> lost(frames, false);
  for (std::size_t f : {0u, 1u, 20u, 40u, 41u, 42u, 70u, 100u}) lost[f] = true;
  // Of these eight, the first four are repeats, each lower than the last, and the other four are
  // comfort noise. The indices are not checked against the vector, so the fixture must have at
  // least 128 frames.
  for (std::size_t f = 120; f < 128; ++f) lost[f] = true;
  lost[frames - 1] = true;
  for (const float warp : {1.0f, 0.2f, 0.5f, 2.0f, 5.0f}) {
    Decoder dec;
    ASSERT_EQ(codec_stream_decoder_set_warp(dec.d, warp), CODEC_OK);
    std::vector<std::int16_t> got;
    // 97 does not divide 180, so pulls end inside frames: one frame comes out as 97 and then 83
    // samples.
    std::int16_t piece[97];
    for (std::size_t f = 0; f < frames; ++f) {
      if (lost[f]) {
        std::uint64_t added = 0;
        ASSERT_EQ(codec_stream_decoder_conceal(dec.d, 1, CODEC_CONCEAL_REPEAT, &added), CODEC_OK);
        ASSERT_EQ(added, 1u);
        EXPECT_EQ(dec.state().concealMode, CODEC_CONCEAL_REPEAT);
      } else {
        ASSERT_EQ(codec_stream_decoder_push(dec.d, coded.data() + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, nullptr),
                  CODEC_OK);
      }
      // Pull until the frame slot is used up.
      std::size_t n = 0;
      // The slot must be drained before the next one starts. Pending concealment goes ahead of
      // buffered input, so a coded frame left waiting would be overtaken by a later lost one and
      // the order would differ from the reference.
      do {
        ASSERT_EQ(codec_stream_decoder_pull(dec.d, piece, 97, &n), CODEC_OK);
        got.insert(got.end(), piece, piece + n);
      } while (n == 97);
    }
    const std::vector<std::int16_t> want = reference_repeat(coded, lost, warp);
    EXPECT_EQ(got.size(), want.size()) << "warp " << warp;
    EXPECT_TRUE(got == want) << "warp " << warp;
    // A lost frame keeps its place in time.
    if (warp == 1.0f) {
      EXPECT_EQ(got.size(), frames * NB57_FRAME_SAMPLES);
    }
  }
  // An unknown mode changes nothing.
  Decoder dec;
  EXPECT_EQ(codec_stream_decoder_conceal(dec.d, 1, static_cast<CodecConcealMode>(2), nullptr), CODEC_ERR_CONCEAL_MODE);
  EXPECT_EQ(dec.state().concealPending, 0u);
}


}  // namespace

}  // namespace nb57::test
