// SPDX-License-Identifier: Apache-2.0
// Host memory: TEV_mem_alloc_lock / TEV_mem_free_lock. Blocks are not
// zeroed; test builds fill them with a pattern so that a provider that
// forgets to initialise something shows it. Counters are atomic so that
// streams on several threads may allocate at once.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_fail_at{0};  // absolute call number to fail, 0 = none
std::atomic<std::int64_t> g_live{0};

#if defined(ZEPH_FILL_PATTERN)
constexpr int kFillPattern = ZEPH_FILL_PATTERN;
#else
constexpr int kFillPattern = -1;
#endif

}  // namespace

extern "C" {

ZEPH_HOST_API HostWord NB57_HOSTCALL TEV_mem_alloc_lock(HostWord bytes) {
  const std::uint64_t call = g_calls.fetch_add(1) + 1;
  std::uint64_t target = call;
  if (g_fail_at.compare_exchange_strong(target, 0)) return 0;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return 0;
  if (kFillPattern >= 0) std::memset(block, kFillPattern, bytes);
  g_live.fetch_add(1);
  return reinterpret_cast<HostWord>(block);
}

ZEPH_HOST_API void NB57_HOSTCALL TEV_mem_free_lock(HostWord block) {
  if (block == 0) return;
  g_live.fetch_sub(1);
  std::free(reinterpret_cast<void*>(block));
}

ZEPH_HOST_API void zeph_mem_fail_nth(uint64_t n) {
  g_fail_at.store(n == 0 ? 0 : g_calls.load() + n);
}

ZEPH_HOST_API uint64_t zeph_mem_alloc_calls(void) { return g_calls.load(); }

ZEPH_HOST_API int64_t zeph_mem_live_blocks(void) { return g_live.load(); }

ZEPH_HOST_API int zeph_mem_fill_pattern(void) { return kFillPattern; }

}  // extern "C"
