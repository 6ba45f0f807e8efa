// SPDX-License-Identifier: Apache-2.0
/*
 * nb57 codec API: a 2400 bit/s parametric harmonic speech codec.
 *
 * PCM is signed 16-bit mono at 8000 Hz, in frames of 180 samples (22.5 ms).
 * Each frame is coded in 54 bits, stored in 7 bytes in files (".n57").
 *
 * Calling order: codec_get_info (optional), create, any number of frame /
 * warp / need-frame / comfort-noise calls, destroy.
 *
 * Threads: one instance must be used by one thread at a time; distinct
 * instances are independent and may run on different threads at once (the
 * FFT table caches they share are safe for that). Nothing is allocated per
 * frame: all memory is taken when an instance is created.
 *
 * This header is C-compatible.
 */
#ifndef NB57_CODEC_H
#define NB57_CODEC_H

#include <stdint.h>

#if defined(_WIN32)
#define NB57_API
#else
#define NB57_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: every codec operation returns one of these. */
typedef uint16_t CodecStatus;
enum {
  CODEC_OK = 0,
  CODEC_ERR_NO_MEMORY = 6000,   /* an allocation failed while an instance was created */
  CODEC_ERR_BAD_HANDLE = 6100,  /* the handle is null or its magic number is not set (see below) */
  CODEC_ERR_NOT_ENCODER = 6110, /* an encoder operation got a decoder */
  CODEC_ERR_NOT_DECODER = 6115, /* a decoder operation got an encoder */
  CODEC_ERR_NO_PCM = 6125,      /* the FrameIO has no PCM buffer */
  CODEC_ERR_NO_BITS = 6130,     /* the FrameIO has no byte buffer */
  CODEC_ERR_READ_BIT = 6135,    /* FrameIO readBit above 7 */
  CODEC_ERR_WRITE_BIT = 6140,   /* FrameIO writeBit above 7 */
  CODEC_ERR_READ_BYTE = 6145,   /* FrameIO readByte not below size */
  CODEC_ERR_WRITE_BYTE = 6150,  /* FrameIO writeByte not below size */
  CODEC_ERR_WARP_RANGE = 6165,  /* warp factor outside 0.2 .. 5.0, or not a number */
  CODEC_ERR_NULL = 6170         /* a required pointer argument is null */
};

#define NB57_MAGIC 0xFACEu
#define NB57_CODEC_ID 0x1000001u
#define NB57_INTERFACE_ID 0x1000002u
#define NB57_ROLE_ENCODER 10
#define NB57_ROLE_DECODER 11
#define NB57_FRAME_SAMPLES 180
#define NB57_FRAME_BITS 54
#define NB57_FRAME_BYTES 7
#define NB57_SAMPLE_RATE 8000
#define NB57_WARP_MIN 0.2f
#define NB57_WARP_MAX 5.0f

/*
 * The most frames one gap may be concealed with (60 s of audio, 2666 frames).
 * Every front end (the streaming decoder, the GStreamer element, Python and
 * the browser module) conceals a reported gap or lost-frame count with at
 * most this many frames; a longer gap is a discontinuity: its first
 * NB57_MAX_CONCEALED_FRAMES frames are concealed and the rest is skipped.
 * Frames a user asks for explicitly (the tool's --comfort-noise AT:N) are
 * not cut.
 */
#define NB57_MAX_CONCEALED_FRAMES 2666

/*
 * The per-call record through which PCM and compressed bytes move.
 * The byte buffer is a ring of `size` bytes; bits fill each byte from the
 * least significant bit up. The decoder reads 54 bits at (readByte, readBit)
 * when it needs a new frame and writes 0 or 180 samples to `pcm`, storing the
 * count in `sampleCount`; the encoder reads 180 samples and writes 54 bits
 * at (writeByte, writeBit). Positions advance and wrap at `size`.
 *
 * Both frame calls check every field below (both buffers present, both
 * positions inside the ring) whichever direction they use. The caller owns
 * the record and both buffers; past the call the codec keeps only the
 * record's address (CodecHandle.io). Per field, for the decoder (dec) and
 * the encoder (enc):
 */
typedef struct FrameIO {
  int16_t* pcm;           /* dec out: room for 180 samples, written when sampleCount is 180;
                             enc in: the frame's 180 samples, not changed */
  uint16_t sampleCount;   /* dec out: 180 when this call completed a frame of output, else 0;
                             enc: not used */
  uint8_t* bytes;         /* in: the ring of `size` bytes; dec reads it, enc writes into it */
  uint16_t size;          /* in: bytes in the ring, at least 1 */
  uint16_t readByte;      /* dec in/out: where the next frame's bits start, advanced past the
                             54 bits when a call reads a frame; enc: checked, not changed */
  uint8_t readBit;        /* 0..7, with readByte */
  uint16_t writeByte;     /* enc in/out: where the frame's bits go, advanced past them; a byte
                             entered at bit 0 is overwritten whole, one entered at a later bit
                             keeps its lower bits and has the frame's ORed above them (so those
                             must be zero); dec: checked, not changed */
  uint8_t writeBit;       /* 0..7, with writeByte */
} FrameIO;

/* Description of the codec, filled by codec_get_info. */
typedef struct CodecInfo {
  uint16_t infoVersion;   /* 4 */
  char version[34];       /* "NB57.03.01.01" */
  uint32_t codecId;       /* NB57_CODEC_ID */
  uint32_t codecClass;    /* 2 */
  uint16_t sampleRate;    /* 8000 */
  uint16_t bitsPerSample; /* 16 */
  uint16_t frameSamples;  /* 180 */
  uint16_t channels;      /* 1 */
  uint16_t framesPerPacket; /* 1 */
  uint32_t bitRate;       /* 2400 */
  uint32_t minFrameBits;  /* 54 */
  uint32_t avgFrameBits;  /* 54 */
  uint32_t maxFrameBits;  /* 54 */
  uint16_t bytesPerSample; /* 2 */
  uint16_t maxHarmonics;  /* 90 */
} CodecInfo;

struct QuantIndices;
struct ProbeRegistry;

/*
 * One codec instance. Treat it as opaque except for `registry`: a monitoring
 * tool may attach listeners to the probe registry of an instance it owns
 * (see nb57/probe.h).
 */
typedef struct CodecHandle {
  uint32_t magic;       /* NB57_MAGIC while alive, 0 once destruction starts */
  uint32_t codecId;
  uint32_t interfaceId;
  uint8_t role;         /* NB57_ROLE_ENCODER or NB57_ROLE_DECODER */
  void* state;          /* DecoderState or EncoderState, owned */
  struct QuantIndices* quant;      /* owned */
  struct ProbeRegistry* registry;  /* owned */
  FrameIO* io;          /* FrameIO of the last accepted frame call, not owned */
} CodecHandle;

/*
 * Fills *info with the codec's description (the values listed above).
 * Returns CODEC_OK, or CODEC_ERR_NULL when info is null.
 */
NB57_API CodecStatus codec_get_info(CodecInfo* info);

/*
 * A short English text for a status code.
 * Returns a static NUL-terminated string, never null ("unknown status" for a
 * value that is not a status); the caller must not free it.
 */
NB57_API const char* codec_status_text(CodecStatus status);

/*
 * Handles that are not live. A null handle, and the pointer that a destroy
 * cleared, get CODEC_ERR_BAD_HANDLE from every operation. A kept copy of a
 * destroyed handle points at freed memory: passing it is undefined
 * behaviour. Destroy clears the magic number before it frees the memory,
 * so such a call often gets CODEC_ERR_BAD_HANDLE while the block is still
 * mapped, but that is not promised. Builds with NB57_CHECK_HANDLES (a
 * debugging option) keep a table of live handles and refuse any other
 * pointer without reading it.
 */

/*
 * The checks of the handle come first in every operation below that takes
 * one: CODEC_ERR_BAD_HANDLE for a handle that is not live, then
 * CODEC_ERR_NOT_DECODER / CODEC_ERR_NOT_ENCODER for the other kind. A frame
 * call then checks its FrameIO in this order: CODEC_ERR_NULL (no FrameIO),
 * CODEC_ERR_NO_BITS, CODEC_ERR_NO_PCM, CODEC_ERR_READ_BYTE,
 * CODEC_ERR_WRITE_BYTE, CODEC_ERR_READ_BIT, CODEC_ERR_WRITE_BIT. An
 * operation that returns an error has changed nothing.
 */

/* Decoder. */

/*
 * Makes a decoder at warp 1.0, and stores it in *handle. The caller owns it
 * and gives it back with codec_decoder_destroy.
 * Returns CODEC_OK; CODEC_ERR_NULL when handle is null (nothing is written);
 * CODEC_ERR_NO_MEMORY when an allocation fails (then everything made is
 * freed again and *handle is null).
 */
NB57_API CodecStatus codec_decoder_create(CodecHandle** handle);

/*
 * Frees the decoder *handle and everything it owns (its probe registry
 * included), and sets *handle to null, so that a second destroy through the same pointer gets
 * CODEC_ERR_BAD_HANDLE. Other copies of the pointer are not cleared (see
 * "Handles that are not live" above).
 * Returns CODEC_OK; CODEC_ERR_NULL when handle is null;
 * CODEC_ERR_BAD_HANDLE when *handle is null or not live;
 * CODEC_ERR_NOT_DECODER when *handle is an encoder (it is left alive).
 */
NB57_API CodecStatus codec_decoder_destroy(CodecHandle** handle);

/*
 * One decoder call: reads the next frame's 54 bits from io when the decoder
 * needs a frame (see codec_get_need_frame), renders one synthesis step of it
 * at the warp factor in force, and writes 180 samples to io->pcm whenever an
 * output frame completes (io->sampleCount tells which). At warp 1 every call
 * reads one frame and writes 180 samples; at a warp w above 1 a frame takes
 * ceil(w) calls, which together write about w output frames (so some calls
 * write none); below 1 every call reads a frame, and some drop it and write
 * nothing.
 * Returns CODEC_OK, or the handle and FrameIO statuses listed above.
 */
NB57_API CodecStatus codec_decode_frame(CodecHandle* handle, FrameIO* io);

/*
 * Sets the time warp: output lasts `warp` times as long as the input (0.2
 * compresses five times, 5.0 stretches five times), at the same pitch. It
 * takes effect from the next frame the decoder starts.
 * Returns CODEC_OK; the handle statuses; CODEC_ERR_WARP_RANGE when warp is
 * below NB57_WARP_MIN, above NB57_WARP_MAX or not a number (the warp in
 * force stays).
 */
NB57_API CodecStatus codec_set_warp_factor(CodecHandle* handle, float warp);

/*
 * Whether the next codec_decode_frame call starts a new frame: *need_frame
 * is 1 when that call reads the next 54 bits at (readByte, readBit) (none
 * when comfort noise was requested), 0 when it goes on rendering the frame
 * it holds (at warps above 1 a frame spans several calls) and reads nothing,
 * so that the caller need not supply more bytes. A new decoder needs a frame.
 * Returns CODEC_OK; the handle statuses; CODEC_ERR_NULL when need_frame is
 * null.
 */
NB57_API CodecStatus codec_get_need_frame(CodecHandle* handle, uint8_t* need_frame);

/*
 * Conceals a missing frame: the next frame the decoder starts is comfort
 * noise (unvoiced noise at the level and envelope of the background heard
 * so far) and reads no bits. Call it in place of supplying the lost frame's
 * bytes, when codec_get_need_frame reports 1. The speech after it fades
 * back in over three calls.
 * Returns CODEC_OK or the handle statuses.
 */
NB57_API CodecStatus codec_request_comfort_noise(CodecHandle* handle);

/* Encoder. */

/*
 * Makes an encoder and stores it in *handle; the caller owns it and gives
 * it back with codec_encoder_destroy.
 * Returns CODEC_OK; CODEC_ERR_NULL when handle is null (nothing is written);
 * CODEC_ERR_NO_MEMORY when an allocation fails (then everything made is
 * freed again and *handle is null).
 */
NB57_API CodecStatus codec_encoder_create(CodecHandle** handle);

/*
 * Frees the encoder *handle and everything it owns, and sets *handle to
 * null (other copies of the pointer are not cleared).
 * Returns CODEC_OK; CODEC_ERR_NULL when handle is null;
 * CODEC_ERR_BAD_HANDLE when *handle is null or not live;
 * CODEC_ERR_NOT_ENCODER when *handle is a decoder (it is left alive).
 */
NB57_API CodecStatus codec_encoder_destroy(CodecHandle** handle);

/*
 * Encodes the 180 samples at io->pcm into 54 bits at (writeByte, writeBit),
 * which advance past them. Every call codes exactly one frame; the encoder
 * keeps the analysis history of the frames before.
 * Returns CODEC_OK, or the handle and FrameIO statuses listed above.
 */
NB57_API CodecStatus codec_encode_frame(CodecHandle* handle, FrameIO* io);

/*
 * The encoder's own speech-activity decision for the frame it encoded last:
 * *active is 1 when its activity detector found speech (or is still in its
 * hangover after speech), 0 when it did not, and 0 before the first frame.
 * Silence suppression uses it to decide which frames need not be sent.
 * Returns CODEC_OK; CODEC_ERR_NULL when active is null; the handle statuses
 * listed above (a decoder gives CODEC_ERR_NOT_ENCODER).
 */
NB57_API CodecStatus codec_get_speech_active(CodecHandle* handle, uint8_t* active);

#ifdef __cplusplus
}
#endif

#endif /* NB57_CODEC_H */
