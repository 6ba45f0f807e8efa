// SPDX-License-Identifier: Apache-2.0
/*
 * nb57 streaming decoder: coded bytes in, 16-bit PCM out, in pieces of any
 * size, with the time warp and the concealment of lost frames.
 *
 * It drives one decoder instance (nb57/codec.h) exactly as the plug-in's
 * decoding stream does, one "refill" at a time, so that both give the same
 * samples for the same input and the same requests:
 *
 *   - a refill with concealment pending asks the codec for comfort noise
 *     and hands out the samples of the last refill once more; the decode
 *     after it plays the comfort-noise frame in place of the next coded
 *     frame, whose 7 bytes it takes without decoding them;
 *   - any other refill takes the next 7 bytes when the decoder needs a new
 *     frame (codec_get_need_frame), passes the warp factor and decodes one
 *     call; it gives 180 samples or none (warp below 1 drops frames; warp
 *     above 1 renders one frame over several refills, which take no bytes).
 *
 * A new decoder hands out 180 zero samples for a refill that conceals before
 * anything was decoded (there is nothing to repeat yet), as the stream does.
 *
 * States, and what the caller does next:
 *
 *   NEEDS INPUT  the next refill needs a coded frame and fewer than 7 bytes
 *                are held. codec_stream_decoder_pull then writes fewer
 *                samples than asked for (possibly none). Push more bytes,
 *                or, at the end of the input, stop: bytes short of a frame
 *                are never decoded (the state reports how many are held).
 *   HAS OUTPUT   anything else: a pull gives samples, all it is asked for
 *                unless it uses up the held bytes on the way (it then ends
 *                in NEEDS INPUT). Pull again, push more bytes, conceal, or
 *                set the warp.
 *
 * There is no end-of-stream call: the decoder holds nothing back but the
 * output of its last refill (at most 180 samples, handed out by the next
 * pulls) and input bytes short of a frame.
 *
 * Calling order: create; any number of push, pull, warp, conceal,
 * cancel-concealment and state calls, in any order; destroy.
 *
 * Threads: one decoder must be used by one thread at a time; distinct
 * decoders are independent and may run on different threads at once.
 * Nothing is allocated after create: push copies into a buffer of
 * CODEC_STREAM_INPUT_BYTES taken at create, and pull writes only into the
 * caller's buffer. No call blocks or waits.
 *
 * Every call returns CODEC_OK or one status of nb57/codec.h (or the one
 * below); a call that returns an error has changed nothing. A null decoder
 * gets CODEC_ERR_BAD_HANDLE.
 *
 * This header is C-compatible.
 */
#ifndef NB57_STREAM_DECODER_H
#define NB57_STREAM_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by codec_stream_decoder_conceal for a mode it does not know. */
#define CODEC_ERR_CONCEAL_MODE 6180

/* Coded bytes a decoder holds at most: 64 frames. */
#define CODEC_STREAM_INPUT_BYTES (64 * NB57_FRAME_BYTES)

/*
 * How lost frames are concealed.
 */
typedef uint8_t CodecConcealMode;
enum {
  /* Each lost frame: the last refill's samples once more, then a comfort-noise
   * frame (unvoiced noise at the level of the background heard so far) in
   * place of the next coded frame (the decoding stream's "Comfort noise
   * frames"). */
  CODEC_CONCEAL_COMFORT = 0,
  /* Each lost frame takes the place of a coded frame, as if it had arrived:
   * the last frame that did arrive is decoded again with its pitch, voicing
   * and envelope held and its level lowered by 3 dB a frame, and from the
   * fifth lost frame in a row (after 90 ms) comfort noise is played in its
   * place; no coded frame is swallowed. The frame that arrives after a loss
   * is decoded as usual, the decoder's own interpolation smoothing into it
   * (and its fade-in after comfort noise). At any warp a lost frame lasts as
   * long as a frame that arrived. Before any frame has arrived, comfort
   * noise. */
  CODEC_CONCEAL_REPEAT = 1
};

/* Lost frames in a row that CODEC_CONCEAL_REPEAT repeats before comfort noise. */
#define CODEC_CONCEAL_REPEAT_FRAMES 4

typedef struct CodecStreamDecoder CodecStreamDecoder; /* opaque */

/* What a decoder holds, filled by codec_stream_decoder_get_state. */
typedef struct CodecStreamState {
  uint32_t inputBytes;      /* coded bytes pushed and not yet taken by a refill */
  uint32_t outputSamples;   /* samples of the last refill not yet pulled (0..180) */
  uint32_t concealPending;  /* refills that will still conceal (0..NB57_MAX_CONCEALED_FRAMES) */
  uint8_t needsInput;       /* 1 in the NEEDS INPUT state (see above), else 0 */
  CodecConcealMode concealMode; /* the mode of the concealment pending (of the latest conceal call) */
  float warp;               /* the factor passed to the codec before each decode */
  uint64_t framesIn;        /* coded frames taken (decoded or swallowed by comfort noise) */
  uint64_t framesOut;       /* refills that gave samples: output frames of 180 samples */
} CodecStreamState;

/*
 * Makes a streaming decoder at warp 1.0 with nothing pending, and stores it
 * in *decoder; the caller gives it back with codec_stream_decoder_destroy.
 * Returns CODEC_OK; CODEC_ERR_NULL when decoder is null (nothing written);
 * CODEC_ERR_NO_MEMORY when an allocation fails (nothing is kept, *decoder
 * is null).
 */
NB57_API CodecStatus codec_stream_decoder_create(CodecStreamDecoder** decoder);

/*
 * Frees *decoder with its codec instance and sets *decoder to null.
 * Returns CODEC_OK; CODEC_ERR_NULL when decoder is null;
 * CODEC_ERR_BAD_HANDLE when *decoder is null.
 */
NB57_API CodecStatus codec_stream_decoder_destroy(CodecStreamDecoder** decoder);

/*
 * Copies up to `count` coded bytes from `bytes` into the decoder, as many as
 * it has room for (CODEC_STREAM_INPUT_BYTES less what it holds), and stores
 * how many in *taken (which may be null). Bytes are taken as a stream: a
 * frame may be split over any number of pushes. Decodes nothing: pull does.
 * When *taken is below `count`, pull and push the rest.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_NULL when bytes is null
 * and count is not 0.
 */
NB57_API CodecStatus codec_stream_decoder_push(CodecStreamDecoder* decoder, const uint8_t* bytes, size_t count,
                                               size_t* taken);

/*
 * Writes up to `capacity` samples (host byte order) to `pcm`: first what the
 * last refill left, then refill after refill, each using the warp and the
 * concealment in force when it starts. Stops when `capacity` samples are
 * written (never refilling beyond that) or when a refill needs bytes that
 * are not held (NEEDS INPUT); stores the count in *written. Concealment is
 * produced here, a refill at a time, however many frames are pending.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_NULL when written is
 * null, or pcm is null and capacity is not 0.
 */
NB57_API CodecStatus codec_stream_decoder_pull(CodecStreamDecoder* decoder, int16_t* pcm, size_t capacity,
                                               size_t* written);

/*
 * Sets the time warp (output lasts `warp` times as long, same pitch). It is
 * passed to the codec before every decode and takes effect from the next
 * coded frame the codec starts.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_WARP_RANGE when warp is
 * outside NB57_WARP_MIN .. NB57_WARP_MAX or not a number (the factor in
 * force stays).
 */
NB57_API CodecStatus codec_stream_decoder_set_warp(CodecStreamDecoder* decoder, float warp);

/*
 * Reports `frames` coded frames lost just before the next input: that many
 * refills conceal them in `mode`, from the next refill on (output already
 * decoded is handed out first). Added to what is still pending, up to
 * NB57_MAX_CONCEALED_FRAMES in all: a longer gap is a discontinuity, whose
 * frames past the bound are not concealed. Everything pending is concealed
 * in the mode of the latest call. Stores the frames added in
 * *concealed (which may be null). When a concealing refill has nothing to
 * repeat (the refill before it gave no samples, as when the warp gate
 * dropped a frame) the rest of what is pending is dropped with it, as the
 * decoding stream does.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_CONCEAL_MODE for a mode
 * that is neither CODEC_CONCEAL_COMFORT nor CODEC_CONCEAL_REPEAT (nothing
 * changes).
 */
NB57_API CodecStatus codec_stream_decoder_conceal(CodecStreamDecoder* decoder, uint64_t frames,
                                                  CodecConcealMode mode, uint64_t* concealed);

/*
 * Drops the concealment still pending and stores how many refills that was
 * in *dropped (which may be null). With codec_stream_decoder_conceal it
 * replaces a pending count, as the stream's "Comfort noise frames"
 * preference does when it is set.
 * Returns CODEC_OK or CODEC_ERR_BAD_HANDLE.
 */
NB57_API CodecStatus codec_stream_decoder_cancel_concealment(CodecStreamDecoder* decoder, uint32_t* dropped);

/*
 * Fills *state (see CodecStreamState). Changes nothing.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_NULL when state is null.
 */
NB57_API CodecStatus codec_stream_decoder_get_state(const CodecStreamDecoder* decoder, CodecStreamState* state);

#ifdef __cplusplus
}
#endif

#endif /* NB57_STREAM_DECODER_H */
