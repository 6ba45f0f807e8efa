// SPDX-License-Identifier: Apache-2.0
// Speech encoded and decoded again: the decoded spectral envelope must follow
// the input's on voiced frames.
//
// Measure: per frame, a 10th-order LPC envelope (Hamming window of 240
// samples, autocorrelation and Levinson in double) of the input and of the
// output at the codec's delay; both envelopes are normalised to the same mean
// log level, and their log-spectral distance is the RMS difference in dB over
// 128 frequencies from 0 to 4 kHz. The delay is found by aligning the frame
// energy contours. A control pairs each input frame with an output frame
// from elsewhere in the file, to show how far apart unrelated envelopes are.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "encoder_test_util.h"
#include "nb57/codec.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<std::int16_t> decode_all(const std::vector<test::EncodedFrame>& frames) {
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
  std::vector<std::int16_t> out;
  std::array<std::int16_t, kFrameSamples> pcm{};
  std::array<std::uint8_t, kFrameBytes> bytes{};
  FrameIO io{};
  io.pcm = pcm.data();
  io.bytes = bytes.data();
  io.size = kFrameBytes;
  std::size_t next = 0;
  for (int guard = 0; guard < 10 * static_cast<int>(frames.size()) + 10; ++guard) {
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
    if (need != 0) {
      if (next == frames.size()) break;
      bytes = frames[next++].bytes;
      io.readByte = 0;
      io.readBit = 0;
    }
    EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
    out.insert(out.end(), pcm.begin(), pcm.begin() + io.sampleCount);
  }
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  return out;
}

// Log power envelope (dB at 128 frequencies) of 240 samples centred at c, or
// empty when the segment is out of range or silent.
std::vector<double> envelope(const std::vector<std::int16_t>& x, long c) {
  constexpr int kN = 240;
  const long a = c - kN / 2;
  if (a < 0 || a + kN > static_cast<long>(x.size())) return {};
  double s[kN];
  for (int n = 0; n < kN; ++n) {
    s[n] = x[static_cast<std::size_t>(a + n)] * (0.54 - 0.46 * std::cos(2.0 * kPi * n / (kN - 1)));
  }
  double r[11];
  for (int k = 0; k <= 10; ++k) {
    r[k] = 0.0;
    for (int n = k; n < kN; ++n) r[k] += s[n] * s[n - k];
  }
  if (r[0] < 1e3) return {};
  r[0] *= 1.0001;  // a little white noise keeps the recursion well conditioned
  double c_[11] = {1.0}, err = r[0];
  for (int i = 0; i < 10; ++i) {
    double acc = 0.0;
    for (int j = 0; j <= i; ++j) acc += c_[j] * r[i + 1 - j];
    const double k = -acc / err;
    double next[11];
    std::copy(c_, c_ + 11, next);
    next[i + 1] = k;
    for (int j = 1; j <= i; ++j) next[j] = c_[j] + k * c_[i + 1 - j];
    std::copy(next, next + 11, c_);
    err *= 1.0 - k * k;
  }
  std::vector<double> db(128);
  double mean = 0.0;
  for (int f = 0; f < 128; ++f) {
    std::complex<double> a_w = 0.0;
    for (int i = 0; i <= 10; ++i) a_w += c_[i] * std::polar(1.0, -kPi * (f + 0.5) / 128.0 * i);
    db[static_cast<std::size_t>(f)] = -10.0 * std::log10(std::norm(a_w));
    mean += db[static_cast<std::size_t>(f)];
  }
  for (double& v : db) v -= mean / 128.0;
  return db;
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

// Delay (samples) that best aligns the output's short-term log energy with
// the input's.
long codec_delay(const std::vector<std::int16_t>& in, const std::vector<std::int16_t>& out) {
  auto contour = [](const std::vector<std::int16_t>& x) {
    std::vector<double> e;
    for (std::size_t at = 0; at + 90 <= x.size(); at += 10) {
      double s = 0.0;
      for (std::size_t n = at; n < at + 90; ++n) s += static_cast<double>(x[n]) * x[n];
      e.push_back(std::log10(s + 1.0));
    }
    return e;
  };
  const std::vector<double> ei = contour(in), eo = contour(out);
  long best = 0;
  double best_score = -1e300;
  for (long d = 0; d <= 150; ++d) {  // delays 0..1500 samples in steps of 10
    double score = 0.0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(d) < eo.size() && i < ei.size(); ++i) {
      score -= std::fabs(ei[i] - eo[i + static_cast<std::size_t>(d)]);
    }
    if (score > best_score) {
      best_score = score;
      best = d;
    }
  }
  return best * 10;
}

class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, DecodedEnvelopeFollowsTheInputOnVoicedFrames) {
  const std::vector<std::int16_t> in = test::load_pcm(GetParam());
  const auto frames = test::encode_all(in);
  const std::vector<std::int16_t> out = decode_all(frames);
  ASSERT_EQ(out.size(), frames.size() * kFrameSamples);
  const long delay = codec_delay(in, out);

  double sum = 0.0, control_sum = 0.0;
  int count = 0, control_count = 0;
  const std::size_t shift = frames.size() / 3;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (frames[f].voicingIndex < 8) continue;  // voiced frames only
    const long c = static_cast<long>(180 * f + 179) - 270;  // analysis centre of frame f
    const std::vector<double> a = envelope(in, c);
    const std::vector<double> b = envelope(out, c + delay);
    const std::size_t g = (f + shift) % frames.size();
    const std::vector<double> other = envelope(out, static_cast<long>(180 * g + 179) - 270 + delay);
    if (a.empty() || b.empty()) continue;
    sum += distance(a, b);
    ++count;
    if (!other.empty()) {
      control_sum += distance(a, other);
      ++control_count;
    }
  }
  ASSERT_GT(count, 30);
  ASSERT_GT(control_count, 10);
  const double lsd = sum / count, control = control_sum / control_count;
  std::printf("[ info     ] %s: codec delay %ld samples; mean log-spectral distance %.2f dB over %d voiced frames "
              "(unrelated frames: %.2f dB)\n",
              GetParam(), delay, lsd, count, control);
  EXPECT_LT(lsd, 4.0);
  EXPECT_LT(lsd, 0.6 * control);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, ::testing::Values("speech_low.raw", "speech_high.raw"));

}  // namespace
}  // namespace nb57
