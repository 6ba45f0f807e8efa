// SPDX-License-Identifier: Apache-2.0
/*
 * nb57 codec memory from a buffer of the caller's (no heap).
 *
 * Every byte the codec uses (instances, their arrays and probe registries,
 * and the FFT tables that instances share) comes from one allocation
 * function. By default it takes blocks from the C library's heap. Once a
 * buffer is attached with codec_arena_attach, new blocks come from that
 * buffer instead, best fit from an address-ordered free list: a destroy
 * gives every block back and merges it with free neighbours, so once no
 * instance lives the arena is one free block again, and any number of
 * create/destroy cycles run in the same buffer. Frames allocate nothing,
 * with one exception: a destroy empties the caches of shared FFT tables,
 * and the next transform of each length that a living instance runs
 * builds its tables again (in an arena with no room for them that
 * transform would leave its buffer as it was; the sizes below leave room).
 *
 * Builds for targets without a heap (the cortex-m4 preset defines
 * NB57_NO_HEAP) never call malloc: there, creating an instance before an
 * arena is attached fails with CODEC_ERR_NO_MEMORY.
 *
 * Sizing: codec_arena_bytes(e, d) is the size of a buffer (at any
 * alignment) in which e encoders and d decoders can all be created and run
 * at once, their shared tables and the arena's own block headers included.
 * It is exact for instances created one after the other (and for any
 * number of cycles in which all are destroyed before the next are made).
 * When instances are destroyed and created while others live, the free
 * space can split up: give such an arena 1/16 more (the test suite runs
 * 1000 such cycles of encoders and decoders in codec_arena_bytes + 1/16).
 * An arena too small for a create makes that create fail with
 * CODEC_ERR_NO_MEMORY; it has then given back whatever it took, and the
 * arena is as it was before the call.
 *
 * Threads: blocks are taken and given back under a lock of the arena's own,
 * so instances may be created and destroyed on several threads at once.
 * Attach and detach must not run while another thread creates or destroys.
 * A destroy empties the shared FFT table caches, and a thread that is in a
 * transform keeps its copy of the tables until its next one while new
 * copies are built for the others: with instances on t threads, size the
 * arena as codec_arena_bytes(e + t, d + t) and 1/16 more (the test suite
 * runs four threads so).
 *
 * Typical firmware use:
 *
 *   static uint8_t arena[NB57_ARENA_BYTES_1_1];   // or codec_arena_bytes(1, 1)
 *   codec_arena_attach(arena, sizeof arena);
 *   codec_encoder_create(&enc);
 *   codec_decoder_create(&dec);
 *
 * This header is C-compatible.
 */
#ifndef NB57_ARENA_H
#define NB57_ARENA_H

#include <stddef.h>
#include <stdint.h>

#include "nb57/codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attach or detach while blocks of the attached arena are still in use. */
#define CODEC_ERR_ARENA_BUSY ((CodecStatus)6185)

/* Every block the arena hands out starts at a multiple of this. */
#define NB57_ARENA_ALIGN 16

/*
 * codec_arena_bytes(1, 0), (0, 1) and (1, 1) as constants, for sizing a
 * static buffer: exact for a build of this target with its default
 * options (x86 builds keep a second layout of some FFT tables; a build
 * there without intrinsics needs less). The test suite checks on every
 * build that they are no smaller than what the call returns, and the
 * Cortex-M4 test image that they are equal to it.
 */
#if defined(__x86_64__) || defined(__i386__)
#if UINTPTR_MAX > 0xFFFFFFFFu
#define NB57_ARENA_BYTES_1_0 22543u
#define NB57_ARENA_BYTES_0_1 15247u
#define NB57_ARENA_BYTES_1_1 37759u
#else
#define NB57_ARENA_BYTES_1_0 21175u
#define NB57_ARENA_BYTES_0_1 13751u
#define NB57_ARENA_BYTES_1_1 34903u
#endif
#elif UINTPTR_MAX > 0xFFFFFFFFu
#define NB57_ARENA_BYTES_1_0 18383u
#define NB57_ARENA_BYTES_0_1 12559u
#define NB57_ARENA_BYTES_1_1 30911u
#else
#define NB57_ARENA_BYTES_1_0 17015u
#define NB57_ARENA_BYTES_0_1 11063u
#define NB57_ARENA_BYTES_1_1 28055u
#endif

/*
 * Takes codec memory from `bytes` bytes at `buffer` from now on (the buffer
 * stays the caller's and must outlive every instance created in it; the
 * codec does not read its old contents). Blocks taken from the heap before
 * are still given back to the heap. Attaching a new buffer replaces an
 * arena in which no block is in use.
 * Returns CODEC_OK; CODEC_ERR_NULL when buffer is null; CODEC_ERR_NO_MEMORY
 * when the buffer cannot hold even one block (nothing changes);
 * CODEC_ERR_ARENA_BUSY when the arena attached now still has blocks in use.
 */
NB57_API CodecStatus codec_arena_attach(void* buffer, size_t bytes);

/*
 * Goes back to the heap (in NB57_NO_HEAP builds: to no memory at all).
 * Returns CODEC_OK (also when no arena is attached), or CODEC_ERR_ARENA_BUSY
 * when blocks of the arena are still in use (it stays attached).
 */
NB57_API CodecStatus codec_arena_detach(void);

/*
 * Bytes of arena in which `encoders` encoders and `decoders` decoders can
 * live at once (see Sizing above); 0 when that does not fit in a size_t.
 */
NB57_API size_t codec_arena_bytes(unsigned encoders, unsigned decoders);

/* The state of the attached arena (all zero when none is attached). */
typedef struct CodecArenaStats {
  size_t capacity;     /* bytes the blocks are carved from (the buffer less alignment and end mark) */
  size_t used;         /* bytes in blocks in use, their headers included */
  size_t peak;         /* most bytes in use at once since the arena was attached */
  size_t largestFree;  /* the largest free block, its header included */
  uint32_t usedBlocks;
  uint32_t freeBlocks; /* 1 with largestFree == capacity: the arena is whole */
} CodecArenaStats;

/* Returns CODEC_OK, or CODEC_ERR_NULL when out is null. */
NB57_API CodecStatus codec_arena_get_stats(CodecArenaStats* out);

#ifdef __cplusplus
}
#endif

#endif /* NB57_ARENA_H */
