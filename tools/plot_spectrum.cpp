// SPDX-License-Identifier: Apache-2.0
#include "plot_spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "nb57/codec.h"

namespace nb57::tool::plot {
namespace {

// Turns 16-bit speech into a grid of dB levels for drawing. compute_spectrogram gives each pixel
// column one to eight windowed stretches of samples, runs them in pairs through Fft::forward,
// averages their power and spreads the 129 bins over the rows. The Fft tables are built once in
// the constructor and only read afterwards, so one object serves repeated calls; forward works in
// the caller's buffer and leaves its result there.
constexpr double kRate = NB57_SAMPLE_RATE;  // Hz
constexpr int kBins = kSpectrumSize / 2 + 1;
constexpr int kMinHop = 128;       // samples between the transforms of a column, at least
constexpr int kMaxPerColumn = 8;  // transforms averaged in one column, at most

}  // namespace

Fft::Fft(int size) : size_(size) {
  // size & (size - 1) clears the lowest set bit, which leaves 0 only for a power of two; the
  // doubling stages and the bit reversal need one.
  if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("FFT size must be a power of two");
  twiddles_.resize(static_cast<std::size_t>(size / 2));
  for (int k = 0; k < size / 2; ++k) {
    const double a = -2.0 * std::numbers::pi * k / size;
    twiddles_[static_cast<std::size_t>(k)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  reversed_.resize(static_cast<std::size_t>(size));
  int bits = 0;
  while ((1 << bits) < size) ++bits;
  for (int i = 0; i < size; ++i) {
    int r = 0;
    // Mirrors the index bits: with size 256 (8 bits), 1 becomes 128 and 3 becomes 192.
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[static_cast<std::size_t>(i)] = r;
  }
}

void Fft::forward(std::span<std::complex<float>> x) const {
  if (static_cast<int>(x.size()) != size_) throw std::invalid_argument("FFT buffer of the wrong size");
  for (int i = 0; i < size_; ++i) {
    const int r = reversed_[static_cast<std::size_t>(i)];
    // Swapping only when r > i moves each pair once; a second swap would undo the first.
    if (r > i) std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(r)]);
  }
  // Butterflies in plain real arithmetic: std::complex's operator* guards
  // against infinities and NaNs through a library call per product.
  float* d = reinterpret_cast<float*>(x.data());
  for (int half = 1; half < size_; half *= 2) {
    // For size 256 the first stage has half 1 and stride 128, the last half 128 and stride 1, so k
    // * stride stays below size / 2, the table's length.
    const int stride = size_ / (2 * half);  // twiddle step for this stage
    for (int k = 0; k < half; ++k) {
      const float wr = twiddles_[static_cast<std::size_t>(k * stride)].real();
      const float wi = twiddles_[static_cast<std::size_t>(k * stride)].imag();
      for (int start = k; start < size_; start += 2 * half) {
        float* a = d + 2 * start;
        float* b = d + 2 * (start + half);
        const float tr = wr * b[0] - wi * b[1];
        const float ti = wr * b[1] + wi * b[0];
        // b is written first because it still needs the old a.
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

float Spectrogram::max_db() const {
  float m = static_cast<float>(kSpectrumFloorDb);
  for (float v : db) m = std::max(m, v);
  return m;
}

Spectrogram compute_spectrogram(std::span<const std::int16_t> pcm, double pcmStart, double from, double to,
                                int columns, int rows) {
  Spectrogram out;
  if (columns <= 0 || rows <= 0 || !(to > from)) return out;
  out.columns = columns;
  out.rows = rows;
  out.db.assign(static_cast<std::size_t>(columns) * rows, static_cast<float>(kSpectrumFloorDb));

  static const Fft fft(kSpectrumSize);
  std::array<float, kSpectrumSize> window{};
  double window_sum = 0.0;
  for (int i = 0; i < kSpectrumSize; ++i) {
    window[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / kSpectrumSize));
    window_sum += window[static_cast<std::size_t>(i)];
  }
  // A sine of amplitude A puts A * sum(window) / 2 into its bin.
  const double full_scale = 32768.0 * window_sum / 2.0;
  // The window sums to about 128, so a full-scale sine peaks at 32768 * 128 / 2 = 2097152, squared
  // here because powers are compared.
  const double reference = full_scale * full_scale;

  const double span = (to - from) / columns * kRate;  // samples per column
  // 60 s over 800 columns is 600 samples each: 4 transforms, 150 apart. 10 s gives 100 samples,
  // which the clamp raises from 0 to 1.
  const int per_column = std::clamp(static_cast<int>(span / kMinHop), 1, kMaxPerColumn);
  const auto count = static_cast<std::int64_t>(pcm.size());
  std::array<std::complex<float>, kSpectrumSize> buf{};
  std::array<double, kBins> power{};
  std::array<float, kBins> level{};
  // Fills buf with the windowed samples around `centre` (in samples of pcm)
  // as the real (part 0) or imaginary (part 1) parts; false when all are silence.
  auto load = [&](double centre, int part) {
    // floor, not a cast, because centres before pcm[0] can be negative and a cast would round them
    // towards zero.
    const auto first = static_cast<std::int64_t>(std::floor(centre)) - kSpectrumSize / 2;
    const bool any = first + kSpectrumSize > 0 && first < count;
    for (int i = 0; i < kSpectrumSize; ++i) {
      const std::int64_t at = first + i;
      const float s = (any && at >= 0 && at < count) ? static_cast<float>(pcm[static_cast<std::size_t>(at)]) : 0.0f;
      auto& v = buf[static_cast<std::size_t>(i)];
      // Part 0 also clears the imaginary half left by the previous transform, so it must be loaded
      // before part 1.
      v = part == 0 ? std::complex<float>(s * window[static_cast<std::size_t>(i)], 0.0f)
                    : std::complex<float>(v.real(), s * window[static_cast<std::size_t>(i)]);
    }
    return any;
  };
  for (int c = 0; c < columns; ++c) {
    power.fill(0.0);
    const double column_start = (from - pcmStart) * kRate + c * span;  // in samples of pcm
    // Two real windows share one complex transform: X[k] and conj(X[N-k])
    // separate them.
    for (int w = 0; w < per_column; w += 2) {
      const bool pair = w + 1 < per_column;
      bool any = load(column_start + (w + 0.5) * span / per_column, 0);
      // load stands left of || so that it runs even when the first window already had samples.
      if (pair) any = load(column_start + (w + 1.5) * span / per_column, 1) || any;
      // A skipped pair adds no power but still counts in per_column, so silence lowers the
      // average.
      if (!any) continue;
      fft.forward(buf);
      for (int k = 0; k < kBins; ++k) {
        const std::complex<float> zk = buf[static_cast<std::size_t>(k)];
        const std::complex<float> zn = std::conj(buf[static_cast<std::size_t>((kSpectrumSize - k) % kSpectrumSize)]);
        if (pair) {
          const std::complex<float> first_part = 0.5f * (zk + zn);
          // The factor 1/i of the second spectrum is left out; it does not change the norm.
          const std::complex<float> second_part = 0.5f * (zk - zn);
          power[static_cast<std::size_t>(k)] += std::norm(first_part) + std::norm(second_part);
        } else {
          power[static_cast<std::size_t>(k)] += std::norm(zk);
        }
      }
    }
    for (int k = 0; k < kBins; ++k) {
      const double p = power[static_cast<std::size_t>(k)] / per_column / reference;
      level[static_cast<std::size_t>(k)] =
          static_cast<float>(std::max(kSpectrumFloorDb, 10.0 * std::log10(std::max(p, 1e-300))));
    }
    for (int r = 0; r < rows; ++r) {
      const double bin = (1.0 - (r + 0.5) / rows) * (kBins - 1);  // 0 .. 128: 0 .. 4000 Hz
      // With 128 rows, row 0 gives bin 127.5: lo is 127 and f is 0.5. The cap keeps lo + 1 inside
      // level.
      const int lo = std::min(static_cast<int>(bin), kBins - 2);
      const float f = static_cast<float>(bin - lo);
      const float v = level[static_cast<std::size_t>(lo)] * (1.0f - f) + level[static_cast<std::size_t>(lo + 1)] * f;
      out.db[static_cast<std::size_t>(r) * columns + c] = v;
    }
  }
  return out;
}

}  // namespace nb57::tool::plot
