// SPDX-License-Identifier: Apache-2.0
#include "base/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "nb57/arena.h"

#ifndef NB57_NO_HEAP
#include <cstdlib>
#endif

namespace nb57 {
namespace {
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_fail_at{0};  // absolute call number to fail, 0 = none
std::atomic<std::int64_t> g_live{0};
std::atomic<std::uint64_t> g_bytes{0};

// ---- the arena ---------------------------------------------------------
//
// A block is a header of two words (its size, then the size of the block
// just below it in memory, 0 for the first) and its payload. Sizes are
// multiples of kAlign, and blocks sit so that every payload starts at a
// multiple of kAlign. Bit 0 of the size word marks a block in use. The
// block after the last one is the end mark: a header of size 0, in use.
// Free blocks keep the links of a doubly linked list, in address order,
// in their payload; a freed block merges with a free block on either side
// at once, so no two free blocks are ever adjacent.
constexpr std::size_t kAlign = NB57_ARENA_ALIGN;
constexpr std::size_t kUsed = 1;

struct Block {
  std::size_t size;      // bytes of the block, header included; | kUsed
  std::size_t below;     // size of the block below, 0 for the first
  Block* next;           // free blocks only: the next free block up
  Block* prev;           //                   the next free block down
};

constexpr std::size_t kHeader = 2 * sizeof(std::size_t);
constexpr std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
constexpr std::size_t kMinBlock = round_up(sizeof(Block));

struct Arena {
  unsigned char* begin = nullptr;  // the first block
  unsigned char* end = nullptr;    // the end mark
  Block* free = nullptr;           // the lowest free block
  std::size_t used = 0;
  std::size_t peak = 0;
  std::uint32_t usedBlocks = 0;
};

Arena g_arena;
std::atomic_flag g_arena_lock = ATOMIC_FLAG_INIT;

class ArenaLock {
 public:
  ArenaLock() {
    while (g_arena_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~ArenaLock() { g_arena_lock.clear(std::memory_order_release); }
  ArenaLock(const ArenaLock&) = delete;
  ArenaLock& operator=(const ArenaLock&) = delete;
};

std::size_t size_of(const Block* b) { return b->size & ~kUsed; }
bool in_use(const Block* b) { return (b->size & kUsed) != 0; }
Block* above(Block* b) { return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(b) + size_of(b)); }
Block* block_of(void* payload) { return reinterpret_cast<Block*>(static_cast<unsigned char*>(payload) - kHeader); }
void* payload_of(Block* b) { return reinterpret_cast<unsigned char*>(b) + kHeader; }

void unlink(Arena& a, Block* b) {
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else {
    a.free = b->next;
  }
  if (b->next != nullptr) b->next->prev = b->prev;
}

// Puts `fresh` where `old` was in the list (fresh lies between old's
// neighbours in memory).
void replace(Arena& a, Block* old, Block* fresh) {
  fresh->next = old->next;
  fresh->prev = old->prev;
  if (fresh->prev != nullptr) {
    fresh->prev->next = fresh;
  } else {
    a.free = fresh;
  }
  if (fresh->next != nullptr) fresh->next->prev = fresh;
}

void insert(Arena& a, Block* b) {
  Block* prev = nullptr;
  Block* next = a.free;
  while (next != nullptr && next < b) {
    prev = next;
    next = next->next;
  }
  b->prev = prev;
  b->next = next;
  if (prev != nullptr) {
    prev->next = b;
  } else {
    a.free = b;
  }
  if (next != nullptr) next->prev = b;
}

void* arena_alloc(Arena& a, std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kHeader - 2 * kAlign) return nullptr;
  std::size_t need = round_up(kHeader + bytes);
  if (need < kMinBlock) need = kMinBlock;
  // Best fit (the smallest free block that holds the request, the lowest of
  // equal ones): instances of different kinds that come and go around each
  // other split the free space much less than with first fit.
  Block* b = nullptr;
  for (Block* f = a.free; f != nullptr; f = f->next) {
    if (size_of(f) >= need && (b == nullptr || size_of(f) < size_of(b))) b = f;
  }
  if (b == nullptr) return nullptr;
  const std::size_t have = size_of(b);
  if (have - need >= kMinBlock) {
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(b) + need);
    rest->size = have - need;
    rest->below = need;
    above(rest)->below = rest->size;
    replace(a, b, rest);
  } else {
    need = have;
    unlink(a, b);
  }
  b->size = need | kUsed;
  a.used += need;
  if (a.used > a.peak) a.peak = a.used;
  ++a.usedBlocks;
  void* p = payload_of(b);
  std::memset(p, 0, bytes);
  return p;
}

void arena_free(Arena& a, void* p) {
  Block* b = block_of(p);
  if (!in_use(b)) return;  // not a live block: nothing to give back
  std::size_t size = size_of(b);
  a.used -= size;
  --a.usedBlocks;
  b->size = size;
  Block* up = above(b);
  if (!in_use(up)) {
    size += size_of(up);
    unlink(a, up);
  }
  Block* down = b->below != 0 ? reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(b) - b->below) : nullptr;
  if (down != nullptr && !in_use(down)) {
    down->size += size;
    above(down)->below = down->size;
    return;
  }
  b->size = size;
  above(b)->below = size;
  insert(a, b);
}

bool arena_owns(const Arena& a, const void* p) {
  const auto* c = static_cast<const unsigned char*>(p);
  return a.begin != nullptr && c >= a.begin && c < a.end;
}

// Arena bytes (block headers and rounding included) that an encoder and a
// decoder take for themselves, and that the first of each kind takes in
// addition for the FFT tables every instance of that kind shares, for
// this pointer width. tests/codec/arena_test.cpp measures them on every
// build: they must cover what an instance takes and stay within a few
// percent of it.
// The x86 builds with intrinsics keep a second layout of some FFT tables
// (NB57_X86_KERNELS, set by CMake, as dsp/fft_tables.cpp tests it).
#if NB57_X86_KERNELS
constexpr bool kWideTables = true;
#else
constexpr bool kWideTables = false;
#endif
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::size_t kEncoderOwn = 13120, kDecoderOwn = 9104;
constexpr std::size_t kEncoderTables = kWideTables ? 9392 : 5232;
constexpr std::size_t kDecoderTables = kWideTables ? 6112 : 3424;
#else
constexpr std::size_t kEncoderOwn = 11776, kDecoderOwn = 7648;
constexpr std::size_t kEncoderTables = kWideTables ? 9376 : 5216;
constexpr std::size_t kDecoderTables = kWideTables ? 6080 : 3392;
#endif

}  // namespace

void* mem_alloc(std::size_t bytes) {
  const std::uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t target = g_fail_at.load(std::memory_order_relaxed);
  if (target != 0 && target == call &&
      g_fail_at.compare_exchange_strong(target, 0, std::memory_order_relaxed)) {
    return nullptr;
  }
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* block = nullptr;
  bool attached = false;
  {
    ArenaLock hold;
    attached = g_arena.begin != nullptr;
    if (attached) block = arena_alloc(g_arena, size);
  }
#ifndef NB57_NO_HEAP
  if (!attached) block = std::calloc(1, size);
#endif
  if (block != nullptr) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return block;
}

void mem_free(void* block) {
  if (block == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  {
    ArenaLock hold;
    if (arena_owns(g_arena, block)) {
      arena_free(g_arena, block);
      return;
    }
  }
#ifndef NB57_NO_HEAP
  std::free(block);
#endif
}

namespace alloc_hooks {
void fail_nth(std::uint64_t n) {
  // After 10 calls, n = 1 stores 11, the number the next call gets.
  g_fail_at.store(n == 0 ? 0 : g_calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
std::uint64_t calls() { return g_calls.load(std::memory_order_relaxed); }
std::int64_t live_blocks() { return g_live.load(std::memory_order_relaxed); }
std::uint64_t bytes() { return g_bytes.load(std::memory_order_relaxed); }
}  // namespace alloc_hooks

}  // namespace nb57

using nb57::g_arena;

extern "C" CodecStatus codec_arena_attach(void* buffer, std::size_t bytes) {
  if (buffer == nullptr) return CODEC_ERR_NULL;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  if (bytes > std::numeric_limits<std::uintptr_t>::max() - start) return CODEC_ERR_NO_MEMORY;
  // The first payload at the first multiple of kAlign that leaves room for
  // its header; the end mark's header must fit below buffer + bytes.
  const std::uintptr_t first = ((start + nb57::kHeader + nb57::kAlign - 1) & ~(nb57::kAlign - 1)) - nb57::kHeader;
  const std::uintptr_t limit = start + bytes;
  if (limit < first + nb57::kHeader + nb57::kMinBlock) return CODEC_ERR_NO_MEMORY;
  const std::size_t capacity = (limit - nb57::kHeader - first) & ~(nb57::kAlign - 1);
  nb57::ArenaLock hold;
  if (g_arena.usedBlocks != 0) return CODEC_ERR_ARENA_BUSY;
  auto* whole = reinterpret_cast<nb57::Block*>(first);
  auto* mark = reinterpret_cast<nb57::Block*>(first + capacity);
  whole->size = capacity;
  whole->below = 0;
  whole->next = nullptr;
  whole->prev = nullptr;
  mark->size = nb57::kUsed;
  mark->below = capacity;
  g_arena = nb57::Arena{};
  g_arena.begin = reinterpret_cast<unsigned char*>(whole);
  g_arena.end = reinterpret_cast<unsigned char*>(mark);
  g_arena.free = whole;
  return CODEC_OK;
}

extern "C" CodecStatus codec_arena_detach(void) {
  nb57::ArenaLock hold;
  if (g_arena.usedBlocks != 0) return CODEC_ERR_ARENA_BUSY;
  g_arena = nb57::Arena{};
  return CODEC_OK;
}

extern "C" std::size_t codec_arena_bytes(unsigned encoders, unsigned decoders) {
  // Worst-case alignment loss at the start, and the end mark.
  std::uint64_t total = nb57::kAlign - 1 + nb57::kHeader;
  if (encoders > 0) total += nb57::kEncoderTables + std::uint64_t{encoders} * nb57::kEncoderOwn;
  if (decoders > 0) total += nb57::kDecoderTables + std::uint64_t{decoders} * nb57::kDecoderOwn;
  if (total > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::size_t>(total);
}

extern "C" CodecStatus codec_arena_get_stats(CodecArenaStats* out) {
  if (out == nullptr) return CODEC_ERR_NULL;
  std::memset(out, 0, sizeof *out);
  nb57::ArenaLock hold;
  if (g_arena.begin == nullptr) return CODEC_OK;
  out->capacity = static_cast<std::size_t>(g_arena.end - g_arena.begin);
  out->used = g_arena.used;
  out->peak = g_arena.peak;
  out->usedBlocks = g_arena.usedBlocks;
  for (const nb57::Block* b = g_arena.free; b != nullptr; b = b->next) {
    ++out->freeBlocks;
    if (nb57::size_of(b) > out->largestFree) out->largestFree = nb57::size_of(b);
  }
  return CODEC_OK;
}
