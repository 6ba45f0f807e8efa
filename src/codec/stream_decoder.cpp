// SPDX-License-Identifier: Apache-2.0
// The streaming decoder (nb57/stream_decoder.h): the refill loop of the
// plug-in's decoding stream over bytes the caller pushes, with bounded
// concealment. It uses only the codec API, in the stream's order of calls.
//
// The plug-in's stream (src/provider/decoding_stream.cpp) keeps its own
// loop: what its host sees differs from what this decoder offers (its
// buffers come from the host's allocator, a short fetch is dropped rather
// than kept, seeking drops its output, and "Comfort noise frames" is a
// count the host sets, reads back and may make as large as it likes).
// tests/provider/stream_decoder_equality_test.cpp holds the two equal.
#include "nb57/stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "nb57/frame.h"

struct CodecStreamDecoder {
  CodecHandle* codec;                            // owned
  FrameIO io;                                    // as the stream keeps it between refills
  std::int16_t pcm[NB57_FRAME_SAMPLES];          // the last refill's samples (the stream's outBuffer)
  std::uint8_t frame[NB57_FRAME_BYTES];          // the frame being decoded (the stream's inBuffer)
  std::uint8_t input[CODEC_STREAM_INPUT_BYTES];  // pushed bytes, [inputRead, inputEnd) not yet taken
  std::uint32_t inputRead;
  std::uint32_t inputEnd;
  std::uint32_t outValid;                        // samples of pcm that are output
  std::uint32_t outRead;                         // samples of pcm handed out
  float warp;
  std::uint32_t concealPending;
  CodecConcealMode concealMode;
  std::uint64_t framesIn;
  std::uint64_t framesOut;
  // Repeat concealment: the last coded frame taken, how many frames in a
  // row have been made up since, and the log of the energy of each of the
  // 64 energy indices (as the decoder dequantizes them).
  std::uint8_t lastGood[NB57_FRAME_BYTES];
  bool haveGood;
  std::uint32_t repeatRun;
  double logEnergy[64];
};

namespace {

// The stream's read and write positions for every refill: read at byte 0
// bit 0; the decoder writes no bits, but the write position must be valid.
void reset_frame_io(CodecStreamDecoder* d) {
  d->io.pcm = d->pcm;
  d->io.bytes = d->frame;
  d->io.size = NB57_FRAME_BYTES;
  d->io.readByte = 0;
  d->io.readBit = 0;
  d->io.writeByte = NB57_FRAME_BYTES - 1;
  d->io.writeBit = 7;
}

bool needs_frame(const CodecStreamDecoder* d) {
  if (d->concealPending > 0) return false;
  std::uint8_t need = 0;
  codec_get_need_frame(d->codec, &need);
  return need != 0;
}

bool starved(const CodecStreamDecoder* d) {
  return d->outRead == d->outValid && needs_frame(d) && d->inputEnd - d->inputRead < NB57_FRAME_BYTES;
}

// Level lowered per repeated frame, in dB.
constexpr double kRepeatStepDb = 3.0;

// The frame that stands in for a lost one in repeat concealment: the last
// good frame with the energy index nearest (in log energy) to its energy
// lowered by kRepeatStepDb per frame of the run. False when comfort noise
// takes the place instead.
bool repeat_frame(CodecStreamDecoder* d, std::uint8_t* out) {
  if (!d->haveGood || d->repeatRun > CODEC_CONCEAL_REPEAT_FRAMES) return false;
  FrameIndices x;
  codec_frame_unpack(d->lastGood, &x);
  const double target = d->logEnergy[x.energy & 63u] - kRepeatStepDb * d->repeatRun * (std::log(10.0) / 10.0);
  std::uint16_t best = 0;
  for (std::uint16_t i = 1; i < 64; ++i) {
    if (std::fabs(d->logEnergy[i] - target) < std::fabs(d->logEnergy[best] - target)) best = i;
  }
  x.energy = best;
  x.spare = 0;
  return codec_frame_pack(&x, out) == CODEC_OK;
}

// One refill of the decoding stream; false (and nothing changed) when it
// needs a frame's bytes that are not held.
bool refill(CodecStreamDecoder* d) {
  std::uint8_t need = 0;
  codec_get_need_frame(d->codec, &need);
  if (d->concealPending > 0 && d->concealMode == CODEC_CONCEAL_REPEAT && need == 0) {
    // The frame under way (warp above 1) finishes before the lost ones.
    reset_frame_io(d);
    codec_set_warp_factor(d->codec, d->warp);
    codec_decode_frame(d->codec, &d->io);
  } else if (d->concealPending > 0 && d->concealMode == CODEC_CONCEAL_REPEAT) {
    // A made-up frame where the decoder asks for the next one.
    d->concealPending -= 1;
    d->repeatRun += 1;
    if (!repeat_frame(d, d->frame)) codec_request_comfort_noise(d->codec);
    reset_frame_io(d);
    codec_set_warp_factor(d->codec, d->warp);
    codec_decode_frame(d->codec, &d->io);
  } else if (d->concealPending > 0) {
    // The last samples go out again; the next decode plays comfort noise.
    codec_request_comfort_noise(d->codec);
    d->concealPending -= 1;
    // Nothing to repeat: every later concealing refill would hand out
    // nothing as well, so the stream takes them all at once.
    if (d->io.sampleCount == 0) d->concealPending = 0;
  } else {
    if (need != 0) {
      if (d->inputEnd - d->inputRead < NB57_FRAME_BYTES) return false;
      std::memcpy(d->frame, d->input + d->inputRead, NB57_FRAME_BYTES);
      d->inputRead += NB57_FRAME_BYTES;
      d->framesIn += 1;
      std::memcpy(d->lastGood, d->frame, NB57_FRAME_BYTES);
      d->haveGood = true;
      d->repeatRun = 0;
    }
    reset_frame_io(d);
    // Statuses are not examined, as in the stream: the factor was checked
    // when it was set, and the FrameIO is always valid.
    codec_set_warp_factor(d->codec, d->warp);
    codec_decode_frame(d->codec, &d->io);
  }
  d->outRead = 0;
  d->outValid = d->io.sampleCount;
  if (d->outValid > 0) d->framesOut += 1;
  return true;
}

}  // namespace

extern "C" CodecStatus codec_stream_decoder_create(CodecStreamDecoder** decoder) {
  if (decoder == nullptr) return CODEC_ERR_NULL;
  auto* d = static_cast<CodecStreamDecoder*>(nb57::mem_alloc(sizeof(CodecStreamDecoder)));
  *decoder = nullptr;
  if (d == nullptr) return CODEC_ERR_NO_MEMORY;
  if (codec_decoder_create(&d->codec) != CODEC_OK) {
    nb57::mem_free(d);
    return CODEC_ERR_NO_MEMORY;
  }
  // As the stream opens: a whole frame counted in its still silent buffer,
  // which a refill that conceals before the first decode hands out.
  reset_frame_io(d);
  d->io.sampleCount = NB57_FRAME_SAMPLES;
  d->warp = 1.0f;
  d->concealMode = CODEC_CONCEAL_COMFORT;
  for (std::uint16_t i = 0; i < 64; ++i) {
    FrameIndices x{};
    x.energy = i;
    FrameValues v;
    codec_frame_dequantize(&x, &v);
    d->logEnergy[i] = std::log(std::max(static_cast<double>(v.resEnergy), 1e-30));
  }
  *decoder = d;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_destroy(CodecStreamDecoder** decoder) {
  if (decoder == nullptr) return CODEC_ERR_NULL;
  CodecStreamDecoder* d = *decoder;
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  codec_decoder_destroy(&d->codec);
  nb57::mem_free(d);
  *decoder = nullptr;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_push(CodecStreamDecoder* d, const std::uint8_t* bytes, std::size_t count,
                                                 std::size_t* taken) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (bytes == nullptr && count != 0) return CODEC_ERR_NULL;
  if (d->inputRead > 0) {
    // Fewer than CODEC_STREAM_INPUT_BYTES bytes move, once per push.
    const std::uint32_t held = d->inputEnd - d->inputRead;
    std::memmove(d->input, d->input + d->inputRead, held);
    d->inputRead = 0;
    d->inputEnd = held;
  }
  const std::size_t n = std::min<std::size_t>(count, CODEC_STREAM_INPUT_BYTES - d->inputEnd);
  if (n > 0) std::memcpy(d->input + d->inputEnd, bytes, n);
  d->inputEnd += static_cast<std::uint32_t>(n);
  if (taken != nullptr) *taken = n;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_pull(CodecStreamDecoder* d, std::int16_t* pcm, std::size_t capacity,
                                                 std::size_t* written) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (written == nullptr || (pcm == nullptr && capacity != 0)) return CODEC_ERR_NULL;
  std::size_t w = 0;
  // The decoding stream's process loop: hand out what is there, and refill
  // until the request is met or a frame's bytes are missing.
  for (;;) {
    const std::size_t k = std::min<std::size_t>(d->outValid - d->outRead, capacity - w);
    if (k > 0) std::memcpy(pcm + w, d->pcm + d->outRead, k * sizeof(std::int16_t));
    d->outRead += static_cast<std::uint32_t>(k);
    w += k;
    if (w == capacity || !refill(d)) break;
  }
  *written = w;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_set_warp(CodecStreamDecoder* d, float warp) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (!(warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX)) return CODEC_ERR_WARP_RANGE;
  d->warp = warp;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_conceal(CodecStreamDecoder* d, std::uint64_t frames, CodecConcealMode mode,
                                                    std::uint64_t* concealed) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (mode != CODEC_CONCEAL_COMFORT && mode != CODEC_CONCEAL_REPEAT) return CODEC_ERR_CONCEAL_MODE;
  const std::uint32_t room = NB57_MAX_CONCEALED_FRAMES - d->concealPending;
  const auto added = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, room));
  d->concealPending += added;
  d->concealMode = mode;
  if (concealed != nullptr) *concealed = added;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_cancel_concealment(CodecStreamDecoder* d, std::uint32_t* dropped) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (dropped != nullptr) *dropped = d->concealPending;
  d->concealPending = 0;
  return CODEC_OK;
}

extern "C" CodecStatus codec_stream_decoder_get_state(const CodecStreamDecoder* d, CodecStreamState* state) {
  if (d == nullptr) return CODEC_ERR_BAD_HANDLE;
  if (state == nullptr) return CODEC_ERR_NULL;
  std::memset(state, 0, sizeof *state);
  state->inputBytes = d->inputEnd - d->inputRead;
  state->outputSamples = d->outValid - d->outRead;
  state->concealPending = d->concealPending;
  state->needsInput = starved(d) ? 1 : 0;
  state->concealMode = d->concealMode;
  state->warp = d->warp;
  state->framesIn = d->framesIn;
  state->framesOut = d->framesOut;
  return CODEC_OK;
}
