// SPDX-License-Identifier: Apache-2.0
// The version macros of nb57/version.h and the library's own report of its
// version tell the same version, in forms that order as versions do.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "nb57/version.h"

namespace {

TEST(Version, HeaderAndLibraryTellTheSameVersion) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d", NB57_VERSION_MAJOR, NB57_VERSION_MINOR, NB57_VERSION_PATCH);
  EXPECT_STREQ(NB57_VERSION_STRING, text);
  EXPECT_STREQ(nb57_version_string(), NB57_VERSION_STRING);
  EXPECT_EQ(nb57_version_number(), NB57_VERSION_NUMBER);
  EXPECT_EQ(NB57_VERSION_NUMBER,
            (static_cast<uint32_t>(NB57_VERSION_MAJOR) << 16) | (NB57_VERSION_MINOR << 8) | NB57_VERSION_PATCH);
}

TEST(Version, NumbersOrderAsVersions) {
  static_assert(NB57_VERSION_ENCODE(1, 2, 3) == 0x010203u);
  struct Case {
    uint32_t older, newer;
  };
  const Case cases[] = {
      {NB57_VERSION_ENCODE(0, 1, 0), NB57_VERSION_ENCODE(0, 1, 1)},
      {NB57_VERSION_ENCODE(0, 1, 255), NB57_VERSION_ENCODE(0, 2, 0)},
      {NB57_VERSION_ENCODE(0, 255, 255), NB57_VERSION_ENCODE(1, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_LT(c.older, c.newer) << std::hex << c.older << " " << c.newer;
}

}  // namespace
