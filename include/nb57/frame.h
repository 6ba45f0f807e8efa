/*
 * nb57 frame API: what one coded frame holds, in indices and in units.
 *
 * A coded frame is 7 bytes; its first 54 bits carry thirteen indices, the
 * rest are spare. Bits fill each byte from the least significant bit up and
 * a field's least significant bit comes first:
 *
 *   bits   width  field
 *   0-3      4    voicing  (0..15)
 *   4-11     8    pitch    (0..255; 0 = period 125 samples, 255 = 16)
 *   12-17    6    energy   (0..63)
 *   18-52   35    lsf[0..9], widths 3,4,4,4,4,4,3,3,3,3
 *   53-55    3    spare    (the encoder writes 0)
 *
 * These functions read nothing but their arguments, keep nothing, allocate
 * nothing and may be called from any thread at any time. The instance
 * functions (codec_get_last_frame) follow the rule of nb57/codec.h: one
 * instance is used by one thread at a time.
 *
 * This header is C-compatible.
 */
#ifndef NB57_FRAME_H
#define NB57_FRAME_H

#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NB57_LSF_COUNT 10      /* line spectral frequencies per frame (LPC order) */
#define NB57_MAX_HARMONICS 90  /* harmonic amplitude slots of the decoder */
#define NB57_SPARE_MASK 0x7u   /* the three spare bits, 53..55, as FrameIndices.spare holds them */

/* Returned by codec_frame_pack when an index does not fit its field. */
#define CODEC_ERR_INDEX_RANGE 6175

/*
 * The thirteen indices of one frame, as the bits carry them.
 * spare holds frame bits 53, 54 and 55 in its bits 0, 1 and 2.
 */
typedef struct FrameIndices {
  uint16_t voicing;                 /* 0..15 */
  uint16_t pitch;                   /* 0..255 */
  uint16_t energy;                  /* 0..63 */
  uint16_t lsf[NB57_LSF_COUNT];     /* 0..7 or 0..15 by field width */
  uint8_t spare;                    /* 0..7; 0 in every frame the encoder writes */
} FrameIndices;

/*
 * One frame's parameters in units, exactly as the decoder starts from them
 * (its own tables and dequantization rules).
 */
typedef struct FrameValues {
  uint8_t voiced;                   /* 1 when pv > 0 */
  float pv;                         /* voicing probability, 0..1 */
  float pitch;                      /* period in samples at 8000 Hz, 16..125 */
  float pitchHz;                    /* 8000 / pitch */
  float resEnergy;                  /* LPC residual energy per sample, 16-bit sample units squared, >= 0 */
  float levelDbfs;                  /* 10 log10(max(resEnergy, 1e-10) / 32768^2) */
  float lsf[NB57_LSF_COUNT];        /* line spectral frequencies in Hz, ascending */
} FrameValues;

/*
 * What a live instance computed for the last frame it worked on.
 *
 * Encoder: `values` holds the analysis before quantization (pv, pitch,
 * resEnergy as announced at "post encode"; its lsf are the unquantized
 * frequencies), `quantized` what the indices stand for, `indices` the
 * frame's indices, `lpc` the predictor coefficients before quantization;
 * harmonicCount is 0.
 * Decoder: `values` and `quantized` both hold the decoded values of the
 * frame last read from the bits, `indices` its indices, `harmonicCount`
 * and `amplitudes` the flat harmonic amplitudes of the last synthesis
 * step (entry h is harmonic h + 1); lpc holds the decoded predictor.
 * `frames` counts the frames the instance has coded or read so far; 0 means
 * no frame yet and every other field is 0.
 */
typedef struct FrameReport {
  uint64_t frames;
  FrameValues values;
  FrameValues quantized;
  FrameIndices indices;
  float lpc[NB57_LSF_COUNT];
  uint16_t harmonicCount;
  float amplitudes[NB57_MAX_HARMONICS];
} FrameReport;

/*
 * Unpacks the 7 bytes at `bytes` (read only) into `out`.
 * Returns CODEC_OK, or CODEC_ERR_NULL when a pointer is null (out untouched).
 */
NB57_API CodecStatus codec_frame_unpack(const uint8_t* bytes, FrameIndices* out);

/*
 * Packs `in` into the 7 bytes at `bytes` (all 7 are written, spare bits
 * from in->spare). Returns CODEC_OK, CODEC_ERR_NULL for a null pointer, or
 * CODEC_ERR_INDEX_RANGE when an index or the spare value does not fit its
 * field (bytes untouched).
 */
NB57_API CodecStatus codec_frame_pack(const FrameIndices* in, uint8_t* bytes);

/*
 * Dequantizes `in` into `out` with the decoder's tables and rules. Spare
 * bits are ignored, as the decoder ignores them. Returns CODEC_OK,
 * CODEC_ERR_NULL, or CODEC_ERR_INDEX_RANGE (out untouched).
 */
NB57_API CodecStatus codec_frame_dequantize(const FrameIndices* in, FrameValues* out);

/*
 * Copies what the instance `handle` (encoder or decoder, owned by the
 * caller) computed for its last frame into `out`. Call it between frame
 * calls, from the instance's thread. Returns CODEC_OK, CODEC_ERR_NULL for a
 * null `out`, or CODEC_ERR_BAD_HANDLE.
 */
NB57_API CodecStatus codec_get_last_frame(const CodecHandle* handle, FrameReport* out);

#ifdef __cplusplus
}
#endif

#endif /* NB57_FRAME_H */
