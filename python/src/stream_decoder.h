// SPDX-License-Identifier: Apache-2.0
// Decoding of coded bytes that arrive in pieces of any size, with a warp
// factor, comfort-noise requests and resampling of the output, over the
// library's streaming decoder (nb57/stream_decoder.h), which runs the codec
// as the plug-in's decoding stream does under the nb57 tool, so that both
// give the same samples. This layer schedules the requests at their output
// frames and resamples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nb57/codec.h"
#include "nb57/stream_decoder.h"
#include "resampler.h"

namespace nb57::python {

class StreamDecoder {
 public:
  // Throws std::invalid_argument for a bad warp factor or an output rate
  // libsoxr cannot convert to, std::bad_alloc when the codec instance
  // cannot be made.
  StreamDecoder(float warp, int sample_rate);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Takes `count` more bytes of coded frames and appends every sample that
  // can be produced before more bytes are needed. Needs no Python.
  void decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::int16_t>& out);
  // Ends the input: bytes short of a frame are dropped (a decoder decodes
  // only whole frames) and the resampler's tail is appended.
  void finish(std::vector<std::int16_t>& out);

  // 0.2 .. 5.0 (checked in single precision, as the tool does); throws
  // std::invalid_argument otherwise. Applies from the next frame.
  void set_warp(float warp);
  float warp() const { return warp_; }

  // At output frame `at` (frames of 180 samples at 8000 Hz, from 0), the
  // next `count` refills repeat the last output frame and the one after
  // plays a comfort-noise frame in place of the next input frame; a later
  // request replaces what is left of an earlier one. A request for a frame
  // already produced applies at the next refill. At most
  // NB57_MAX_CONCEALED_FRAMES frames are pending at once.
  void request_comfort_noise(std::uint64_t at, std::int32_t count);
  // `count` frames were lost before the next input: concealed from the next
  // refill, added to what is pending, up to NB57_MAX_CONCEALED_FRAMES in
  // all. Returns the frames that will be concealed (the rest is a
  // discontinuity). Produces nothing: decode and finish do.
  std::uint64_t conceal(std::uint64_t count, CodecConcealMode mode);
  // Requests not yet applied (they wait for their output frame).
  std::size_t pending_requests() const { return requests_.size() - next_request_; }

  int sample_rate() const { return rate_; }
  std::uint64_t output_frames() const { return state().framesOut; }
  std::uint64_t input_frames() const { return state().framesIn; }
  // Input bytes held back, short of a frame.
  std::size_t pending_bytes() const { return finished_ ? 0 : state().inputBytes; }

 private:
  struct Request {
    std::uint64_t at;
    std::int32_t count;
  };
  CodecStreamState state() const;
  void run(std::vector<std::int16_t>& pcm);
  void emit(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out);

  float warp_;
  int rate_;
  CodecStreamDecoder* decoder_ = nullptr;
  std::unique_ptr<Resampler> resampler_;
  std::vector<Request> requests_;  // sorted by `at`, stable
  std::size_t next_request_ = 0;
  bool finished_ = false;          // finish() ran: held bytes no longer count
  std::vector<std::int16_t> pcm_;
  std::vector<float> in_;
  std::vector<float> out_;
};

// True when `warp` is a factor the decoder takes (0.2 .. 5.0, not NaN).
bool warp_in_range(float warp);

}  // namespace nb57::python
