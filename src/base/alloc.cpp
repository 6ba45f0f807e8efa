// SPDX-License-Identifier: Apache-2.0
#include "base/alloc.h"

#include <atomic>
#include <cstdlib>

namespace nb57 {
namespace {
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_fail_at{0};  // absolute call number to fail, 0 = none
std::atomic<std::int64_t> g_live{0};
std::atomic<std::uint64_t> g_bytes{0};
}  // namespace

void* mem_alloc(std::size_t bytes) {
  const std::uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t target = g_fail_at.load(std::memory_order_relaxed);
  if (target != 0 && target == call &&
      g_fail_at.compare_exchange_strong(target, 0, std::memory_order_relaxed)) {
    return nullptr;
  }
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* block = std::calloc(1, size);
  if (block != nullptr) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return block;
}

void mem_free(void* block) {
  if (block == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

namespace alloc_hooks {
void fail_nth(std::uint64_t n) {
  g_fail_at.store(n == 0 ? 0 : g_calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
std::uint64_t calls() { return g_calls.load(std::memory_order_relaxed); }
std::int64_t live_blocks() { return g_live.load(std::memory_order_relaxed); }
std::uint64_t bytes() { return g_bytes.load(std::memory_order_relaxed); }
}  // namespace alloc_hooks

}  // namespace nb57
