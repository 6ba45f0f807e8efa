// SPDX-License-Identifier: Apache-2.0
// Encoding of audio that arrives in pieces of any size: mixed down to mono,
// resampled to 8000 Hz when it is at another rate, cut into 180-sample
// frames, the last one padded with silence. The output equals what the
// nb57 tool writes for the same audio in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_records.h"
#include "nb57/codec.h"
#include "resampler.h"

namespace nb57::python {

enum class SampleType { Int16, Float32, Float64 };

// A view of interleaved audio: `frames` x `channels` samples of `type`.
struct AudioView {
  const void* data = nullptr;
  SampleType type = SampleType::Int16;
  std::size_t frames = 0;
  std::size_t channels = 1;
};

class StreamEncoder {
 public:
  // Throws std::invalid_argument for a rate libsoxr cannot convert from,
  // std::bad_alloc when the codec instance cannot be made.
  explicit StreamEncoder(int sample_rate);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Appends the frames completed by `audio` (7 bytes each) to `out`.
  // Needs no Python: callers may run it without the interpreter lock.
  void encode(const AudioView& audio, std::vector<std::uint8_t>& out);
  // Ends the input: the resampler's tail and the last partial frame,
  // padded with silence, are encoded and appended.
  void finish(std::vector<std::uint8_t>& out);

  // From now on, a row of every frame coded is appended to `rows`
  // (null: none).
  void record_frames(std::vector<FrameRow>* rows) { rows_ = rows; }

  int sample_rate() const { return rate_; }
  std::uint64_t frames() const { return frames_; }
  // Samples at 8000 Hz waiting for a frame to fill.
  std::size_t pending() const { return pending_.size(); }

 private:
  void push(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out);
  void encode_frame(const std::int16_t* samples, std::vector<std::uint8_t>& out);

  int rate_;
  CodecHandle* codec_ = nullptr;
  std::unique_ptr<Resampler> resampler_;
  std::vector<std::int16_t> pending_;
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<std::int16_t> pcm_;
  std::uint64_t frames_ = 0;
  std::vector<FrameRow>* rows_ = nullptr;
};

// Mono full-scale floats from interleaved audio, channels averaged in
// single precision in channel order, as the tool mixes a file down (16-bit
// samples count as value / 32768).
void mix_down(const AudioView& audio, std::vector<float>& mono);

}  // namespace nb57::python
