// SPDX-License-Identifier: Apache-2.0
#include "codec/handle_common.h"

#include <cstring>

#include "base/alloc.h"
#include "nb57/arena.h"
#include "nb57/batch.h"
#include "nb57/frame.h"
#include "nb57/stream_decoder.h"
#include "nb57/probe.h"

#if NB57_CHECK_HANDLES
#include <cstddef>
#include <cstdint>
#include <mutex>
#endif

namespace nb57 {

#if NB57_CHECK_HANDLES
// Debug builds keep the live handles in a fixed open-addressing table, so
// that a kept copy of a destroyed handle is refused without reading the
// freed block. Handles created while the table is full are not tracked;
// while any such handle lives, an unknown pointer falls back to the magic
// check. The table takes no memory per instance and one lock per check,
// which is why release builds leave it out.
namespace {

constexpr std::size_t kLiveSlots = 1u << 14;
const CodecHandle* const kTombstone = reinterpret_cast<const CodecHandle*>(static_cast<std::uintptr_t>(1));

struct LiveHandles {
  std::mutex lock;
  const CodecHandle* slots[kLiveSlots] = {};
  std::size_t untracked = 0;
};

LiveHandles& live_handles() {
  static LiveHandles table;
  return table;
}

std::size_t slot_of(const CodecHandle* h) {
  auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
  v ^= v >> 29;
  v *= 0xbf58476d1ce4e5b9ull;
  v ^= v >> 32;
  return static_cast<std::size_t>(v) & (kLiveSlots - 1);
}

void live_add(const CodecHandle* h) {
  LiveHandles& t = live_handles();
  std::lock_guard<std::mutex> guard(t.lock);
  for (std::size_t i = 0, at = slot_of(h); i < kLiveSlots; ++i, at = (at + 1) & (kLiveSlots - 1)) {
    if (t.slots[at] == nullptr || t.slots[at] == kTombstone) {
      t.slots[at] = h;
      return;
    }
  }
  ++t.untracked;
}

// The slot holding h, or kLiveSlots. Called with the lock held.
std::size_t live_find(LiveHandles& t, const CodecHandle* h) {
  for (std::size_t i = 0, at = slot_of(h); i < kLiveSlots; ++i, at = (at + 1) & (kLiveSlots - 1)) {
    if (t.slots[at] == h) return at;
    if (t.slots[at] == nullptr) break;
  }
  return kLiveSlots;
}

bool live_known(const CodecHandle* h) {
  LiveHandles& t = live_handles();
  std::lock_guard<std::mutex> guard(t.lock);
  return live_find(t, h) != kLiveSlots || t.untracked > 0;
}

void live_remove(const CodecHandle* h) {
  LiveHandles& t = live_handles();
  std::lock_guard<std::mutex> guard(t.lock);
  const std::size_t at = live_find(t, h);
  if (at != kLiveSlots) {
    t.slots[at] = kTombstone;
  } else if (t.untracked > 0) {
    --t.untracked;
  }
}

}  // namespace
#endif

CodecStatus handle_begin(CodecHandle** out, std::uint8_t role) {
  if (out == nullptr) return CODEC_ERR_NULL;
  CodecHandle* h = mem_alloc_array<CodecHandle>(1);
  *out = h;
  if (h == nullptr) return CODEC_ERR_NO_MEMORY;
  h->role = role;
  h->magic = NB57_MAGIC;
#if NB57_CHECK_HANDLES
  live_add(h);
#endif
  h->codecId = NB57_CODEC_ID;
  h->interfaceId = NB57_INTERFACE_ID;
  h->registry = probe_registry_create();
  return h->registry == nullptr ? CODEC_ERR_NO_MEMORY : CODEC_OK;
}

CodecStatus handle_check(const CodecHandle* handle, std::uint8_t role, CodecStatus wrong_role) {
  if (handle == nullptr) return CODEC_ERR_BAD_HANDLE;
#if NB57_CHECK_HANDLES
  if (!live_known(handle)) return CODEC_ERR_BAD_HANDLE;
#endif
  if (handle->magic != NB57_MAGIC) return CODEC_ERR_BAD_HANDLE;
  if (handle->role != role) return wrong_role;
  return CODEC_OK;
}

CodecStatus frame_io_check(const FrameIO* io) {
  if (io == nullptr) return CODEC_ERR_NULL;
  if (io->bytes == nullptr) return CODEC_ERR_NO_BITS;
  if (io->pcm == nullptr) return CODEC_ERR_NO_PCM;
  if (io->readByte >= io->size) return CODEC_ERR_READ_BYTE;
  if (io->writeByte >= io->size) return CODEC_ERR_WRITE_BYTE;
  if (io->readBit > 7) return CODEC_ERR_READ_BIT;
  if (io->writeBit > 7) return CODEC_ERR_WRITE_BIT;
  return CODEC_OK;
}

void handle_retire(CodecHandle* handle) {
  // The magic word goes first: a stale copy of this pointer that is used
  // while the freed block is still mapped then most likely fails the check.
  handle->magic = 0;
  handle->role = 0;
  probe_registry_destroy(handle->registry);
  handle->registry = nullptr;
}

void handle_free(CodecHandle** slot) {
#if NB57_CHECK_HANDLES
  live_remove(*slot);
#endif
  mem_free(*slot);
  *slot = nullptr;
}

}  // namespace nb57

extern "C" CodecStatus codec_get_info(CodecInfo* info) {
  if (info == nullptr) return CODEC_ERR_NULL;
  std::memset(info, 0, sizeof *info);
  info->infoVersion = 4;
  std::strcpy(info->version, "NB57.03.01.01");
  info->codecId = NB57_CODEC_ID;
  info->codecClass = 2;
  info->sampleRate = NB57_SAMPLE_RATE;
  info->bitsPerSample = 16;
  info->frameSamples = NB57_FRAME_SAMPLES;
  info->channels = 1;
  info->framesPerPacket = 1;
  info->bitRate = 2400;
  info->minFrameBits = NB57_FRAME_BITS;
  info->avgFrameBits = NB57_FRAME_BITS;
  info->maxFrameBits = NB57_FRAME_BITS;
  info->bytesPerSample = 2;
  info->maxHarmonics = 90;
  return CODEC_OK;
}

extern "C" const char* codec_status_text(CodecStatus status) {
  switch (status) {
    case CODEC_OK: return "success";
    case CODEC_ERR_NO_MEMORY: return "out of memory while creating an instance";
    case CODEC_ERR_BAD_HANDLE: return "null or dead codec handle";
    case CODEC_ERR_NOT_ENCODER: return "handle is not an encoder";
    case CODEC_ERR_NOT_DECODER: return "handle is not a decoder";
    case CODEC_ERR_NO_PCM: return "FrameIO has no PCM buffer";
    case CODEC_ERR_NO_BITS: return "FrameIO has no byte buffer";
    case CODEC_ERR_READ_BIT: return "FrameIO read bit position above 7";
    case CODEC_ERR_WRITE_BIT: return "FrameIO write bit position above 7";
    case CODEC_ERR_READ_BYTE: return "FrameIO read byte position not below its size";
    case CODEC_ERR_WRITE_BYTE: return "FrameIO write byte position not below its size";
    case CODEC_ERR_WARP_RANGE: return "warp factor outside 0.2 to 5.0";
    case CODEC_ERR_NULL: return "null pointer argument";
    case CODEC_ERR_ARENA_BUSY: return "the codec memory arena still has blocks in use";
    case CODEC_ERR_INDEX_RANGE: return "frame index does not fit its field";
    case CODEC_ERR_CONCEAL_MODE: return "unknown concealment mode";
    case CODEC_ERR_STREAM_RANGE: return "stream number or stream count out of range";
    case CODEC_ERR_STREAM_STATE: return "stream slot is not in the state the operation needs";
    default: return "unknown status";
  }
}
