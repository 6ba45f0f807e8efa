/* SPDX-License-Identifier: Apache-2.0 */
/* The public codec header used from a C program: create, describe, decode
 * one frame, destroy. Called by the decoder tests; returns 0 when every step
 * behaved, else the number of the first step that did not. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "nb57/codec.h"
#include "nb57/probe.h"

int nb57_c_api_roundtrip(void) {
  CodecInfo info;
  CodecHandle* handle = NULL;
  uint8_t bytes[NB57_FRAME_BYTES];
  int16_t pcm[NB57_FRAME_SAMPLES];
  FrameIO io;
  uint8_t need = 0;

  if (codec_get_info(&info) != CODEC_OK || info.frameSamples != NB57_FRAME_SAMPLES) return 1;
  if (codec_decoder_create(&handle) != CODEC_OK || handle == NULL) return 2;
  if (codec_get_need_frame(handle, &need) != CODEC_OK || need != 1) return 3;
  if (codec_set_warp_factor(handle, 1.0f) != CODEC_OK) return 4;

  memset(bytes, 0, sizeof bytes);
  memset(&io, 0, sizeof io);
  io.pcm = pcm;
  io.bytes = bytes;
  io.size = NB57_FRAME_BYTES;
  if (codec_decode_frame(handle, &io) != CODEC_OK) return 5;
  if (io.sampleCount != NB57_FRAME_SAMPLES || io.readByte != 6 || io.readBit != 6) return 6;

  if (codec_decoder_destroy(&handle) != CODEC_OK || handle != NULL) return 7;
  if (codec_decoder_destroy(&handle) != CODEC_ERR_BAD_HANDLE) return 8;
  return 0;
}
