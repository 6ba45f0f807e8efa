// SPDX-License-Identifier: Apache-2.0
// The encoder on signals with a known answer: synthetic voiced sounds at set
// periods, recorded speech at two pitches (periods measured here by a plain
// autocorrelation), silence, noise and full-scale extremes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/encoder_state.h"
#include "encoder_test_util.h"
#include "quant/quantizer.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Two-pole resonator at f Hz with bandwidth bw Hz, unit gain at DC scaled out.
std::vector<double> resonate(const std::vector<double>& x, double f, double bw) {
  // The bandwidth sets the pole radius at 8000 samples per second: 100 Hz gives r = 0.961, and
  // with f = 700 Hz a1 = 1.640 and a2 = -0.924. Any positive bandwidth keeps r below 1, so the
  // output decays between pulses.
  const double r = std::exp(-kPi * bw / 8000.0);
  const double a1 = 2.0 * r * std::cos(2.0 * kPi * f / 8000.0);
  const double a2 = -r * r;
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    // Outputs before the start count as zero, and the conditions also keep the unsigned index from
    // wrapping at n = 0 and n = 1.
    y[n] = x[n] + (n > 0 ? a1 * y[n - 1] : 0.0) + (n > 1 ? a2 * y[n - 2] : 0.0);
  }
  return y;
}

// A pulse train of (average) period `period` through formants at 700 and
// 1200 Hz, scaled to a peak of 12000.
std::vector<std::int16_t> vowel(double period, int frames) {
  const std::size_t n = static_cast<std::size_t>(frames) * kFrameSamples;
  std::vector<double> pulses(n, 0.0);
  // t keeps its fraction and only the index is truncated, so period 33.5 puts pulses at 0, 33, 67,
  // 100 and 134, and the gaps average 33.5. The period must be positive or the loop does not end.
  for (double t = 0.0; t < static_cast<double>(n); t += period) pulses[static_cast<std::size_t>(t)] = 1.0;
  const std::vector<double> y = resonate(resonate(pulses, 700.0, 100.0), 1200.0, 150.0);
  double peak = 0.0;
  for (double v : y) peak = std::max(peak, std::fabs(v));
  std::vector<std::int16_t> pcm(n);
  // The pulse at sample 0 makes the peak nonzero, so the division is defined, and the scaled
  // values stay within 12000, well inside 16 bits.
  for (std::size_t i = 0; i < n; ++i) pcm[i] = static_cast<std::int16_t>(std::lround(y[i] / peak * 12000.0));
  return pcm;
}

TEST(EncoderSignals, VoicedSoundsAtSetPeriodsEncodeTheirPeriodAndHighVoicing) {
  for (double period : {25.0, 33.5, 40.0, 57.0, 80.0, 100.0, 120.0}) {
    const auto frames = test::encode_all(vowel(period, 60));
    // The first five frames are skipped as start-up. With the window centre used further down,
    // frame 0 is centred at sample -91, before the signal begins, and frame 5 at 809.
    for (std::size_t f = 5; f < frames.size(); ++f) {
      const double encoded = dequantize_pitch(frames[f].pitchIndex);
      // 3 % of the period; the quantizer's step is 0.43 samples.
      EXPECT_NEAR(encoded, period, 0.03 * period) << "period " << period << " frame " << f;
      EXPECT_GE(frames[f].voicingIndex, 10) << "period " << period << " frame " << f;  // pv >= 2/3
    }
  }
}

// Period of x around sample c by normalised autocorrelation in double:
// the shortest lag within 10 % of the best correlation. Returns 0 when the
// best normalised correlation is below 0.7 (not clearly voiced).
double reference_period(const std::vector<std::int16_t>& x, long c) {
  constexpr int kWidth = 200;
  constexpr int kMinLag = 16, kMaxLag = 160;
  // Lags 0 to 161 need a slot: the loop goes one lag past each end of the search range so that
  // lags 16 and 160 also have two neighbours for the peak test.
  std::vector<double> r(kMaxLag + 2, 0.0);
  double best = 0.0;
  for (int lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
    // The two windows together are centred on c. For lag 40 they start at c - 120 and c - 80, and
    // cover c - 120 up to c + 120.
    const long a = c - kWidth / 2 - lag / 2;
    // One lag that does not fit rejects the whole centre. The longest reaches back 180 samples, so
    // centres closer than that to the start return 0, just like unvoiced ones.
    if (a < 0 || a + lag + kWidth > static_cast<long>(x.size())) return 0.0;
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int n = 0; n < kWidth; ++n) {
      const double u = x[static_cast<std::size_t>(a + n)];
      const double v = x[static_cast<std::size_t>(a + n + lag)];
      xy += u * v;
      xx += u * u;
      yy += v * v;
    }
    // The small constant turns the 0 / 0 of digital silence into 0, which then falls under the
    // voicing limit.
    r[static_cast<std::size_t>(lag)] = xy / std::sqrt(xx * yy + 1e-9);
    if (lag >= kMinLag && lag <= kMaxLag) best = std::max(best, r[static_cast<std::size_t>(lag)]);
  }
  if (best < 0.7) return 0.0;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    const double l = r[static_cast<std::size_t>(lag - 1)], m = r[static_cast<std::size_t>(lag)],
                 h = r[static_cast<std::size_t>(lag + 1)];
    // A signal of period 40 also correlates at 80, 120 and 160, and one of those may score
    // slightly higher. Scanning upwards for the first local peak close to the best picks 40, not a
    // multiple.
    if (m >= 0.9 * best && m >= l && m >= h) {
      // A parabola through the three points gives the fraction of a lag. With l = 0.80, m = 0.90
      // and h = 0.84, d is -0.16 and the offset is +0.125. On a flat top d is 0 and the lag is
      // returned unchanged.
      const double d = l - 2.0 * m + h;
      return lag + (d < 0.0 ? 0.5 * (l - h) / d : 0.0);
    }
  }
  // Reached when no lag in range is a local peak, for example when the correlation is still rising
  // at the longest lag.
  return 0.0;
}

struct SpeechCase {
  const char* fixture;
  double minPeriod, maxPeriod;  // the voice's range, to tell the two apart
};

class EncoderSpeech : public ::testing::TestWithParam<SpeechCase> {};

TEST_P(EncoderSpeech, SteadyVoicedFramesGetTheirPeriodAndHighVoicing) {
  const SpeechCase c = GetParam();
  const std::vector<std::int16_t> pcm = test::load_pcm(c.fixture);
  ASSERT_GT(pcm.size(), 100u * kFrameSamples);
  const auto frames = test::encode_all(pcm);
  // Frame f's analysis window is centred 270 samples before its newest sample.
  auto centre = [](std::size_t f) { return static_cast<long>(180 * f + 179) - 270; };
  int steady = 0, pitch_ok = 0, voiced = 0;
  double period_sum = 0.0;
  // Each frame needs a neighbour on both sides. Writing f + 1 < size() instead of subtracting 1
  // avoids unsigned wrap-around when there are no frames.
  for (std::size_t f = 2; f + 1 < frames.size(); ++f) {
    const double p = reference_period(pcm, centre(f));
    // A neighbour that returns 0 differs from p by the whole of p and so fails the 3 % test by
    // itself. p needs its own zero test, because three zeros would agree perfectly.
    const double before = reference_period(pcm, centre(f - 1));
    const double after = reference_period(pcm, centre(f + 1));
    // Steady: voiced here and in both neighbours with periods within 3 %.
    if (p == 0.0 || std::fabs(before - p) > 0.03 * p || std::fabs(after - p) > 0.03 * p) continue;
    ++steady;
    period_sum += p;
    const double encoded = dequantize_pitch(frames[f].pitchIndex);
    if (std::fabs(encoded - p) <= 0.05 * p) ++pitch_ok;
    if (frames[f].voicingIndex >= 8) ++voiced;  // pv >= 0.53
  }
  std::printf("[ info     ] %s: %d steady voiced frames, mean period %.1f; pitch within 5 %%: %d; voicing >= 8: %d\n",
              c.fixture, steady, steady > 0 ? period_sum / steady : 0.0, pitch_ok, voiced);
  // Must come before the mean, which divides by steady.
  ASSERT_GE(steady, 30);
  const double mean = period_sum / steady;
  EXPECT_GT(mean, c.minPeriod);
  EXPECT_LT(mean, c.maxPeriod);
  // Shares, not every frame: with 30 steady frames, 27 must have the right pitch and 24 the high
  // voicing.
  EXPECT_GE(pitch_ok, 0.9 * steady);
  EXPECT_GE(voiced, 0.8 * steady);
}

// The ranges are in samples at 8000 per second, roughly 64 to 114 Hz and 178 to 400 Hz. They do
// not overlap, so swapped recordings would fail.
INSTANTIATE_TEST_SUITE_P(Fixtures, EncoderSpeech,
                         ::testing::Values(SpeechCase{"speech_low.raw", 70.0, 125.0},
                                           SpeechCase{"speech_high.raw", 20.0, 45.0}));

TEST(EncoderSignals, SilenceAndNoiseAreUnvoiced) {
  std::mt19937 rng = test::seeded_rng(4102);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<std::int16_t> silence(180 * 40, 0);
  for (const auto& f : test::encode_all(silence)) {
    EXPECT_EQ(f.voicingIndex, 0);
    EXPECT_EQ(f.pitchIndex, 0);  // period 125
  }
  for (double sigma : {30.0, 1000.0, 8000.0}) {
    std::vector<std::int16_t> noise(180 * 80);
    // The clamp comes before the cast so that a rare outlier saturates instead of changing sign;
    // at sigma 8000 the limit lies about 4.1 sigma out. The L suffixes match the long from lround,
    // since std::clamp needs one common type.
    for (auto& v : noise) v = static_cast<std::int16_t>(std::clamp(std::lround(gauss(rng) * sigma), -32768L, 32767L));
    const auto frames = test::encode_all(noise);
    int voiced = 0;
    for (const auto& f : frames) voiced += f.voicingIndex != 0 ? 1 : 0;
    EXPECT_EQ(voiced, 0) << "sigma " << sigma;
  }
}

std::vector<std::int16_t> extreme(int kind, int frames) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * kFrameSamples);
  for (std::size_t n = 0; n < pcm.size(); ++n) {
    switch (kind) {
      case 0: pcm[n] = (n / 20) % 2 == 0 ? 32767 : -32768; break;   // square wave, period 40
      case 1: pcm[n] = (n / 80) % 2 == 0 ? 32767 : -32768; break;   // square wave, period 160
      case 2: pcm[n] = n % 2 == 0 ? 32767 : -32768; break;          // alternating full scale
      case 3: pcm[n] = 32767; break;                                 // full-scale DC
      // 97 does not divide the frame length, so the clicks drift through the frames: samples 0 and
      // 97 of the first, then 14 and 111 of the second.
      case 4: pcm[n] = n % 97 == 0 ? -32768 : 0; break;             // full-scale clicks
      default: pcm[n] = (n / 180) % 2 == 0 ? -32768 : 32767; break;  // frame-long steps
    }
  }
  return pcm;
}

// Reads the encoder's internal values after each frame, because the quantized output could hide a
// NaN or an infinity. The same encoder runs through all frames of one signal, so a bad value kept
// in its state can surface later.
TEST(EncoderSignals, FullScaleInputsGiveFiniteParameters) {
  for (int kind = 0; kind < 6; ++kind) {
    const std::vector<std::int16_t> pcm = extreme(kind, 40);
    test::Encoder enc;
    const auto* state = static_cast<const EncoderState*>(enc.h->state);
    for (std::size_t at = 0; at < pcm.size(); at += kFrameSamples) {
      enc.encode(pcm.data() + at);
      const FrameParams* p = state->frame;
      const std::size_t f = at / kFrameSamples;
      ASSERT_TRUE(std::isfinite(p->pitch) && p->pitch >= 8.0f && p->pitch <= 182.0f) << kind << " " << f;
      ASSERT_TRUE(std::isfinite(p->pv) && p->pv >= 0.0f && p->pv <= 1.0f) << kind << " " << f;
      ASSERT_TRUE(std::isfinite(p->resEnergy) && p->resEnergy >= 0.0f) << kind << " " << f;
      for (int i = 0; i < 11; ++i) ASSERT_TRUE(std::isfinite(p->lpcPoly[i])) << kind << " " << f;
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(std::isfinite(p->lpc[i])) << kind << " " << f;
        ASSERT_TRUE(std::isfinite(p->lsf[i]) && p->lsf[i] > 0.0f && p->lsf[i] < 4000.0f) << kind << " " << f;
        if (i > 0) {
          // Line spectral frequencies of a stable order-10 predictor are distinct and ascending,
          // so two equal neighbours are a failure too.
          ASSERT_GT(p->lsf[i], p->lsf[i - 1]) << kind << " " << f;
        }
      }
      for (int k = 0; k < 256; ++k) {
        ASSERT_TRUE(std::isfinite(state->spectrumRe[k]) && std::isfinite(state->spectrumIm[k])) << kind << " " << f;
      }
      // Lags 0 to 10. Two samples of -32768 already have squares that sum to 2^31, one more than a
      // signed 32-bit integer holds, which makes these sums a likely place for overflow.
      for (int k = 0; k < 11; ++k) ASSERT_TRUE(std::isfinite(state->autocorr[k])) << kind << " " << f;
    }
  }
}

}  // namespace
}  // namespace nb57
