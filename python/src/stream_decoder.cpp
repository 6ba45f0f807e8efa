// SPDX-License-Identifier: Apache-2.0
#include "stream_decoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace nb57::python {

namespace {

constexpr std::size_t kFrameBytes = NB57_FRAME_BYTES;

}  // namespace

bool warp_in_range(float warp) { return warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX; }

StreamDecoder::StreamDecoder(float warp, int sample_rate) : warp_(warp), rate_(sample_rate) {
  set_warp(warp);
  if (sample_rate != NB57_SAMPLE_RATE) resampler_ = std::make_unique<Resampler>(NB57_SAMPLE_RATE, sample_rate);
  if (codec_decoder_create(&codec_) != CODEC_OK || codec_ == nullptr) throw std::bad_alloc();
  // As the decoding stream sets it up: the PCM of one frame, the bytes of
  // one frame, and a sample count of a whole frame until the first decode.
  io_.pcm = frame_pcm_;
  io_.sampleCount = NB57_FRAME_SAMPLES;
  io_.bytes = frame_bytes_;
  io_.size = NB57_FRAME_BYTES;
}

StreamDecoder::~StreamDecoder() {
  if (codec_ != nullptr) codec_decoder_destroy(&codec_);
}

void StreamDecoder::set_warp(float warp) {
  if (!warp_in_range(warp)) throw std::invalid_argument("the warp factor must be a number from 0.2 to 5.0");
  warp_ = warp;
}

void StreamDecoder::request_comfort_noise(std::uint64_t at, std::int32_t count) {
  if (count < 0) throw std::invalid_argument("the comfort-noise frame count must not be negative");
  auto pos = std::upper_bound(requests_.begin() + static_cast<std::ptrdiff_t>(next_request_), requests_.end(), at,
                              [](std::uint64_t a, const Request& r) { return a < r.at; });
  requests_.insert(pos, Request{at, count});
}

void StreamDecoder::decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::int16_t>& out) {
  if (pending_read_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_read_));
    pending_read_ = 0;
  }
  pending_.insert(pending_.end(), bytes, bytes + count);
  pcm_.clear();
  run(pcm_);
  emit(pcm_.data(), pcm_.size(), out);
}

void StreamDecoder::finish(std::vector<std::int16_t>& out) {
  // Comfort-noise repeats need no input: a request due now still plays.
  pcm_.clear();
  run(pcm_);
  emit(pcm_.data(), pcm_.size(), out);
  pending_.clear();
  pending_read_ = 0;
  if (resampler_ != nullptr) {
    out_.clear();
    resampler_->flush(out_);
    for (const float v : out_) out.push_back(float_to_pcm(v));
  }
}

// Refills until one needs bytes that have not arrived.
void StreamDecoder::run(std::vector<std::int16_t>& pcm) {
  for (;;) {
    while (next_request_ < requests_.size() && requests_[next_request_].at <= output_frames_) {
      comfort_frames_ = requests_[next_request_].count;
      ++next_request_;
    }
    io_.pcm = frame_pcm_;
    io_.bytes = frame_bytes_;
    io_.readByte = 0;
    io_.readBit = 0;
    io_.writeByte = NB57_FRAME_BYTES - 1;
    io_.writeBit = 7;
    if (comfort_frames_ > 0) {
      // Hands out the last output again; the next decode plays comfort noise.
      codec_request_comfort_noise(codec_);
      comfort_frames_ -= 1;
      if (io_.sampleCount == 0) comfort_frames_ = 0;
    } else {
      std::uint8_t need_frame = 0;
      codec_get_need_frame(codec_, &need_frame);
      if (need_frame != 0) {
        if (pending_.size() - pending_read_ < kFrameBytes) return;
        std::copy_n(pending_.data() + pending_read_, kFrameBytes, frame_bytes_);
        pending_read_ += kFrameBytes;
        ++input_frames_;
      }
      codec_set_warp_factor(codec_, warp_);
      codec_decode_frame(codec_, &io_);
    }
    if (io_.sampleCount > 0) {
      pcm.insert(pcm.end(), frame_pcm_, frame_pcm_ + io_.sampleCount);
      ++output_frames_;
    }
  }
}

void StreamDecoder::emit(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out) {
  if (resampler_ == nullptr) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  if (count == 0) return;
  in_.resize(count);
  for (std::size_t i = 0; i < count; ++i) in_[i] = static_cast<float>(samples[i]) / 32768.0f;
  out_.clear();
  resampler_->process(in_.data(), count, out_);
  for (const float v : out_) out.push_back(float_to_pcm(v));
}

}  // namespace nb57::python
