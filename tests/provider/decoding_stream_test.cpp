// SPDX-License-Identifier: Apache-2.0
// The decoding provider's stream, driven through the host as a host would:
// buffering, end of input, comfort noise, progress, seek and warp.
#include <algorithm>
#include <string>

#include "plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

// Each test feeds 7-byte compressed frames from a MemorySource to a stream of the decoding
// provider and compares what it hands out with reference_decode over the same bytes. The source
// logs its requests, so a fetch count taken before and after a call tells buffered output from a
// new decode. Most calls go through the Stream wrapper; tests of return values, tokens and null
// arguments look up the plug-in's own functions by name and call them directly. Streams are locals
// of the test bodies, so they are gone when the fixture compares host block counts in TearDown.
constexpr std::size_t kPcmFrame = 360;

// Compressed speech: the first `frames` frames of a fixture.
std::vector<std::uint8_t> speech_frames(std::size_t frames) {
  // The reference encoder makes the input, so these tests depend on the codec but not on the
  // encoding stream. The resize only ever shortens: a recording with fewer samples than asked for
  // gives fewer frames, not frames of added silence.
  std::vector<std::int16_t> pcm = load_pcm("speech_low.raw");
  pcm.resize(std::min(pcm.size(), frames * NB57_FRAME_SAMPLES));
  return reference_encode(pcm);
}

class DecodingStream : public ::testing::Test {
 protected:
  LoadedPlugin plugin;
  MemorySource source;
  // Declared after plugin, so it is initialised after the load and blocks the host holds for the
  // loaded library count as part of the baseline.
  std::int64_t host_blocks_before = zeph_mem_live_blocks();

  void TearDown() override { EXPECT_EQ(zeph_mem_live_blocks(), host_blocks_before) << "host blocks leaked"; }

  // Gives the plug-in's own process function, for calls with arguments such as a zero stream
  // handle that have to reach the plug-in unchanged.
  AsiStreamProcessFn process_fn() const {
    return reinterpret_cast<AsiStreamProcessFn>(zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_process"));
  }
};

// 100 + 260 is exactly the 360 bytes of one decoded frame, so the second call can be met in full
// from what the first one left over. An unchanged fetch count shows that nothing was decoded
// again.
TEST_F(DecodingStream, RequestOf100BytesReturns100AndKeepsTheRestOfTheFrameForTheNextCall) {
  source.data = speech_frames(4);
  const std::vector<std::uint8_t> expected = reference_decode(source.data);
  ASSERT_GE(expected.size(), 2 * kPcmFrame);
  Stream s(plugin.decoding(), source);
  ASSERT_TRUE(s);
  HostWord r = 0;
  const std::vector<std::uint8_t> first = s.process(100, &r);
  EXPECT_EQ(r, 100u);
  EXPECT_EQ(first, slice(expected, 0, 100));
  const std::size_t fetches = source.fetches();
  const std::vector<std::uint8_t> rest = s.process(260, &r);
  EXPECT_EQ(r, 260u);
  EXPECT_EQ(rest, slice(expected, 100, 260));
  EXPECT_EQ(source.fetches(), fetches) << "the 260 bytes were buffered";
  // Every fetch asks for one frame and goes on where the last one stopped.
  for (std::size_t i = 0; i < source.fetches(); ++i) {
    EXPECT_EQ(source.requests[i], 7u);
    EXPECT_EQ(source.offsets[i], static_cast<HostWord>(-1));
  }
}

// Asks for more than two frames can give, so the call has to run into the end of the source. The
// return value counts decoded bytes alone, while the rest of the destination is still written,
// with zeros.
TEST_F(DecodingStream, RequestBeyondTheSourceZeroFillsAfterTheDecodedBytesAndCountsOnlyThose) {
  source.data = speech_frames(2);
  ASSERT_EQ(source.data.size(), 14u);
  const std::vector<std::uint8_t> expected = reference_decode(source.data);
  ASSERT_GT(expected.size(), 0u);
  Stream s(plugin.decoding(), source);
  HostWord r = 0;
  const std::vector<std::uint8_t> out = s.process(1000, &r);
  EXPECT_EQ(r, expected.size());
  EXPECT_EQ(slice(out, 0, expected.size()), expected);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end(),
                          [](std::uint8_t b) { return b == 0; }));
  // Two fetches of 7 bytes make 14; the fetch that found the source empty adds nothing.
  EXPECT_EQ(s.attribute("Position"), 14u);
  // The stream does not remember the end: the next call asks the source again.
  const std::size_t fetches = source.fetches();
  const std::vector<std::uint8_t> more = s.process(50, &r);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(more, std::vector<std::uint8_t>(50, 0));
  // One more fetch, not zero: a source that has more data later would be picked up again.
  EXPECT_EQ(source.fetches(), fetches + 1);
}

// Runs a second stream over the same two frames without the tail as the yardstick. The 17 bytes
// are 2 * 7 + 3, and 2000 bytes is well above the 720 of two decoded frames, so both streams reach
// their end within the one call.
TEST_F(DecodingStream, TrailingBytesShorterThanAFrameAreNeverDecoded) {
  const std::vector<std::uint8_t> whole = speech_frames(2);
  source.data = whole;
  source.data.insert(source.data.end(), {0xFF, 0x13, 0x77});  // 17 bytes
  MemorySource clean;
  clean.data = whole;
  Stream s(plugin.decoding(), source);
  Stream t(plugin.decoding(), clean);
  HostWord r1 = 0;
  HostWord r2 = 0;
  EXPECT_EQ(s.process(2000, &r1), t.process(2000, &r2));
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(s.attribute("Position"), 17u) << "the short fetch still counts its bytes";
}

TEST_F(DecodingStream, ComfortNoiseRefillsRepeatTheLastFrameWithoutFetchingThenPlayComfortNoise) {
  source.data = speech_frames(6);
  Stream s(plugin.decoding(), source);
  HostWord r = 0;
  const std::vector<std::uint8_t> last = s.process(kPcmFrame, &r);
  ASSERT_EQ(r, kPcmFrame);
  const std::size_t decode_calls = source.fetches();  // one fetch per decode at warp 1
  // Token 22 is answered by the attribute function though no attribute entry names it.
  const auto attr = reinterpret_cast<AsiStreamAttributeFn>(
      zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_attribute"));
  // Setting a preference returns the value it replaces, here the initial 0. The stored 2 is a
  // countdown: each refill served by repetition takes one off, and at 0 the stream decodes again.
  EXPECT_EQ(s.set_preference("Comfort noise frames", 2), 0u);
  EXPECT_EQ(attr(s.handle(), 22), 2u);
  const std::size_t fetches = source.fetches();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s.process(kPcmFrame, &r), last) << "refill " << i;
    EXPECT_EQ(source.fetches(), fetches) << "refill " << i;
  }
  EXPECT_EQ(attr(s.handle(), 22), 0u);
  // The next decode plays the comfort-noise frame; the codec path with the
  // same requests gives the same samples.
  const std::vector<std::uint8_t> noise = s.process(kPcmFrame, &r);
  // The reference makes one decode more than the stream has made so far and puts the comfort-noise
  // request on that last one, counting from 0. After one decode that means two in all with the
  // request at index 1, and only the final 360 bytes are compared.
  const std::vector<std::uint8_t> expected = reference_decode(source.data, 1.0f, decode_calls + 1, {decode_calls});
  ASSERT_GE(expected.size(), (decode_calls + 1) * kPcmFrame);
  EXPECT_EQ(noise, slice(expected, expected.size() - kPcmFrame, kPcmFrame));
  // Guards against a third repeat of the old frame passing for comfort noise.
  EXPECT_NE(noise, last);
}

TEST_F(DecodingStream, ComfortNoiseRefillBeforeAnyDecodeHandsOutSilence) {
  // New host blocks hold a pattern in test builds; the stream must not hand it out.
  ASSERT_GE(zeph_mem_fill_pattern(), 1) << "test builds fill host blocks with a non-zero pattern";
  source.data = speech_frames(2);
  Stream s(plugin.decoding(), source);
  // Set before the first process call, so the first refill has no earlier frame to repeat.
  s.set_preference("Comfort noise frames", 1);
  HostWord r = 0;
  EXPECT_EQ(s.process(kPcmFrame, &r), std::vector<std::uint8_t>(kPcmFrame, 0));
  EXPECT_EQ(r, kPcmFrame);
  EXPECT_EQ(source.fetches(), 0u);
}

TEST_F(DecodingStream, PercentDoneIsPositionOverTotalAndZeroWithoutEither) {
  source.data = speech_frames(100);
  ASSERT_EQ(source.data.size(), 700u);
  Stream s(plugin.decoding(), source);
  EXPECT_EQ(s.attribute("Percent done"), 0u) << "position 0";
  // Stops after ten 7-byte fetches: 70 of 700 bytes is exactly 10 percent, which a float holds
  // without rounding. The fetch limit ends the loop if fetches go on but the position does not
  // reach 70.
  HostWord r = 0;
  while (s.attribute("Position") < 70u && source.fetches() < 100) s.process(kPcmFrame, &r);
  ASSERT_EQ(s.attribute("Position"), 70u);
  EXPECT_EQ(hostword_to_float(s.attribute("Percent done")), 10.0f);
  EXPECT_EQ(s.attribute("Percent done") & ~static_cast<HostWord>(0xFFFFFFFFu), 0u)
      << "a float travels in the low 32 bits";

  MemorySource unknown_size;
  unknown_size.data = source.data;
  // The last argument is the total size given to the open. With 0 there is nothing to divide by,
  // and the answer has to be 0 although the position has moved.
  Stream t(plugin.decoding(), unknown_size, 0);
  t.process(kPcmFrame, &r);
  EXPECT_GT(t.attribute("Position"), 0u);
  EXPECT_EQ(t.attribute("Percent done"), 0u) << "totalBytes 0";

  // 7 of 3 bytes: 233.33..., rounded once from double.
  MemorySource odd;
  odd.data = source.data;
  Stream u(plugin.decoding(), odd, 3);
  u.process(kPcmFrame, &r);
  ASSERT_EQ(u.attribute("Position"), 7u);
  // Compares the bit pattern, so a result rounded at an intermediate step could fail. It also
  // shows that the value is not capped at 100 when more bytes arrive than were announced.
  EXPECT_EQ(u.attribute("Percent done"), hostword_from_float(static_cast<float>(700.0 / 3.0)));
}

TEST_F(DecodingStream, SeekMinus2KeepsTheBufferedSamples) {
  source.data = speech_frames(4);
  const std::vector<std::uint8_t> expected = reference_decode(source.data);
  Stream s(plugin.decoding(), source);
  HostWord r = 0;
  s.process(100, &r);
  const std::size_t fetches = source.fetches();
  // The host call reports success as 1, while the plug-in's own seek function returns 0 for the
  // same request, as the next test shows.
  EXPECT_EQ(zeph_stream_seek(plugin.decoding(), s.handle(), word(-2)), 1);
  EXPECT_EQ(s.process(260, &r), slice(expected, 100, 260));
  EXPECT_EQ(source.fetches(), fetches);
  EXPECT_EQ(s.attribute("Position"), 7u);
}

// Calls the plug-in's seek directly and follows the position through three seeks. A seek stores a
// pending position; the next refill takes it over and then adds the bytes it fetched.
TEST_F(DecodingStream, SeekDropsTheBufferedSamplesAndSetsThePositionAtTheNextRefill) {
  source.data = speech_frames(6);
  const std::vector<std::uint8_t> expected = reference_decode(source.data);
  Stream s(plugin.decoding(), source);
  HostWord r = 0;
  s.process(100, &r);
  ASSERT_EQ(source.fetches(), 1u);
  const auto seek = reinterpret_cast<AsiStreamSeekFn>(zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_seek"));
  EXPECT_EQ(seek(s.handle(), 0), 0u);
  EXPECT_EQ(s.attribute("Position"), 7u) << "the position changes at the refill, not at the seek";
  // The decoder keeps its state and the source is not repositioned: the
  // next frame follows.
  EXPECT_EQ(s.process(kPcmFrame, &r), slice(expected, kPcmFrame, kPcmFrame));
  // 0 + 7 = 7; a position that had simply counted on would be 14.
  EXPECT_EQ(s.attribute("Position"), 7u);

  EXPECT_EQ(seek(s.handle(), 140), 0u);
  s.process(kPcmFrame, &r);
  // 140 + 7 = 147.
  EXPECT_EQ(s.attribute("Position"), 147u);
  // A seek cancelled with -2 before the refill leaves the position counting on.
  EXPECT_EQ(seek(s.handle(), 500), 0u);
  EXPECT_EQ(seek(s.handle(), word(-2)), 0u);
  s.process(kPcmFrame, &r);
  // 147 + 7 = 154; had the cancelled seek still applied, it would be 507.
  EXPECT_EQ(s.attribute("Position"), 154u);
}

// Reading the preference back gives 7.0, yet the decoded bytes equal those at factor 1.0. The
// attribute therefore reports what was requested, which need not be what the decoder uses.
TEST_F(DecodingStream, WarpFactorOutOfRangeIsStoredButTheDecoderKeepsItsFactor) {
  source.data = speech_frames(8);
  const std::vector<std::uint8_t> at_one = reference_decode(source.data);
  Stream s(plugin.decoding(), source);
  EXPECT_EQ(s.set_preference("Warp factor", hostword_from_float(7.0f)), hostword_from_float(1.0f));
  EXPECT_EQ(s.attribute("Warp factor"), hostword_from_float(7.0f));
  HostWord r = 0;
  EXPECT_EQ(s.process(at_one.size(), &r), at_one);
  EXPECT_EQ(r, at_one.size());
}

TEST_F(DecodingStream, WarpFactorInRangeReachesTheDecoder) {
  source.data = speech_frames(8);
  const std::vector<std::uint8_t> at_one = reference_decode(source.data);
  const std::vector<std::uint8_t> at_two = reference_decode(source.data, 2.0f);
  // If both factors gave the same length, the checks below could not tell whether the factor
  // arrived.
  ASSERT_NE(at_one.size(), at_two.size());
  Stream s(plugin.decoding(), source);
  s.set_preference("Warp factor", hostword_from_float(2.0f));
  HostWord r = 0;
  // The 720 extra bytes leave room for surplus output, so a stream that produced too much would
  // show it in r.
  const std::vector<std::uint8_t> out = s.process(at_two.size() + 720, &r);
  EXPECT_EQ(r, at_two.size());
  EXPECT_EQ(slice(out, 0, at_two.size()), at_two);
}

TEST_F(DecodingStream, AttributesAndPreferencesAnswerTheirTokens) {
  Stream s(plugin.decoding(), source);
  const auto attr = reinterpret_cast<AsiStreamAttributeFn>(
      zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_attribute"));
  const auto pref = reinterpret_cast<AsiStreamSetPreferenceFn>(
      zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_set_preference"));
  struct Case {
    std::int32_t token;
    HostWord value;
  };
  // Tokens that are unknown, negative or not yet set all answer -1 as a full host word. Token 10
  // agrees with tokens 11, 12 and 13: 8000 * 16 * 1 = 128000. Token 16 matches the 7 bytes of each
  // fetch.
  const Case cases[] = {
      {6, 2400}, {7, 8000}, {8, 0}, {9, 1}, {10, 128000}, {11, 8000}, {12, 16}, {13, 1}, {14, 0}, {15, 0},
      {16, 7},   {17, word(-1)}, {18, word(-1)}, {19, word(-1)}, {20, word(-1)},
      {21, hostword_from_float(1.0f)}, {22, 0}, {5, word(-1)}, {23, word(-1)}, {-100, word(-1)},
  };
  for (const Case& c : cases) EXPECT_EQ(attr(s.handle(), word(c.token)), c.value) << "token " << c.token;

  // Requested rate, width and channels are stored and reported, nothing more.
  HostWord v = 16000;
  // The plug-in function takes the address of the value, not the value itself, and returns what
  // was stored before. The first call gets -1 because nothing was set; the later one for token 18
  // gets 16000.
  EXPECT_EQ(pref(s.handle(), 18, reinterpret_cast<HostWord>(&v)), word(-1));
  v = 8;
  EXPECT_EQ(pref(s.handle(), 19, reinterpret_cast<HostWord>(&v)), word(-1));
  v = 2;
  EXPECT_EQ(pref(s.handle(), 20, reinterpret_cast<HostWord>(&v)), word(-1));
  v = 44100;
  EXPECT_EQ(pref(s.handle(), 18, reinterpret_cast<HostWord>(&v)), 16000u);
  EXPECT_EQ(attr(s.handle(), 18), 44100u);
  EXPECT_EQ(attr(s.handle(), 19), 8u);
  EXPECT_EQ(attr(s.handle(), 20), 2u);
  EXPECT_EQ(attr(s.handle(), 11), 8000u);
  EXPECT_EQ(attr(s.handle(), 12), 16u);
  EXPECT_EQ(attr(s.handle(), 13), 1u);
  // These tokens cannot be set. The refusal is -1, the same word as for a value never set before,
  // so tokens 6 and 14 are read back afterwards to show that 99 was not stored.
  for (std::int32_t t : {5, 6, 14, 17, 23}) {
    v = 99;
    EXPECT_EQ(pref(s.handle(), word(t), reinterpret_cast<HostWord>(&v)), word(-1)) << t;
  }
  EXPECT_EQ(attr(s.handle(), 6), 2400u);
  EXPECT_EQ(attr(s.handle(), 14), 0u);
}

TEST_F(DecodingStream, NullStreamDestinationOrPreferenceAddressIsRefused) {
  source.data = speech_frames(2);
  Stream s(plugin.decoding(), source);
  const HostWord p = plugin.decoding();
  const auto process = process_fn();
  const auto attr = reinterpret_cast<AsiStreamAttributeFn>(zeph_find_function(p, "ASI stream", "ASI_stream_attribute"));
  const auto pref = reinterpret_cast<AsiStreamSetPreferenceFn>(zeph_find_function(p, "ASI stream", "ASI_stream_set_preference"));
  const auto seek = reinterpret_cast<AsiStreamSeekFn>(zeph_find_function(p, "ASI stream", "ASI_stream_seek"));
  const auto close = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(p, "ASI stream", "ASI_stream_close"));
  std::uint8_t buf[16] = {};
  HostWord v = 3;
  EXPECT_EQ(process(0, reinterpret_cast<HostWord>(buf), sizeof buf), 0u);
  EXPECT_EQ(process(s.handle(), 0, sizeof buf), 0u);
  EXPECT_EQ(attr(0, 6), word(-1));
  EXPECT_EQ(pref(0, 22, reinterpret_cast<HostWord>(&v)), word(-1));
  EXPECT_EQ(pref(s.handle(), 22, 0), word(-1));
  EXPECT_EQ(seek(0, 0), 0u);
  EXPECT_EQ(close(0), 0u);
  // Non-positive requests return 0 and touch nothing.
  EXPECT_EQ(process(s.handle(), reinterpret_cast<HostWord>(buf), 0), 0u);
  // The count has to be read as signed: taken as unsigned, -5 is a huge length that would run far
  // past the 16 bytes of buf.
  EXPECT_EQ(process(s.handle(), reinterpret_cast<HostWord>(buf), word(-5)), 0u);
  EXPECT_EQ(source.fetches(), 0u);
  // Still 0 although v holds 3, so neither refused preference call stored anything.
  EXPECT_EQ(attr(s.handle(), 22), 0u);
}

// Makes the first, second, third and later host allocation of an open fail in turn until an open
// succeeds. Opens 1 to 3 fail; with k = 4 the open makes just three allocations, the armed failure
// is never reached and the loop ends.
TEST_F(DecodingStream, EveryFailedHostAllocationOfAnOpenReportsOutOfMemoryAndLeavesNothing) {
  const auto error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.decoding(), "ASI codec", "ASI_error"));
  const auto enc_error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.encoding(), "ASI codec", "ASI_error"));
  int failures = 0;
  for (std::uint64_t k = 1; k < 20; ++k) {
    const std::int64_t live = zeph_mem_live_blocks();
    const std::uint64_t calls = zeph_mem_alloc_calls();
    zeph_mem_fail_nth(k);
    const HostWord s = zeph_stream_open(plugin.decoding(), source.user(), &MemorySource::fetch, 0);
    // Disarms at once, since an open that makes fewer than k allocations leaves the failure armed
    // for whatever allocates next.
    zeph_mem_fail_nth(0);
    const std::uint64_t made = zeph_mem_alloc_calls() - calls;
    if (s != 0) {
      // A successful open must have made fewer than k allocations; otherwise it met the failure
      // and went on regardless.
      EXPECT_LT(made, k) << "opened although host allocation " << k << " failed";
      zeph_stream_close(plugin.decoding(), s);
      EXPECT_EQ(zeph_mem_live_blocks(), live);
      break;
    }
    ++failures;
    EXPECT_STREQ(reinterpret_cast<const char*>(error()), "Out of memory") << k;
    EXPECT_EQ(enc_error(), 0u) << "the encoding provider's text is untouched";
    EXPECT_EQ(zeph_mem_live_blocks(), live) << "failing allocation " << k << " leaked";
  }
  EXPECT_EQ(failures, 3) << "record, PCM buffer, compressed buffer";
}

}  // namespace
}  // namespace nb57::test
