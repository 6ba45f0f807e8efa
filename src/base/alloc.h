// SPDX-License-Identifier: Apache-2.0
// The one allocation seam of the codec: every piece of codec memory (records,
// arrays, registry nodes, FFT tables) comes from mem_alloc and goes back
// through mem_free. Blocks are zero-filled. Tests can make the N-th call fail
// and can count calls, so that failure paths and "nothing allocated per
// frame" are checkable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nb57 {

// Zero-filled block of `bytes` bytes, or null when the allocation fails (or
// when a test asked this call to fail). A request of 0 bytes gets 1 byte.
void* mem_alloc(std::size_t bytes);
// Frees a block from mem_alloc; null is accepted.
void mem_free(void* block);

template <typename T>
T* mem_alloc_array(std::size_t count) {
  return static_cast<T*>(mem_alloc(sizeof(T) * count));
}

// Frees *slot (if any) and clears it.
template <typename T>
void mem_release(T*& slot) {
  mem_free(const_cast<void*>(static_cast<const void*>(slot)));
  slot = nullptr;
}

namespace alloc_hooks {
// Make the n-th mem_alloc call from now fail (n = 1 is the next call);
// n = 0 disables the injection. One failure per arming.
void fail_nth(std::uint64_t n);
// Number of mem_alloc calls since the process started (successful or not).
std::uint64_t calls();
// Blocks handed out and not yet freed.
std::int64_t live_blocks();
// Bytes requested by the successful mem_alloc calls since the process
// started (a request of 0 counts as 1); the difference around a create is
// the memory of the instance it made.
std::uint64_t bytes();
}  // namespace alloc_hooks

}  // namespace nb57
