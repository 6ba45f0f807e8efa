// SPDX-License-Identifier: Apache-2.0
/*
 * Encodes or decodes a given number of frames through the C API and nothing
 * else, so that an instruction count of two runs of different lengths gives
 * the cost per frame (scripts/count-aarch64.sh runs it under qemu-user with
 * bench/qemu_insn_count.c).
 *
 *   frame_loop encode IN.raw FRAMES OUT.bits   16-bit mono 8 kHz in (read
 *                                              again from its start when
 *                                              FRAMES needs more), 54-bit
 *                                              frames out, packed
 *   frame_loop decode IN.bits FRAMES           packed frames in (again from
 *                                              the start when needed), the
 *                                              samples dropped
 *
 * Both print a checksum on stdout: of all the bits made, or of the last
 * frame's samples (a sum over every sample would add to the count).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nb57/codec.h"

enum {
  kFrameSamples = 180,
  /* 4 frames of 54 bits fill 27 bytes exactly: the ring holds whole groups. */
  kRingGroups = 2000,
  kRingBytes = 27 * kRingGroups,
  kMaxFrames = 4 * kRingGroups,
};

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    return NULL;
  }
  size_t cap = 1 << 16;
  size_t used = 0;
  unsigned char* data = malloc(cap);
  while (data != NULL) {
    used += fread(data + used, 1, cap - used, f);
    if (used < cap) {
      break;
    }
    cap *= 2;
    unsigned char* grown = realloc(data, cap);
    if (grown == NULL) {
      free(data);
    }
    data = grown;
  }
  fclose(f);
  *size = used;
  return data;
}

static int encode(const char* in_path, long frames, const char* out_path) {
  size_t size = 0;
  unsigned char* raw = read_file(in_path, &size);
  size_t samples = size / 2;
  if (raw == NULL || samples < kFrameSamples) {
    fprintf(stderr, "frame_loop: %s: fewer than %d samples\n", in_path, kFrameSamples);
    free(raw);
    return 1;
  }
  int16_t* pcm = malloc(samples * sizeof *pcm);
  uint8_t* ring = calloc(kRingBytes, 1);
  CodecHandle* enc = NULL;
  int rc = 1;
  if (pcm == NULL || ring == NULL || codec_encoder_create(&enc) != CODEC_OK) {
    fprintf(stderr, "frame_loop: out of memory\n");
    goto done;
  }
  for (size_t i = 0; i < samples; ++i) {
    pcm[i] = (int16_t)(uint16_t)(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  size_t pos = 0;
  FrameIO io;
  memset(&io, 0, sizeof io);
  io.bytes = ring;
  io.size = kRingBytes;
  for (long f = 0; f < frames; ++f) {
    if (pos + kFrameSamples > samples) {
      pos = 0;
    }
    io.pcm = pcm + pos;
    pos += kFrameSamples;
    CodecStatus status = codec_encode_frame(enc, &io);
    if (status != CODEC_OK) {
      fprintf(stderr, "frame_loop: encode: %s\n", codec_status_text(status));
      goto done;
    }
  }
  size_t out_bytes = ((size_t)frames * 54 + 7) / 8;
  uint32_t sum = 0;
  for (size_t i = 0; i < out_bytes; ++i) {
    sum = sum * 31u + ring[i];
  }
  FILE* out = fopen(out_path, "wb");
  if (out == NULL) {
    perror(out_path);
    goto done;
  }
  const int written = fwrite(ring, 1, out_bytes, out) == out_bytes;
  if (fclose(out) != 0 || !written) {
    perror(out_path);
    goto done;
  }
  printf("encoded %ld frames, checksum %08x\n", frames, (unsigned)sum);
  rc = 0;
done:
  if (enc != NULL) {
    codec_encoder_destroy(&enc);
  }
  free(ring);
  free(pcm);
  free(raw);
  return rc;
}

static int decode(const char* in_path, long frames) {
  size_t size = 0;
  unsigned char* bits = read_file(in_path, &size);
  /* Whole groups of four frames only, so that the ring wraps on a frame. */
  size_t ring_bytes = size / 27 * 27;
  if (bits == NULL || ring_bytes == 0 || ring_bytes > kRingBytes) {
    fprintf(stderr, "frame_loop: %s: needs 4 to %d frames\n", in_path, kMaxFrames);
    free(bits);
    return 1;
  }
  CodecHandle* dec = NULL;
  if (codec_decoder_create(&dec) != CODEC_OK) {
    fprintf(stderr, "frame_loop: out of memory\n");
    free(bits);
    return 1;
  }
  int16_t pcm[kFrameSamples];
  FrameIO io;
  memset(&io, 0, sizeof io);
  io.pcm = pcm;
  io.bytes = bits;
  io.size = (uint16_t)ring_bytes;
  uint32_t sum = 0;
  for (long f = 0; f < frames; ++f) {
    CodecStatus status = codec_decode_frame(dec, &io);
    if (status != CODEC_OK) {
      fprintf(stderr, "frame_loop: decode: %s\n", codec_status_text(status));
      codec_decoder_destroy(&dec);
      free(bits);
      return 1;
    }
  }
  for (unsigned i = 0; i < io.sampleCount; ++i) {
    sum = sum * 31u + (uint16_t)pcm[i];
  }
  codec_decoder_destroy(&dec);
  free(bits);
  printf("decoded %ld frames, checksum %08x\n", frames, (unsigned)sum);
  return 0;
}

int main(int argc, char** argv) {
  long frames = argc >= 4 ? strtol(argv[3], NULL, 10) : 0;
  if (argc == 5 && strcmp(argv[1], "encode") == 0 && frames > 0 && frames <= kMaxFrames) {
    return encode(argv[2], frames, argv[4]);
  }
  if (argc == 4 && strcmp(argv[1], "decode") == 0 && frames > 0) {
    return decode(argv[2], frames);
  }
  fprintf(stderr,
          "usage: frame_loop encode IN.raw FRAMES OUT.bits (FRAMES 1..%d)\n"
          "       frame_loop decode IN.bits FRAMES\n",
          kMaxFrames);
  return 2;
}
