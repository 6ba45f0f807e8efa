// SPDX-License-Identifier: Apache-2.0
// The decoding provider's stream: pulls 7-byte frames from the host's
// source, decodes them and hands out 16-bit PCM.
#include <algorithm>
#include <cstring>

#include "provider/provider_stream.h"

namespace nb57::decoding {

namespace {

constexpr std::int32_t kOutputBitRate = kStreamPcmBitRate;
constexpr std::int32_t kOutputSampleWidth = 16;
constexpr std::int32_t kMinimumInputBlock = kStreamFrameBytes;
constexpr HostWord kRefused = static_cast<HostWord>(-1);

void set_frame_io(ProviderStream* s) {
  s->io.pcm = reinterpret_cast<std::int16_t*>(s->outBuffer);
  s->io.bytes = s->inBuffer;
  s->io.readByte = 0;
  s->io.readBit = 0;
  // The decoder writes no bits, but the write position must still be valid.
  s->io.writeByte = static_cast<std::uint16_t>(s->frameBytes - 1);
  s->io.writeBit = 7;
}

}  // namespace

HostWord NB57_HOSTCALL ASI_stream_open(HostWord user, HostWord fetch, HostWord total_bytes) {
  ProviderStream* s = stream_alloc(kStreamPcmFrameBytes, kStreamFrameBytes);
  if (s == nullptr) {
    provider_set_error(g_decoding_provider, kOutOfMemory);
    return 0;
  }
  s->ops = CodecOps{codec_encode_frame,     codec_decode_frame,    codec_encoder_create,
                    codec_decoder_create,   codec_encoder_destroy, codec_decoder_destroy,
                    codec_set_warp_factor,  codec_request_comfort_noise, codec_get_need_frame};
  codec_get_info(&s->info);
  s->frameBits = static_cast<std::int32_t>(s->info.maxFrameBits);
  s->frameSamples = s->info.frameSamples;
  s->user = user;
  s->fetch = reinterpret_cast<HostFetchFn>(fetch);
  s->totalBytes = static_cast<std::uint32_t>(total_bytes);
  s->requestedRate = -1;
  s->requestedBits = -1;
  s->requestedChannels = -1;
  s->warpFactor = 1.0f;
  s->comfortFrames = 0;
  s->outValid = 0;
  s->outRead = 0;
  s->position = 0;
  s->bitRate = 2400;
  s->sampleRate = kStreamSampleRate;
  s->channels = 1;
  s->bitsPerFrame = s->frameBits;
  s->pcmFrameBytes = kStreamPcmFrameBytes;
  s->frameBytes = kStreamFrameBytes;
  s->pendingSeek = 0;
  std::memset(&s->io, 0, sizeof s->io);
  // Without a decoder every later codec call would be refused and the
  // stream would hand out its buffer without end: fail the open instead.
  if (s->ops.decoderCreate(&s->codec) != CODEC_OK || s->codec == nullptr) {
    if (s->codec != nullptr) s->ops.decoderDestroy(&s->codec);
    stream_free(s);
    provider_set_error(g_decoding_provider, kOutOfMemory);
    return 0;
  }
  s->io.pcm = reinterpret_cast<std::int16_t*>(s->outBuffer);
  s->io.sampleCount = static_cast<std::uint16_t>(s->pcmFrameBytes / 2);
  s->io.bytes = s->inBuffer;
  s->io.size = static_cast<std::uint16_t>(s->frameBytes);
  if (!stream_register(s, StreamKind::kDecoding)) {
    s->ops.decoderDestroy(&s->codec);
    stream_free(s);
    provider_set_error(g_decoding_provider, kOutOfMemory);
    return 0;
  }
  return reinterpret_cast<HostWord>(s);
}

HostWord NB57_HOSTCALL ASI_stream_process(HostWord stream, HostWord destination, HostWord bytes) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kDecoding);
  auto* dest = reinterpret_cast<std::uint8_t*>(destination);
  const std::int32_t n = hostword_to_int(bytes);
  if (n <= 0 || s == nullptr || dest == nullptr || stream_busy(s)) return 0;
  std::int32_t owed = n;
  std::int32_t written = 0;
  for (;;) {
    stream_drain(s, dest, &written, &owed);
    if (owed == 0) return static_cast<HostWord>(n);
    s->outValid = 0;
    s->outRead = 0;
    if (s->pendingSeek != -1) s->position = static_cast<std::uint32_t>(s->pendingSeek);
    s->bitRate = 2400;
    s->sampleRate = kStreamSampleRate;
    s->channels = 1;
    set_frame_io(s);
    s->pendingSeek = -1;
    if (s->comfortFrames > 0) {
      // Hands out the last decoded samples again; the next decode plays
      // the comfort-noise frame.
      s->ops.requestComfortNoise(s->codec);
      s->comfortFrames -= 1;
      // With nothing to repeat (the last decode dropped its frame) the
      // refills that follow would each request the same comfort noise again
      // and hand out nothing: take them all at once rather than spin through
      // up to 2^31 of them.
      if (s->io.sampleCount == 0) s->comfortFrames = 0;
    } else {
      std::uint8_t need_frame = 0;
      s->ops.getNeedFrame(s->codec, &need_frame);
      if (need_frame != 0) {
        const std::int32_t m = stream_fetch(s, s->frameBytes);
        if (s->closePending != 0) break;
        if (m < s->frameBytes) break;  // end of input
      }
      // Statuses are not examined: an out-of-range warp leaves the
      // decoder's previous factor, and a refused frame leaves sampleCount.
      s->ops.setWarpFactor(s->codec, s->warpFactor);
      s->ops.decodeFrame(s->codec, &s->io);
    }
    s->outValid += 2 * static_cast<std::int32_t>(s->io.sampleCount);
  }
  std::memset(dest + written, 0, static_cast<std::size_t>(owed));
  if (s->closePending != 0) ASI_stream_close(stream);
  return static_cast<HostWord>(n - owed);
}

HostWord NB57_HOSTCALL ASI_stream_seek(HostWord stream, HostWord offset) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kDecoding);
  if (s == nullptr || stream_busy(s)) return 0;
  const std::int32_t to = hostword_to_int(offset);
  if (to == -2) {
    s->pendingSeek = -1;
    return 0;
  }
  s->outValid = 0;
  s->outRead = 0;
  s->pendingSeek = to;
  return 0;
}

HostWord NB57_HOSTCALL ASI_stream_attribute(HostWord stream, HostWord token) {
  const ProviderStream* s = stream_from_word(stream, StreamKind::kDecoding);
  if (s == nullptr) return kRefused;
  const std::int32_t t = hostword_to_int(token);
  HostWord value = 0;
  if (stream_get_requested(s, t, &value)) return value;
  switch (t) {
    case kTokenInputBitRate: return hostword_from_int(s->bitRate);
    case kTokenInputSampleRate: return hostword_from_int(s->sampleRate);
    case kTokenInputSampleWidth:
      // Bits per input sample as the host's formula has it: 16 / 53 = 0.
      return hostword_from_int(16 / std::max(1, s->sampleRate * 16 / s->bitRate));
    case kTokenInputChannels: return hostword_from_int(s->channels);
    case kTokenOutputBitRate: return hostword_from_int(kOutputBitRate);
    case kTokenOutputSampleRate: return hostword_from_int(s->sampleRate);
    case kTokenOutputSampleWidth: return hostword_from_int(kOutputSampleWidth);
    case kTokenOutputChannels: return hostword_from_int(s->channels);
    case kTokenPosition: return static_cast<HostWord>(s->position);
    case kTokenPercentDone: return stream_percent_done(s);
    case kTokenMinimumInputBlock: return hostword_from_int(kMinimumInputBlock);
    case kTokenWarpFactor: return hostword_from_float(s->warpFactor);
    case kTokenComfortFrames: return hostword_from_int(s->comfortFrames);
    default: return kRefused;
  }
}

HostWord NB57_HOSTCALL ASI_stream_set_preference(HostWord stream, HostWord token, HostWord value_address) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kDecoding);
  const auto* p = reinterpret_cast<const HostWord*>(value_address);
  if (s == nullptr || p == nullptr) return kRefused;
  const std::int32_t t = hostword_to_int(token);
  HostWord previous = 0;
  if (stream_set_requested(s, t, hostword_to_int(*p), &previous)) return previous;
  switch (t) {
    case kTokenWarpFactor:
      // Stored as given; the decoder refuses a value out of its range.
      previous = hostword_from_float(s->warpFactor);
      s->warpFactor = hostword_to_float(*p);
      return previous;
    case kTokenComfortFrames:
      previous = hostword_from_int(s->comfortFrames);
      s->comfortFrames = hostword_to_int(*p);
      return previous;
    default:
      return kRefused;
  }
}

HostWord NB57_HOSTCALL ASI_stream_close(HostWord stream) {
  ProviderStream* s = stream_from_word(stream, StreamKind::kDecoding);
  if (s == nullptr) return 0;
  if (stream_busy(s)) {
    // Closed from inside its own fetch: the process call that is waiting for
    // the fetch still uses the stream and frees it when it returns.
    s->closePending = 1;
    return 0;
  }
  stream_unregister(s);
  s->ops.decoderDestroy(&s->codec);
  stream_free(s);
  return 0;
}

}  // namespace nb57::decoding
