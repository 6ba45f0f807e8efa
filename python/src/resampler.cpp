// SPDX-License-Identifier: Apache-2.0
#include "resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nb57::python {

namespace {

// Runs one libsoxr stream of mono float samples and turns floats into 16-bit PCM. The constructor
// opens the stream, process feeds it input and flush drains what it still holds, both passing
// output through the same fixed-size block before appending it to the caller's vector. Flushing
// tells libsoxr that the input has ended, so flush belongs after the last process call.
constexpr std::size_t kBlock = 8192;  // output samples asked of libsoxr per call

void check(soxr_error_t err) {
  if (err != nullptr) throw std::runtime_error(std::string("resampling failed: ") + err);
}

}  // namespace

Resampler::Resampler(double input_rate, double output_rate) {
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(input_rate, output_rate, 1, &err, &io, &quality, nullptr);
  if (soxr_ == nullptr || err != nullptr) {
    // A constructor that throws gets no destructor call, so a handle returned together with an
    // error is freed here.
    if (soxr_ != nullptr) soxr_delete(soxr_);
    soxr_ = nullptr;
    throw std::invalid_argument(std::string("cannot resample from ") + std::to_string(input_rate) + " Hz to " +
                                std::to_string(output_rate) + " Hz: " + (err != nullptr ? err : "libsoxr refused"));
  }
  block_.resize(kBlock);
}

Resampler::~Resampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

void Resampler::process(const float* samples, std::size_t count, std::vector<float>& out) {
  std::size_t used = 0;
  for (;;) {
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    check(soxr_process(soxr_, samples + used, count - used, &in_done, block_.data(), block_.size(), &out_done));
    out.insert(out.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(out_done));
    used += in_done;
    // A full block may mean more output is waiting, so the loop also goes on after the input is
    // used up, until a call returns fewer than 8192 samples.
    if (used >= count && out_done < block_.size()) break;
  }
}

void Resampler::flush(std::vector<float>& out) {
  for (;;) {
    std::size_t out_done = 0;
    // A null input marks the end of the stream for libsoxr, which then releases its tail over
    // repeated calls.
    check(soxr_process(soxr_, nullptr, 0, nullptr, block_.data(), block_.size(), &out_done));
    if (out_done == 0) break;
    out.insert(out.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(out_done));
  }
}

std::int16_t float_to_pcm(float sample) {
  // Clipping comes before the cast because 1.0 scales to 32768, one more than 16 bits hold, and
  // becomes 32767; -1.0 fits exactly as -32768.
  const float v = std::clamp(std::nearbyint(sample * 32768.0f), -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);
}

}  // namespace nb57::python
