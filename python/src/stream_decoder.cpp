// SPDX-License-Identifier: Apache-2.0
#include "stream_decoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace nb57::python {

// Turns coded bytes into 16-bit samples at the caller's rate. decode pushes bytes into the library
// decoder and, after each push, run pulls the frames that are ready into pcm_; emit then appends
// them to the output, through the resampler when there is one. Comfort-noise requests wait in a
// queue sorted by output frame, and run applies them between frames. finish takes the same path
// without new bytes and then flushes the resampler, so it comes last.
bool warp_in_range(float warp) { return warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX; }

StreamDecoder::StreamDecoder(float warp, int sample_rate) : warp_(warp), rate_(sample_rate) {
  // A bad factor is refused before decoder_ exists, since a throwing constructor gets no
  // destructor call to destroy it. NaN fails both comparisons and is refused too.
  if (!warp_in_range(warp)) throw std::invalid_argument("the warp factor must be a number from 0.2 to 5.0");
  if (sample_rate != NB57_SAMPLE_RATE) resampler_ = std::make_unique<Resampler>(NB57_SAMPLE_RATE, sample_rate);
  if (codec_stream_decoder_create(&decoder_) != CODEC_OK) throw std::bad_alloc();
  set_warp(warp);
}

StreamDecoder::~StreamDecoder() { codec_stream_decoder_destroy(&decoder_); }

CodecStreamState StreamDecoder::state() const {
  CodecStreamState s{};
  codec_stream_decoder_get_state(decoder_, &s);
  return s;
}

void StreamDecoder::set_warp(float warp) {
  if (codec_stream_decoder_set_warp(decoder_, warp) != CODEC_OK) {
    throw std::invalid_argument("the warp factor must be a number from 0.2 to 5.0");
  }
  warp_ = warp;
}

void StreamDecoder::request_comfort_noise(std::uint64_t at, std::int32_t count) {
  // run casts the count to an unsigned 64-bit number, where a negative one would become huge.
  if (count < 0) throw std::invalid_argument("the comfort-noise frame count must not be negative");
  // The search starts at next_request_, so applied entries stay untouched, and it lands after
  // equal frames. With 5 and 9 waiting, a new request for 5 goes between them and, applied second,
  // replaces the first.
  auto pos = std::upper_bound(requests_.begin() + static_cast<std::ptrdiff_t>(next_request_), requests_.end(), at,
                              [](std::uint64_t a, const Request& r) { return a < r.at; });
  requests_.insert(pos, Request{at, count});
}

std::uint64_t StreamDecoder::conceal(std::uint64_t count, CodecConcealMode mode) {
  std::uint64_t concealed = 0;
  codec_stream_decoder_conceal(decoder_, count, mode, &concealed);
  return concealed;
}

void StreamDecoder::decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::int16_t>& out) {
  pcm_.clear();
  std::size_t at = 0;
  // The push may take only part of the bytes, so run drains the decoder before the rest is
  // offered. The body also runs once for a count of 0, which lets requests already due play.
  do {
    std::size_t taken = 0;
    codec_stream_decoder_push(decoder_, bytes + at, count - at, &taken);
    at += taken;
    run(pcm_);
  } while (at < count);
  emit(pcm_.data(), pcm_.size(), out);
}

void StreamDecoder::finish(std::vector<std::int16_t>& out) {
  // Comfort-noise repeats need no input: a request due now still plays.
  pcm_.clear();
  run(pcm_);
  emit(pcm_.data(), pcm_.size(), out);
  finished_ = true;
  if (resampler_ != nullptr) {
    // emit leaves its converted samples in out_; without this clear they would be appended a
    // second time ahead of the tail.
    out_.clear();
    resampler_->flush(out_);
    for (const float v : out_) out.push_back(float_to_pcm(v));
  }
}

// Pulls frame by frame until the decoder needs bytes that have not arrived.
// Every refill gives a whole frame or nothing, so each pull of one frame
// ends on a frame boundary, where the requests due are applied.
void StreamDecoder::run(std::vector<std::int16_t>& pcm) {
  std::int16_t frame[NB57_FRAME_SAMPLES];
  for (;;) {
    const std::uint64_t made = output_frames();
    // With 3 frames made, the next frame is number 3, so requests at 2 and 3 are both due now and
    // the one at 3 wins.
    while (next_request_ < requests_.size() && requests_[next_request_].at <= made) {
      // A later request replaces what is left of an earlier one.
      codec_stream_decoder_cancel_concealment(decoder_, nullptr);
      conceal(static_cast<std::uint64_t>(requests_[next_request_].count), CODEC_CONCEAL_COMFORT);
      ++next_request_;
    }
    std::size_t got = 0;
    codec_stream_decoder_pull(decoder_, frame, NB57_FRAME_SAMPLES, &got);
    pcm.insert(pcm.end(), frame, frame + got);
    if (got < NB57_FRAME_SAMPLES) return;
  }
}

void StreamDecoder::emit(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out) {
  if (resampler_ == nullptr) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  // libsoxr reads a null input as the end of the stream, and in_.data() may be null while in_ has
  // never held anything.
  if (count == 0) return;
  in_.resize(count);
  for (std::size_t i = 0; i < count; ++i) in_[i] = static_cast<float>(samples[i]) / 32768.0f;
  out_.clear();
  resampler_->process(in_.data(), count, out_);
  for (const float v : out_) out.push_back(float_to_pcm(v));
}

}  // namespace nb57::python
