// SPDX-License-Identifier: Apache-2.0
// Shared helpers for the tests: allocation-failure injection, fixture files,
// seeded random numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"

namespace nb57::test {

// Arms the codec allocator so that its n-th call from now fails; disarms on
// scope exit.
class FailNthAlloc {
 public:
  explicit FailNthAlloc(std::uint64_t n) { alloc_hooks::fail_nth(n); }
  ~FailNthAlloc() { alloc_hooks::fail_nth(0); }
  FailNthAlloc(const FailNthAlloc&) = delete;
  FailNthAlloc& operator=(const FailNthAlloc&) = delete;
};

// Fails allocation k = 1, 2, ... of `attempt` in turn until an attempt
// succeeds. `attempt` returns true on success; on failure it must already
// have released everything, which is checked through the live-block count.
// `cleanup` releases what a successful attempt made. Returns the number of
// allocations the successful attempt made (the number of failure cases + 1).
// `kept_by_cleanup` blocks may stay after `cleanup` (held until their owner
// goes, as a destroyed probe point's node is).
int sweep_allocation_failures(const std::function<bool()>& attempt,
                              const std::function<void()>& cleanup,
                              int max_allocations = 1000, int kept_by_cleanup = 0);

// Absolute path of a file in tests/data.
std::string data_path(const std::string& name);
// Raw signed 16-bit little-endian mono samples of a fixture in tests/data.
std::vector<std::int16_t> load_pcm(const std::string& name);
std::vector<std::uint8_t> load_bytes(const std::string& name);

// A random engine whose seed is printed (and can be forced with
// NB57_TEST_SEED) so that a failing randomized test can be reproduced.
std::mt19937 seeded_rng(std::uint32_t default_seed);

}  // namespace nb57::test
