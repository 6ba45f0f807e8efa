// SPDX-License-Identifier: Apache-2.0
// The codec's one allocation function and the counters the tests and the
// benchmarks read from it.
#include "base/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nb57 {
namespace {

TEST(Alloc, BlocksAreZeroedCountedAndAZeroByteRequestGetsOneByte) {
  const std::int64_t live = alloc_hooks::live_blocks();
  const std::uint64_t bytes = alloc_hooks::bytes();
  auto* a = static_cast<unsigned char*>(mem_alloc(24));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(alloc_hooks::live_blocks(), live + 1);
  EXPECT_EQ(alloc_hooks::bytes(), bytes + 24);
  void* empty = mem_alloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty, static_cast<void*>(a));
  EXPECT_EQ(alloc_hooks::bytes(), bytes + 25);
  EXPECT_EQ(alloc_hooks::live_blocks(), live + 2);
  mem_free(empty);
  mem_free(a);
  mem_free(nullptr);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
  EXPECT_EQ(alloc_hooks::bytes(), bytes + 25) << "bytes counts requests, not what is live";

  // A failed call counts as a call but not as a block.
  const std::uint64_t calls = alloc_hooks::calls();
  alloc_hooks::fail_nth(1);
  EXPECT_EQ(mem_alloc(8), nullptr);
  EXPECT_EQ(alloc_hooks::calls(), calls + 1);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
  EXPECT_EQ(alloc_hooks::bytes(), bytes + 25);
  alloc_hooks::fail_nth(0);
}

}  // namespace
}  // namespace nb57
