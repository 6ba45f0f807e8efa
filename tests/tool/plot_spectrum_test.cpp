// SPDX-License-Identifier: Apache-2.0
// The plot's spectrogram: its FFT against a direct DFT in double precision,
// and its levels and times for tones of known amplitude and place.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "plot_spectrum.h"
#include "support/test_support.h"

namespace nb57::tool::plot {
namespace {

TEST(PlotFft, MatchesADirectDft) {
  std::mt19937 rng = nb57::test::seeded_rng(4711);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (int n : {2, 8, 256}) {
    SCOPED_TRACE(n);
    std::vector<std::complex<float>> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = {value(rng), value(rng)};
    std::vector<std::complex<float>> y = x;
    Fft(n).forward(y);
    double err = 0.0;
    double ref = 0.0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < n; ++i) {
        sum += std::complex<double>(x[static_cast<std::size_t>(i)]) *
               std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
      }
      err += std::norm(sum - std::complex<double>(y[static_cast<std::size_t>(k)]));
      ref += std::norm(sum);
    }
    EXPECT_GT(10.0 * std::log10(ref / err), 100.0) << "SNR against the direct DFT, dB";
  }
  EXPECT_THROW(Fft(100), std::invalid_argument);
}

std::vector<std::int16_t> tone(double hz, double amplitude, double seconds, double start = 0.0, double stop = 1e9) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * 8000));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / 8000;
    if (t >= start && t < stop) {
      pcm[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * t)));
    }
  }
  return pcm;
}

// Row whose frequency is nearest `hz` for `rows` rows over 0..4000 Hz.
int row_of(double hz, int rows) { return static_cast<int>(std::lround((1.0 - hz / 4000.0) * rows - 0.5)); }

TEST(PlotSpectrogram, ToneLevelIsRelativeToFullScaleWhateverTheColumnWidth) {
  const std::vector<std::int16_t> pcm = tone(1000.0, 16384.0, 2.0);  // half of full scale: -6.02 dB
  // 10 columns average six transforms each (in pairs and one alone); 400
  // columns take one transform each.
  for (int columns : {10, 11, 400}) {
    SCOPED_TRACE(columns);
    const Spectrogram s = compute_spectrogram(pcm, 0.0, 0.5, 1.5, columns, 130);
    ASSERT_EQ(s.columns, columns);
    ASSERT_EQ(s.rows, 130);  // row 97 is centred on 1000 Hz, bin 32
    for (int c = 0; c < columns; ++c) {
      EXPECT_NEAR(s.at(row_of(1000.0, 130), c), -6.02, 0.3);
      EXPECT_LT(s.at(row_of(1500.0, 130), c), -80.0);
      EXPECT_LT(s.at(row_of(400.0, 130), c), -80.0);
    }
    EXPECT_NEAR(s.max_db(), -6.02, 0.3);
  }
}

TEST(PlotSpectrogram, SamplesAreDrawnAtTheirTime) {
  // A tone in samples 0.5..1.0 s of a buffer whose first sample lies at
  // -0.25 s: it must show from 0.25 to 0.75 s, silence elsewhere.
  const std::vector<std::int16_t> pcm = tone(500.0, 8000.0, 1.5, 0.5, 1.0);
  const int columns = 100;  // 10 ms each over 0..1 s
  const Spectrogram s = compute_spectrogram(pcm, -0.25, 0.0, 1.0, columns, 64);
  const int row = row_of(500.0, 64);
  for (int c = 0; c < columns; ++c) {
    const double t = (c + 0.5) / columns;
    if (t > 0.27 && t < 0.73) {
      EXPECT_GT(s.at(row, c), -20.0) << t;
    } else if (t < 0.23 || t > 0.77) {
      EXPECT_EQ(s.at(row, c), static_cast<float>(kSpectrumFloorDb)) << t;
    }
  }
  EXPECT_TRUE(compute_spectrogram(pcm, 0.0, 1.0, 1.0, 10, 10).db.empty());
}

}  // namespace
}  // namespace nb57::tool::plot
