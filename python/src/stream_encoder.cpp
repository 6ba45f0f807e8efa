// SPDX-License-Identifier: Apache-2.0
#include "stream_encoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace nb57::python {

namespace {

// Turns interleaved audio of several sample types into coded frames. encode mixes it to mono
// floats, resamples when the rates differ and converts to 16 bits, while mono 16-bit input already
// at the codec's rate skips all that. Both encode and finish hand samples to push, which joins
// them to the remainder in pending_, passes whole frames to encode_frame and keeps fewer than 180
// samples for next time. finish drains the resampler and pads the last frame, so it comes after
// all encode calls.
template <typename T>
float full_scale(T v) {
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(v) / 32768.0f;
  } else {
    return static_cast<float>(v);
  }
}

template <typename T>
void mix(const T* data, std::size_t frames, std::size_t channels, std::vector<float>& mono) {
  mono.resize(frames);
  const auto divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    // Each sample is narrowed to float before it is added, so doubles are summed in single
    // precision too. A 16-bit stereo pair of 16384 and -8192 gives 0.5 - 0.25 = 0.25, then 0.125
    // after the division by 2.
    for (std::size_t c = 0; c < channels; ++c) sum += full_scale(data[i * channels + c]);
    mono[i] = sum / divisor;
  }
}

}  // namespace

void mix_down(const AudioView& audio, std::vector<float>& mono) {
  switch (audio.type) {
    case SampleType::Int16:
      mix(static_cast<const std::int16_t*>(audio.data), audio.frames, audio.channels, mono);
      break;
    case SampleType::Float32:
      mix(static_cast<const float*>(audio.data), audio.frames, audio.channels, mono);
      break;
    case SampleType::Float64:
      mix(static_cast<const double*>(audio.data), audio.frames, audio.channels, mono);
      break;
  }
}

StreamEncoder::StreamEncoder(int sample_rate) : rate_(sample_rate) {
  if (sample_rate != NB57_SAMPLE_RATE) resampler_ = std::make_unique<Resampler>(sample_rate, NB57_SAMPLE_RATE);
  if (codec_encoder_create(&codec_) != CODEC_OK || codec_ == nullptr) throw std::bad_alloc();
  pending_.reserve(NB57_FRAME_SAMPLES);
}

StreamEncoder::~StreamEncoder() {
  if (codec_ != nullptr) codec_encoder_destroy(&codec_);
}

void StreamEncoder::encode(const AudioView& audio, std::vector<std::uint8_t>& out) {
  // Besides saving work, this keeps an empty buffer's null pointer from reaching libsoxr, which
  // would take it as the end of the input.
  if (audio.frames == 0) return;
  // The float path would give the same samples here: a 16-bit value divided by 32768 and scaled
  // back is exact in single precision.
  if (resampler_ == nullptr && audio.type == SampleType::Int16 && audio.channels == 1) {
    push(static_cast<const std::int16_t*>(audio.data), audio.frames, out);
    return;
  }
  mix_down(audio, mono_);
  const std::vector<float>* source = &mono_;
  if (resampler_ != nullptr) {
    // process appends, so samples of the previous call must go first.
    resampled_.clear();
    resampler_->process(mono_.data(), mono_.size(), resampled_);
    source = &resampled_;
  }
  pcm_.resize(source->size());
  std::transform(source->begin(), source->end(), pcm_.begin(), float_to_pcm);
  push(pcm_.data(), pcm_.size(), out);
}

void StreamEncoder::finish(std::vector<std::uint8_t>& out) {
  if (resampler_ != nullptr) {
    resampled_.clear();
    resampler_->flush(resampled_);
    pcm_.resize(resampled_.size());
    std::transform(resampled_.begin(), resampled_.end(), pcm_.begin(), float_to_pcm);
    // The tail goes through push before any padding, because it continues the samples in pending_
    // and may complete one or more frames.
    push(pcm_.data(), pcm_.size(), out);
  }
  if (!pending_.empty()) {
    // With 50 samples left, 130 zeros fill the frame. When pending_ is empty no frame is added, so
    // input that ends on a frame boundary gets no extra silent one.
    pending_.resize(NB57_FRAME_SAMPLES, 0);
    encode_frame(pending_.data(), out);
    pending_.clear();
  }
}

void StreamEncoder::push(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
  std::size_t at = 0;
  if (!pending_.empty()) {
    // With 100 samples pending and 300 arriving, 80 complete the first frame, the loop below codes
    // the next 180 straight from the input, and 40 stay pending.
    const std::size_t take = std::min(count, NB57_FRAME_SAMPLES - pending_.size());
    pending_.insert(pending_.end(), samples, samples + take);
    at = take;
    if (pending_.size() < NB57_FRAME_SAMPLES) return;
    encode_frame(pending_.data(), out);
    pending_.clear();
  }
  // Dividing first counts whole frames only: 220 samples left give 1 frame, so 7 bytes.
  out.reserve(out.size() + (count - at) / NB57_FRAME_SAMPLES * NB57_FRAME_BYTES);
  for (; at + NB57_FRAME_SAMPLES <= count; at += NB57_FRAME_SAMPLES) encode_frame(samples + at, out);
  pending_.insert(pending_.end(), samples + at, samples + count);
}

void StreamEncoder::encode_frame(const std::int16_t* samples, std::vector<std::uint8_t>& out) {
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  std::copy(samples, samples + NB57_FRAME_SAMPLES, pcm);
  const std::size_t at = out.size();
  out.resize(at + NB57_FRAME_BYTES, 0);
  FrameIO io{};
  io.pcm = pcm;
  io.sampleCount = NB57_FRAME_SAMPLES;
  // The pointer is taken after the resize, which may move the buffer.
  io.bytes = out.data() + at;
  io.size = NB57_FRAME_BYTES;
  const CodecStatus status = codec_encode_frame(codec_, &io);
  if (status != CODEC_OK) throw std::runtime_error(std::string("encoding failed: ") + codec_status_text(status));
  // The row gets the frame number before the increment, so numbering starts at 0.
  if (rows_ != nullptr) rows_->push_back(row_of_encoder(codec_, frames_));
  ++frames_;
}

}  // namespace nb57::python
