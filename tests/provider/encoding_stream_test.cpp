// SPDX-License-Identifier: Apache-2.0
// The encoding provider's stream, driven through the host: frames from
// 360-byte blocks, the padded last block, partial requests, attributes.
#include <algorithm>

#include "plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

// Samples cut from a recording pass through a stream of the encoding provider, which takes 360
// bytes (180 samples) per fetch and gives 7 bytes per frame, and the result is compared with
// reference_encode over the same samples. Two full frames are therefore 720 bytes in and 14 out,
// the sizes most expectations build on. A short last block is encoded in one call but handed out
// in the next, so tests of it need a further process call. The fixture's source logs the fetches,
// and its TearDown compares host blocks once the streams are gone.
std::vector<std::int16_t> speech(std::size_t samples) {
  std::vector<std::int16_t> pcm = load_pcm("speech_low.raw");
  // Start inside the recording, where there is speech.
  const std::size_t from = std::min<std::size_t>(4000, pcm.size() - samples);
  return {pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.begin() + static_cast<std::ptrdiff_t>(from + samples)};
}

// Checks the fill behind the encoded bytes. If from equals the size of v, the range is empty and
// the answer is true.
bool all_zero(const std::vector<std::uint8_t>& v, std::size_t from) {
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(), [](std::uint8_t b) { return b == 0; });
}

class EncodingStream : public ::testing::Test {
 protected:
  LoadedPlugin plugin;
  MemorySource source;
  // Taken after plugin has loaded, because members are initialised in order of declaration; a
  // block that loading leaves live is not reported as a leak.
  std::int64_t host_blocks_before = zeph_mem_live_blocks();

  void TearDown() override { EXPECT_EQ(zeph_mem_live_blocks(), host_blocks_before) << "host blocks leaked"; }
};

TEST_F(EncodingStream, SourceOf720BytesInOneLargeCallGivesTwoFramesAnd108Bits) {
  const std::vector<std::int16_t> pcm = speech(360);
  source.data = pcm_bytes(pcm);
  const std::vector<std::uint8_t> expected = reference_encode(pcm);
  ASSERT_EQ(expected.size(), 14u);
  Stream s(plugin.encoding(), source);
  HostWord r = 0;
  const std::vector<std::uint8_t> out = s.process(1000, &r);
  EXPECT_EQ(r, 14u);
  EXPECT_EQ(slice(out, 0, 14), expected);
  EXPECT_TRUE(all_zero(out, 14)) << "986 zero bytes";
  // Despite its name the attribute adds up all frames encoded during the last process call: 2 * 54
  // = 108.
  EXPECT_EQ(s.attribute("Actual bits encoded last frame"), 108u);
  EXPECT_EQ(s.attribute("Position"), 720u);
  EXPECT_EQ(hostword_to_float(s.attribute("Percent done")), 100.0f);
  // Also covers the fetch that found the source empty: it too asks for a whole block at the
  // current place.
  for (std::size_t i = 0; i < source.fetches(); ++i) {
    EXPECT_EQ(source.requests[i], 360u);
    EXPECT_EQ(source.offsets[i], static_cast<HostWord>(-1));
  }
}

// The same 720 bytes as in one large call, now taken one frame per call, so the bit count and the
// position can be watched step by step.
TEST_F(EncodingStream, CallsOf7BytesEncodeOneFrameEach) {
  const std::vector<std::int16_t> pcm = speech(360);
  source.data = pcm_bytes(pcm);
  const std::vector<std::uint8_t> expected = reference_encode(pcm);
  Stream s(plugin.encoding(), source);
  HostWord r = 0;
  for (std::size_t frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(s.process(7, &r), slice(expected, 7 * frame, 7)) << frame;
    EXPECT_EQ(r, 7u);
    // Stays at 54 on the second frame, so the count starts afresh with each call and does not run
    // on to 108.
    EXPECT_EQ(s.attribute("Actual bits encoded last frame"), 54u);
    EXPECT_EQ(s.attribute("Position"), 360u * (frame + 1));
  }
  EXPECT_EQ(s.process(7, &r), std::vector<std::uint8_t>(7, 0));
  EXPECT_EQ(r, 0u);
  // A call that encodes nothing sets the count back to 0 and does not leave the 54 of the frame
  // before.
  EXPECT_EQ(s.attribute("Actual bits encoded last frame"), 0u);
}

// 500 bytes are one full block of 360 and a rest of 140. The first call encodes both frames but
// delivers only the full one, the second delivers the padded one, and the third delivers nothing.
// A caller may therefore not take a short result for the end of the stream.
TEST_F(EncodingStream, ShortLastBlockIsPaddedWithSilenceAndHandedOutByTheNextCall) {
  std::vector<std::int16_t> pcm = speech(250);  // 500 bytes
  source.data = pcm_bytes(pcm);
  pcm.resize(360, 0);  // the second frame: 140 real bytes, 220 zero bytes
  const std::vector<std::uint8_t> expected = reference_encode(pcm);
  ASSERT_EQ(expected.size(), 14u);
  Stream s(plugin.encoding(), source);
  HostWord r = 0;
  std::vector<std::uint8_t> out = s.process(1000, &r);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(slice(out, 0, 7), slice(expected, 0, 7));
  EXPECT_TRUE(all_zero(out, 7));
  // Both frames are counted here, 2 * 54, although only 7 bytes came out: the padded frame is
  // already encoded and waits in the stream.
  EXPECT_EQ(s.attribute("Actual bits encoded last frame"), 108u);
  // Counts the bytes the source delivered, not the 720 that include the padding.
  EXPECT_EQ(s.attribute("Position"), 500u);
  out = s.process(1000, &r);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(slice(out, 0, 7), slice(expected, 7, 7));
  EXPECT_TRUE(all_zero(out, 7));
  // The second call only hands out the waiting frame and encodes nothing new.
  EXPECT_EQ(s.attribute("Actual bits encoded last frame"), 0u);
  s.process(1000, &r);
  EXPECT_EQ(r, 0u);
}

TEST_F(EncodingStream, AOneByteInputIsAFrameOfItsOwn) {
  // The smallest delivery still counts: one byte is the low half of the
  // first sample of a frame padded with silence.
  source.data = {0x5A};
  std::vector<std::int16_t> pcm(180, 0);
  pcm[0] = 0x5A;
  const std::vector<std::uint8_t> expected = reference_encode(pcm);
  Stream s(plugin.encoding(), source);
  HostWord r = 0;
  s.process(7, &r);  // a short last block is handed out by the next call
  // The one real byte is counted, not the 360 of the padded block.
  EXPECT_EQ(s.attribute("Position"), 1u);
  const std::vector<std::uint8_t> out = s.process(7, &r);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(out, expected);
}

// Three does not divide seven, so the third call takes the last byte of the first frame and two
// bytes of the second. The fifth call finds two bytes left and returns 2.
TEST_F(EncodingStream, RequestOf3BytesKeepsTheOther4ForTheNextCall) {
  const std::vector<std::int16_t> pcm = speech(360);
  source.data = pcm_bytes(pcm);
  const std::vector<std::uint8_t> expected = reference_encode(pcm);
  Stream s(plugin.encoding(), source);
  HostWord r = 0;
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 5; ++i) {  // 15 bytes: 14 encoded, then one zero byte
    const std::vector<std::uint8_t> part = s.process(3, &r);
    // Appends only the r bytes that were delivered; the zero fill of the last call would otherwise
    // make got one byte longer than expected.
    got.insert(got.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(r));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(source.fetches(), 3u) << "two frames, then the empty source";
}

TEST_F(EncodingStream, AttributesAndPreferencesAnswerTheirTokens) {
  Stream s(plugin.encoding(), source, 720);
  const auto attr = reinterpret_cast<AsiStreamAttributeFn>(
      zeph_find_function(plugin.encoding(), "ASI stream", "ASI_stream_attribute"));
  const auto pref = reinterpret_cast<AsiStreamSetPreferenceFn>(
      zeph_find_function(plugin.encoding(), "ASI stream", "ASI_stream_set_preference"));
  struct Case {
    std::int32_t token;
    HostWord value;
  };
  // Tokens 6 and 10 hold the decoding stream's values swapped, since PCM goes in and compressed
  // data comes out; 2400 is 54 bits for every 180 samples at 8000 samples a second. Token 17
  // answers 0 before any frame is encoded, while 21 and 22, which the decoding stream supports,
  // answer -1 here.
  const Case cases[] = {
      {6, 128000}, {7, 8000}, {8, 16},  {9, 1},         {10, 2400},        {11, 8000},       {12, 16},
      {13, 1},     {14, 0},   {15, 0},  {16, 360},      {17, 0},           {18, word(-1)},   {19, word(-1)},
      {20, word(-1)}, {21, word(-1)}, {22, word(-1)}, {5, word(-1)}, {23, word(-1)},
  };
  for (const Case& c : cases) EXPECT_EQ(attr(s.handle(), word(c.token)), c.value) << "token " << c.token;
  HostWord v = 22050;
  EXPECT_EQ(pref(s.handle(), 18, reinterpret_cast<HostWord>(&v)), word(-1));
  EXPECT_EQ(attr(s.handle(), 18), 22050u);
  v = 24;
  EXPECT_EQ(pref(s.handle(), 19, reinterpret_cast<HostWord>(&v)), word(-1));
  v = 2;
  EXPECT_EQ(pref(s.handle(), 20, reinterpret_cast<HostWord>(&v)), word(-1));
  // The same value again: the answer is now the 2 stored by the call before, where that one got
  // -1.
  EXPECT_EQ(pref(s.handle(), 20, reinterpret_cast<HostWord>(&v)), 2u);
  // Tokens 21 and 22 can be set on a decoding stream but are refused here, as are the read-only 17
  // and 6.
  for (std::int32_t t : {21, 22, 17, 6}) {
    v = hostword_from_float(2.0f);
    EXPECT_EQ(pref(s.handle(), word(t), reinterpret_cast<HostWord>(&v)), word(-1)) << t;
  }
  EXPECT_EQ(attr(s.handle(), 21), word(-1));
  EXPECT_EQ(attr(s.handle(), 7), 8000u);
  EXPECT_EQ(attr(s.handle(), 9), 1u);
}

// Calls the plug-in's functions directly with one bad argument at a time. The source holds two
// full blocks, so a refused process call that read input all the same would show up in the fetch
// count.
TEST_F(EncodingStream, NullStreamDestinationOrPreferenceAddressIsRefused) {
  source.data.assign(720, 0x40);
  Stream s(plugin.encoding(), source);
  const HostWord p = plugin.encoding();
  const auto process = reinterpret_cast<AsiStreamProcessFn>(zeph_find_function(p, "ASI stream", "ASI_stream_process"));
  const auto attr = reinterpret_cast<AsiStreamAttributeFn>(zeph_find_function(p, "ASI stream", "ASI_stream_attribute"));
  const auto pref = reinterpret_cast<AsiStreamSetPreferenceFn>(zeph_find_function(p, "ASI stream", "ASI_stream_set_preference"));
  const auto close = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(p, "ASI stream", "ASI_stream_close"));
  std::uint8_t buf[16] = {};
  HostWord v = 3;
  EXPECT_EQ(process(0, reinterpret_cast<HostWord>(buf), sizeof buf), 0u);
  EXPECT_EQ(process(s.handle(), 0, sizeof buf), 0u);
  EXPECT_EQ(attr(0, 6), word(-1));
  EXPECT_EQ(pref(0, 18, reinterpret_cast<HostWord>(&v)), word(-1));
  EXPECT_EQ(pref(s.handle(), 18, 0), word(-1));
  EXPECT_EQ(close(0), 0u);
  EXPECT_EQ(process(s.handle(), reinterpret_cast<HostWord>(buf), 0), 0u);
  // Read as unsigned, -1 would be the largest possible length, so this also checks that the count
  // is treated as signed.
  EXPECT_EQ(process(s.handle(), reinterpret_cast<HostWord>(buf), word(-1)), 0u);
  EXPECT_EQ(source.fetches(), 0u);
  // Still unset although v holds 3, so neither refused call stored it.
  EXPECT_EQ(attr(s.handle(), 18), word(-1));
}

// Fails the host allocations of an open one after the other. Each failed open has to free what it
// had already obtained and leave its text with this provider alone. The fourth round needs only
// three allocations, never reaches the armed failure and opens.
TEST_F(EncodingStream, EveryFailedHostAllocationOfAnOpenReportsOutOfMemoryAndLeavesNothing) {
  const auto error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.encoding(), "ASI codec", "ASI_error"));
  const auto dec_error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.decoding(), "ASI codec", "ASI_error"));
  int failures = 0;
  for (std::uint64_t k = 1; k < 20; ++k) {
    const std::int64_t live = zeph_mem_live_blocks();
    const std::uint64_t calls = zeph_mem_alloc_calls();
    zeph_mem_fail_nth(k);
    const HostWord s = zeph_stream_open(plugin.encoding(), source.user(), &MemorySource::fetch, 0);
    // Disarms before anything else can allocate; a failure the open did not use up would hit a
    // later, unrelated allocation.
    zeph_mem_fail_nth(0);
    const std::uint64_t made = zeph_mem_alloc_calls() - calls;
    if (s != 0) {
      // Three allocations made in round four, for instance; a count of k or more would mean the
      // open ignored a failed one.
      EXPECT_LT(made, k);
      zeph_stream_close(plugin.encoding(), s);
      EXPECT_EQ(zeph_mem_live_blocks(), live);
      break;
    }
    ++failures;
    EXPECT_STREQ(reinterpret_cast<const char*>(error()), "Out of memory") << k;
    EXPECT_EQ(dec_error(), 0u) << "the decoding provider's text is untouched";
    EXPECT_EQ(zeph_mem_live_blocks(), live) << "failing allocation " << k << " leaked";
  }
  EXPECT_EQ(failures, 3) << "record, compressed buffer, PCM buffer";
}

}  // namespace
}  // namespace nb57::test
