/* SPDX-License-Identifier: Apache-2.0 */
/* The public headers from C: they compile as C11, and the frame API, the
 * streaming decoder and the file header (nb57/file.h) link and work against
 * libnb57. Exits 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "nb57/batch.h"
#include "nb57/codec.h"
#include "nb57/file.h"
#include "nb57/frame.h"
#include "nb57/probe.h"
#include "nb57/stream_decoder.h"

/* Exercises the library through its C interface and counts failed checks in this one counter,
   which decides the exit status. main first checks single frames, then sends a tone through an
   encoder and a decoder, keeping the encoded bytes and decoded samples of 8 frames. Those bytes go
   through the streaming decoder next, whose output must match the kept samples exactly, so that
   block depends on the loop before it. The file header and batch checks stand on their own and run
   last. */
static int failures = 0;

static void check_file_header(void);
static void check_batch(void);

/* Reports a failure and carries on, so one run can show several. The condition is evaluated
   exactly once, which matters because many checks contain the codec call itself. A string literal
   is a non-null pointer, so CHECK(!"name") always fails and prints the name. The do/while (0)
   wrapper makes the macro a single statement, usable after an if without braces. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  FrameIndices in;
  FrameIndices back;
  FrameValues values;
  FrameReport report;
  CodecHandle* enc = NULL;
  CodecHandle* dec = NULL;
  uint8_t bytes[NB57_FRAME_BYTES];
  uint8_t encoded[NB57_FRAME_BYTES];
  uint8_t all_bytes[8 * NB57_FRAME_BYTES];
  int16_t all_pcm[8 * NB57_FRAME_SAMPLES];
  int16_t pcm[NB57_FRAME_SAMPLES];
  FrameIO io;
  int i;
  int frame;

  memset(&in, 0, sizeof in);
  in.voicing = 5;
  in.pitch = 0xA3;
  in.energy = 63;
  /* i % 8 stays within 0..7, which fits the 3-bit fields as well as the 4-bit ones. */
  for (i = 0; i < NB57_LSF_COUNT; ++i) in.lsf[i] = (uint16_t)(i % 8);
  in.spare = 4;
  CHECK(codec_frame_pack(&in, bytes) == CODEC_OK);
  /* Voicing 5 fills the low four bits and the low half of pitch 0xA3, which is 3, the high four:
     0x35. */
  CHECK(bytes[0] == 0x35);
  CHECK((bytes[6] & 0x80) != 0); /* spare bit 2 is frame bit 55 */
  CHECK(codec_frame_unpack(bytes, &back) == CODEC_OK);
  CHECK(memcmp(&in, &back, sizeof in) == 0);
  CHECK(codec_frame_dequantize(&back, &values) == CODEC_OK);
  /* Voicing index 5 of 0..15 stands for 5 / 15 = 0.333. */
  CHECK(values.voiced == 1 && values.pv > 0.33f && values.pv < 0.34f);
  CHECK(values.pitch >= 16.0f && values.pitch <= 125.0f);
  CHECK(values.lsf[0] > 0.0f && values.lsf[9] <= 3900.0f);
  /* The pitch field has 8 bits, so 255 is the largest index and 256 the first one refused. */
  in.pitch = 256;
  CHECK(codec_frame_pack(&in, bytes) == CODEC_ERR_INDEX_RANGE);
  CHECK(strcmp(codec_status_text(CODEC_ERR_INDEX_RANGE), codec_status_text(1)) != 0);
  CHECK(codec_frame_unpack(NULL, &back) == CODEC_ERR_NULL);
  CHECK(codec_get_last_frame(NULL, &report) == CODEC_ERR_BAD_HANDLE);

  /* A tone through an encoder and a decoder. */
  CHECK(codec_encoder_create(&enc) == CODEC_OK);
  CHECK(codec_decoder_create(&dec) == CODEC_OK);
  /* The loop below needs both instances, so the run ends here with a failing status if one is
     missing. */
  if (enc == NULL || dec == NULL) return 1;
  for (frame = 0; frame < 8; ++frame) {
    /* A square wave of 50 samples a period, 160 Hz at 8000 Hz. The sample index runs on across
       frames, so there is no jump in phase at a frame boundary. */
    for (i = 0; i < NB57_FRAME_SAMPLES; ++i)
      pcm[i] = (int16_t)(((frame * NB57_FRAME_SAMPLES + i) % 50 < 25) ? 4000 : -4000);
    memset(&io, 0, sizeof io);
    io.pcm = pcm;
    io.bytes = encoded;
    io.size = NB57_FRAME_BYTES;
    CHECK(codec_encode_frame(enc, &io) == CODEC_OK);
    CHECK(codec_get_last_frame(enc, &report) == CODEC_OK);
    CHECK(report.frames == (uint64_t)(frame + 1));
    CHECK(codec_frame_unpack(encoded, &back) == CODEC_OK);
    CHECK(memcmp(report.indices.lsf, back.lsf, sizeof back.lsf) == 0);
    CHECK(report.indices.pitch == back.pitch && report.indices.spare == 0);

    /* Clearing io takes the bit position back to the start of the encoded frame. The decoder then
       writes over pcm, which is free again because the encoder is done with it and the next round
       refills it. */
    memset(&io, 0, sizeof io);
    io.pcm = pcm;
    io.bytes = encoded;
    io.size = NB57_FRAME_BYTES;
    CHECK(codec_decode_frame(dec, &io) == CODEC_OK);
    memcpy(all_bytes + frame * NB57_FRAME_BYTES, encoded, NB57_FRAME_BYTES);
    memcpy(all_pcm + frame * NB57_FRAME_SAMPLES, pcm, sizeof pcm);
    CHECK(codec_get_last_frame(dec, &report) == CODEC_OK);
    CHECK(report.frames == (uint64_t)(frame + 1));
    CHECK(report.indices.energy == back.energy);
    CHECK(codec_frame_dequantize(&back, &values) == CODEC_OK);
    CHECK(memcmp(&report.values, &values, sizeof values) == 0);
    CHECK(report.harmonicCount >= 7 && report.harmonicCount <= 62);
    /* The amplitudes are packed from index 0 and the first zero sits exactly at harmonicCount. The
       count stays at or below 62, well inside the 90 entries. */
    CHECK(report.amplitudes[report.harmonicCount - 1] > 0.0f && report.amplitudes[report.harmonicCount] == 0.0f);
  }
  CHECK(codec_encoder_destroy(&enc) == CODEC_OK && enc == NULL);
  CHECK(codec_decoder_destroy(&dec) == CODEC_OK && dec == NULL);

  /* The same frames through the streaming decoder, pushed in one piece and
   * pulled in pieces of 100 samples: the samples of the direct decode. */
  {
    CodecStreamDecoder* sd = NULL;
    CodecStreamState st;
    int16_t got[8 * NB57_FRAME_SAMPLES];
    size_t taken = 0;
    size_t total = 0;
    size_t n = 0;
    CHECK(codec_stream_decoder_create(&sd) == CODEC_OK && sd != NULL);
    CHECK(codec_stream_decoder_push(sd, all_bytes, sizeof all_bytes, &taken) == CODEC_OK && taken == sizeof all_bytes);
    do {
      /* Asks for 100 samples or whatever room is left in got, so a pull cannot write past its end.
         1440 samples take 14 pulls of 100 and one of 40, and that short one ends the loop. */
      CHECK(codec_stream_decoder_pull(sd, got + total, 100 < sizeof got / 2 - total ? 100 : sizeof got / 2 - total, &n) ==
            CODEC_OK);
      total += n;
    } while (n == 100);
    CHECK(total == 8 * NB57_FRAME_SAMPLES);
    CHECK(memcmp(got, all_pcm, sizeof got) == 0);
    CHECK(codec_stream_decoder_get_state(sd, &st) == CODEC_OK && st.needsInput == 1 && st.framesIn == 8);
    CHECK(codec_stream_decoder_destroy(&sd) == CODEC_OK && sd == NULL);
  }

  check_file_header();
  check_batch();
  if (failures == 0) printf("frame API from C: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

/* The file header from C: written, read back, a comment found. */
static void check_file_header(void) {
  const char* comments[] = {"TITLE=x"};
  uint8_t header[64];
  size_t size = 0;
  size_t needed = 0;
  CodecFileHeader h;
  const uint8_t* text = NULL;
  uint32_t length = 0;
  /* The checks below read the written header, so a failure is recorded and the function stops. */
  if (codec_file_write_header(1000, comments, 1, header, sizeof header, &size) != CODEC_OK) {
    CHECK(!"codec_file_write_header");
    return;
  }
  /* 36 fixed bytes, 4 for the comment's length and 7 for its text. */
  CHECK(size == 47);
  CHECK(codec_file_has_magic(header, size) == 1);
  CHECK(codec_file_read_header(header, size, &h, &needed) == CODEC_OK);
  CHECK(h.sampleCount == 1000 && h.headerBytes == 47 && h.commentCount == 1);
  CHECK(codec_file_comment(header, size, 0, &text, &length) == CODEC_OK && length == 7 && memcmp(text, "TITLE=x", 7) == 0);
  /* 1000 samples need 6 frames of 180, which decode to 1080, so 80 are cut from the tail. */
  CHECK(codec_file_frame_count(1000) == 6 && codec_file_tail_cut(1000, 1.0f) == 80);
}

/* A batch from C: two encoders, one frame each, and the stream checks. */
static void check_batch(void) {
  CodecBatch* batch = NULL;
  int16_t pcm[2][NB57_FRAME_SAMPLES];
  uint8_t bytes[2][NB57_FRAME_BYTES];
  FrameIO io[2];
  FrameIO* calls[2];
  /* Starts outside 0..1, so the check below also fails if the call succeeds without writing it. */
  uint8_t active = 9;
  int i;
  memset(pcm, 0, sizeof pcm);
  memset(io, 0, sizeof io);
  for (i = 0; i < 2; ++i) {
    io[i].pcm = pcm[i];
    io[i].bytes = bytes[i];
    io[i].size = NB57_FRAME_BYTES;
    calls[i] = &io[i];
  }
  if (codec_batch_encoder_create(&batch, 2) != CODEC_OK) {
    CHECK(!"codec_batch_encoder_create");
    return;
  }
  CHECK(codec_batch_encode_frame(batch, calls) == CODEC_OK);
  /* The write position is 6 * 8 + 6 = 54 bits. Both streams get the same silence, so their bytes
     must match. */
  CHECK(io[0].writeByte == 6 && io[0].writeBit == 6 && memcmp(bytes[0], bytes[1], NB57_FRAME_BYTES) == 0);
  CHECK(codec_batch_get_speech_active(batch, 1, &active) == CODEC_OK && active <= 1);
  /* A batch of 2 has streams 0 and 1, which makes 2 the first index out of range. */
  CHECK(codec_batch_get_speech_active(batch, 2, &active) == CODEC_ERR_STREAM_RANGE);
  CHECK(codec_batch_set_warp_factor(batch, 0, 1.0f) == CODEC_ERR_NOT_DECODER);
  CHECK(codec_batch_destroy(&batch) == CODEC_OK && batch == NULL);
}
