// SPDX-License-Identifier: Apache-2.0
// The host stand-in itself: the broker copies what it is given, withdraws
// what a library leaves behind, refuses calls outside an entry function;
// host memory counts, fails on request and is not zeroed.
#include <string>
#include <tuple>

#include "plugin_fixture.h"

namespace nb57::test {
namespace {

// These tests check the host side that the provider tests rely on: the registry of providers and
// their entries, and the counting allocator. They compare counts taken before and after a call,
// because the host's state is shared by the whole process and need not start at zero. A library
// registers its providers while it loads, entries are then looked up by provider and interface
// name, and unloading or unregistering withdraws them. Refused calls return 0, and where the
// reason matters the test reads it from zeph_last_error straight afterwards.
TEST(HostBroker, KeepsItsOwnCopyOfEntriesAndNamesAndReplacesAnInterfaceRegisteredAgain) {
  const std::size_t before = zeph_provider_count();
  const HostWord lib = zeph_load_library(NB57_SCRATCH_PLUGIN);
  ASSERT_NE(lib, 0u) << zeph_last_error();
  EXPECT_EQ(zeph_provider_count(), before + 2);
  const HostWord main = zeph_find_provider("ASI codec", 0);
  const HostWord extra = zeph_find_provider("ASI codec", 1);
  ASSERT_NE(main, 0u);
  ASSERT_NE(extra, 0u);
  EXPECT_NE(main, extra);
  ASSERT_EQ(zeph_entry_count(main, "ASI codec"), 2u);
  ZephEntry e{};
  ASSERT_EQ(zeph_entry_at(main, "ASI codec", 1, &e), 1);
  EXPECT_STREQ(e.name, "Replaced");
  EXPECT_EQ(e.value, 2u);
  EXPECT_EQ(e.kind, static_cast<HostWord>(PROVIDER_ENTRY_ATTRIBUTE));
  HostWord v = 0;
  ASSERT_EQ(zeph_query_attribute(extra, "Extra", &v, nullptr), 1);
  EXPECT_EQ(v, 1003u);
  EXPECT_EQ(zeph_query_attribute(main, "First", &v, nullptr), 0) << "replaced";

  // The library does not unregister on detach; the host withdraws its providers anyway.
  EXPECT_EQ(zeph_unload_library(lib), 1);
  EXPECT_EQ(zeph_provider_count(), before);
  EXPECT_EQ(zeph_entry_count(main, "ASI codec"), 0u);
  EXPECT_EQ(zeph_entry_count(extra, "ASI codec"), 0u);
  EXPECT_EQ(zeph_unload_library(lib), 0) << "unloaded already";
}

// No library is being loaded here, so there is no module to which the host could tie a provider
// handle.
TEST(HostBroker, ProviderHandleCallsOutsideAnEntryFunctionAndUnknownProvidersAreRefused) {
  EXPECT_EQ(ZOK_provider_library_handle(), 0u);
  EXPECT_EQ(ZOK_alloc_provider_handle(0), 0u);
  EXPECT_EQ(ZOK_alloc_provider_handle(1), 0u);
  EXPECT_NE(std::string(zeph_last_error()).find("reserved argument must be 0"), std::string::npos) << zeph_last_error();
  ProviderEntry entry{PROVIDER_ENTRY_ATTRIBUTE, reinterpret_cast<HostWord>("A"), 1, 2};
  // The entry itself is well formed, which leaves the unknown provider 0x7777 as the reason for
  // the refusal.
  EXPECT_EQ(ZOK_register_interface(0x7777, reinterpret_cast<HostWord>("ASI codec"), 1,
                                   reinterpret_cast<HostWord>(&entry)), 0u);
  EXPECT_EQ(ZOK_unregister_interface(0x7777, 0, 0, 0), 0u);
  EXPECT_EQ(zeph_entry_count(0x7777, "ASI codec"), 0u);
}

TEST(HostBroker, UnregisterTakesOnlyZerosAfterTheProvider) {
  LoadedPlugin plugin;
  ASSERT_NE(plugin.id(), 0u);
  const HostWord provider = plugin.decoding();
  const std::size_t before = zeph_unregistered_count();
  // Puts a 1 in each of the three trailing arguments in turn, so a host that checked only some of
  // them would fail.
  for (const auto& [a, b, c] : {std::tuple<HostWord, HostWord, HostWord>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) {
    EXPECT_EQ(ZOK_unregister_interface(provider, a, b, c), 0u);
    EXPECT_NE(std::string(zeph_last_error()).find("(provider, 0, 0, 0)"), std::string::npos) << zeph_last_error();
    EXPECT_GT(zeph_entry_count(provider, "ASI codec"), 0u) << "nothing is withdrawn";
  }
  EXPECT_EQ(zeph_unregistered_count(), before);
  EXPECT_EQ(ZOK_unregister_interface(provider, 0, 0, 0), 1u);
  EXPECT_EQ(zeph_entry_count(provider, "ASI codec"), 0u);
  ASSERT_EQ(zeph_unregistered_count(), before + 1);
  // The log of withdrawn providers grows at its end, so the new one sits at the old count; an
  // index past the end gives 0.
  EXPECT_EQ(zeph_unregistered_at(before), provider);
  EXPECT_EQ(zeph_unregistered_at(before + 1), 0u);
}

TEST(HostMemory, CountsLiveBlocksFailsTheNthCallAndFillsNewBlocksWithItsPattern) {
  const std::int64_t live = zeph_mem_live_blocks();
  const HostWord a = TEV_mem_alloc_lock(64);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(zeph_mem_live_blocks(), live + 1);
  const int pattern = zeph_mem_fill_pattern();
  // A negative pattern means the host does not fill new blocks, and there is nothing to compare.
  if (pattern >= 0) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], pattern) << i;
  }
  zeph_mem_fail_nth(2);
  const HostWord b = TEV_mem_alloc_lock(8);
  const HostWord c = TEV_mem_alloc_lock(8);
  const HostWord d = TEV_mem_alloc_lock(8);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(c, 0u) << "the second call from arming fails";
  EXPECT_NE(d, 0u) << "one failure per arming";
  // Of the four blocks asked for, a, b and d exist; the failed call for c is not counted.
  EXPECT_EQ(zeph_mem_live_blocks(), live + 3);
  TEV_mem_free_lock(a);
  TEV_mem_free_lock(b);
  TEV_mem_free_lock(d);
  // Freeing 0 is allowed and must leave the count alone, as the check below confirms.
  TEV_mem_free_lock(0);
  EXPECT_EQ(zeph_mem_live_blocks(), live);
}

}  // namespace
}  // namespace nb57::test
