// SPDX-License-Identifier: Apache-2.0
// ASI_startup, ASI_shutdown and ASI_error of both providers: counts and
// texts per provider, independent of each other.
#include <string>

#include "plugin_fixture.h"

namespace nb57::test {
namespace {

// Calls the codec-level startup, shutdown and error functions of the decoding and the encoding
// provider and checks their return codes and texts. The fixture loads the plug-in and looks the
// functions up by name for each provider; each test expects to begin with a count of 0 and no
// text. A return of 0 is success, 2 comes with "Already started" and 8 with "Not initialized".
struct CodecLevel {
  AsiStartupFn startup;
  AsiShutdownFn shutdown;
  AsiErrorFn error;

  explicit CodecLevel(HostWord provider)
      : startup(reinterpret_cast<AsiStartupFn>(zeph_find_function(provider, "ASI codec", "ASI_startup"))),
        shutdown(reinterpret_cast<AsiShutdownFn>(zeph_find_function(provider, "ASI codec", "ASI_shutdown"))),
        error(reinterpret_cast<AsiErrorFn>(zeph_find_function(provider, "ASI codec", "ASI_error"))) {}

  // The provider's text, or "(none)" when ASI_error returns 0.
  std::string text() const {
    // The word is the address of a C string; 0 has to be caught first, as a std::string must not
    // be built from a null pointer.
    const HostWord t = error();
    return t == 0 ? "(none)" : reinterpret_cast<const char*>(t);
  }
};

class ProviderStartup : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialized in declaration order, and both lookups
  // below read it.
  LoadedPlugin plugin;
  CodecLevel decoding{plugin.decoding()};
  CodecLevel encoding{plugin.encoding()};

  void SetUp() override {
    ASSERT_NE(decoding.startup, nullptr);
    ASSERT_NE(encoding.startup, nullptr);
  }
};

TEST_F(ProviderStartup, ErrorIsEmptyRightAfterLoad) {
  EXPECT_EQ(decoding.error(), 0u);
  EXPECT_EQ(encoding.error(), 0u);
}

TEST_F(ProviderStartup, SecondStartupReportsAlreadyStartedAndCountsSoTwoShutdownsSucceedAndAThirdFails) {
  for (CodecLevel* p : {&decoding, &encoding}) {
    EXPECT_EQ(p->startup(), 0u);
    EXPECT_EQ(p->error(), 0u);
    // The 2 still counts: the startups take the count 0, 1, 2, so two shutdowns bring it back to 0
    // and the third returns 8.
    EXPECT_EQ(p->startup(), 2u);
    EXPECT_EQ(p->text(), "Already started");
    EXPECT_EQ(p->shutdown(), 0u);
    EXPECT_EQ(p->text(), "Already started") << "a successful shutdown leaves the text";
    EXPECT_EQ(p->shutdown(), 0u);
    EXPECT_EQ(p->shutdown(), 8u);
    EXPECT_EQ(p->text(), "Not initialized");
    EXPECT_EQ(p->text(), "Not initialized") << "reading the text does not clear it";
  }
}

TEST_F(ProviderStartup, ShutdownWithoutStartupReportsNotInitialized) {
  EXPECT_EQ(decoding.shutdown(), 8u);
  EXPECT_EQ(decoding.text(), "Not initialized");
  EXPECT_EQ(encoding.error(), 0u) << "the other provider's text is untouched";
}

TEST_F(ProviderStartup, OnlyAFirstStartupClearsTheText) {
  EXPECT_EQ(encoding.shutdown(), 8u);
  EXPECT_EQ(encoding.startup(), 0u);
  EXPECT_EQ(encoding.error(), 0u);
  EXPECT_EQ(encoding.shutdown(), 0u);
  // Back at a count of 0, the next startup is a first one again.
  EXPECT_EQ(encoding.shutdown(), 8u);
  EXPECT_EQ(encoding.startup(), 0u);
  EXPECT_EQ(encoding.error(), 0u);
}

TEST_F(ProviderStartup, CountsOfTheTwoProvidersAreIndependent) {
  EXPECT_EQ(decoding.startup(), 0u);
  EXPECT_EQ(encoding.startup(), 0u) << "the decoding provider's start does not count for the encoding one";
  EXPECT_EQ(encoding.shutdown(), 0u);
  // With one shared count, the decoding startup would still be held here and this call would
  // return 0.
  EXPECT_EQ(encoding.shutdown(), 8u);
  EXPECT_EQ(decoding.shutdown(), 0u);
  EXPECT_EQ(decoding.text(), "(none)");
}

TEST_F(ProviderStartup, EncodingStartupLeavesTheDecodingProvidersOutOfMemoryText) {
  zeph_mem_fail_nth(1);
  MemorySource source;
  Stream failed(plugin.decoding(), source);
  zeph_mem_fail_nth(0);
  EXPECT_FALSE(failed);
  ASSERT_EQ(decoding.text(), "Out of memory");
  EXPECT_EQ(encoding.error(), 0u);
  EXPECT_EQ(encoding.startup(), 0u);
  EXPECT_EQ(decoding.text(), "Out of memory");
  // The failed opening did not count as a startup, so this is a first one and clears the text.
  EXPECT_EQ(decoding.startup(), 0u);
  EXPECT_EQ(decoding.error(), 0u);
}

TEST_F(ProviderStartup, StreamsOpenWhateverTheStartupCounts) {
  MemorySource source;
  Stream s(plugin.encoding(), source);
  EXPECT_TRUE(s);
  // Returns 0, not 2, although an encoding stream is already open: opening one does not raise the
  // count.
  EXPECT_EQ(encoding.startup(), 0u);
  Stream t(plugin.decoding(), source);
  EXPECT_TRUE(t);
}

}  // namespace
}  // namespace nb57::test
