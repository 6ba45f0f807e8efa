// SPDX-License-Identifier: Apache-2.0
// A stream whose codec instance cannot be created fails its open like any
// other allocation failure. The plug-in contains its own copy of the codec,
// so these tests load the variant that exports a hook into that copy's
// allocation seam.
#include <dlfcn.h>

#include "plugin_fixture.h"

namespace nb57::test {
namespace {

using CodecFailNthFn = void (*)(std::uint64_t);
using CodecLiveBlocksFn = std::int64_t (*)();

class CodecCreationFailure : public ::testing::TestWithParam<bool> {
 protected:
  LoadedPlugin plugin{NB57_PROVIDER_TESTING_PLUGIN};
  CodecFailNthFn fail_nth = nullptr;
  CodecLiveBlocksFn live_blocks = nullptr;

  void SetUp() override {
    void* module = dlopen(NB57_PROVIDER_TESTING_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    fail_nth = reinterpret_cast<CodecFailNthFn>(dlsym(module, "nb57_provider_testing_codec_fail_nth"));
    live_blocks = reinterpret_cast<CodecLiveBlocksFn>(dlsym(module, "nb57_provider_testing_codec_live_blocks"));
    dlclose(module);  // the host's load keeps it open
    ASSERT_NE(fail_nth, nullptr);
    ASSERT_NE(live_blocks, nullptr);
  }
};

TEST_P(CodecCreationFailure, EachFailedCodecAllocationFailsTheOpenWithOutOfMemoryAndLeavesNothing) {
  const bool decoding = GetParam();
  const HostWord provider = decoding ? plugin.decoding() : plugin.encoding();
  const HostWord other = decoding ? plugin.encoding() : plugin.decoding();
  const auto error = reinterpret_cast<AsiErrorFn>(zeph_find_function(provider, "ASI codec", "ASI_error"));
  const auto other_error = reinterpret_cast<AsiErrorFn>(zeph_find_function(other, "ASI codec", "ASI_error"));
  MemorySource source;
  source.data.assign(7 * 360, 0x11);
  int failures = 0;
  for (std::uint64_t k = 1; k < 1000; ++k) {
    const std::int64_t host_live = zeph_mem_live_blocks();
    const std::int64_t codec_live = live_blocks();
    fail_nth(k);
    const HostWord s = zeph_stream_open(provider, source.user(), &MemorySource::fetch, source.data.size());
    fail_nth(0);
    if (s != 0) {
      // The sweep went past the codec's last allocation: the stream works.
      std::uint8_t out[64];
      EXPECT_GT(zeph_stream_process(provider, s, out, sizeof out), 0u);
      zeph_stream_close(provider, s);
      EXPECT_EQ(zeph_mem_live_blocks(), host_live);
      break;
    }
    ++failures;
    EXPECT_STREQ(reinterpret_cast<const char*>(error()), "Out of memory") << "codec allocation " << k;
    EXPECT_EQ(other_error(), 0u);
    EXPECT_EQ(zeph_mem_live_blocks(), host_live) << "host blocks leaked at codec allocation " << k;
    EXPECT_EQ(live_blocks(), codec_live) << "codec blocks leaked at codec allocation " << k;
    EXPECT_EQ(source.fetches(), 0u);
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0) << "creating a codec instance allocates";
  RecordProperty("codec_allocations_per_open", failures);
}

INSTANTIATE_TEST_SUITE_P(BothStreams, CodecCreationFailure, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? std::string("Decoding") : std::string("Encoding");
                         });

}  // namespace
}  // namespace nb57::test
