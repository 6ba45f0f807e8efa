// SPDX-License-Identifier: Apache-2.0
/*
 * nb57 batch API: many independent encoders, or many independent decoders,
 * advanced together one frame at a time.
 *
 * A server that codes many calls at once can hold them in one batch instead
 * of one instance each. Within one stream most of the codec is a chain of
 * dependent operations; across streams the same operations are
 * independent, so a batch runs them for several streams side by side in
 * the lanes of the processor's vector registers (8 streams in 256-bit
 * registers, 16 in 512-bit ones for a batch of more than 8 slots, one at
 * a time elsewhere). Each lane does
 * exactly the operations of a single instance in the same order: every
 * stream's bytes and samples are bit-identical to those of a single
 * instance (codec.h) fed the same input, whatever the number of streams,
 * whatever the other streams carry, and whatever warp or comfort-noise
 * requests they get.
 *
 * A batch has a fixed number of stream slots, set at creation (1 ..
 * NB57_BATCH_MAX_STREAMS) and numbered from 0. Every slot starts open with
 * a fresh stream (as a newly created instance). Between frame calls a
 * stream may leave (codec_batch_close_stream: its memory is given back)
 * and a new one may join in a closed slot (codec_batch_open_stream). A
 * frame call advances every open stream that is given a FrameIO.
 *
 * Memory: creation and codec_batch_open_stream take all the memory, through
 * the same allocator as the instances of codec.h (and from the attached
 * arena, nb57/arena.h); frame calls allocate nothing.
 *
 * Threads: one batch must be used by one thread at a time; distinct
 * batches (and instances) are independent.
 *
 * Statuses are those of codec.h plus the two below. The batch is checked
 * first in every operation (CODEC_ERR_BAD_HANDLE for a null batch and for
 * the pointer a destroy cleared, then CODEC_ERR_NOT_ENCODER /
 * CODEC_ERR_NOT_DECODER for the other kind), then the stream number, then
 * the other arguments. An operation that returns an error has changed
 * nothing. As with codec handles, a kept copy of a destroyed batch points at
 * freed memory and passing it is undefined behaviour: destroy clears the
 * batch's magic number first, so such a call often gets
 * CODEC_ERR_BAD_HANDLE, but that is not promised.
 *
 * This header is C-compatible.
 */
#ifndef NB57_BATCH_H
#define NB57_BATCH_H

#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stream number not below the batch's slot count, or a slot count of 0
 * or above NB57_BATCH_MAX_STREAMS at creation. */
#define CODEC_ERR_STREAM_RANGE ((CodecStatus)6190)
/* A stream operation on a closed slot, or codec_batch_open_stream on an
 * open one. */
#define CODEC_ERR_STREAM_STATE ((CodecStatus)6195)

/* The most stream slots one batch has. */
#define NB57_BATCH_MAX_STREAMS 1024

/* A batch of encoders or of decoders; opaque. */
typedef struct CodecBatch CodecBatch;

/*
 * Makes a batch of `streams` encoders (all open) and stores it in *batch.
 * The caller owns it and gives it back with codec_batch_destroy.
 * Returns CODEC_OK; CODEC_ERR_NULL when batch is null (nothing is written);
 * CODEC_ERR_STREAM_RANGE when streams is 0 or above NB57_BATCH_MAX_STREAMS
 * (*batch is null); CODEC_ERR_NO_MEMORY when an allocation fails (then
 * everything made is freed again and *batch is null).
 */
NB57_API CodecStatus codec_batch_encoder_create(CodecBatch** batch, uint16_t streams);

/* The same for a batch of decoders, each at warp 1.0. */
NB57_API CodecStatus codec_batch_decoder_create(CodecBatch** batch, uint16_t streams);

/*
 * Frees the batch *batch (of either kind) with all its streams and sets
 * *batch to null.
 * Returns CODEC_OK; CODEC_ERR_NULL when batch is null;
 * CODEC_ERR_BAD_HANDLE when *batch is null or not live.
 */
NB57_API CodecStatus codec_batch_destroy(CodecBatch** batch);

/*
 * The number of stream slots, open or closed, in *streams.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_NULL when streams is
 * null.
 */
NB57_API CodecStatus codec_batch_get_streams(CodecBatch* batch, uint16_t* streams);

/*
 * A new stream joins in the closed slot `stream`: a fresh encoder or
 * decoder, as codec_encoder_create / codec_decoder_create make it.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_STREAM_RANGE;
 * CODEC_ERR_STREAM_STATE when the slot is open; CODEC_ERR_NO_MEMORY when an
 * allocation fails (the slot stays closed and nothing is held).
 */
NB57_API CodecStatus codec_batch_open_stream(CodecBatch* batch, uint16_t stream);

/*
 * The stream in slot `stream` leaves: its memory is given back and the
 * slot is closed. (Destroying an instance empties the transform tables all
 * instances share; the batch builds them again here, so that the frame
 * calls that follow still allocate nothing. Other instances of the process
 * build theirs in their next frame, as after any destroy.)
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_STREAM_RANGE;
 * CODEC_ERR_STREAM_STATE when the slot is closed.
 */
NB57_API CodecStatus codec_batch_close_stream(CodecBatch* batch, uint16_t stream);

/*
 * Whether slot `stream` holds a stream: *open is 1 or 0.
 * Returns CODEC_OK; CODEC_ERR_BAD_HANDLE; CODEC_ERR_STREAM_RANGE;
 * CODEC_ERR_NULL when open is null.
 */
NB57_API CodecStatus codec_batch_is_open(CodecBatch* batch, uint16_t stream, uint8_t* open);

/*
 * One frame for every stream of an encoder batch: io is an array of as
 * many FrameIO pointers as the batch has slots; the open stream of slot i
 * encodes io[i] as codec_encode_frame does. A null io[i], and any entry of
 * a closed slot, is skipped (that stream does not advance).
 * Every open stream's FrameIO is checked first, in slot order, with the
 * checks of codec_encode_frame; the first failure's status is returned and
 * then no stream has advanced.
 * Returns CODEC_OK; the batch statuses; CODEC_ERR_NULL when io is null;
 * the FrameIO statuses of codec.h.
 */
NB57_API CodecStatus codec_batch_encode_frame(CodecBatch* batch, FrameIO* const* io);

/*
 * The encoder of slot `stream`: codec_get_speech_active.
 * Returns CODEC_OK; the batch statuses; CODEC_ERR_STREAM_RANGE;
 * CODEC_ERR_STREAM_STATE; CODEC_ERR_NULL when active is null.
 */
NB57_API CodecStatus codec_batch_get_speech_active(CodecBatch* batch, uint16_t stream, uint8_t* active);

/*
 * One call for every stream of a decoder batch: each open stream of slot i
 * with a non-null io[i] does what codec_decode_frame does with io[i]
 * (io[i]->sampleCount tells whether it wrote 180 samples). Checks and
 * statuses as codec_batch_encode_frame.
 */
NB57_API CodecStatus codec_batch_decode_frame(CodecBatch* batch, FrameIO* const* io);

/*
 * The decoder of slot `stream`: codec_set_warp_factor,
 * codec_get_need_frame and codec_request_comfort_noise, with their
 * statuses, after the batch's and CODEC_ERR_STREAM_RANGE /
 * CODEC_ERR_STREAM_STATE.
 */
NB57_API CodecStatus codec_batch_set_warp_factor(CodecBatch* batch, uint16_t stream, float warp);
NB57_API CodecStatus codec_batch_get_need_frame(CodecBatch* batch, uint16_t stream, uint8_t* need_frame);
NB57_API CodecStatus codec_batch_request_comfort_noise(CodecBatch* batch, uint16_t stream);

#ifdef __cplusplus
}
#endif

#endif /* NB57_BATCH_H */
