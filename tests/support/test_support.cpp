// SPDX-License-Identifier: Apache-2.0
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace nb57::test {

// Drives code through allocation failures and supplies test data: fixture files and a random
// engine. The sweep moves the failure one allocation later per try and compares the allocator's
// shared counters around it. An attempt that needs three allocations fails for k = 1, 2 and 3,
// succeeds at 4, and 4 is returned. The loaders build on each other: samples from bytes, bytes
// from the resolved path.
int sweep_allocation_failures(const std::function<bool()>& attempt,
                              const std::function<void()>& cleanup,
                              int max_allocations, int kept_by_cleanup) {
  for (int k = 1; k <= max_allocations; ++k) {
    const std::int64_t live_before = alloc_hooks::live_blocks();
    const std::uint64_t calls_before = alloc_hooks::calls();
    bool ok;
    {
      // The inner scope disarms the injection before cleanup and the checks run.
      FailNthAlloc fail(static_cast<std::uint64_t>(k));
      ok = attempt();
    }
    const std::uint64_t made = alloc_hooks::calls() - calls_before;
    if (ok) {
      // The k-th allocation was never reached: creation made k-1 of them.
      EXPECT_LT(made, static_cast<std::uint64_t>(k)) << "attempt succeeded although allocation " << k << " failed";
      cleanup();
      EXPECT_EQ(alloc_hooks::live_blocks(), live_before + kept_by_cleanup) << "cleanup leaked";
      return k;
    }
    EXPECT_EQ(alloc_hooks::live_blocks(), live_before) << "failure at allocation " << k << " leaked blocks";
    // HasFailure covers the whole running test, so a failure recorded before the sweep also ends
    // it here.
    if (::testing::Test::HasFailure()) return k;
  }
  ADD_FAILURE() << "attempt never succeeded within " << max_allocations << " allocations";
  return max_allocations;
}

std::string data_path(const std::string& name) {
  const char* dir = std::getenv("NB57_TEST_DATA");
  return std::string(dir != nullptr ? dir : NB57_TEST_DATA_DIR) + "/" + name;
}

std::vector<std::uint8_t> load_bytes(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open fixture " << data_path(name);
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::int16_t> load_pcm(const std::string& name) {
  const std::vector<std::uint8_t> bytes = load_bytes(name);
  // An odd last byte is dropped; a fixture that cannot be opened gives no samples.
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // Low byte first: 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF gives 65535, which the cast turns
    // into -1.
    pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return pcm;
}

std::mt19937 seeded_rng(std::uint32_t default_seed) {
  std::uint32_t seed = default_seed;
  if (const char* forced = std::getenv("NB57_TEST_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(forced, nullptr, 10));
  std::printf("[ seed     ] %u (set NB57_TEST_SEED to reproduce)\n", seed);
  return std::mt19937(seed);
}

}  // namespace nb57::test
