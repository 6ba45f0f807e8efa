// SPDX-License-Identifier: Apache-2.0
// The footprint images: a program that creates an encoder (NB57_FP_ENCODER),
// a decoder (NB57_FP_DECODER), both, or neither (the board code alone, the
// baseline), codes one frame and exits. Linked with --gc-sections, each
// holds only the codec code its calls reach; the arena (the codec's
// memory, sized by NB57_ARENA_BYTES_*) sits in a section of its own.
#include <cstdint>

#include "board.h"
#include "nb57/arena.h"
#include "nb57/codec.h"

#if NB57_FP_ENCODER && NB57_FP_DECODER
#define FP_ARENA NB57_ARENA_BYTES_1_1
#elif NB57_FP_ENCODER
#define FP_ARENA NB57_ARENA_BYTES_1_0
#elif NB57_FP_DECODER
#define FP_ARENA NB57_ARENA_BYTES_0_1
#endif

#ifdef FP_ARENA
namespace {
__attribute__((section(".arena"))) alignas(NB57_ARENA_ALIGN) unsigned char g_arena[FP_ARENA];
}  // namespace
#endif

int main() {
  int failed = 0;
  std::int16_t pcm[NB57_FRAME_SAMPLES] = {};
  std::uint8_t bytes[NB57_FRAME_BYTES] = {};
  FrameIO io{};
  io.pcm = pcm;
  io.bytes = bytes;
  io.size = NB57_FRAME_BYTES;
#ifdef FP_ARENA
  failed |= codec_arena_attach(g_arena, codec_arena_bytes(NB57_FP_ENCODER, NB57_FP_DECODER)) != CODEC_OK;
#endif
#if NB57_FP_ENCODER
  CodecHandle* enc = nullptr;
  failed |= codec_encoder_create(&enc) != CODEC_OK;
  failed |= codec_encode_frame(enc, &io) != CODEC_OK;
  failed |= codec_encoder_destroy(&enc) != CODEC_OK;
#endif
#if NB57_FP_DECODER
  CodecHandle* dec = nullptr;
  failed |= codec_decoder_create(&dec) != CODEC_OK;
  failed |= codec_decode_frame(dec, &io) != CODEC_OK;
  failed |= codec_decoder_destroy(&dec) != CODEC_OK;
#endif
  (void)io;
  fw_print(failed ? "footprint image failed\n" : "footprint image ok\n");
  return failed;
}
