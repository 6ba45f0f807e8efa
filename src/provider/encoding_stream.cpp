// SPDX-License-Identifier: Apache-2.0
// The encoding provider's stream: pulls 360 bytes (180 samples) of PCM at a
// time from the host's source and hands out 7-byte compressed frames.
#include <cstring>

#include "provider/provider_stream.h"

namespace nb57::encoding {

namespace {

// Turns the host's PCM into compressed frames on demand. Open allocates the stream, creates its
// encoder and registers it, and the word it returns is the handle that the other functions turn
// back into a stream first. Process drains outBuffer to the caller and, when that is not enough,
// fetches PCM into inBuffer and encodes one frame from it. Leftover output stays in the stream
// between calls. A close made during a fetch is only noted, and process carries it out.
constexpr std::int32_t kInputBitRate = kStreamPcmBitRate;
constexpr std::int32_t kSampleWidth = 16;
constexpr std::int32_t kMinimumInputBlock = 360;
constexpr HostWord kRefused = static_cast<HostWord>(-1);

}  // namespace

// Returns the stream's address as its handle, or 0 after storing an out-of-memory text that
// ASI_error reports. Each failure path releases what exists by then, the encoder before the stream
// that holds it.
HostWord NB57_HOSTCALL ASI_stream_open(HostWord user, HostWord fetch, HostWord total_bytes) {
  ProviderStream* s = stream_alloc(kStreamFrameBytes, kStreamPcmFrameBytes);
  if (s == nullptr) {
    provider_set_error(g_encoding_provider, kOutOfMemory);
    return 0;
  }
  // The three null slots are the decoder's warp, comfort-noise and need-frame calls, which no
  // function of this stream uses.
  s->ops = CodecOps{codec_encode_frame,   codec_decode_frame,    codec_encoder_create,
                    codec_decoder_create, codec_encoder_destroy, codec_decoder_destroy,
                    nullptr,              nullptr,               nullptr};
  codec_get_info(&s->info);
  s->user = user;
  s->fetch = reinterpret_cast<HostFetchFn>(fetch);
  s->totalBytes = static_cast<std::uint32_t>(total_bytes);
  s->frameSamples = kStreamFrameSamples;
  s->pcmFrameBytes = kStreamPcmFrameBytes;
  s->frameBits = kStreamFrameBits;
  s->bitsPerFrame = kStreamFrameBits;
  s->frameBytes = kStreamFrameBytes;
  s->requestedRate = -1;
  s->requestedBits = -1;
  s->requestedChannels = -1;
  s->outValid = 0;
  s->outRead = 0;
  s->sampleRate = kStreamSampleRate;
  s->channels = 1;
  s->bitRate = 2400;
  s->pendingSeek = 0;
  std::memset(&s->io, 0, sizeof s->io);
  // Without an encoder every frame would be refused and the stream would
  // hand out zero frames without end: fail the open instead.
  if (s->ops.encoderCreate(&s->codec) != CODEC_OK || s->codec == nullptr) {
    // A create that reports failure may still have set the codec pointer, so it is destroyed
    // before the stream goes.
    if (s->codec != nullptr) s->ops.encoderDestroy(&s->codec);
    stream_free(s);
    provider_set_error(g_encoding_provider, kOutOfMemory);
    return 0;
  }
  s->io.size = kStreamFrameBytes;
  s->io.sampleCount = kStreamFrameSamples;
  s->bitsLastCall = 0;
  if (!stream_register(s, StreamKind::kEncoding)) {
    s->ops.encoderDestroy(&s->codec);
    stream_free(s);
    provider_set_error(g_encoding_provider, kOutOfMemory);
    return 0;
  }
  return reinterpret_cast<HostWord>(s);
}

// Returns the bytes written and zero-fills the rest of the destination if input ends early. For 20
// bytes, frames supply 7 + 7 + 6, and the third frame's last byte waits for the next call.
HostWord NB57_HOSTCALL ASI_stream_process(HostWord stream, HostWord destination, HostWord bytes) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kEncoding);
  auto* dest = reinterpret_cast<std::uint8_t*>(destination);
  if (s == nullptr || dest == nullptr || stream_busy(s)) return 0;
  // Reset ahead of the size check, so a call asking for zero bytes also clears the count.
  s->bitsLastCall = 0;
  const std::int32_t n = hostword_to_int(bytes);
  if (n <= 0) return 0;
  std::int32_t owed = n;
  std::int32_t written = 0;
  bool last_block = false;
  for (;;) {
    stream_drain(s, dest, &written, &owed);
    if (owed == 0) return static_cast<HostWord>(n);
    s->outValid = 0;
    s->outRead = 0;
    const std::int32_t m = stream_fetch(s, s->pcmFrameBytes);
    if (s->closePending != 0) break;
    if (m < s->pcmFrameBytes) {
      // A short last block is padded with silence and still encoded.
      std::memset(s->inBuffer + m, 0, static_cast<std::size_t>(s->pcmFrameBytes - m));
      // With nothing read there is no block to encode; going on would turn the padding into silent
      // frames without end.
      if (m == 0) break;
      last_block = true;
    }
    s->io.pcm = reinterpret_cast<std::int16_t*>(s->inBuffer);
    s->io.bytes = s->outBuffer;
    s->io.readByte = 0;
    s->io.readBit = 0;
    s->io.writeByte = 0;
    s->io.writeBit = 0;
    s->pendingSeek = -1;
    // As the encode status is ignored, a refused frame goes out as these zeros and not as the
    // previous frame's bytes.
    std::memset(s->outBuffer, 0, static_cast<std::size_t>(s->frameBytes));
    s->ops.encodeFrame(s->codec, &s->io);  // status not examined
    // Sums over the frames of this call: an end position of byte 6, bit 5 adds 8 * 6 + 5 = 53
    // bits.
    s->bitsLastCall += 8 * static_cast<std::int32_t>(s->io.writeByte) + static_cast<std::int32_t>(s->io.writeBit);
    s->outValid += kStreamFrameBytes;
    // The frame just encoded stays in outBuffer, where the next process call drains it first.
    if (last_block) break;
  }
  std::memset(dest + written, 0, static_cast<std::size_t>(owed));
  // This frees the stream, so the return below uses only locals.
  if (s->closePending != 0) ASI_stream_close(stream);
  return static_cast<HostWord>(n - owed);
}

HostWord NB57_HOSTCALL ASI_stream_attribute(HostWord stream, HostWord token) {
  const ProviderStream* s = stream_from_word(stream, StreamKind::kEncoding);
  if (s == nullptr) return kRefused;
  const std::int32_t t = hostword_to_int(token);
  HostWord value = 0;
  // The shared requested-format tokens are answered here; the switch sees only the rest.
  if (stream_get_requested(s, t, &value)) return value;
  switch (t) {
    case kTokenInputBitRate: return hostword_from_int(kInputBitRate);
    case kTokenInputSampleRate: return hostword_from_int(s->sampleRate);
    case kTokenInputSampleWidth: return hostword_from_int(kSampleWidth);
    case kTokenInputChannels: return hostword_from_int(s->channels);
    case kTokenOutputBitRate: return hostword_from_int(s->bitRate);
    case kTokenOutputSampleRate: return hostword_from_int(s->sampleRate);
    case kTokenOutputSampleWidth: return hostword_from_int(kSampleWidth);
    case kTokenOutputChannels: return hostword_from_int(s->channels);
    case kTokenPosition: return static_cast<HostWord>(s->position);
    case kTokenPercentDone: return stream_percent_done(s);
    case kTokenMinimumInputBlock: return hostword_from_int(kMinimumInputBlock);
    case kTokenBitsLastFrame: return hostword_from_int(s->bitsLastCall);
    default: return kRefused;
  }
}

HostWord NB57_HOSTCALL ASI_stream_set_preference(HostWord stream, HostWord token, HostWord value_address) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kEncoding);
  const auto* p = reinterpret_cast<const HostWord*>(value_address);
  if (s == nullptr || p == nullptr) return kRefused;
  HostWord previous = 0;
  // Only the shared requested-format preferences can be set on this stream, and success returns
  // the earlier value.
  if (stream_set_requested(s, hostword_to_int(token), hostword_to_int(*p), &previous)) return previous;
  return kRefused;
}

HostWord NB57_HOSTCALL ASI_stream_close(HostWord stream) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kEncoding);
  if (s == nullptr) return 0;
  if (stream_busy(s)) {
    // Closed from inside its own fetch: freed when the waiting process call returns.
    s->closePending = 1;
    return 0;
  }
  stream_unregister(s);
  s->ops.encoderDestroy(&s->codec);
  stream_free(s);
  return 0;
}

}  // namespace nb57::encoding
