// SPDX-License-Identifier: Apache-2.0
// Named regressions for what the fuzz targets found; each input is also in
// fuzz/corpus/<target>/ and replayed there.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "provider/plugin_fixture.h"

namespace nb57::test {
namespace {

// fuzz/corpus/stream/timeout-comfort-frames-after-dropped-frame: a host asked
// for 2^31 - 1 comfort-noise frames when the last decode had dropped its
// frame (warp below 1). Each comfort refill repeats the last decode's
// samples, here none, so the stream spun through all the requests inside
// one call. It now takes them at once: the call ends, the requests are
// used up, and the stream goes on decoding its source.
TEST(FuzzRegression, ComfortNoiseRequestsWithNothingToRepeatDoNotSpin) {
  LoadedPlugin plugin{NB57_PROVIDER_TESTING_PLUGIN};
  MemorySource source;
  source.data.assign(4 * NB57_FRAME_BYTES, 0x3C);
  Stream stream(plugin.decoding(), source);
  ASSERT_TRUE(stream);
  // Warp 0.2 drops four frames of five: the source ends after a dropped one.
  stream.set_preference("Warp factor", hostword_from_float(0.2f));
  HostWord got = 0;
  stream.process(4 * 360, &got);
  const std::size_t fetched = source.fetches();
  EXPECT_EQ(got % 360, 0u);

  stream.set_preference("Comfort noise frames", word(INT32_MAX));
  const std::vector<std::uint8_t> out = stream.process(720, &got);
  EXPECT_EQ(got, 0u) << "nothing to repeat and the source is exhausted";
  for (std::uint8_t b : out) EXPECT_EQ(b, 0u);
  // Token 22 is a preference only; the stream's attribute function answers it too.
  const auto attribute =
      reinterpret_cast<AsiStreamAttributeFn>(zeph_find_function(plugin.decoding(), "ASI stream", "ASI_stream_attribute"));
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(attribute(stream.handle(), 22), 0u) << "the requests are used up";
  EXPECT_EQ(source.fetches(), fetched + 1) << "then the stream asks its source again";
}

}  // namespace
}  // namespace nb57::test
