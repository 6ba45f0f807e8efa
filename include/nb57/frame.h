// SPDX-License-Identifier: Apache-2.0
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
 * (its own tables and dequantization rules). Single-precision fields hold
 * the codec's own float values bit for bit; the two derived fields are
 * computed in double from them.
 */
typedef struct FrameValues {
  uint8_t voiced;                   /* 1 when pv > 0, else 0 */
  float pv;                         /* voicing probability, 0..1 (k/15 once quantized) */
  float pitch;                      /* period in samples at 8000 Hz; 16..125 once quantized,
                                       125 exactly in an unvoiced encoder frame */
  double pitchHz;                   /* 8000 / pitch in double (0 when pitch is 0) */
  float resEnergy;                  /* LPC residual energy per sample, in 16-bit sample
                                       units squared, >= 0 */
  double levelDbfs;                 /* 10 log10(max(resEnergy, 1e-10) / 32768^2) in double */
  float lsf[NB57_LSF_COUNT];        /* line spectral frequencies in Hz, ascending, in 0..4000 */
} FrameValues;

/*
 * What a live instance worked on in its last frame.
 *
 * Encoder (after codec_encode_frame):
 *   frames      frames encoded so far; dropped and comfortNoise are 0.
 *   values      the analysis before quantization: pv, pitch and resEnergy
 *               as the variables "pv", "pitch" and "resEnergy" read at
 *               "post encode"; lsf the unquantized frequencies of the
 *               analysed envelope (the quantizer's input).
 *   quantized   what the frame's indices stand for, as a decoder reads them
 *               (codec_frame_dequantize of `indices`); its lsf equal the
 *               frequencies the encoder continues with after "post quan".
 *   indices     the frame's indices as packed (spare 0).
 *   lpc         the predictor coefficients before quantization, as the
 *               variable "lpc" reads at "post encode" (-a1..-a10 of A(z)).
 *   harmonicCount 0, amplitudes all 0.
 *
 * Decoder (after codec_decode_frame): the frame it last synthesised from.
 *   frames      frames synthesised so far. Above warp 1 one frame takes
 *               several decode calls: the report (and `frames`) stays the
 *               same until the decoder starts the next frame. Below warp 1
 *               the decoder reads some frames and drops them undecoded: they
 *               are counted in `dropped` only and leave the rest unchanged.
 *   dropped     frames read and dropped by the warp factor so far.
 *   values, quantized  both the decoded values of `indices`, as the
 *               variables "pv", "pitch" and "resEnergy" read at "post
 *               unquan" (the lsf are the decoded frequencies).
 *   indices     the indices the decoder dequantized (spare bits are not
 *               kept and read as 0).
 *   comfortNoise 1 when the frame was a comfort-noise frame: the decoder
 *               then dequantized the indices it held (what `values` shows)
 *               and replaced them by its background estimate before
 *               synthesis.
 *   lpc         the predictor of the decoded LSFs (-a1..-a10 of the A(z)
 *               rebuilt from values.lsf, as the encoder's quantizer rebuilds
 *               it). The decoder announces no predictor of its own.
 *   harmonicCount, amplitudes  the flat harmonic amplitudes the decoder
 *               starts from, as the variable "amplitudes" reads at "post
 *               unquan": harmonicCount = floor(pitch * 0.5 * 0.99609375)
 *               (7..62) entries of sqrt(2 resEnergy / harmonicCount), entry
 *               h for harmonic h + 1, the rest 0.
 *
 * frames 0 means no frame yet: every other field is 0.
 */
typedef struct FrameReport {
  uint64_t frames;
  uint64_t dropped;
  FrameValues values;
  FrameValues quantized;
  FrameIndices indices;
  uint8_t comfortNoise;
  float lpc[NB57_LSF_COUNT];
  uint16_t harmonicCount;
  float amplitudes[NB57_MAX_HARMONICS];
} FrameReport;

/*
 * Unpacks the 7 bytes at `bytes` (read only; a frame starts at bit 0 of
 * byte 0) into `out`, spare bits included.
 * Returns CODEC_OK, or CODEC_ERR_NULL when a pointer is null (out untouched).
 */
NB57_API CodecStatus codec_frame_unpack(const uint8_t* bytes, FrameIndices* out);

/*
 * Packs `in` into the 7 bytes at `bytes` (owned by the caller; all 7 are
 * written, the spare bits from in->spare). Returns CODEC_OK,
 * CODEC_ERR_NULL for a null pointer, or CODEC_ERR_INDEX_RANGE when an index
 * or the spare value does not fit its field (bytes untouched).
 */
NB57_API CodecStatus codec_frame_pack(const FrameIndices* in, uint8_t* bytes);

/*
 * Dequantizes `in` into `out` with the decoder's tables and rules. Spare
 * bits are ignored, as the decoder ignores them. Returns CODEC_OK,
 * CODEC_ERR_NULL, or CODEC_ERR_INDEX_RANGE when an index does not fit its
 * field (out untouched).
 */
NB57_API CodecStatus codec_frame_dequantize(const FrameIndices* in, FrameValues* out);

/*
 * Copies what the instance `handle` (encoder or decoder, owned by the
 * caller) worked on in its last frame into `out` (owned by the caller; see
 * FrameReport for what each role reports). Reads the instance only: no
 * probe point fires and nothing in the instance changes. Call it between
 * frame calls, from the instance's thread. Returns CODEC_OK,
 * CODEC_ERR_BAD_HANDLE for a null or dead handle (out untouched), or
 * CODEC_ERR_NULL for a null `out`.
 */
NB57_API CodecStatus codec_get_last_frame(const CodecHandle* handle, FrameReport* out);

#ifdef __cplusplus
}
#endif

#endif /* NB57_FRAME_H */
