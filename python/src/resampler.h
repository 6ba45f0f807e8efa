// SPDX-License-Identifier: Apache-2.0
// Sample-rate conversion for the Python module, with the settings the nb57
// tool uses (libsoxr, high quality, single-precision mono), so that both
// give the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace nb57::python {

class Resampler {
 public:
  // Throws std::invalid_argument when libsoxr refuses the two rates.
  Resampler(double input_rate, double output_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `count` samples (full scale 1.0) and appends what comes out.
  void process(const float* samples, std::size_t count, std::vector<float>& out);
  // Appends the samples still held back at the end of the input.
  void flush(std::vector<float>& out);

 private:
  soxr* soxr_ = nullptr;
  std::vector<float> block_;
};

// Full-scale float samples to 16-bit, as the tool converts them: rounded to
// nearest (ties to even) and clipped.
std::int16_t float_to_pcm(float sample);

}  // namespace nb57::python
