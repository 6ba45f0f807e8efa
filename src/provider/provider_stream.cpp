// SPDX-License-Identifier: Apache-2.0
#include "provider/provider_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace nb57 {

namespace {

std::uint8_t* host_alloc_zeroed(std::int32_t bytes) {
  void* p = reinterpret_cast<void*>(TEV_mem_alloc_lock(static_cast<HostWord>(bytes)));
  // Host memory comes as it is: zero it, so that nothing handed out before
  // the codec has written it can be stale.
  if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(bytes));
  return static_cast<std::uint8_t*>(p);
}

// The open streams, unordered, behind a spin lock (the plug-in links no
// thread library on every platform). A look-up scans the streams that are
// open, which are few; it runs once per entry call, not per frame.
struct OpenStreams {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  const ProviderStream* streams[kMaxOpenStreams] = {};
  StreamKind kinds[kMaxOpenStreams] = {};
  int count = 0;
};

OpenStreams g_open;

class TableLock {
 public:
  TableLock() {
    while (g_open.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { g_open.busy.clear(std::memory_order_release); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

int find_open(const ProviderStream* s) {
  for (int i = 0; i < g_open.count; ++i) {
    if (g_open.streams[i] == s) return i;
  }
  return -1;
}

}  // namespace

bool stream_register(ProviderStream* s, StreamKind kind) {
  TableLock lock;
  if (g_open.count >= kMaxOpenStreams) return false;
  g_open.streams[g_open.count] = s;
  g_open.kinds[g_open.count] = kind;
  ++g_open.count;
  return true;
}

void stream_unregister(const ProviderStream* s) {
  TableLock lock;
  const int i = find_open(s);
  if (i < 0) return;
  --g_open.count;
  g_open.streams[i] = g_open.streams[g_open.count];
  g_open.kinds[i] = g_open.kinds[g_open.count];
  g_open.streams[g_open.count] = nullptr;
}

ProviderStream* stream_from_word(HostWord w, StreamKind kind) {
  auto* s = reinterpret_cast<ProviderStream*>(w);
  if (s == nullptr) return nullptr;
  TableLock lock;
  const int i = find_open(s);
  return i >= 0 && g_open.kinds[i] == kind ? s : nullptr;
}

ProviderStream* stream_alloc(std::int32_t out_bytes, std::int32_t in_bytes) {
  auto* s = reinterpret_cast<ProviderStream*>(host_alloc_zeroed(static_cast<std::int32_t>(sizeof(ProviderStream))));
  if (s == nullptr) return nullptr;
  s->outBuffer = host_alloc_zeroed(out_bytes);
  if (s->outBuffer != nullptr) s->inBuffer = host_alloc_zeroed(in_bytes);
  if (s->outBuffer == nullptr || s->inBuffer == nullptr) {
    stream_free(s);
    return nullptr;
  }
  return s;
}

void stream_free(ProviderStream* s) {
  if (s->outBuffer != nullptr) {
    TEV_mem_free_lock(reinterpret_cast<HostWord>(s->outBuffer));
    s->outBuffer = nullptr;
  }
  if (s->inBuffer != nullptr) {
    TEV_mem_free_lock(reinterpret_cast<HostWord>(s->inBuffer));
    s->inBuffer = nullptr;
  }
  TEV_mem_free_lock(reinterpret_cast<HostWord>(s));
}

void stream_drain(ProviderStream* s, std::uint8_t* dest, std::int32_t* written, std::int32_t* owed) {
  if (s->outRead >= s->outValid) return;
  const std::int32_t k = std::min(s->outValid - s->outRead, *owed);
  std::memcpy(dest + *written, s->outBuffer + s->outRead, static_cast<std::size_t>(k));
  s->outRead += k;
  *written += k;
  *owed -= k;
}

std::int32_t stream_fetch(ProviderStream* s, std::int32_t asked) {
  s->inFetch = 1;
  const HostWord got = s->fetch(s->user, reinterpret_cast<HostWord>(s->inBuffer), static_cast<HostWord>(asked),
                                static_cast<HostWord>(-1));  // go on where the last fetch stopped
  s->inFetch = 0;
  // The count is a 32-bit signed value whatever the word size: its low 32
  // bits, as the 32-bit host gives them (a -1 that a 64-bit fetch returns
  // zero-extended, 0xFFFFFFFF, is -1). A negative count delivered nothing;
  // a count above the request cannot have been placed in the buffer and is
  // cut to it.
  const auto signed_got = static_cast<std::int32_t>(static_cast<std::uint32_t>(got & 0xFFFFFFFFu));
  std::int32_t m = 0;
  if (signed_got > 0) m = signed_got >= asked ? asked : static_cast<std::int32_t>(signed_got);
  s->position += static_cast<std::uint32_t>(m);
  return m;
}

HostWord stream_percent_done(const ProviderStream* s) {
  if (s->position == 0 || s->totalBytes == 0) return 0;
  // Computed in double, rounded once to single precision.
  const double percent = static_cast<double>(s->position) * 100.0 / static_cast<double>(s->totalBytes);
  return hostword_from_float(static_cast<float>(percent));
}

bool stream_set_requested(ProviderStream* s, std::int32_t token, std::int32_t value, HostWord* previous) {
  std::int32_t* field = nullptr;
  switch (token) {
    case kTokenRequestedRate: field = &s->requestedRate; break;
    case kTokenRequestedBits: field = &s->requestedBits; break;
    case kTokenRequestedChannels: field = &s->requestedChannels; break;
    default: return false;
  }
  *previous = hostword_from_int(*field);
  *field = value;
  return true;
}

bool stream_get_requested(const ProviderStream* s, std::int32_t token, HostWord* value) {
  switch (token) {
    case kTokenRequestedRate: *value = hostword_from_int(s->requestedRate); return true;
    case kTokenRequestedBits: *value = hostword_from_int(s->requestedBits); return true;
    case kTokenRequestedChannels: *value = hostword_from_int(s->requestedChannels); return true;
    default: return false;
  }
}

}  // namespace nb57
