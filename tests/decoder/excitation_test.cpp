// SPDX-License-Identifier: Apache-2.0
// Behaviour of the per-step excitation synthesis: grids, phases, voicing,
// glides, the start from silence, periodicity and buffer bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "decoder/step_interpolation.h"
#include "decoder/warp_gate.h"
#include "quant/quantizer.h"
#include "records/frame_params.h"
#include "support/kernel_tables.h"

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

WaveformState fresh_waveform() {
  WaveformState w{};
  w.seed = 1;
  return w;
}

double gain_formula(int j) {
  const double x = (j + 1) / 256.0;
  const double sinc = std::sin(kPi * x) / (kPi * x);
  return 0.5 / (sinc * sinc * sinc * sinc);
}

// Bin k of the 256-point DFT (negative exponent) of the current period.
std::complex<double> period_bin(WaveformState* w, int k) {
  const float* x = waveform_points(w);
  std::complex<double> sum = 0.0;
  for (int p = 0; p < 256; ++p) sum += static_cast<double>(x[p]) * std::polar(1.0, -2.0 * kPi * k * p / 256.0);
  return sum;
}

// Angle difference folded into (-pi, pi].
double angle_between(double a, double b) { return std::remainder(a - b, 2.0 * kPi); }

std::vector<float> flat(int count, float value) {
  std::vector<float> v(90, 0.0f);
  for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = value;
  return v;
}

TEST(Excitation, ShortPeriodUsesAGridOfThreePeriods) {
  // Pitch 40: m = 3, grid period 120, 19 voiced harmonics on lines 2, 5, ...,
  // 56; the two grid lines above (57, 58) lie in the noise band but no
  // harmonic of 40 does, so the band gets no energy.
  WaveformState w = fresh_waveform();
  const std::vector<float> amp = flat(harmonic_count(40.0f), 100.0f);
  std::vector<float> out(180, 0.0f);
  excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), 40.0f, 40.0f, 1.0f, 1.0f, 180, 3,
                        out.data());

  EXPECT_FLOAT_EQ(w.readStep, 256.0f / 120.0f);
  for (int k = 1; k <= 128; ++k) {
    const std::complex<double> bin = period_bin(&w, k);
    const int line = k - 1;
    if (k % 3 == 0 && line < 57) {
      EXPECT_NEAR(std::abs(bin), 256.0 * 100.0 * gain_formula(line), 0.02) << "bin " << k;
      // harmonic 10 of 40 (line 29) is the middle one: phase index 7
      const double phase = line == 29 ? 2.0 * kPi * 7.0 / 256.0 : 0.0;
      EXPECT_NEAR(angle_between(std::arg(bin), phase - kPi / 2.0), 0.0, 1e-5) << "bin " << k;
    } else {
      EXPECT_LT(std::abs(bin), 0.02) << "bin " << k;
    }
  }
  // The two noise lines still draw their phases, once per segment.
  std::int32_t seed = 1;
  for (int i = 0; i < 6; ++i) random_next(&seed);
  EXPECT_EQ(w.seed, seed);
}

TEST(Excitation, GridMultipleIsTheTruncatedFloatQuotient) {
  // Periods just below 125 / m: the float quotient 125 / P rounds up to m,
  // while the exact (or double) quotient lies just below it.
  struct Case {
    float pitch;
    int m;
  };
  const Case cases[] = {{125.0f / 3.0f, 3}, {125.0f / 6.0f, 6}, {125.0f / 7.0f, 7}, {125.0f / 14.0f, 14}};
  for (const Case& c : cases) {
    ASSERT_EQ(static_cast<int>(125.0 / static_cast<double>(c.pitch)), c.m - 1) << c.pitch;
    WaveformState w = fresh_waveform();
    const std::vector<float> amp = flat(harmonic_count(c.pitch), 100.0f);
    std::vector<float> out(180, 0.0f);
    excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), c.pitch, c.pitch, 1.0f, 1.0f, 180, 3,
                          out.data());
    EXPECT_EQ(w.readStep, 256.0f / (static_cast<float>(c.m) * c.pitch)) << c.pitch;
  }
}

TEST(Excitation, UnvoicedStepsGetRandomPhasesAtHalfTheEnergy) {
  // pv 0 in both steps at pitch 100: m = 1, V = 0, K = 49 lines per segment,
  // all with phases from the generator and lowered by sqrt(0.5).
  WaveformState w = fresh_waveform();
  const int lines = harmonic_count(100.0f);
  ASSERT_EQ(lines, 49);
  const std::vector<float> amp = flat(lines, 300.0f);
  std::vector<float> out(180, 0.0f);
  excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), 100.0f, 100.0f, 0.0f, 0.0f, 180, 3,
                        out.data());

  std::int32_t seed = 1;
  std::vector<int> phases;
  for (int i = 0; i < 3 * lines; ++i) phases.push_back(random_next(&seed) & 0xFF);
  EXPECT_EQ(w.seed, seed);
  for (int j = 0; j < lines; ++j) {
    const std::complex<double> bin = period_bin(&w, j + 1);
    const double phase = 2.0 * kPi * phases[static_cast<std::size_t>(2 * lines + j)] / 256.0;
    EXPECT_NEAR(angle_between(std::arg(bin), phase - kPi / 2.0), 0.0, 1e-4) << "line " << j;
    EXPECT_NEAR(std::abs(bin), 256.0 * 300.0 * gain_formula(j) * std::sqrt(0.5), 0.05) << "line " << j;
  }

  // Fully voiced: no line is in the noise band, the generator does not move.
  WaveformState v = fresh_waveform();
  excitation_synthesize(test::decoder_kernels(), &v, amp.data(), amp.data(), 100.0f, 100.0f, 1.0f, 1.0f, 180, 3,
                        out.data());
  EXPECT_EQ(v.seed, 1);
}

// Pitch phase after one step of segments with the given pitches, from the
// advance N / mean period per segment.
double expected_phase(const std::vector<double>& pitches, double lastPitch, int length) {
  double phase = 0.0;
  double previous = lastPitch;
  for (double p : pitches) {
    phase += length / ((p + previous) * 0.5);
    previous = p;
  }
  return phase - std::floor(phase);
}

TEST(Excitation, GlidesSmallPitchChangesButNotJumps) {
  const std::vector<float> amp = flat(40, 100.0f);
  std::vector<float> out(180, 0.0f);

  // 60 -> 100 is a jump of 40 %: 60 for the first segment, then 100.
  WaveformState jump = fresh_waveform();
  excitation_synthesize(test::decoder_kernels(), &jump, amp.data(), amp.data(), 100.0f, 60.0f, 1.0f, 1.0f, 180, 3,
                        out.data());
  const double held = expected_phase({60.0, 100.0, 100.0}, 60.0, 60);
  const double glided = expected_phase({60.0 + 40.0 / 3.0, 60.0 + 80.0 / 3.0, 100.0}, 60.0, 60);
  ASSERT_GT(std::fabs(held - glided), 0.01);
  EXPECT_NEAR(jump.phase, held, 1e-5);
  EXPECT_FLOAT_EQ(jump.readStep, 2.56f);

  // 60 -> 66 (9 %) glides in thirds.
  WaveformState small = fresh_waveform();
  excitation_synthesize(test::decoder_kernels(), &small, amp.data(), amp.data(), 66.0f, 60.0f, 1.0f, 1.0f, 180, 3,
                        out.data());
  EXPECT_NEAR(small.phase, expected_phase({62.0, 64.0, 66.0}, 60.0, 60), 1e-5);
  EXPECT_FLOAT_EQ(small.readStep, 256.0f / 66.0f);
}

TEST(Excitation, GlideLimitIsFifteenPercentOfTheNewPitchInDouble) {
  // |pitch - lastPitch| / pitch < 0.15f, formed in double: exactly 15 %
  // (100 after 115) still glides, as the float 0.15f lies just above 0.15.
  const std::vector<float> amp = flat(40, 100.0f);
  std::vector<float> out(180, 0.0f);
  struct Case {
    float last;
    bool glides;
  };
  const Case cases[] = {{85.1f, true}, {84.9f, false}, {114.9f, true}, {115.0f, true}, {115.2f, false}};
  for (const Case& c : cases) {
    WaveformState w = fresh_waveform();
    excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), 100.0f, c.last, 1.0f, 1.0f, 180, 3,
                          out.data());
    const double last = c.last;
    const std::vector<double> pitches =
        c.glides ? std::vector<double>{last + (100.0 - last) / 3.0, last + 2.0 * (100.0 - last) / 3.0, 100.0}
                 : std::vector<double>{last, 100.0, 100.0};
    EXPECT_NEAR(w.phase, expected_phase(pitches, last, 60), 1e-5) << "after " << c.last;
  }
}

TEST(Excitation, FreshStateStartsFromSilence) {
  const int n = harmonic_count(80.0f);
  const std::vector<float> amp = flat(n, 1000.0f);
  const std::vector<float> zero(90, 0.0f);

  // As on a fresh decoder: the previous step is silent and unvoiced, so the
  // first segment is silent and the second fades in from nothing.
  {
    WaveformState w = fresh_waveform();
    std::vector<float> out(180, 0.0f);
    excitation_synthesize(test::decoder_kernels(), &w, amp.data(), zero.data(), 80.0f, 80.0f, 1.0f, 0.0f, 180, 3,
                          out.data());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    float peak = 0.0f;
    for (int i = 120; i < 180; ++i) peak = std::fmax(peak, std::fabs(out[static_cast<std::size_t>(i)]));
    ASSERT_GT(peak, 100.0f);
    for (int i = 0; i < 60; ++i) {
      EXPECT_LE(std::fabs(out[static_cast<std::size_t>(60 + i)]), 1.05f * peak * static_cast<float>(i) / 60.0f) << i;
    }
  }
  // A voiced previous step on a fresh waveform: the first cross-fade starts
  // from the all-zero waveform, so the envelope rises linearly from 0.
  {
    WaveformState w = fresh_waveform();
    std::vector<float> out(180, 0.0f);
    excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), 80.0f, 80.0f, 1.0f, 1.0f, 180, 3,
                          out.data());
    float peak = 0.0f;
    for (int i = 120; i < 180; ++i) peak = std::fmax(peak, std::fabs(out[static_cast<std::size_t>(i)]));
    ASSERT_GT(peak, 100.0f);
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 0; i < 60; ++i) {
      EXPECT_LE(std::fabs(out[static_cast<std::size_t>(i)]), 1.05f * peak * static_cast<float>(i) / 60.0f) << i;
    }
  }
}

TEST(Excitation, SteadyVoicedToneHasThePitchPeriod) {
  // Many steps at one pitch: the segments join in phase, so the output
  // repeats with the pitch period (autocorrelation peak, and sample by
  // sample within 2 % of the peak: the read-out places samples to 1/64 of a
  // waveform point, and the steep edge of the zero-phase pulse train turns
  // that into up to about 1 % at a sample).
  for (const float pitch : {80.0f, 50.0f, 113.0f, 40.0f}) {
    const int p = static_cast<int>(pitch);
    const std::vector<float> amp = flat(harmonic_count(pitch), 500.0f);
    WaveformState w = fresh_waveform();
    std::vector<float> signal;
    for (int step = 0; step < 20; ++step) {
      std::vector<float> out(180, 0.0f);
      excitation_synthesize(test::decoder_kernels(), &w, amp.data(), amp.data(), pitch, pitch, 1.0f, 1.0f, 180, 3,
                            out.data());
      if (step > 0) signal.insert(signal.end(), out.begin(), out.end());
    }
    const int span = static_cast<int>(signal.size()) - 2 * p;
    int best = 0;
    double bestScore = -2.0;
    for (int lag = p / 2; lag <= p + p / 2; ++lag) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (int n = 0; n < span; ++n) {
        const double x = signal[static_cast<std::size_t>(n)];
        const double y = signal[static_cast<std::size_t>(n + lag)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      const double score = xy / std::sqrt(xx * yy);
      if (score > bestScore) {
        bestScore = score;
        best = lag;
      }
    }
    EXPECT_EQ(best, p) << "pitch " << pitch;
    EXPECT_GT(bestScore, 0.999) << "pitch " << pitch;
    float peak = 0.0f;
    for (float v : signal) peak = std::fmax(peak, std::fabs(v));
    for (int n = 0; n < span; ++n) {
      ASSERT_NEAR(signal[static_cast<std::size_t>(n + p)], signal[static_cast<std::size_t>(n)], 0.02f * peak)
          << "pitch " << pitch << " n=" << n;
    }
  }
}

// Step lengths and segment counts that the warp arithmetic produces, over a
// dense sweep of the accepted warp range and its boundaries.
std::set<std::pair<int, int>> reachable_steps() {
  float frameLsf[10], frameAmp[90] = {}, lpcPoly[11] = {}, lpc[10] = {};
  float prevLsf[10], prevAmp[90] = {};
  float stepAmp[90] = {}, stepLsf[10] = {}, lastAmp[90] = {}, lsfMemory[10] = {};
  for (int i = 0; i < 10; ++i) frameLsf[i] = prevLsf[i] = 300.0f + 400.0f * static_cast<float>(i);
  FrameParams frame{0.5f, 60.0f, 100.0f, frameLsf, frameAmp, lpcPoly, lpc, 1};
  PreviousFrame previous{100.0f, 0.0f, prevAmp, prevLsf};
  StepParams step{0.0f, 0.0f, stepAmp, stepLsf, 50.0f, 0.0f, lastAmp, 0, 1, 180, 3, lsfMemory, 10};

  std::vector<float> warps;
  for (float x = 0.2f; x <= 5.0f; x = std::nextafter(x, 10.0f)) {
    warps.push_back(x);
    for (int i = 0; i < 127 && x < 5.0f; ++i) x = std::nextafter(x, 10.0f);
  }
  for (const float edge : {0.2f, 0.25f, 1.0f / 3.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
    float down = edge, up = edge;
    for (int i = 0; i < 16; ++i) {
      warps.push_back(down);
      warps.push_back(up);
      down = std::nextafter(down, 0.0f);
      up = std::nextafter(up, 10.0f);
    }
  }
  std::set<std::pair<int, int>> steps;
  for (const float warp : warps) {
    if (warp < 0.2f || warp > 5.0f) continue;
    float effective = 1.0f;
    std::int16_t skip = 0;
    if (warp_frame_gate(warp, &effective, &skip) != 0) continue;
    step.stepsLeft = 0;
    std::uint8_t needFrame = 0;
    step_interpolate(test::decoder_kernels(), &frame, &step, &previous, effective, &needFrame);
    steps.insert({step.stepLength, step.segments});
  }
  return steps;
}

TEST(Excitation, EveryReachableStepStaysInsideItsBuffers) {
  const std::set<std::pair<int, int>> steps = reachable_steps();
  ASSERT_FALSE(steps.empty());
  int minLength = 1000, maxLength = 0;
  for (const auto& [length, segments] : steps) {
    ASSERT_GE(segments, 1) << "length " << length;
    ASSERT_EQ(length % segments, 0) << length << "/" << segments;
    minLength = std::min(minLength, length);
    maxLength = std::max(maxLength, length);
    EXPECT_GE(length / segments, 60);
    EXPECT_LE(length / segments, 119);
  }
  EXPECT_EQ(minLength, 90);  // warps just above 0.5 after the frame gate
  EXPECT_EQ(maxLength, 180);
  EXPECT_TRUE(steps.count({162, 2}) == 1);  // warp 4.5
  EXPECT_TRUE(steps.count({134, 2}) == 1);  // warp 1.5

  // Extreme pitches and voicings, with buffers of exactly the step length
  // (overruns show under the address sanitizer).
  struct Pitches {
    float pitch, lastPitch;
  };
  const Pitches pitches[] = {{16.0f, 125.0f}, {125.0f, 16.0f}, {16.0f, 16.0f}, {125.0f, 125.0f},
                             {8.0f, 180.0f},  {180.0f, 8.0f},  {5.0f, 200.0f}, {17.0f, 18.0f}};
  const float voicings[][2] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.4666667f, 0.9333333f}};
  std::vector<float> amp(90), last(90);
  for (int i = 0; i < 90; ++i) {
    amp[static_cast<std::size_t>(i)] = 2000.0f / static_cast<float>(i + 1);
    last[static_cast<std::size_t>(i)] = 1500.0f;
  }
  WaveformState w = fresh_waveform();
  for (const auto& [length, segments] : steps) {
    for (const Pitches& p : pitches) {
      for (const auto& v : voicings) {
        std::vector<float> out(static_cast<std::size_t>(length), 0.0f);
        excitation_synthesize(test::decoder_kernels(), &w, amp.data(), last.data(), p.pitch, p.lastPitch, v[0], v[1],
                              length, segments, out.data());
        for (float x : out) ASSERT_TRUE(std::isfinite(x)) << length << "/" << segments << " pitch " << p.pitch;
        ASSERT_GE(w.readPosition, 0.0f);
        ASSERT_LT(w.readPosition, 1.0f);
        ASSERT_GE(w.phase, 0.0f);
        ASSERT_LT(w.phase, 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace nb57
