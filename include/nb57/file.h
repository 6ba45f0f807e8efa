// SPDX-License-Identifier: Apache-2.0
/*
 * nb57 file header: the self-describing file form (".nb57").
 *
 * A ".n57" file is nothing but 7-byte frames. A ".nb57" file puts a header
 * in front of the same frames: a magic, a version, the sample rate and
 * frame size, the exact number of samples that were encoded, and UTF-8
 * "KEY=value" comments. doc/file-format.md gives the byte table.
 *
 *   offset size  field (integers little-endian)
 *    0      8    magic 4E 42 35 37 0D 0A C7 1A ("NB57" CR LF 0xC7 0x1A)
 *    8      1    version (1)
 *    9      1    channels (1)
 *   10      2    samples per frame (180)
 *   12      2    bytes per frame (7)
 *   14      2    reserved, 0
 *   16      4    sample rate (8000)
 *   20      4    header bytes H: where the first frame starts (36 + comments)
 *   24      8    samples encoded, CODEC_FILE_UNKNOWN_SAMPLES when not known
 *   32      4    comment count N
 *   36           N times: 4-byte length L, then L bytes "KEY=value"
 *    H           the frames
 *
 * The magic's seventh byte (0xC7) has bits 6 and 7 set: in a frame those are
 * the spare bits 54 and 55, which the encoder always writes as 0, so the
 * start of a raw file the encoder wrote is never taken for a header.
 *
 * These functions read only their arguments, keep nothing, allocate nothing
 * and may be called from any thread. This header is C-compatible.
 */
#ifndef NB57_FILE_H
#define NB57_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CODEC_FILE_MAGIC "NB57\r\n\xC7\x1A"
#define CODEC_FILE_MAGIC_BYTES 8
#define CODEC_FILE_VERSION 1
#define CODEC_FILE_FIXED_BYTES 36            /* the header without its comments */
#define CODEC_FILE_COUNT_OFFSET 24           /* where the sample count sits */
#define CODEC_FILE_UNKNOWN_SAMPLES UINT64_MAX /* the count of a file written to a pipe */
#define CODEC_FILE_MAX_HEADER_BYTES 1048576u /* readers refuse a longer header */

/* Status codes of the file functions. */
#define CODEC_ERR_FILE_SHORT 6180   /* more bytes are needed (see `needed`) */
#define CODEC_ERR_FILE_MAGIC 6181   /* the bytes do not start with the magic */
#define CODEC_ERR_FILE_VERSION 6182 /* a version this library does not read */
#define CODEC_ERR_FILE_FORMAT 6183  /* a field is out of range or the comments do not add up */
#define CODEC_ERR_FILE_COMMENT 6184 /* a comment is not KEY=value in UTF-8 */
#define CODEC_ERR_FILE_ROOM 6185    /* the output buffer is too small (see `size`) */

/* The fixed part of a header, as read. */
typedef struct CodecFileHeader {
  uint8_t version;       /* 1 */
  uint8_t channels;      /* 1 */
  uint16_t frameSamples; /* 180 */
  uint16_t frameBytes;   /* 7 */
  uint32_t sampleRate;   /* 8000 */
  uint32_t headerBytes;  /* offset of the first frame */
  uint64_t sampleCount;  /* samples encoded, or CODEC_FILE_UNKNOWN_SAMPLES */
  uint32_t commentCount;
} CodecFileHeader;

/* 1 when `size` >= 8 and the bytes start with the magic, else 0. */
NB57_API int codec_file_has_magic(const uint8_t* data, size_t size);

/*
 * Reads the header at the start of `data` (`size` bytes) into `out`.
 * Returns CODEC_OK once the whole header (all headerBytes, comments
 * included) is there and consistent; CODEC_ERR_FILE_SHORT with *needed set
 * to the bytes wanted (first 36, then headerBytes) when `size` is less;
 * CODEC_ERR_FILE_MAGIC, CODEC_ERR_FILE_VERSION, CODEC_ERR_FILE_FORMAT (rate,
 * frame size or channels other than the codec's, a header longer than
 * CODEC_FILE_MAX_HEADER_BYTES, comment lengths that do not fill it exactly),
 * or CODEC_ERR_NULL for a null data (with size > 0), out or needed.
 * `out` is written only on CODEC_OK. Comment text is not judged here.
 */
NB57_API CodecStatus codec_file_read_header(const uint8_t* data, size_t size, CodecFileHeader* out, size_t* needed);

/*
 * Comment `index` of a header that codec_file_read_header accepted (same
 * data and size): *text points into data, *length its bytes (no NUL).
 * Returns CODEC_OK, CODEC_ERR_FILE_FORMAT for an index past the count or a
 * header that does not read, or CODEC_ERR_NULL.
 */
NB57_API CodecStatus codec_file_comment(const uint8_t* data, size_t size, uint32_t index, const uint8_t** text,
                                        uint32_t* length);

/*
 * CODEC_OK when `length` bytes at `text` are a comment the writer accepts: a
 * key of 1 or more characters 0x20..0x7D other than '=', then '=', then a
 * value in valid UTF-8 (no NUL). Else CODEC_ERR_FILE_COMMENT (CODEC_ERR_NULL
 * for a null text with length > 0).
 */
NB57_API CodecStatus codec_file_check_comment(const uint8_t* text, size_t length);

/*
 * Writes a header for `sampleCount` samples (or CODEC_FILE_UNKNOWN_SAMPLES)
 * with `count` NUL-terminated comments into `out` (`capacity` bytes).
 * *size receives the header's length in every case but a null pointer or a
 * bad comment. Returns CODEC_OK; CODEC_ERR_FILE_ROOM when capacity is less
 * than *size (out untouched; out may then be null); CODEC_ERR_FILE_COMMENT
 * when a comment fails codec_file_check_comment; CODEC_ERR_FILE_FORMAT when
 * the header would be longer than CODEC_FILE_MAX_HEADER_BYTES; CODEC_ERR_NULL.
 * Rewriting the header with the same comments and another count gives the
 * same length: a writer patches the count in place once it knows it.
 */
NB57_API CodecStatus codec_file_write_header(uint64_t sampleCount, const char* const* comments, uint32_t count,
                                             uint8_t* out, size_t capacity, size_t* size);

/* Frames a file of `sampleCount` samples holds: ceil(sampleCount / 180);
 * UINT64_MAX for CODEC_FILE_UNKNOWN_SAMPLES. */
NB57_API uint64_t codec_file_frame_count(uint64_t sampleCount);

/*
 * Decoded samples to drop from the end of the output of exactly
 * codec_file_frame_count(sampleCount) frames decoded at `warp`: the padding
 * of the last frame, 180 * frames - sampleCount, times the warp factor,
 * rounded to the nearest sample (computed in double). 0 for an unknown
 * count or a warp outside 0.2..5.0.
 */
NB57_API uint64_t codec_file_tail_cut(uint64_t sampleCount, float warp);

#ifdef __cplusplus
}
#endif

#endif /* NB57_FILE_H */
