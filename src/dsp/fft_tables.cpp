// SPDX-License-Identifier: Apache-2.0
#include "dsp/fft_tables.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "base/alloc.h"
#include "base/cpu_features.h"
#include "base/math_constants.h"
#include "dsp/fft.h"

namespace nb57 {

// A cached table: a reference count, then the entries in the same block.
// The cache's slot holds one reference while the table is cached; every
// transform using it holds one more.
struct alignas(16) FftTable {
  int refs;
};

namespace {

// 2 pi and pi from the single-precision pi (2 pi is exact in float too);
// the angle steps derived from them are formed in double.
const double kTwoPiSingle = 2.0 * static_cast<double>(kPiSingle);
const double kPiSingleD = static_cast<double>(kPiSingle);

// One lock for both caches. It guards the slot pointers and every reference
// count; it is held only to look up, build or detach a slot, never during a
// transform. It is held for a few microseconds at most, and after a release
// every thread with a holder comes for it at about the same time: a waiter
// spins a little before it yields, rather than sleeping in the system at
// once, which on a virtual machine costs more than the wait itself.
class CacheLock {
 public:
  void lock() {
    for (;;) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      for (int spin = 0; held_.load(std::memory_order_relaxed); ++spin) {
        if (spin < kSpins) {
          pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpins = 1000;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> held_{false};
};

CacheLock g_lock;
FftTable* g_twiddles[kFftSlots];
FftTable* g_bitrev[kFftSlots];

void* table_entries(FftTable* t) { return reinterpret_cast<unsigned char*>(t) + sizeof(FftTable); }

// A zero-filled table block of `entry_bytes` x `count` bytes of entries, or
// null when the size does not fit or the allocation fails.
FftTable* allocate_table(std::uint64_t count, std::size_t entry_bytes) {
  const std::uint64_t limit = (std::numeric_limits<std::size_t>::max() - sizeof(FftTable)) / entry_bytes;
  if (count > limit) return nullptr;
  void* block = mem_alloc(sizeof(FftTable) + static_cast<std::size_t>(count) * entry_bytes);
  return static_cast<FftTable*>(block);
}

void fill_twiddles(float* t, int b) {
  const std::size_t m = std::size_t{1} << b;  // complex length
  const double step = kTwoPiSingle / static_cast<double>(m);

  // Section 1: what the complex kernel multiplies by.
  if (b <= 10) {
    // (W^k, W^3k) for k = 1..M/4, each advanced by rotating the previous
    // value by W and W^3 respectively.
    const double c1 = std::cos(step), s1 = std::sin(step);
    const double c3 = std::cos(3.0 * step), s3 = std::sin(3.0 * step);
    double w1r = 1.0, w1i = 0.0, w3r = 1.0, w3i = 0.0;
    for (std::size_t k = 1; k <= m / 4; ++k) {
      const double r1 = w1r * c1 + w1i * s1;
      w1i = w1i * c1 - w1r * s1;
      w1r = r1;
      const double r3 = w3r * c3 + w3i * s3;
      w3i = w3i * c3 - w3r * s3;
      w3r = r3;
      float* e = t + 4 * (k - 1);
      e[0] = static_cast<float>(w1r);
      e[1] = static_cast<float>(w1i);
      e[2] = static_cast<float>(w3r);
      e[3] = static_cast<float>(w3i);
    }
  } else {
    for (std::size_t k = 0; k < m / 2; ++k) {
      const double angle = static_cast<double>(k) * step;
      t[2 * k] = static_cast<float>(std::cos(angle));
      t[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }
  }

  const double half_step = kPiSingleD / static_cast<double>(m);

  // Section 2: the forward real split, for angles (k + 1) pi / M.
  {
    const double c = std::cos(half_step), s = std::sin(half_step);
    double wr = c, wi = s;
    float* e = t + m;  // complex entry M/2
    for (std::size_t k = 0; k < m / 2; ++k) {
      e[2 * k] = static_cast<float>(0.5 * wr);
      e[2 * k + 1] = static_cast<float>(0.5 - 0.5 * wi);
      const double r = wr * c - wi * s;
      wi = wi * c + wr * s;
      wr = r;
    }
  }

  // Section 3: the inverse real split, for angles k pi / M.
  {
    float* e = t + 2 * m;  // complex entry M
    for (std::size_t k = 0; k < m / 2; ++k) {
      const double angle = static_cast<double>(k) * half_step;
      e[2 * k] = static_cast<float>(std::cos(angle));
      e[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }
  }
}

// Only builds with the 256-bit kernels use the split layout.
#if NB57_X86_KERNELS
constexpr bool kWideLayouts = true;
#else
constexpr bool kWideLayouts = false;
#endif
bool has_wide_layout(int b) { return kWideLayouts && b >= kFftWideMinLog && b <= kFftWideMaxLog; }

// Complex entries of the table of complex length 2^b: the three sections and
// the spare entries, then the split layout where there is one.
std::uint64_t twiddle_entries(int b) {
  const std::uint64_t sections = ((std::uint64_t{3} << b) >> 1) + 4;
  return has_wide_layout(b) ? sections + (std::uint64_t{2} << b) + 8 : sections;
}

// Copies of section 1, 2 and 3 values (fft_tables.h), bit for bit.
void fill_wide(float* t, int b) {
  const std::size_t m = std::size_t{1} << b;
  float* w = t + 2 * (((3 * m) >> 1) + 4);
  for (std::size_t len = 16; len <= m; len *= 2) {
    const std::size_t q = len / 4;
    const std::size_t stride = m / len;
    float* level = w + 2 * m - 2 * len;
    for (std::size_t n = 0; n < q; ++n) {
      float w1r = 1.0f, w1i = 0.0f, w3r = 1.0f, w3i = 0.0f;
      if (n > 0) {
        const float* e = t + 4 * (n * stride - 1);
        w1r = e[0];
        w1i = e[1];
        w3r = e[2];
        w3i = e[3];
      }
      if (len == 16) {
        level[n] = w1r;
        level[4 + n] = w3r;
        level[8 + n] = w1i;
        level[12 + n] = w3i;
      } else {
        level[n] = w1r;
        level[q + n] = w1i;
        level[2 * q + n] = w3r;
        level[3 * q + n] = w3i;
      }
    }
  }
  const std::size_t half = m / 2;
  float* c2 = w + 2 * m - 16;
  float* s2 = c2 + half + 8;
  float* er = w + 3 * m;
  float* ei = er + half + 8;
  for (std::size_t k = 0; k < half; ++k) {
    c2[k] = t[m + 2 * k];
    s2[k] = t[m + 2 * k + 1];
    er[k] = t[2 * m + 2 * k];
    ei[k] = t[2 * m + 2 * k + 1];
  }
}

void fill_bitrev(std::int32_t* rev, int b) {
  const std::uint32_t n = std::uint32_t{1} << b;
  rev[0] = 0;
  rev[n - 1] = static_cast<std::int32_t>(n - 1);
  std::uint32_t j = 0;  // i with its bits reversed, counted in step with i
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    std::uint32_t bit = n >> 1;
    while ((j & bit) != 0) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    if (i <= j) {
      rev[i] = static_cast<std::int32_t>(j);
      rev[j] = static_cast<std::int32_t>(i);
    }
  }
  // After the 2^b entries: the number of pairs i < rev(i), then the pairs,
  // in increasing i, so that the permutation runs without a test per entry.
  std::int32_t* pairs = rev + n;
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (static_cast<std::uint32_t>(rev[i]) > i) {
      pairs[1 + 2 * count] = static_cast<std::int32_t>(i);
      pairs[2 + 2 * count] = rev[i];
      ++count;
    }
  }
  pairs[0] = count;
}

// Drops one reference; the caller holds g_lock.
void drop_locked(FftTable* t) {
  if (--t->refs == 0) mem_free(t);
}

}  // namespace

namespace {

// The acquires with g_lock held: the slot's table, built when missing, with
// one more reference for the caller.
FftTable* acquire_twiddles_locked(int b) {
  FftTable* t = g_twiddles[b];
  if (t == nullptr) {
    t = allocate_table(twiddle_entries(b), 2 * sizeof(float));
    if (t == nullptr) return nullptr;
    fill_twiddles(static_cast<float*>(table_entries(t)), b);
    if (has_wide_layout(b)) fill_wide(static_cast<float*>(table_entries(t)), b);
    t->refs = 1;
    g_twiddles[b] = t;
  }
  ++t->refs;
  return t;
}

FftTable* acquire_bitrev_locked(int b) {
  FftTable* t = g_bitrev[b];
  if (t == nullptr) {
    // 2^b entries, then a count and at most 2^(b-1) pairs (fill_bitrev)
    t = allocate_table((std::uint64_t{2} << b) + 1, sizeof(std::int32_t));
    if (t == nullptr) return nullptr;
    fill_bitrev(static_cast<std::int32_t*>(table_entries(t)), b);
    t->refs = 1;
    g_bitrev[b] = t;
  }
  ++t->refs;
  return t;
}

}  // namespace

FftTable* fft_acquire_twiddles(int b) {
  if (b < 0 || b >= kFftSlots) return nullptr;
  std::lock_guard<CacheLock> hold(g_lock);
  return acquire_twiddles_locked(b);
}

bool fft_acquire_both(int b, FftTable** twiddles, FftTable** bitrev) {
  *twiddles = nullptr;
  *bitrev = nullptr;
  if (b < 0 || b >= kFftSlots) return false;
  std::lock_guard<CacheLock> hold(g_lock);
  *twiddles = acquire_twiddles_locked(b);
  if (*twiddles == nullptr) return false;
  *bitrev = acquire_bitrev_locked(b);
  return *bitrev != nullptr;
}

void fft_drop_tables(FftTable* first, FftTable* second) {
  if (first == nullptr && second == nullptr) return;
  std::lock_guard<CacheLock> hold(g_lock);
  if (first != nullptr) drop_locked(first);
  if (second != nullptr) drop_locked(second);
}

const float* fft_twiddle_data(const FftTable* table) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(table) + sizeof(FftTable));
}

const float* fft_wide_data(const FftTable* table, int b) {
  const std::size_t m = std::size_t{1} << b;
  return fft_twiddle_data(table) + 2 * (((3 * m) >> 1) + 4);
}

const std::int32_t* fft_bitrev_data(const FftTable* table) {
  return reinterpret_cast<const std::int32_t*>(reinterpret_cast<const unsigned char*>(table) + sizeof(FftTable));
}

namespace {

// Per-thread holders, so that a transform normally takes no lock.
//
// A thread claims one holder on its first transform and keeps it. The
// holder keeps one reference to each table the thread has used, stamped
// with the caches' generation, which every release advances. A transform
// marks its holder busy, then reads the generation: while the stamp
// matches, the holder's tables are the cached ones and are used without a
// lock; otherwise the holder is brought up to date under the lock. A release
// advances the generation, then gives back the references of every holder
// that is not busy; a busy holder gives back its own at its next transform.
// Busy flag and generation are sequentially consistent on both sides, so
// either the release sees the flag set, or the transform sees the new
// generation: a table is never freed under a transform. Holders that their
// threads have left are emptied by the next release. When every holder is
// claimed, transforms take references under the lock as before.
constexpr int kHolders = kFftHolders;

struct alignas(64) Holder {
  std::atomic<int> busy{0};
  std::uint64_t stamp = 0;                        // generation of the tables held; under g_lock
  std::atomic<FftTable*> twiddles[kFftSlots] = {};  // written under g_lock
  std::atomic<FftTable*> bitrev[kFftSlots] = {};
};

Holder g_holders[kHolders];
std::atomic<int> g_holders_claimed{0};
std::atomic<std::uint64_t> g_generation{1};
thread_local int t_holder = -1;  // -2: none was free

Holder* thread_holder() {
  if (t_holder == -1) {
    const int index = g_holders_claimed.fetch_add(1, std::memory_order_relaxed);
    t_holder = index < kHolders ? index : -2;
  }
  return t_holder >= 0 ? &g_holders[t_holder] : nullptr;
}

// Gives back every reference the holder keeps; g_lock held.
void empty_holder_locked(Holder& h) {
  for (std::atomic<FftTable*>& t : h.twiddles) {
    if (FftTable* p = t.load(std::memory_order_relaxed)) drop_locked(p);
    t.store(nullptr, std::memory_order_relaxed);
  }
  for (std::atomic<FftTable*>& t : h.bitrev) {
    if (FftTable* p = t.load(std::memory_order_relaxed)) drop_locked(p);
    t.store(nullptr, std::memory_order_relaxed);
  }
}

// The slow path of fft_borrow: the holder brought up to the current
// generation and given the tables of slot b.
bool fill_holder(Holder& h, int b, bool with_bitrev) {
  std::lock_guard<CacheLock> hold(g_lock);
  const std::uint64_t now = g_generation.load(std::memory_order_relaxed);
  if (h.stamp != now) {
    empty_holder_locked(h);
    h.stamp = now;
  }
  if (h.twiddles[b].load(std::memory_order_relaxed) == nullptr) {
    FftTable* t = acquire_twiddles_locked(b);
    if (t == nullptr) return false;
    h.twiddles[b].store(t, std::memory_order_relaxed);
  }
  if (with_bitrev && h.bitrev[b].load(std::memory_order_relaxed) == nullptr) {
    FftTable* t = acquire_bitrev_locked(b);
    if (t == nullptr) return false;
    h.bitrev[b].store(t, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace

bool fft_borrow(int b, bool with_bitrev, FftBorrow* out) {
  out->twiddles = nullptr;
  out->bitrev = nullptr;
  out->holder = -1;
  if (b < 0 || b >= kFftSlots) return false;
  Holder* h = thread_holder();
  if (h == nullptr) {
    if (with_bitrev) return fft_acquire_both(b, &out->twiddles, &out->bitrev);
    out->twiddles = fft_acquire_twiddles(b);
    return out->twiddles != nullptr;
  }
  h->busy.store(1, std::memory_order_seq_cst);
  out->holder = t_holder;
  const std::uint64_t now = g_generation.load(std::memory_order_seq_cst);
  if (h->stamp != now || h->twiddles[b].load(std::memory_order_relaxed) == nullptr ||
      (with_bitrev && h->bitrev[b].load(std::memory_order_relaxed) == nullptr)) {
    if (!fill_holder(*h, b, with_bitrev)) {
      fft_give_back(out);
      return false;
    }
  }
  out->twiddles = h->twiddles[b].load(std::memory_order_relaxed);
  out->bitrev = with_bitrev ? h->bitrev[b].load(std::memory_order_relaxed) : nullptr;
  return true;
}

void fft_give_back(FftBorrow* borrow) {
  if (borrow->holder >= 0) {
    g_holders[borrow->holder].busy.store(0, std::memory_order_release);
  } else {
    fft_drop_tables(borrow->bitrev, borrow->twiddles);
  }
  borrow->twiddles = nullptr;
  borrow->bitrev = nullptr;
  borrow->holder = -1;
}

void fft_release_tables() {
  std::lock_guard<CacheLock> hold(g_lock);
  g_generation.fetch_add(1, std::memory_order_seq_cst);
  for (FftTable*& slot : g_twiddles) {
    if (slot != nullptr) drop_locked(slot);
    slot = nullptr;
  }
  for (FftTable*& slot : g_bitrev) {
    if (slot != nullptr) drop_locked(slot);
    slot = nullptr;
  }
  const int claimed = g_holders_claimed.load(std::memory_order_relaxed);
  for (int i = 0; i < claimed && i < kHolders; ++i) {
    if (g_holders[i].busy.load(std::memory_order_seq_cst) == 0) empty_holder_locked(g_holders[i]);
  }
}

}  // namespace nb57
