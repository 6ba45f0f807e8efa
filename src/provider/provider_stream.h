// SPDX-License-Identifier: Apache-2.0
// The stream record shared by the decoding and the encoding stream, the
// pieces of their process loops that are the same, and the stream entries
// of both providers.
#pragma once

#include <cstdint>

#include "nb57/codec.h"
#include "nb57/provider_abi.h"
#include "provider/provider_state.h"

namespace nb57 {

// The codec's frame and PCM format, from the public header's constants.
inline constexpr std::int32_t kStreamFrameBytes = NB57_FRAME_BYTES;
inline constexpr std::int32_t kStreamFrameBits = NB57_FRAME_BITS;
inline constexpr std::int32_t kStreamFrameSamples = NB57_FRAME_SAMPLES;
inline constexpr std::int32_t kStreamPcmFrameBytes = NB57_FRAME_SAMPLES * 2;  // 16-bit samples
inline constexpr std::int32_t kStreamSampleRate = NB57_SAMPLE_RATE;
inline constexpr std::int32_t kStreamPcmBitRate = NB57_SAMPLE_RATE * 16;  // 16-bit mono PCM

using CodecFrameFn = CodecStatus (*)(CodecHandle*, FrameIO*);
using CodecCreateFn = CodecStatus (*)(CodecHandle**);
using CodecSetWarpFn = CodecStatus (*)(CodecHandle*, float);
using CodecComfortNoiseFn = CodecStatus (*)(CodecHandle*);
using CodecNeedFrameFn = CodecStatus (*)(CodecHandle*, std::uint8_t*);

// The codec operations a stream calls, filled at open.
struct CodecOps {
  CodecFrameFn encodeFrame;
  CodecFrameFn decodeFrame;
  CodecCreateFn encoderCreate;
  CodecCreateFn decoderCreate;
  CodecCreateFn encoderDestroy;
  CodecCreateFn decoderDestroy;
  CodecSetWarpFn setWarpFactor;          // decoding only
  CodecComfortNoiseFn requestComfortNoise;  // decoding only
  CodecNeedFrameFn getNeedFrame;         // decoding only
};

// One open stream, in host memory. The decoding stream's outBuffer holds the
// PCM of one frame and its inBuffer one compressed frame; the encoding
// stream's the other way round.
struct ProviderStream {
  HostWord user;  // the host's value for its data source (a full word)
  HostFetchFn fetch;
  std::uint32_t totalBytes;       // total input size, bytes
  std::int32_t requestedRate;     // preferences, -1 at open; stored only
  std::int32_t requestedBits;
  std::int32_t requestedChannels;
  std::int32_t pendingSeek;       // input position for the next refill, -1 none
  std::uint32_t position;         // input bytes fetched so far
  std::int32_t bitRate;           // 2400
  std::int32_t sampleRate;        // 8000
  std::int32_t channels;          // 1
  std::uint8_t* outBuffer;
  std::int32_t outValid;          // bytes of outBuffer holding output
  std::int32_t outRead;           // bytes of outBuffer handed out
  std::uint8_t* inBuffer;
  FrameIO io;
  CodecOps ops;
  std::int32_t frameBits;         // 54
  std::uint32_t frameSamples;     // 180
  CodecInfo info;
  CodecHandle* codec;             // owned
  std::int32_t bitsPerFrame;      // 54
  std::int32_t frameBytes;        // 7
  std::int32_t pcmFrameBytes;     // 360
  std::int32_t bitsLastCall;      // encoding only: bits encoded by the last process call
  float warpFactor;               // decoding only
  std::int32_t comfortFrames;     // decoding only: comfort-noise refills still to come
  std::int32_t inFetch;           // 1 while the host's fetch callback runs
  std::int32_t closePending;      // 1 when the host closed the stream from inside its fetch
};

// Record and buffers from host memory, all zeroed, or null (nothing left
// allocated) when one of the three allocations fails.
ProviderStream* stream_alloc(std::int32_t out_bytes, std::int32_t in_bytes);
// Frees the buffers (if present) and the record.
void stream_free(ProviderStream* s);

// The streams that are open, in every build: each entry looks its stream
// word up here first, so that a closed stream (or any other word) is refused
// without reading freed memory. The table holds kMaxOpenStreams streams of
// both kinds together; an open beyond that fails as out of memory.
enum class StreamKind : std::uint8_t { kDecoding, kEncoding };
inline constexpr int kMaxOpenStreams = 1024;
// False when the table is full.
bool stream_register(ProviderStream* s, StreamKind kind);
void stream_unregister(const ProviderStream* s);
// The open stream of that kind whose word is `w`, or null.
ProviderStream* stream_from_word(HostWord w, StreamKind kind);

// Hands out buffered output: copies min(outValid - outRead, *owed) bytes to
// dest + *written and advances the counters.
void stream_drain(ProviderStream* s, std::uint8_t* dest, std::int32_t* written, std::int32_t* owed);

// Pulls up to `asked` bytes (at most the size of inBuffer) into inBuffer
// through the host's fetch and adds them to `position`. The count is what
// the host reports, clamped to 0..asked: a fetch that claims more than it
// was asked for (or a negative count) never makes the stream read or copy
// past its buffer. While the fetch runs the stream is marked busy, so that
// a call the host makes back into the same stream from its callback can be
// refused (see stream_busy).
std::int32_t stream_fetch(ProviderStream* s, std::int32_t asked);

// True while the stream is inside its host's fetch: a nested process or
// seek on the same stream then returns 0 and changes nothing, and a nested
// close is carried out when the outer call returns.
inline bool stream_busy(const ProviderStream* s) { return s->inFetch != 0; }

// "Percent done" as a float bit pattern (0 when position or total is 0).
HostWord stream_percent_done(const ProviderStream* s);

// Stream attribute and preference tokens.
enum StreamToken : std::int32_t {
  kTokenInputBitRate = 6,
  kTokenInputSampleRate = 7,
  kTokenInputSampleWidth = 8,
  kTokenInputChannels = 9,
  kTokenOutputBitRate = 10,
  kTokenOutputSampleRate = 11,
  kTokenOutputSampleWidth = 12,
  kTokenOutputChannels = 13,
  kTokenPosition = 14,
  kTokenPercentDone = 15,
  kTokenMinimumInputBlock = 16,
  kTokenBitsLastFrame = 17,
  kTokenRequestedRate = 18,
  kTokenRequestedBits = 19,
  kTokenRequestedChannels = 20,
  kTokenWarpFactor = 21,
  kTokenComfortFrames = 22,
};

// Preferences 18..20, common to both streams: stores the new value and gives
// the previous one; false for any other token.
bool stream_set_requested(ProviderStream* s, std::int32_t token, std::int32_t value, HostWord* previous);
// Attributes 18..20; false for any other token.
bool stream_get_requested(const ProviderStream* s, std::int32_t token, HostWord* value);

namespace decoding {
HostWord NB57_HOSTCALL ASI_stream_open(HostWord user, HostWord fetch, HostWord total_bytes);
HostWord NB57_HOSTCALL ASI_stream_process(HostWord stream, HostWord destination, HostWord bytes);
HostWord NB57_HOSTCALL ASI_stream_attribute(HostWord stream, HostWord token);
HostWord NB57_HOSTCALL ASI_stream_set_preference(HostWord stream, HostWord token, HostWord value_address);
HostWord NB57_HOSTCALL ASI_stream_seek(HostWord stream, HostWord offset);
HostWord NB57_HOSTCALL ASI_stream_close(HostWord stream);
}  // namespace decoding

namespace encoding {
HostWord NB57_HOSTCALL ASI_stream_open(HostWord user, HostWord fetch, HostWord total_bytes);
HostWord NB57_HOSTCALL ASI_stream_process(HostWord stream, HostWord destination, HostWord bytes);
HostWord NB57_HOSTCALL ASI_stream_attribute(HostWord stream, HostWord token);
HostWord NB57_HOSTCALL ASI_stream_set_preference(HostWord stream, HostWord token, HostWord value_address);
HostWord NB57_HOSTCALL ASI_stream_close(HostWord stream);
}  // namespace encoding

}  // namespace nb57
