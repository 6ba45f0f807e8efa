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
 * The per-call record through which PCM and compressed bytes move.
 * The byte buffer is a ring of `size` bytes; bits fill each byte from the
 * least significant bit up. The decoder reads 54 bits at (readByte, readBit)
 * when it needs a new frame and writes 0 or 180 samples to `pcm`, storing the
 * count in `sampleCount`; the encoder reads 180 samples and writes 54 bits
 * at (writeByte, writeBit). Positions advance and wrap at `size`.
 */
typedef struct FrameIO {
  int16_t* pcm;
  uint16_t sampleCount;
  uint8_t* bytes;
  uint16_t size;
  uint16_t readByte;
  uint8_t readBit;
  uint16_t writeByte;
  uint8_t writeBit;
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

NB57_API CodecStatus codec_get_info(CodecInfo* info);

/* A short English text for a status code ("unknown status" for others). */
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

/* Decoder. */
NB57_API CodecStatus codec_decoder_create(CodecHandle** handle);
NB57_API CodecStatus codec_decoder_destroy(CodecHandle** handle);
NB57_API CodecStatus codec_decode_frame(CodecHandle* handle, FrameIO* io);
NB57_API CodecStatus codec_set_warp_factor(CodecHandle* handle, float warp);
NB57_API CodecStatus codec_get_need_frame(CodecHandle* handle, uint8_t* need_frame);
NB57_API CodecStatus codec_request_comfort_noise(CodecHandle* handle);

/* Encoder. */
NB57_API CodecStatus codec_encoder_create(CodecHandle** handle);
NB57_API CodecStatus codec_encoder_destroy(CodecHandle** handle);
NB57_API CodecStatus codec_encode_frame(CodecHandle* handle, FrameIO* io);

#ifdef __cplusplus
}
#endif

#endif /* NB57_CODEC_H */
