// SPDX-License-Identifier: Apache-2.0
// Hosts that misbehave inside their fetch callback: calls back into the same
// stream (process, seek, close) and counts that do not match what was asked.
// Both streams must neither read past their buffers nor hand out bytes that
// are not theirs, and a well-behaved sequence around them gives the results
// it gives without them.
#include <algorithm>
#include <functional>
#include <string>

#include "plugin_fixture.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

enum class Direction { Decoding, Encoding };

// A data source that runs `action` from inside one of its fetches (the
// `at`-th, counted from 1) and reports `reported(placed, asked)` bytes.
struct HostileSource {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  std::size_t fetches = 0;
  std::size_t at = 0;
  std::function<void()> action;
  std::function<HostWord(std::size_t placed, HostWord asked)> reported;

  HostWord user() { return reinterpret_cast<HostWord>(this); }

  static HostWord NB57_HOSTCALL fetch(HostWord user, HostWord destination, HostWord bytes, HostWord) {
    auto* self = reinterpret_cast<HostileSource*>(user);
    ++self->fetches;
    const std::size_t n = std::min<std::size_t>(bytes, self->data.size() - self->pos);
    std::memcpy(reinterpret_cast<void*>(destination), self->data.data() + self->pos, n);
    self->pos += n;
    if (self->fetches == self->at && self->action) self->action();
    return self->reported ? self->reported(n, bytes) : n;
  }
};

class ReentrantHost : public ::testing::TestWithParam<Direction> {
 protected:
  LoadedPlugin plugin;
  HostileSource source;
  std::int64_t host_blocks_before = zeph_mem_live_blocks();

  void SetUp() override {
    std::vector<std::int16_t> pcm = load_pcm("speech_low.raw");
    pcm.resize(12 * NB57_FRAME_SAMPLES);
    input_ = decoding() ? reference_encode(pcm) : pcm_bytes(pcm);
    expected_ = decoding() ? reference_decode(input_) : reference_encode(pcm);
    source.data = input_;
  }
  void TearDown() override { EXPECT_EQ(zeph_mem_live_blocks(), host_blocks_before) << "host blocks leaked"; }

  bool decoding() const { return GetParam() == Direction::Decoding; }
  HostWord provider() const { return decoding() ? plugin.decoding() : plugin.encoding(); }
  // Bytes the stream hands out per frame of input.
  std::size_t frame_out() const { return decoding() ? 360 : 7; }

  HostWord open() { return zeph_stream_open(provider(), source.user(), &HostileSource::fetch, source.data.size()); }

  // Reads the whole output in requests of `chunk` bytes until one gives nothing.
  std::vector<std::uint8_t> read_all(HostWord stream, std::size_t chunk) {
    std::vector<std::uint8_t> out;
    for (int guard = 0; guard < 10000; ++guard) {
      std::vector<std::uint8_t> buf(chunk, 0xEE);
      const HostWord got = zeph_stream_process(provider(), stream, buf.data(), chunk);
      if (got == 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
  }

  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> expected_;
};

TEST_P(ReentrantHost, ProcessFromInsideFetchReturnsZeroAndTheStreamGoesOnUnchanged) {
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  std::vector<std::uint8_t> nested(14400, 0xEE);
  HostWord nested_result = 99;
  source.at = 3;
  source.action = [&] { nested_result = zeph_stream_process(provider(), stream, nested.data(), nested.size()); };
  const std::vector<std::uint8_t> out = read_all(stream, 1000);
  EXPECT_EQ(nested_result, 0u);
  EXPECT_TRUE(std::all_of(nested.begin(), nested.end(), [](std::uint8_t b) { return b == 0xEE; }))
      << "the refused call wrote to its destination";
  EXPECT_EQ(out, expected_);
  zeph_stream_close(provider(), stream);
}

TEST_P(ReentrantHost, SeekFromInsideFetchChangesNothing) {
  if (!decoding()) GTEST_SKIP() << "the encoding stream has no seek";
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  source.at = 2;
  source.action = [&] { zeph_stream_seek(provider(), stream, 0); };
  EXPECT_EQ(read_all(stream, 500), expected_);
  HostWord position = 0;
  ASSERT_EQ(zeph_stream_attribute(provider(), stream, "Position", &position), 1);
  EXPECT_EQ(position, input_.size());
  zeph_stream_close(provider(), stream);
}

TEST_P(ReentrantHost, CloseFromInsideFetchEndsTheWaitingCallWithWhatItDeliveredAndFreesTheStream) {
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  // The first request is served from three frames; the close comes during
  // the fourth frame's fetch, inside the second request.
  const std::size_t first = 3 * frame_out();
  std::vector<std::uint8_t> a(first, 0xEE);
  ASSERT_EQ(zeph_stream_process(provider(), stream, a.data(), first), first);
  source.at = source.fetches + 1;
  const auto close = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(provider(), "ASI stream", "ASI_stream_close"));
  ASSERT_NE(close, nullptr);
  HostWord closed = 0xBAD;
  source.action = [&] { closed = close(stream); };
  std::vector<std::uint8_t> b(5 * frame_out(), 0xEE);
  EXPECT_EQ(zeph_stream_process(provider(), stream, b.data(), b.size()), 0u);
  EXPECT_EQ(closed, 0u) << "a close answers 0, deferred or not";
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; })) << "the rest is zero-filled";
  EXPECT_EQ(a, slice(expected_, 0, first));
  // TearDown checks that every host block of the stream was freed.
}

struct Miscount {
  const char* name;
  std::function<HostWord(std::size_t placed, HostWord asked)> reported;
  bool ends_input;  // the stream takes the count as the end of its input
};

TEST_P(ReentrantHost, FetchCountsOutsideTheRequestNeverReachPastTheBuffer) {
  const Miscount cases[] = {
      {"one more than asked", [](std::size_t placed, HostWord) { return static_cast<HostWord>(placed + 1); }, false},
      {"14400 for any request", [](std::size_t, HostWord) { return static_cast<HostWord>(14400); }, false},
      {"the largest 32-bit count", [](std::size_t, HostWord) { return static_cast<HostWord>(0x7FFFFFFF); }, false},
      // The count is the word's low 32 bits, signed: a 32-bit -1 returned
      // zero-extended in a 64-bit word is -1, as on a 32-bit host.
      {"0xFFFFFFFF", [](std::size_t, HostWord) { return static_cast<HostWord>(0xFFFFFFFFu); }, true},
      {"minus one", [](std::size_t, HostWord) { return static_cast<HostWord>(-1); }, true},
      {"minus 360", [](std::size_t, HostWord) { return static_cast<HostWord>(-360); }, true},
  };
  for (const Miscount& c : cases) {
    SCOPED_TRACE(c.name);
    source = HostileSource{};
    source.data = input_;
    source.reported = c.reported;
    const HostWord stream = open();
    ASSERT_NE(stream, 0u);
    std::vector<std::uint8_t> out(3 * frame_out(), 0xEE);
    const HostWord got = zeph_stream_process(provider(), stream, out.data(), out.size());
    if (c.ends_input) {
      EXPECT_EQ(got, 0u);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0; }));
    } else {
      // The bytes the host placed are taken as a full block each time.
      EXPECT_EQ(got, out.size());
      EXPECT_EQ(out, slice(expected_, 0, out.size()));
    }
    HostWord position = 0;
    ASSERT_EQ(zeph_stream_attribute(provider(), stream, "Position", &position), 1);
    EXPECT_EQ(position, c.ends_input ? 0u : source.fetches * (decoding() ? 7u : 360u));
    zeph_stream_close(provider(), stream);
  }
}

// A stream word that is not an open stream of this provider: closed (also
// a second time, and after a close from inside a fetch), of the other
// provider, or never opened. Every entry refuses it, changes nothing and
// answers as for any other failure.
TEST_P(ReentrantHost, EveryEntryRefusesAStreamThatIsNotOpen) {
  const HostWord open_stream = open();
  ASSERT_NE(open_stream, 0u);
  const HostWord closed = open();
  ASSERT_NE(closed, 0u);
  ASSERT_EQ(zeph_stream_close(provider(), closed), 1);
  const HostWord other_provider = decoding() ? plugin.encoding() : plugin.decoding();
  const HostWord foreign = zeph_stream_open(other_provider, source.user(), &HostileSource::fetch, source.data.size());
  ASSERT_NE(foreign, 0u);
  int never_opened[64] = {};
  struct Case {
    const char* what;
    HostWord word;
  };
  const Case cases[] = {{"closed", closed},
                        {"of the other provider", foreign},
                        {"never opened", reinterpret_cast<HostWord>(never_opened)}};
  const auto close = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(provider(), "ASI stream", "ASI_stream_close"));
  ASSERT_NE(close, nullptr);
  const std::size_t fetches_before = source.fetches;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> out(2 * frame_out(), 0xEE);
    EXPECT_EQ(zeph_stream_process(provider(), c.word, out.data(), out.size()), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0xEE; }));
    HostWord value = 0;
    EXPECT_EQ(zeph_stream_attribute(provider(), c.word, "Position", &value), 1);
    EXPECT_EQ(value, static_cast<HostWord>(-1));
    HostWord previous = 0;
    EXPECT_EQ(zeph_stream_set_preference(provider(), c.word, "Requested sample rate", 8000, &previous), 1);
    EXPECT_EQ(previous, static_cast<HostWord>(-1));
    if (decoding()) {
      EXPECT_EQ(zeph_stream_seek(provider(), c.word, 0), 1);
    }
    EXPECT_EQ(close(c.word), 0u);
  }
  EXPECT_EQ(source.fetches, fetches_before) << "a refused stream fetched";
  EXPECT_TRUE(std::all_of(never_opened, never_opened + 64, [](int v) { return v == 0; }));
  // The open streams are untouched by all of that.
  EXPECT_EQ(read_all(open_stream, 1000), expected_);
  zeph_stream_close(provider(), open_stream);
  zeph_stream_close(other_provider, foreign);
}

TEST_P(ReentrantHost, ClosingAgainAfterACloseFromInsideFetchIsRefused) {
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  const auto close = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(provider(), "ASI stream", "ASI_stream_close"));
  ASSERT_NE(close, nullptr);
  source.at = 1;
  source.action = [&] { close(stream); };
  std::vector<std::uint8_t> b(frame_out(), 0xEE);
  EXPECT_EQ(zeph_stream_process(provider(), stream, b.data(), b.size()), 0u);
  EXPECT_EQ(close(stream), 0u);
  EXPECT_EQ(zeph_stream_process(provider(), stream, b.data(), b.size()), 0u);
  // TearDown checks that the stream's host blocks were freed once.
}

// A comfort-noise count set from inside a fetch does not touch the frame
// being fetched, which the waiting call decodes as usual; the refill after
// it is the first comfort-noise refill (it hands out that frame again).
TEST_P(ReentrantHost, AComfortNoiseCountSetInsideAFetchTakesEffectFromTheNextRefill) {
  if (!decoding()) GTEST_SKIP() << "the encoding stream has no comfort noise";
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  source.at = 3;
  source.action = [&] { zeph_stream_set_preference(provider(), stream, "Comfort noise frames", 1, nullptr); };
  std::vector<std::uint8_t> out(4 * 360, 0xEE);
  ASSERT_EQ(zeph_stream_process(provider(), stream, out.data(), out.size()), out.size());
  EXPECT_EQ(slice(out, 0, 3 * 360), slice(expected_, 0, 3 * 360)) << "the third frame is decoded as usual";
  EXPECT_EQ(slice(out, 3 * 360, 360), slice(expected_, 2 * 360, 360)) << "the next refill repeats it";
  EXPECT_EQ(source.fetches, 3u) << "the comfort-noise refill fetches nothing";
  zeph_stream_close(provider(), stream);
}

// The library is not unloaded from under a call into it: an unload from
// inside a fetch is refused and the stream goes on as before. An unload with
// streams still open closes them (TearDown checks that their host memory
// went back).
TEST_P(ReentrantHost, UnloadFromInsideFetchIsRefusedAndUnloadClosesOpenStreams) {
  const HostWord stream = open();
  ASSERT_NE(stream, 0u);
  int unloaded = -1;
  source.at = 2;
  source.action = [&] { unloaded = zeph_unload_library(plugin.id()); };
  EXPECT_EQ(read_all(stream, 1000), expected_);
  EXPECT_EQ(unloaded, 0);
  EXPECT_NE(std::string(zeph_last_error()).find("in use"), std::string::npos) << zeph_last_error();

  source = HostileSource{};
  source.data = input_;
  const HostWord left_open = open();
  ASSERT_NE(left_open, 0u);
  std::vector<std::uint8_t> some(frame_out(), 0xEE);
  ASSERT_EQ(zeph_stream_process(provider(), left_open, some.data(), some.size()), some.size());
  ASSERT_GT(zeph_mem_live_blocks(), host_blocks_before);
  EXPECT_EQ(zeph_unload_library(plugin.id()), 1);
  EXPECT_EQ(zeph_mem_live_blocks(), host_blocks_before) << "the streams left open were not closed";
}

INSTANTIATE_TEST_SUITE_P(BothStreams, ReentrantHost, ::testing::Values(Direction::Decoding, Direction::Encoding),
                         [](const ::testing::TestParamInfo<Direction>& p) {
                           return std::string(p.param == Direction::Decoding ? "Decoding" : "Encoding");
                         });

}  // namespace
}  // namespace nb57::test
