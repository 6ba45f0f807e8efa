// SPDX-License-Identifier: Apache-2.0
// The spectrogram of a plot: short-time power spectra of 8 kHz speech on a
// grid of pixel columns and frequency rows, computed with a small radix-2 FFT
// of the tool's own.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace nb57::tool::plot {

inline constexpr int kSpectrumSize = 256;  // points per transform: 32 ms at 8 kHz, 31.25 Hz per bin
inline constexpr double kSpectrumFloorDb = -140.0;

// An in-place complex FFT of a fixed power-of-two size (forward, no scaling).
class Fft {
 public:
  explicit Fft(int size);
  int size() const { return size_; }
  void forward(std::span<std::complex<float>> data) const;

 private:
  int size_;
  std::vector<std::complex<float>> twiddles_;  // e^(-2 pi i k / size), k < size / 2
  std::vector<int> reversed_;                  // bit-reversed index of each position
};

// Levels in dB relative to a full-scale sine (a sine of amplitude 32768 gives
// 0 dB in the bin at its frequency), row 0 at the top (4000 Hz), row-major.
struct Spectrogram {
  int columns = 0;
  int rows = 0;
  std::vector<float> db;
  float at(int row, int column) const { return db[static_cast<std::size_t>(row) * columns + column]; }
  float max_db() const;  // kSpectrumFloorDb when empty
};

// Column c covers the times [from + c * span, from + (c + 1) * span) in
// seconds, where span = (to - from) / columns; sample i of `pcm` lies at
// time pcmStart + i / 8000. Each column averages the power of Hann-windowed
// transforms spread over its span (at most one per 128 samples, at least
// one, at most 8); samples outside `pcm` count as silence. Row r shows the
// frequency 4000 * (1 - (r + 0.5) / rows) Hz, interpolated between bins.
Spectrogram compute_spectrogram(std::span<const std::int16_t> pcm, double pcmStart, double from, double to,
                                int columns, int rows);

}  // namespace nb57::tool::plot
