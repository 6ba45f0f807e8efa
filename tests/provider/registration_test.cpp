// SPDX-License-Identifier: Apache-2.0
// The plug-in as the host sees it: the providers it registers, their entry
// tables, the codec-level attributes, its export list, load and unload.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace nb57::test {
namespace {

// One expected row of a registered table. For functions the token stays 0 and is not compared,
// since the registered value is then an address; valueKind is compared for every kind of entry.
struct ExpectedEntry {
  HostWord kind;
  const char* name;
  std::int32_t token;  // for attributes and preferences
  HostWord valueKind;
};

constexpr HostWord F = PROVIDER_ENTRY_FUNCTION;
constexpr HostWord A = PROVIDER_ENTRY_ATTRIBUTE;
constexpr HostWord P = PROVIDER_ENTRY_PREFERENCE;

// Builds the codec-level table, in which the two providers differ only in three tokens: 0, 1 and 4
// for decoding, 2, 3 and 5 for encoding. Row order matters, because expect_table compares by
// index.
std::vector<ExpectedEntry> codec_table(std::int32_t input_types, std::int32_t output_types, std::int32_t max_frame) {
  return {
      {F, "PROVIDER_query_attribute", 0, 0}, {A, "Name", -100, 7},
      {A, "Version", -101, 3},               {A, "Input file types", input_types, 7},
      {A, "Output file types", output_types, 7}, {A, "Maximum frame size", max_frame, 2},
      {F, "ASI_shutdown", 0, 0},             {F, "ASI_startup", 0, 0},
      {F, "ASI_error", 0, 0},
  };
}

// 23 rows: 6 functions, 12 attributes and 5 preferences. Other tests in this file compare with the
// literal 23, so a row added here must be followed there. "Warp factor" stands in it twice under
// token 21, once to be read and once to be set.
const std::vector<ExpectedEntry> kDecodingStream = {
    {F, "ASI_stream_open", 0, 0},
    {F, "ASI_stream_process", 0, 0},
    {F, "ASI_stream_attribute", 0, 0},
    {F, "ASI_stream_set_preference", 0, 0},
    {F, "ASI_stream_seek", 0, 0},
    {F, "ASI_stream_close", 0, 0},
    {A, "Input bit rate", 6, 2},
    {A, "Input sample rate", 7, 2},
    {A, "Input sample width", 8, 2},
    {A, "Input channels", 9, 2},
    {A, "Output bit rate", 10, 2},
    {A, "Output sample rate", 11, 2},
    {A, "Output sample width", 12, 2},
    {A, "Output channels", 13, 2},
    {A, "Position", 14, 2},
    {A, "Percent done", 15, 5},
    {A, "Minimum input block size", 16, 2},
    {A, "Warp factor", 21, 4},
    {P, "Requested sample rate", 18, 2},
    {P, "Requested bit width", 19, 2},
    {P, "Requested # of channels", 20, 2},
    {P, "Warp factor", 21, 4},
    {P, "Comfort noise frames", 22, 2},
};

// 20 rows: 5 functions, 12 attributes and 3 preferences. Tokens 6 to 16 and 18 to 20 mean the same
// names as in the decoding table; 17 occurs only here, while 21, 22 and the seek function occur
// only there.
const std::vector<ExpectedEntry> kEncodingStream = {
    {F, "ASI_stream_open", 0, 0},
    {F, "ASI_stream_process", 0, 0},
    {F, "ASI_stream_attribute", 0, 0},
    {F, "ASI_stream_set_preference", 0, 0},
    {F, "ASI_stream_close", 0, 0},
    {A, "Input bit rate", 6, 2},
    {A, "Input sample rate", 7, 2},
    {A, "Input sample width", 8, 2},
    {A, "Input channels", 9, 2},
    {A, "Output bit rate", 10, 2},
    {A, "Output sample rate", 11, 2},
    {A, "Output sample width", 12, 2},
    {A, "Output channels", 13, 2},
    {A, "Position", 14, 2},
    {A, "Percent done", 15, 5},
    {A, "Minimum input block size", 16, 2},
    {A, "Actual bits encoded last frame", 17, 2},
    {P, "Requested sample rate", 18, 2},
    {P, "Requested bit width", 19, 2},
    {P, "Requested # of channels", 20, 2},
};

// Compares a registered table with the expected one row by row, so a changed order fails as well
// as a changed row. A failed ASSERT leaves only this helper; the calling test runs on with its
// next statement.
void expect_table(HostWord provider, const char* itf, const std::vector<ExpectedEntry>& expected) {
  // The sizes must agree first, otherwise a surplus row at the end of the registered table would
  // go unnoticed by the loop.
  ASSERT_EQ(zeph_entry_count(provider, itf), expected.size()) << itf;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ZephEntry e{};
    ASSERT_EQ(zeph_entry_at(provider, itf, i, &e), 1);
    SCOPED_TRACE(std::string(itf) + " entry " + std::to_string(i + 1) + " " + expected[i].name);
    EXPECT_EQ(e.kind, expected[i].kind);
    EXPECT_STREQ(e.name, expected[i].name);
    EXPECT_EQ(e.valueKind, expected[i].valueKind);
    if (expected[i].kind == F) {
      // An address depends on where the library was loaded, so all that can be asked of it is that
      // it is not 0.
      EXPECT_NE(e.value, 0u);
    } else {
      // Tokens are signed and may be negative, such as -100 for "Name", so they go through the
      // same conversion to a host word before they are compared.
      EXPECT_EQ(e.value, hostword_from_int(expected[i].token));
    }
  }
}

HostWord function_of(HostWord provider, const char* itf, const char* name) {
  return zeph_find_function(provider, itf, name);
}

// The strings of a file-type list, up to (not including) its closing empty string.
std::vector<std::string> file_type_list(HostWord address) {
  std::vector<std::string> out;
  const char* s = reinterpret_cast<const char*>(address);
  // A null address gives an empty list. The limit of 16 strings ends the walk if the closing empty
  // string is not there.
  while (s != nullptr && *s != '\0' && out.size() < 16) {
    out.emplace_back(s);
    // Steps over the string and its terminator: ".N57 files" has 10 characters, so the pattern
    // starts 11 bytes further on.
    s += out.back().size() + 1;
  }
  return out;
}

TEST(ProviderRegistration, LoadRegistersADecodingAndAnEncodingProviderWithDistinctHandles) {
  const std::size_t before = zeph_provider_count();
  LoadedPlugin plugin;
  ASSERT_NE(plugin.id(), 0u);
  EXPECT_EQ(zeph_provider_count(), before + 2);
  ASSERT_NE(plugin.decoding(), 0u);
  ASSERT_NE(plugin.encoding(), 0u);
  EXPECT_NE(plugin.decoding(), plugin.encoding());
  EXPECT_EQ(zeph_provider_library(plugin.decoding()), plugin.id());
  EXPECT_EQ(zeph_provider_library(plugin.encoding()), plugin.id());
  // Registration order: decoding first, each with "ASI codec" then "ASI stream".
  EXPECT_EQ(zeph_find_provider("ASI codec", 0), plugin.decoding());
  EXPECT_EQ(zeph_find_provider("ASI codec", 1), plugin.encoding());
  EXPECT_EQ(zeph_find_provider("ASI stream", 0), plugin.decoding());
  EXPECT_EQ(zeph_find_provider("ASI stream", 1), plugin.encoding());
  // Index 2 is counted over all loaded libraries, so this holds only while no other provider of
  // "ASI stream" is registered.
  EXPECT_EQ(zeph_find_provider("ASI stream", 2), 0u);
}

TEST(ProviderRegistration, EntryTablesHoldEveryEntryInOrderWithKindNameTokenAndValueKind) {
  LoadedPlugin plugin;
  expect_table(plugin.decoding(), "ASI codec", codec_table(0, 1, 4));
  expect_table(plugin.encoding(), "ASI codec", codec_table(2, 3, 5));
  expect_table(plugin.decoding(), "ASI stream", kDecodingStream);
  expect_table(plugin.encoding(), "ASI stream", kEncodingStream);
}

TEST(ProviderRegistration, ProvidersShareTheQueryFunctionButHaveTheirOwnStartupShutdownErrorAndStreams) {
  LoadedPlugin plugin;
  const HostWord d = plugin.decoding();
  const HostWord e = plugin.encoding();
  // The shared query function takes a token and no provider, which is why the providers' differing
  // attributes need different tokens, such as 4 and 5 for the maximum frame size.
  EXPECT_EQ(function_of(d, "ASI codec", "PROVIDER_query_attribute"),
            function_of(e, "ASI codec", "PROVIDER_query_attribute"));
  for (const char* name : {"ASI_startup", "ASI_shutdown", "ASI_error"}) {
    EXPECT_NE(function_of(d, "ASI codec", name), function_of(e, "ASI codec", name)) << name;
  }
  // ASI_stream_seek is left out of this list because only the decoding provider has it; its
  // absence on the other side is checked at the end.
  for (const char* name : {"ASI_stream_open", "ASI_stream_process", "ASI_stream_attribute",
                           "ASI_stream_set_preference", "ASI_stream_close"}) {
    EXPECT_NE(function_of(d, "ASI stream", name), function_of(e, "ASI stream", name)) << name;
  }
  // No function appears twice in one table.
  std::set<HostWord> seen;
  for (std::size_t i = 0; i < zeph_entry_count(d, "ASI stream"); ++i) {
    ZephEntry entry{};
    zeph_entry_at(d, "ASI stream", i, &entry);
    if (entry.kind == F) {
      // insert reports false in second when the address is in the set already, which would mean
      // two names lead to one function.
      EXPECT_TRUE(seen.insert(entry.value).second) << entry.name;
    }
  }
  EXPECT_EQ(function_of(e, "ASI stream", "ASI_stream_seek"), 0u) << "the encoding provider has no seek";
}

TEST(ProviderRegistration, WarpFactorIsBothAnAttributeAndAPreferenceWithToken21) {
  LoadedPlugin plugin;
  ZephEntry attr{};
  ZephEntry pref{};
  // The name alone does not pick out one entry here, so the lookup also gives the kind.
  ASSERT_EQ(zeph_find_entry(plugin.decoding(), "ASI stream", A, "Warp factor", &attr), 1);
  ASSERT_EQ(zeph_find_entry(plugin.decoding(), "ASI stream", P, "Warp factor", &pref), 1);
  EXPECT_EQ(attr.value, 21u);
  EXPECT_EQ(pref.value, 21u);
  EXPECT_EQ(attr.valueKind, 4u);
  EXPECT_EQ(pref.valueKind, 4u);
}

TEST(ProviderRegistration, QueryAttributeAnswersEveryTokenOfTheTable) {
  LoadedPlugin plugin;
  // Taken from the decoding provider, yet it is asked for the encoding provider's tokens 2, 3 and
  // 5 too, as both register this function.
  const auto query = reinterpret_cast<ProviderQueryAttributeFn>(
      function_of(plugin.decoding(), "ASI codec", "PROVIDER_query_attribute"));
  ASSERT_NE(query, nullptr);
  const std::vector<std::string> n57 = {".N57 files", "*.N57"};
  const std::vector<std::string> raw = {"Raw PCM files", "*.RAW"};
  EXPECT_EQ(file_type_list(query(0)), n57);
  EXPECT_EQ(file_type_list(query(1)), raw);
  EXPECT_EQ(file_type_list(query(2)), raw);
  EXPECT_EQ(file_type_list(query(3)), n57);
  // This compares the addresses, not the text: the input list of one provider is the very same
  // string as the output list of the other.
  EXPECT_EQ(query(0), query(3));
  EXPECT_EQ(query(1), query(2));
  EXPECT_EQ(query(4), 7u);
  EXPECT_EQ(query(5), 360u);
  EXPECT_STREQ(reinterpret_cast<const char*>(query(word(-100))), "Quellor Lirasond NB57 speech codec (2400 bps)");
  EXPECT_EQ(query(word(-101)), 0x100u);
  // Tokens of the stream tables, such as 6 and 21, get 0 here like unknown ones; they belong to
  // the stream's own attribute function.
  for (std::int32_t other : {6, -102, -1, 21, 1000}) EXPECT_EQ(query(word(other)), 0u) << other;
}

TEST(ProviderRegistration, HostFindsEachProviderByItsFileTypesAndAttributes) {
  LoadedPlugin plugin;
  // Matching ignores letter case, so "speech.raw" fits "*.RAW", but the extension must fit as a
  // whole: "speech.n57x" finds nothing.
  EXPECT_EQ(zeph_find_provider_for_file("Input file types", "speech.N57"), plugin.decoding());
  EXPECT_EQ(zeph_find_provider_for_file("Input file types", "speech.raw"), plugin.encoding());
  EXPECT_EQ(zeph_find_provider_for_file("Output file types", "out.raw"), plugin.decoding());
  EXPECT_EQ(zeph_find_provider_for_file("Output file types", "out.n57"), plugin.encoding());
  EXPECT_EQ(zeph_find_provider_for_file("Input file types", "speech.wav"), 0u);
  EXPECT_EQ(zeph_find_provider_for_file("Input file types", "speech.n57x"), 0u);
  // The two values differ, 7 against 360, so each leads to one provider.
  EXPECT_EQ(zeph_find_provider_by_attribute("ASI codec", "Maximum frame size", 7), plugin.decoding());
  EXPECT_EQ(zeph_find_provider_by_attribute("ASI codec", "Maximum frame size", 360), plugin.encoding());

  HostWord value = 0;
  HostWord kind = 0;
  ASSERT_EQ(zeph_query_attribute(plugin.encoding(), "Version", &value, &kind), 1);
  EXPECT_EQ(value, 256u);
  EXPECT_EQ(kind, 3u);
  ASSERT_EQ(zeph_query_attribute(plugin.decoding(), "Name", &value, &kind), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "Quellor Lirasond NB57 speech codec (2400 bps)");
  EXPECT_EQ(zeph_query_attribute(plugin.decoding(), "No such attribute", &value, &kind), 0);
}

TEST(ProviderRegistration, EntryFunctionIgnoresReasonsOtherThanAttachAndDetachAndAlwaysReturnsOne) {
  LoadedPlugin plugin;
  // RTLD_NOLOAD only returns a handle to a module that is already in the process, so the plug-in
  // must be loaded first. The handle still counts as a reference and is given back by dlclose at
  // the end.
  void* module = dlopen(NB57_PROVIDER_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  const auto entry = reinterpret_cast<ProviderLibraryEntryFn>(dlsym(module, NB57_PROVIDER_ENTRY_NAME));
  ASSERT_NE(entry, nullptr);
  const std::size_t providers = zeph_provider_count();
  // None of these reasons may register or withdraw anything, so the provider count and the 23
  // stream entries stay as they were.
  for (HostWord reason : {HostWord{2}, HostWord{3}, static_cast<HostWord>(-1)}) {
    EXPECT_EQ(entry(reason), 1u);
    EXPECT_EQ(zeph_provider_count(), providers);
    EXPECT_EQ(zeph_entry_count(plugin.decoding(), "ASI stream"), 23u);
  }
  // Detach withdraws both providers' interfaces, and still answers 1.
  EXPECT_EQ(entry(PROVIDER_REASON_DETACH), 1u);
  EXPECT_EQ(zeph_provider_count(), providers - 2);
  EXPECT_EQ(zeph_entry_count(plugin.decoding(), "ASI codec"), 0u);
  EXPECT_EQ(zeph_entry_count(plugin.encoding(), "ASI stream"), 0u);
  dlclose(module);
}

TEST(ProviderRegistration, UnloadWithdrawsTheProvidersAndLoadingAgainRegistersThemAfresh) {
  const std::size_t before = zeph_provider_count();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Declared outside the inner block so that the old handle can still be asked about after the
    // unload.
    HostWord decoding = 0;
    {
      LoadedPlugin plugin;
      ASSERT_NE(plugin.id(), 0u);
      decoding = plugin.decoding();
      EXPECT_EQ(zeph_provider_count(), before + 2);
      expect_table(plugin.decoding(), "ASI stream", kDecodingStream);
      // The providers work after a reload: a stream opens and closes.
      MemorySource source;
      // The stream is declared after the plug-in and the source, so it is destroyed first and
      // closes while its library is still loaded. The source is empty, and opening must succeed
      // even with a total of 0 bytes.
      Stream s(plugin.encoding(), source);
      EXPECT_TRUE(s);
    }
    // The plug-in's destructor has run by now, so each round must end with the count it began
    // with.
    EXPECT_EQ(zeph_provider_count(), before);
    EXPECT_EQ(zeph_entry_count(decoding, "ASI codec"), 0u);
    EXPECT_EQ(zeph_find_provider_for_file("Input file types", "x.n57"), 0u);
  }
}

TEST(ProviderRegistration, DetachUnregistersTheDecodingThenTheEncodingProvider) {
  // The host withdraws what a library leaves registered when it unloads it,
  // so only its record of well-formed unregister calls shows the library's own.
  const std::size_t before = zeph_unregistered_count();
  HostWord decoding = 0;
  HostWord encoding = 0;
  {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.id(), 0u);
    decoding = plugin.decoding();
    encoding = plugin.encoding();
    // Loading must add nothing to the record, so the two calls counted below can only come from
    // the unload.
    EXPECT_EQ(zeph_unregistered_count(), before);
  }
  ASSERT_EQ(zeph_unregistered_count(), before + 2);
  // The record keeps the order of the calls, which makes the first new item the decoding provider
  // and the second the encoding one.
  EXPECT_EQ(zeph_unregistered_at(before), decoding);
  EXPECT_EQ(zeph_unregistered_at(before + 1), encoding);
}

TEST(ProviderRegistration, LoadingTheSameFileTwiceIsRefusedAndLeavesTheFirstLoadIntact) {
  LoadedPlugin plugin;
  const std::size_t providers = zeph_provider_count();
  // A refused load returns 0 and must not touch the registrations of the first, whose count and
  // stream table are checked again below.
  EXPECT_EQ(zeph_load_library(NB57_PROVIDER_PLUGIN), 0u);
  EXPECT_NE(std::string(zeph_last_error()).find("loaded already"), std::string::npos) << zeph_last_error();
  EXPECT_EQ(zeph_provider_count(), providers);
  EXPECT_EQ(zeph_entry_count(plugin.decoding(), "ASI stream"), 23u);
}

TEST(ProviderRegistration, LoadingAFileWithoutAnEntryFunctionOrAMissingFileFails) {
  // Both failures return 0, so the messages are what tells a library that loads but lacks the
  // entry function from a path that cannot be loaded at all.
  EXPECT_EQ(zeph_load_library(NB57_ZEPH32_LIBRARY), 0u);
  EXPECT_NE(std::string(zeph_last_error()).find("no entry function"), std::string::npos) << zeph_last_error();
  EXPECT_EQ(zeph_load_library("/nonexistent/libnothing.so"), 0u);
  EXPECT_NE(std::string(zeph_last_error()).find("cannot load"), std::string::npos) << zeph_last_error();
  EXPECT_EQ(zeph_unload_library(12345), 0);
}

TEST(ProviderRegistration, PluginExportsOnlyItsEntryFunction) {
  // The -D option reads the dynamic symbol table and --defined-only drops the symbols the plug-in
  // merely imports, which leaves its exports.
  const std::string cmd = std::string(NB57_NM) + " -D --defined-only " + NB57_PROVIDER_PLUGIN;
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The name is the last field of an output line, so it starts after the last space; a line
    // without a space is taken whole.
    const std::size_t space = s.find_last_of(' ');
    names.push_back(space == std::string::npos ? s : s.substr(space + 1));
  }
  // pclose returns the exit status of the command, so a failed run is reported as such and not as
  // a wrong export list.
  ASSERT_EQ(pclose(pipe), 0) << cmd;
  // Comparing the whole list catches an additional export as well as a missing entry function.
  EXPECT_EQ(names, std::vector<std::string>{NB57_PROVIDER_ENTRY_NAME});
}

}  // namespace
}  // namespace nb57::test
