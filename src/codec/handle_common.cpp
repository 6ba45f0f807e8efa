#include "codec/handle_common.h"

#include <cstring>

#include "codec/alloc.h"
#include "nb57/frame.h"
#include "nb57/probe.h"

namespace nb57 {

CodecStatus handle_begin(CodecHandle** out, std::uint8_t role) {
  if (out == nullptr) return CODEC_ERR_NULL;
  CodecHandle* h = mem_alloc_array<CodecHandle>(1);
  *out = h;
  if (h == nullptr) return CODEC_ERR_NO_MEMORY;
  h->role = role;
  h->magic = NB57_MAGIC;
  h->codecId = NB57_CODEC_ID;
  h->interfaceId = NB57_INTERFACE_ID;
  h->registry = probe_registry_create();
  return h->registry == nullptr ? CODEC_ERR_NO_MEMORY : CODEC_OK;
}

CodecStatus handle_check(const CodecHandle* handle, std::uint8_t role, CodecStatus wrong_role) {
  if (handle == nullptr || handle->magic != NB57_MAGIC) return CODEC_ERR_BAD_HANDLE;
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
  handle->magic = 0;
  probe_registry_destroy(handle->registry);
  handle->registry = nullptr;
}

void handle_free(CodecHandle** slot) {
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
    case CODEC_ERR_INDEX_RANGE: return "frame index does not fit its field";
    default: return "unknown status";
  }
}
