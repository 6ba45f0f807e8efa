// SPDX-License-Identifier: Apache-2.0
// The fast forms of the numeric kernels against their plain definitions:
// several sums run side by side, filters fused into one pass. Each must give
// exactly the bits of the plain form (not merely close values), for lengths
// and lag counts that exercise every block size and tail.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/frame_params.h"
#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "dsp/cpu_features.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"
#include "golden/register_widths.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

std::vector<float> speech_like(std::mt19937& rng, int n) {
  // Values of speech scale with the occasional exact zero and sign change.
  std::normal_distribution<float> g(0.0f, 3000.0f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = g(rng);
  if (n > 3) v[3] = 0.0f;
  return v;
}

using test::at_every_register_width;
using test::bits;

TEST(FastPaths, AutocorrelationAtAnyLagsIsTheDotProductBitForBit) {
  at_every_register_width([] {
  std::mt19937 rng = test::seeded_rng(5701);
  for (int n : {1, 2, 7, 11, 30, 65, 180, 221, 261, 600}) {
    const std::vector<float> x = speech_like(rng, n);
    for (int first : {0, 1, 5}) {
      for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 17, 23, 24, 25, 48, 49}) {
        if (first + count > n) continue;
        std::vector<float> out(static_cast<std::size_t>(count));
        autocorrelate_range(x.data(), n, first, count, out.data());
        for (int j = 0; j < count; ++j) {
          const int lag = first + j;
          ASSERT_EQ(bits(out[static_cast<std::size_t>(j)]), bits(dot_product(x.data(), x.data() + lag, n - lag)))
              << "n " << n << " lag " << lag << " of " << first << ".." << first + count - 1;
        }
      }
    }
  }
  const std::vector<float> x = speech_like(rng, 261);
  float r[11];
  autocorrelate(11, x.data(), 261, r);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(bits(r[k]), bits(dot_product(x.data(), x.data() + k, 261 - k))) << k;
  });
}

TEST(FastPaths, LaggedDotProductsAreTheDotProductBitForBit) {
  at_every_register_width([] {
  std::mt19937 rng = test::seeded_rng(5702);
  // n + count - 1 above 512 (n = 500 with count 25 or more, n = 600) takes
  // the plain path; 500 + 13 - 1 = 512 is the longest the fast one takes.
  for (int n : {1, 5, 30, 64, 500, 600}) {
    for (int count : {1, 3, 4, 6, 8, 13, 24, 25, 47, 49, 86}) {
      const std::vector<float> buffer = speech_like(rng, n + count + 4);
      const float* y = buffer.data() + count + 1;  // y[-(count - 1)] and y[n - 1] inside
      const float* x = buffer.data() + 3;
      std::vector<float> out(static_cast<std::size_t>(count));
      lagged_dot_products(x, y, n, count, out.data());
      for (int j = 0; j < count; ++j) {
        ASSERT_EQ(bits(out[static_cast<std::size_t>(j)]), bits(dot_product(x, y - j, n)))
            << "n " << n << " shift " << j << " of " << count;
      }
    }
  }
});
}

// An order-n pole-zero filter with mild poles, as coefficient arrays
// b[0..n], a[1..n].
std::vector<float> filter_coefficients(std::mt19937& rng, int order) {
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::vector<float> c(static_cast<std::size_t>(2 * order + 1));
  for (float& v : c) v = u(rng) / static_cast<float>(order);
  c[0] = 1.0f;
  return c;
}

TEST(FastPaths, FixedOrderFiltersMatchTheGeneralRecursion) {
  at_every_register_width([] {
  std::mt19937 rng = test::seeded_rng(5703);
  for (int order : {1, 3, 4, 6, 10}) {
    std::vector<float> c = filter_coefficients(rng, order);
    // b[n] < 0 < a[n]: in silence the last memory term b[n] x - a[n] y is
    // then -0.0, which only the exact sum keeps.
    c[static_cast<std::size_t>(order)] = -std::fabs(c[static_cast<std::size_t>(order)]);
    c[static_cast<std::size_t>(2 * order)] = std::fabs(c[static_cast<std::size_t>(2 * order)]);
    std::vector<float> x = speech_like(rng, 181);
    for (int t = 0; t < 12; ++t) x[static_cast<std::size_t>(t)] = t % 3 == 0 ? -0.0f : 0.0f;
    // A stretch of silence, zeros of both signs, where the memory's zeros
    // keep their signs only if every lane adds exactly what the scalar adds.
    for (int t = 40; t < 90; ++t) x[static_cast<std::size_t>(t)] = 0.0f;
    for (int t = 60; t < 90; t += 3) x[static_cast<std::size_t>(t)] = -0.0f;
    for (int t = 150; t < 181; ++t) x[static_cast<std::size_t>(t)] = t % 2 == 0 ? 0.0f : -0.0f;
    std::vector<float> memory(static_cast<std::size_t>(order), 0.0f);
    std::vector<float> y(x.size());
    // Three calls, so that the carried memory matters; the first ends in
    // the opening silence.
    iir_filter(x.data(), y.data(), 12, c.data(), order, memory.data());
    const std::vector<float> silentMemory = memory;
    iir_filter(x.data() + 12, y.data() + 12, 88, c.data(), order, memory.data());
    iir_filter(x.data() + 100, y.data() + 100, 81, c.data(), order, memory.data());
    // The general recursion, written out here.
    std::vector<float> s(static_cast<std::size_t>(order), 0.0f);
    for (std::size_t t = 0; t < x.size(); ++t) {
      const float in = x[t];
      const float out = c[0] * in + s[0];
      for (int i = 1; i < order; ++i) {
        s[static_cast<std::size_t>(i - 1)] = c[static_cast<std::size_t>(i)] * in -
                                             c[static_cast<std::size_t>(order + i)] * out +
                                             s[static_cast<std::size_t>(i)];
      }
      s[static_cast<std::size_t>(order - 1)] =
          c[static_cast<std::size_t>(order)] * in - c[static_cast<std::size_t>(2 * order)] * out;
      ASSERT_EQ(bits(y[t]), bits(out)) << "order " << order << " sample " << t;
      if (t == 11) {
        for (int i = 0; i < order; ++i) {
          ASSERT_EQ(bits(silentMemory[static_cast<std::size_t>(i)]), bits(s[static_cast<std::size_t>(i)]))
              << "order " << order << " memory " << i << " after the silence";
        }
      }
    }
    for (int i = 0; i < order; ++i) EXPECT_EQ(bits(memory[static_cast<std::size_t>(i)]), bits(s[static_cast<std::size_t>(i)]));
  }
  });
}

TEST(FastPaths, FusedFilterPassesEqualTheSeparateOnes) {
  at_every_register_width([] {
  std::mt19937 rng = test::seeded_rng(5704);
  for (const auto& [order1, order2] : {std::pair{10, 3}, std::pair{4, 2}}) {
    const std::vector<float> c1 = filter_coefficients(rng, order1);
    const std::vector<float> c2 = filter_coefficients(rng, order2);
    const std::vector<float> x = speech_like(rng, 60);
    std::vector<float> m1(static_cast<std::size_t>(order1), 0.5f), m2(static_cast<std::size_t>(order2), -0.25f);
    std::vector<float> n1 = m1, n2 = m2;
    std::vector<float> fused(x.size()), separate(x.size());
    iir_filter_cascade(x.data(), fused.data(), 60, c1.data(), order1, m1.data(), c2.data(), order2, m2.data());
    iir_filter(x.data(), separate.data(), 60, c1.data(), order1, n1.data());
    iir_filter(separate.data(), separate.data(), 60, c2.data(), order2, n2.data());
    for (std::size_t t = 0; t < x.size(); ++t) ASSERT_EQ(bits(fused[t]), bits(separate[t])) << order1 << "/" << order2;
    EXPECT_EQ(m1, n1);
    EXPECT_EQ(m2, n2);
  }
  for (int order : {4, 5}) {
    const std::vector<float> c = filter_coefficients(rng, order);
    const std::vector<float> x = speech_like(rng, 180);
    std::vector<float> m(static_cast<std::size_t>(order), 0.0f), n = m;
    std::vector<float> a(x.size()), b(x.size());
    const float energy = iir_filter_energy(x.data(), a.data(), 180, c.data(), order, m.data());
    iir_filter(x.data(), b.data(), 180, c.data(), order, n.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(bits(energy), bits(dot_product(b.data(), b.data(), 180))) << "order " << order;
  }
  });
}

TEST(FastPaths, OutputSamplesRoundLikeLrint) {
  // Ties go to even, as std::lrint does in the default rounding mode; the
  // samples that spill into the next buffer are truncated. The blocks of
  // four convert in registers while every value lies within +-32767; the
  // values just beyond take the plain steps from their block on (32767.75
  // rounds to 32768, which wraps to -32768 where a saturating pack would
  // give 32767).
  const float values[] = {0.5f,     1.5f,      2.5f,     -0.5f,      -1.5f,    -2.5f,       0.49999997f,
                          -0.49999997f, 100.7f, -100.7f, 31999.5f,  -31999.5f, 32000.0f, -32000.0f,
                          32767.0f, -32767.0f, 1e-30f,   -0.0f,     32767.75f, -32767.75f, 7.5f, -8.5f};
  constexpr int kCount = static_cast<int>(std::size(values));
  at_every_register_width([&] {
    std::int16_t a[kFrameSamples] = {};
    std::int16_t b[kFrameSamples] = {};
    OutputBuffers o{a, b, 0, a, 0};
    ASSERT_EQ(output_push(&o, kCount, values), 0);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(a[i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
    // Fill up to four short of the end, then push all of them: the first
    // four complete the buffer rounded, the rest start the next one
    // truncated.
    std::vector<float> filler(kFrameSamples - 4 - kCount, 0.0f);
    ASSERT_EQ(output_push(&o, static_cast<int>(filler.size()), filler.data()), 0);
    ASSERT_EQ(output_push(&o, kCount, values), 0);
    EXPECT_EQ(o.ready, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(a[kFrameSamples - 4 + i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
    }
    for (int i = 4; i < kCount; ++i) EXPECT_EQ(b[i - 4], static_cast<std::int16_t>(values[i])) << values[i];
  });
}

TEST(FastPaths, CachedEnvelopesAreTheConversionOfTheirLsfs) {
  std::mt19937 rng = test::seeded_rng(5705);
  std::uniform_real_distribution<float> spread(60.0f, 380.0f);
  std::vector<std::vector<float>> sets(5, std::vector<float>(kLpcOrder));
  for (auto& set : sets) {
    float f = 0.0f;
    for (float& v : set) v = f += spread(rng);
  }
  SynthesisFilterState state{};
  // Repeats, alternations and new sets in an order that hits and misses
  // both slots, then the decoder's own pattern (each step's new set, the
  // previous step's, the new one again); the last steps change a set in
  // place between calls.
  const int order[] = {0, 0, 1, 0, 1, 2, 2, 3, 1, 4, 4, 0, 3, 3, 1, 3, 1, 2, 1, 2, 0, 2, 0, 4, 0, 4};
  std::vector<float> lsf(kLpcOrder);
  for (std::size_t step = 0; step < std::size(order) + 3; ++step) {
    if (step < std::size(order)) {
      lsf = sets[static_cast<std::size_t>(order[step])];
    } else {
      lsf[step % kLpcOrder] = std::nextafter(lsf[step % kLpcOrder], 4000.0f);
    }
    float cached[kLpcOrder + 1];
    float direct[kLpcOrder + 1];
    envelope_poly(&state, lsf.data(), cached);
    lsf_to_lpc(lsf.data(), kLpcOrder, 0.000125f, direct);
    for (int i = 0; i <= kLpcOrder; ++i) ASSERT_EQ(bits(cached[i]), bits(direct[i])) << "step " << step << " coefficient " << i;
  }
}

}  // namespace
}  // namespace nb57

namespace nb57 {
namespace {

TEST(FastPaths, TransformsAreTheScalarButterfliesAtEveryWidth) {
  // Every length the split-radix kernel serves, both directions and signs,
  // against the transform with the scalar butterflies and splits only.
  // A second input per length is mostly zeros of both signs, so that many
  // sums and products are signed zeros whose signs depend on each lane's
  // exact operations.
  std::mt19937 rng = test::seeded_rng(5706);
  for (int a = 2; a <= 11; ++a) {
    const std::size_t n = std::size_t{1} << a;
    for (const bool special : {false, true}) {
    std::vector<float> input = speech_like(rng, static_cast<int>(n + 2));
    if (special) {
      for (std::size_t i = 0; i < n; ++i) {
        if (i % 3 != 1) input[i] = i % 2 == 0 ? -0.0f : 0.0f;
      }
    }
    for (const unsigned flags : {unsigned{FFT_FORWARD}, unsigned{FFT_NO_SCALE}}) {
      for (const bool inverse : {false, true}) {
        std::vector<float> plain = input;
        limit_simd(SimdLevel::kPlain);
        inverse ? real_fft_inverse(plain.data(), a, flags) : real_fft_forward(plain.data(), a, flags);
        at_every_register_width([&] {
          std::vector<float> fast = input;
          inverse ? real_fft_inverse(fast.data(), a, flags) : real_fft_forward(fast.data(), a, flags);
          for (std::size_t i = 0; i < n + 2; ++i) {
            ASSERT_EQ(bits(fast[i]), bits(plain[i])) << "a " << a << " flags " << flags << " inverse " << inverse
                                                     << " special " << special << " float " << i;
          }
        });
      }
    }
    }
  }
}

TEST(FastPaths, WaveformReadOutIsTheScalarSumAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5707);
  std::vector<float> storage(1 + 259);
  float* points = storage.data() + 1;  // points[-1] .. points[258]
  const std::vector<float> values = speech_like(rng, 256);
  std::uniform_real_distribution<float> position(0.0f, 1.0f);
  // Steps below and above one point per sample, read-outs that wrap, and
  // counts around the four-sample blocks.
  for (const float step : {0.05f, 0.9999f, 1.0f, 2.1333333f, 13.7f, 32.0f}) {
    for (const int count : {0, 1, 3, 4, 5, 7, 60, 119, 180}) {
      const float start = position(rng);
      std::copy(values.begin(), values.end(), points);
      std::vector<float> plain(static_cast<std::size_t>(count) + 1);
      limit_simd(SimdLevel::kPlain);
      const float plainEnd = waveform_read(plain.data(), count, points, 8, step, start);
      at_every_register_width([&] {
        std::vector<float> fast(static_cast<std::size_t>(count) + 1);
        const float fastEnd = waveform_read(fast.data(), count, points, 8, step, start);
        EXPECT_EQ(bits(fastEnd), bits(plainEnd)) << "step " << step << " count " << count;
        for (int i = 0; i < count; ++i) {
          ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
              << "step " << step << " count " << count << " sample " << i;
        }
      });
    }
  }
}

// The envelope filter as its definition reads: per block the LSFs
// interpolated and spaced, converted, and each output the excitation plus
// the float dot product of the ten previous outputs with the negated,
// reversed polynomial.
void plain_synthesis_filter(const float* lsf, float* work, float* lastLsf, float* memory, int length) {
  const int q = static_cast<std::int16_t>(length * 0.25);
  const int blockLength[5] = {q >> 1, q, q, q, length - (q >> 1) - 3 * q};
  std::memcpy(work, memory, sizeof(float) * kLpcOrder);
  int m = 0;
  for (int block = 0; block < 5; ++block) {
    float set[kLpcOrder];
    const float t = 0.25f * static_cast<float>(block);
    for (int i = 0; i < kLpcOrder; ++i) {
      set[i] = block == 0 ? lastLsf[i] : block == 4 ? lsf[i] : lastLsf[i] + (lsf[i] - lastLsf[i]) * t;
    }
    if (block > 0 && block < 4) {
      for (int i = 1; i < kLpcOrder; ++i) {
        if (set[i - 1] + 45.0f > set[i]) set[i] = set[i - 1] + 45.0f;
      }
    }
    float poly[kLpcOrder + 1];
    lsf_to_lpc(set, kLpcOrder, 0.000125f, poly);
    float feedback[kLpcOrder];
    for (int i = 0; i < kLpcOrder; ++i) feedback[i] = -poly[kLpcOrder - i];
    for (const int end = m + blockLength[block]; m < end; ++m) {
      work[kLpcOrder + m] = work[kLpcOrder + m] + dot_product(work + m, feedback, kLpcOrder);
    }
  }
  std::memcpy(lastLsf, lsf, sizeof(float) * kLpcOrder);
  std::memcpy(memory, work + length, sizeof(float) * kLpcOrder);
  for (int i = kLpcOrder; i < kLpcOrder + length; ++i) work[i] = std::clamp(work[i], -32000.0f, 32000.0f);
}

TEST(FastPaths, EnvelopeFilterIsItsDefinitionOverCalls) {
  std::mt19937 rng = test::seeded_rng(5708);
  std::uniform_real_distribution<float> spread(60.0f, 380.0f);
  float lastA[kLpcOrder], memA[kLpcOrder] = {}, lastB[kLpcOrder], memB[kLpcOrder] = {};
  for (int i = 0; i < kLpcOrder; ++i) lastA[i] = lastB[i] = 300.0f + 400.0f * static_cast<float>(i);
  SynthesisFilterState state{lastA, memA, {}};
  // Step lengths of warps 1, 0.8, 1.5, 4.5, 2 and one of a single segment,
  // and two longer than any step (the filter's history array fills and
  // starts over within a block); loud excitation now and then, so that some
  // outputs clamp.
  for (const int length : {180, 144, 134, 162, 180, 90, 180, 181, 400, 180}) {
    float lsf[kLpcOrder];
    float f = 0.0f;
    for (float& v : lsf) v = f += spread(rng);
    std::vector<float> excitation = speech_like(rng, length);
    if (length == 162) {
      for (float& x : excitation) x *= 20.0f;
    }
    std::vector<float> fast(kLpcOrder + static_cast<std::size_t>(length));
    std::vector<float> plain(fast.size());
    std::copy(excitation.begin(), excitation.end(), fast.begin() + kLpcOrder);
    std::copy(excitation.begin(), excitation.end(), plain.begin() + kLpcOrder);
    synthesis_filter(lsf, fast.data(), &state, length);
    plain_synthesis_filter(lsf, plain.data(), lastB, memB, length);
    for (std::size_t i = kLpcOrder; i < fast.size(); ++i) {
      ASSERT_EQ(bits(fast[i]), bits(plain[i])) << "length " << length << " sample " << i - kLpcOrder;
    }
    for (int i = 0; i < kLpcOrder; ++i) ASSERT_EQ(bits(memA[i]), bits(memB[i])) << "memory " << i;
  }
}

}  // namespace
}  // namespace nb57

namespace nb57 {
namespace {

TEST(FastPaths, SpectralMatchAndBandRatiosAreTheScalarSumsAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5709);
  const std::vector<float> re = speech_like(rng, kSpectrumBins);
  const std::vector<float> im = speech_like(rng, kSpectrumBins);
  std::vector<float> power(kSpectrumBins);
  for (int k = 0; k < kSpectrumBins; ++k) {
    power[static_cast<std::size_t>(k)] = re[static_cast<std::size_t>(k)] * re[static_cast<std::size_t>(k)] +
                                         im[static_cast<std::size_t>(k)] * im[static_cast<std::size_t>(k)];
  }
  std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
  // Short and long periods (few wide harmonics, many narrow ones) at each
  // analysis window length.
  for (const int length : {221, 241, 261}) {
    for (const float whole : {8.5f, 12.0f, 20.0f, 33.0f, 57.0f, 80.0f, 111.0f, 125.0f, 160.0f}) {
      const float pitch = whole + fraction(rng);
      limit_simd(SimdLevel::kPlain);
      const float plainError = spectral_match_error(pitch, re.data(), im.data(), length);
      float plainRatios[kVoicingBands] = {};
      band_ratios(pitch, re.data(), im.data(), power.data(), length, plainRatios);
      at_every_register_width([&] {
        EXPECT_EQ(bits(spectral_match_error(pitch, re.data(), im.data(), length)), bits(plainError))
            << "pitch " << pitch << " length " << length;
        float ratios[kVoicingBands] = {};
        band_ratios(pitch, re.data(), im.data(), power.data(), length, ratios);
        for (int k = 0; k < kVoicingBands; ++k) {
          ASSERT_EQ(bits(ratios[k]), bits(plainRatios[k])) << "pitch " << pitch << " length " << length << " band " << k;
        }
      });
    }
  }
}

}  // namespace
}  // namespace nb57

namespace nb57 {
namespace {

TEST(FastPaths, PhaseIndicesFollowTheGeneratorStepByStep) {
  // Seeds at the ends of the generator's range and in between, and ones
  // outside it (never reached from the start at 1), which take the plain
  // steps; counts around the blocks of four.
  for (const std::int32_t start : {1, 2, 16807, 1043618065, 2147483646, 0, 2147483647, -5}) {
    for (const int count : {0, 1, 3, 4, 5, 8, 62, 89}) {
      std::int32_t plainSeed = start;
      std::vector<int> plain(static_cast<std::size_t>(count));
      for (int& v : plain) v = static_cast<int>(random_next(&plainSeed) & 0xFF);
      std::int32_t seed = start;
      std::vector<int> fast(static_cast<std::size_t>(count), -1);
      random_phase_indices(&seed, fast.data(), count);
      EXPECT_EQ(fast, plain) << "seed " << start << " count " << count;
      EXPECT_EQ(seed, plainSeed) << "seed " << start << " count " << count;
    }
  }
}

}  // namespace
}  // namespace nb57

namespace nb57 {
namespace {

TEST(FastPaths, AmplitudeResamplingIsTheScalarInterpolationAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5710);
  std::uniform_real_distribution<float> magnitude(0.0f, 4000.0f);
  // 90 entries and a guard after them that no form may read (an entry at
  // or beyond the 90th source harmonic reads as 0).
  std::vector<float> src(kMaxHarmonics + 1);
  for (float& v : src) v = magnitude(rng);
  src[kMaxHarmonics] = 1e9f;
  // Spacings below and above one source harmonic, ones that run past the
  // table, and the copy of equal periods; counts around the blocks of four
  // and eight.
  const std::pair<float, float> periods[] = {{100.0f, 50.0f}, {40.0f, 100.0f}, {8.0f, 180.0f}, {180.0f, 8.0f},
                                             {57.3f, 57.31f}, {125.0f, 20.5f}, {33.3f, 33.3f}, {80.0f, 121.7f},
                                             {181.0f, 8.0f}};  // the fourth entry at 90.5: past the table
  for (const auto& period : periods) {
    // Named copies: the lambda below may not capture structured bindings
    // under every compiler the project builds with.
    const float source = period.first, target = period.second;
    for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 45, 89, 90}) {
      std::vector<float> plain(kMaxHarmonics, -1.0f);
      limit_simd(SimdLevel::kPlain);
      amplitudes_resample(source, target, count, src.data(), plain.data(), kMaxHarmonics);
      at_every_register_width([&] {
        std::vector<float> fast(kMaxHarmonics, -1.0f);
        amplitudes_resample(source, target, count, src.data(), fast.data(), kMaxHarmonics);
        for (int i = 0; i < kMaxHarmonics; ++i) {
          ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
              << source << " -> " << target << " count " << count << " entry " << i;
        }
      });
    }
  }
}

}  // namespace
}  // namespace nb57

// The real FFT's wide forms (split arrays, groups of eight points one per
// lane, the real splits eight bins at a time) against the scalar butterflies,
// with values chosen to expose a changed rounding chain or sign: infinities
// and NaN, subnormals, values near overflow, signed zeros, and a wide spread
// of exponents. A NaN output matches any NaN: which of two NaN operands an
// addition passes on is the compiler's choice of operand order, in the
// scalar form as much as in the wide one.
namespace nb57 {
namespace {

bool same_float(float x, float y) { return (std::isnan(x) && std::isnan(y)) || bits(x) == bits(y); }

std::vector<float> transform_input(std::mt19937& rng, std::size_t count, int kind) {
  const float edges[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         1.0f,
                         -0.70710677f};
  std::vector<float> v = speech_like(rng, static_cast<int>(count));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(edges)) - 1);
  std::uniform_int_distribution<int> exponent(-140, 120);
  for (float& x : v) {
    if (kind == 0 && rng() % 8 == 0) x = edges[pick(rng)];                 // speech with edge values
    if (kind == 1) x = std::ldexp(x / 3000.0f, exponent(rng));             // every scale at once
    if (kind == 2) x = rng() % 4 == 0 ? edges[5 + rng() % 2] : edges[rng() % 2];  // zeros, subnormals
    // Zeros of both signs, alone or around a few small integers: every sum
    // and product is exact, so the sign of each zero (and the equal parts
    // that the sqrt(1/2) butterflies meet) depends on each operation.
    if (kind >= 3) x = edges[rng() % 2];
  }
  if (kind == 4) {
    for (int k = 0; k < 3; ++k) v[rng() % count] = static_cast<float>(static_cast<int>(rng() % 7) - 3);
  }
  return v;
}

TEST(FastPaths, WideTransformsAreTheScalarButterfliesForEdgeValues) {
  std::mt19937 rng = test::seeded_rng(5720);
  for (int round = 0; round < 3; ++round) {
    for (int a = 2; a <= 11; ++a) {
      const std::size_t n = std::size_t{1} << a;
      for (const int kind : {0, 1, 2, 3, 4}) {
        const std::vector<float> input = transform_input(rng, n + 2, kind);
        for (const unsigned flags : {unsigned{FFT_FORWARD}, unsigned{FFT_NO_SCALE}, unsigned{FFT_SCALE},
                                     unsigned{FFT_FORWARD | FFT_SCALE}}) {
          for (const bool inverse : {false, true}) {
            std::vector<float> plain = input;
            limit_simd(SimdLevel::kPlain);
            inverse ? real_fft_inverse(plain.data(), a, flags) : real_fft_forward(plain.data(), a, flags);
            at_every_register_width([&] {
              std::vector<float> fast = input;
              inverse ? real_fft_inverse(fast.data(), a, flags) : real_fft_forward(fast.data(), a, flags);
              for (std::size_t i = 0; i < n + 2; ++i) {
                ASSERT_TRUE(same_float(fast[i], plain[i]))
                    << "a " << a << " kind " << kind << " flags " << flags << " inverse " << inverse << " float " << i
                    << ": " << fast[i] << " against " << plain[i];
              }
            });
          }
        }
      }
    }
  }
}

TEST(FastPaths, SpectrumSplitIsTheScalarLoopAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5721);
  for (const int kind : {0, 1, 3}) {
    const std::vector<float> buffer = transform_input(rng, 2 * kSpectrumBins + 2, kind);
    std::vector<float> plain(3 * kSpectrumBins);
    limit_simd(SimdLevel::kPlain);
    split_spectrum(buffer.data(), plain.data(), plain.data() + kSpectrumBins, plain.data() + 2 * kSpectrumBins);
    at_every_register_width([&] {
      std::vector<float> fast(3 * kSpectrumBins, -1.0f);
      split_spectrum(buffer.data(), fast.data(), fast.data() + kSpectrumBins, fast.data() + 2 * kSpectrumBins);
      for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_TRUE(same_float(fast[i], plain[i])) << "kind " << kind << " float " << i;
      }
    });
  }
}

}  // namespace
}  // namespace nb57

// ---- decoder synthesis: cached cross-fade weights, waveform spectrum, output clamp ----

namespace nb57 {
namespace {

TEST(FastPaths, CrossFadeWithCachedWeightsIsTheSteppedOne) {
  // Every fade length with segment lengths that leave no lead, a lead of
  // one and of several samples; the readings hold signed zeros and large
  // values, and out starts non-zero, so that the sums' order shows.
  std::mt19937 rng = test::seeded_rng(5741);
  for (int fade = 0; fade <= kMaxCrossFade; ++fade) {
    for (const int extra : {0, 2, 40}) {
      const int length = fade + extra;
      if (length > kMaxCrossFade) continue;
      std::vector<float> a = speech_like(rng, kMaxCrossFade);
      std::vector<float> b = speech_like(rng, kMaxCrossFade);
      if (fade > 5) a[5] = -0.0f, b[4] = -0.0f;
      std::vector<float> plain = speech_like(rng, length + 1);
      std::vector<float> fast = plain;
      overlap_add(a.data(), b.data(), fade, length, plain.data());
      float fadeOut[kMaxCrossFade];
      float fadeIn[kMaxCrossFade];
      cross_fade_weights(fade, fadeOut, fadeIn);
      overlap_add_weighted(a.data(), b.data(), fade, length, fadeOut, fadeIn, fast.data());
      for (int i = 0; i <= length; ++i) {
        ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
            << "fade " << fade << " length " << length << " sample " << i;
      }
    }
  }
}


TEST(FastPaths, WaveformSpectrumIsTheScalarOneAtEveryWidth) {
  // Grid sizes around the blocks of four up to the decoder's 90 lines, every
  // phase index (the table's ends among them), amplitudes with signed zeros,
  // and once an infinity (which turns the whole period into NaNs, so only
  // there); the whole period after the transform, bit for bit, where a NaN
  // matches any NaN as in the transforms' own cases above.
  std::mt19937 rng = test::seeded_rng(5742);
  std::uniform_int_distribution<int> anyIndex(0, 255);
  for (const int size : {0, 1, 3, 4, 5, 7, 8, 62, 89, 90}) {
    std::vector<float> grid = speech_like(rng, kMaxHarmonics);
    grid[1] = -0.0f;
    if (size == 62) grid[6] = std::numeric_limits<float>::infinity();
    std::vector<int> index(kMaxHarmonics);
    for (int j = 0; j < kMaxHarmonics; ++j) index[static_cast<std::size_t>(j)] = j < 8 ? 255 * (j % 2) : anyIndex(rng);
    std::vector<float> plain(1 + 259, -1.0f);
    limit_simd(SimdLevel::kPlain);
    waveform_build(grid.data(), index.data(), size, plain.data() + 1);
    at_every_register_width([&] {
      std::vector<float> fast(1 + 259, -2.0f);
      waveform_build(grid.data(), index.data(), size, fast.data() + 1);
      for (int k = 1; k < 1 + 258; ++k) {
        ASSERT_TRUE(same_float(fast[static_cast<std::size_t>(k)], plain[static_cast<std::size_t>(k)]))
            << "size " << size << " point " << k - 1;
      }
    });
  }
}


TEST(FastPaths, OutputClampIsTheScalarOneAtEveryWidth) {
  // Non-finite values, both zeros, the limits and their neighbours, at
  // every position of the blocks of four and in the tail.
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           inf, -inf, 0.0f, -0.0f, 32000.0f, -32000.0f, std::nextafter(32000.0f, inf),
                           std::nextafter(-32000.0f, -inf), std::nextafter(32000.0f, 0.0f), 1e30f, -1e30f,
                           std::numeric_limits<float>::denorm_min(), -123.25f};
  std::vector<float> input;
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (std::size_t k = 0; k < std::size(special); ++k) input.push_back(special[(k + rotation) % std::size(special)]);
  }
  for (const int count : {0, 3, 4, 5, 17, static_cast<int>(input.size())}) {
    std::vector<float> plain(input.begin(), input.begin() + count);
    for (float& v : plain) {
      if (!std::isfinite(v)) v = 0.0f;
      v = std::clamp(v, -32000.0f, 32000.0f);
    }
    at_every_register_width([&] {
      std::vector<float> fast(input.begin(), input.begin() + count);
      clamp_samples(fast.data(), count);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
            << "count " << count << " value " << input[static_cast<std::size_t>(i)];
      }
    });
  }
}

}  // namespace
}  // namespace nb57

// ---- LSF conversion: the order-10 forms against the general-order ones ----

namespace nb57 {
namespace {

TEST(FastPaths, StoredWindowTransformIsTheComputedOneBitForBit) {
  std::vector<float> computed(kWindowTransformSize, -1.0f);
  compute_window_transform(computed.data());
  const float* stored = window_transform_table();
  for (int j = 0; j < kWindowTransformSize; ++j) {
    ASSERT_EQ(bits(stored[j]), bits(computed[static_cast<std::size_t>(j)])) << "entry " << j << ": computed " << std::hexfloat
                                                                          << computed[static_cast<std::size_t>(j)];
  }
}

TEST(FastPaths, OrderTenLsfConversionsAreTheGeneralFormsBitForBit) {
  std::mt19937 rng = test::seeded_rng(5731);
  std::uniform_real_distribution<float> hz(40.0f, 3960.0f);
  std::normal_distribution<float> nudge(0.0f, 0.05f);
  std::vector<std::vector<float>> polys;
  // Envelopes of real LSF sets, and the same pulled off the unit circle by
  // a little noise (some then fail the root checks or the quartic's domain).
  for (int n = 0; n < 400; ++n) {
    std::vector<float> f(10);
    for (float& v : f) v = hz(rng);
    std::sort(f.begin(), f.end());
    std::vector<float> a(11);
    lsf_to_lpc_general(f.data(), 10, 0.000125f, a.data());
    polys.push_back(a);
    for (int k = 1; k <= 10; ++k) a[static_cast<std::size_t>(k)] += nudge(rng);
    polys.push_back(a);
  }
  // The flat envelope, zeros of both signs (the Chebyshev sums start from
  // +0), a zero outside the unit circle, and values that are not numbers.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  polys.push_back({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  polys.push_back({1, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f});
  polys.push_back({1, 0, -0.0f, 0, -0.0f, 0, 0, -0.0f, 0, -0.0f, 0});
  polys.push_back({1, 2.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  polys.push_back({1, nan, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  polys.push_back({1, 0, 0, 0, 0, inf, 0, 0, 0, 0, 0});
  polys.push_back({1, -1e30f, 1e30f, 0, 0, 0, 0, 0, 0, 0, 0});
  for (std::size_t n = 0; n < polys.size(); ++n) {
    float fast[10];
    float general[10];
    std::fill(fast, fast + 10, -1.0f);
    std::fill(general, general + 10, -1.0f);
    const int fastResult = lpc_to_lsf(polys[n].data(), 10, 8000.0f, fast);
    const int generalResult = lpc_to_lsf_general(polys[n].data(), 10, 8000.0f, general);
    ASSERT_EQ(fastResult, generalResult) << "polynomial " << n;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(bits(fast[i]), bits(general[i])) << "polynomial " << n << " lsf " << i;
  }

  // Frequency sets in and out of order, at and beyond the band's ends, and
  // ones that are not numbers. Finite sets (all the codec can pass: its
  // frequencies are dequantized table entries, or the analysis's own, which
  // falls back to fixed ones when a root is not a number, and their
  // interpolations) give the same bits. A set with a NaN or an infinity
  // gives NaNs, and there a NaN matches any NaN: which NaN operand an
  // addition passes on is the compiler's choice of operand order (at -O3 GCC
  // orders the two forms' sums differently).
  std::vector<std::vector<float>> sets;
  std::uniform_real_distribution<float> wide(-100.0f, 8100.0f);
  for (int n = 0; n < 300; ++n) {
    std::vector<float> f(10);
    for (float& v : f) v = n % 2 == 0 ? hz(rng) : wide(rng);
    if (n % 3 == 0) std::sort(f.begin(), f.end());
    sets.push_back(f);
  }
  sets.push_back({0, -0.0f, 0, 4000, 4000, 8000, -0.0f, 1e-30f, 3999.9f, 0});
  sets.push_back({nan, 100, 200, 300, inf, 500, 600, -inf, 800, 900});
  for (std::size_t n = 0; n < sets.size(); ++n) {
    float fast[11];
    float general[11];
    std::fill(fast, fast + 11, -1.0f);
    std::fill(general, general + 11, -1.0f);
    lsf_to_lpc(sets[n].data(), 10, 0.000125f, fast);
    lsf_to_lpc_general(sets[n].data(), 10, 0.000125f, general);
    const bool finite = std::all_of(sets[n].begin(), sets[n].end(), [](float v) { return std::isfinite(v); });
    for (int k = 0; k < 11; ++k) {
      if (finite) {
        ASSERT_EQ(bits(fast[k]), bits(general[k])) << "set " << n << " coefficient " << k;
      } else {
        ASSERT_TRUE(same_float(fast[k], general[k]))
            << "set " << n << " coefficient " << k << ": " << fast[k] << " against " << general[k];
      }
    }
  }
}

}  // namespace
}  // namespace nb57

// ---- Scalar quantizer searches: the 128-bit forms against the plain loops ----

namespace nb57 {
namespace {

TEST(FastPaths, TabledLevelEnergiesAreTheFormulaBitForBit) {
  // A copy of the table is not the codec's own, so it takes the formula.
  const std::vector<float> copy(kEnergyTable, kEnergyTable + kEnergyLevels);
  for (int i = 0; i <= kEnergyLevels + 2; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    ASSERT_EQ(bits(dequantize_energy(kEnergyTable, index)), bits(dequantize_energy(copy.data(), index))) << i;
  }
  ASSERT_EQ(bits(dequantize_energy(kEnergyTable, 65535)), bits(dequantize_energy(copy.data(), 0)));
}

TEST(FastPaths, QuantizerSearchesAreThePlainLoopsAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5732);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // Nearest level: the two tables the codec searches, a table with equal
  // neighbours and exact midpoints (ties go to the earlier entry), tables
  // holding values that are not numbers, and a count the blocks of four do
  // not divide (the plain loop then runs at every width).
  std::vector<std::vector<float>> tables = {
      std::vector<float>(kEnergyTable, kEnergyTable + kEnergyLevels),
      std::vector<float>(kVoicingTable, kVoicingTable + kVoicingLevels),
      {0, 1, 1, 2, 3, 3, 3, 4},
      {nan, 1, 2, 3, 4, 5, 6, 7},
      {0, 1, nan, 3, 4, 5, nan, 7},
      {0, 1, 2, 3, 4, 5, 6},
  };
  std::uniform_real_distribution<float> spread(-1.0f, 4.0f);
  std::vector<float> values = {0.0f, -0.0f, 0.5f, 1.0f, 2.5f, 3.0f, 1e30f, -1e30f, inf, -inf, nan};
  for (int n = 0; n < 300; ++n) values.push_back(spread(rng));
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::vector<float>& table = tables[t];
    for (const float v : table) values.push_back(v);
    const int count = static_cast<int>(table.size());
    std::vector<int> plain;
    limit_simd(SimdLevel::kPlain);
    for (const float v : values) plain.push_back(nearest_level(v, table.data(), count));
    at_every_register_width([&] {
      for (std::size_t n = 0; n < values.size(); ++n) {
        ASSERT_EQ(nearest_level(values[n], table.data(), count), plain[n]) << "table " << t << " value " << values[n];
      }
    });
  }

  // One LSF step: every codebook with its largest index, steps from below
  // the first entry to beyond the last, and bounds that cut the admissible
  // entries anywhere; then a book with equal entries (a later entry wins a
  // tie of errors), one out of order (admissible entries are no prefix),
  // and values that are not numbers.
  struct Book {
    std::vector<float> values;
    int maxIndex;
  };
  std::vector<Book> books;
  for (int i = 0; i < kLsfCount; ++i) {
    books.push_back({std::vector<float>(kLsfBooks[i], kLsfBooks[i] + kLsfMaxIndex[i] + 1), kLsfMaxIndex[i]});
  }
  books.push_back({{10, 20, 20, 20, 30, 40, 40, 50}, 7});
  books.push_back({{10, 20, 90, 30, 40, 50, 60, 70}, 7});
  books.push_back({{10, 20, 30}, 2});
  for (std::size_t k = 0; k < books.size(); ++k) {
    const Book& book = books[k];
    const float top = book.values.back();
    std::uniform_real_distribution<float> step(-0.2f * top, 1.3f * top);
    std::uniform_real_distribution<float> start(0.0f, 3000.0f);
    struct Case {
      float d, previous, next;
    };
    std::vector<Case> cases = {{20.0f, 100.0f, 130.0f}, {nan, 100.0f, 5000.0f}, {30.0f, 100.0f, nan},
                               {30.0f, nan, 5000.0f},   {inf, 0.0f, 5000.0f},   {-inf, 0.0f, 5000.0f},
                               {15.0f, 0.0f, 0.0f}};
    for (int n = 0; n < 400; ++n) {
      const float previous = start(rng);
      const float d = step(rng);
      // The bound somewhere among the entries, or beyond all of them.
      const float next = n % 5 == 0 ? previous + 2.0f * top : previous + step(rng);
      cases.push_back({d, previous, next});
    }
    std::vector<int> plain;
    limit_simd(SimdLevel::kPlain);
    for (const Case& c : cases) plain.push_back(lsf_step_search(c.d, book.values.data(), book.maxIndex, c.previous, c.next));
    at_every_register_width([&] {
      for (std::size_t n = 0; n < cases.size(); ++n) {
        ASSERT_EQ(lsf_step_search(cases[n].d, book.values.data(), book.maxIndex, cases[n].previous, cases[n].next),
                  plain[n])
            << "book " << k << " step " << cases[n].d << " from " << cases[n].previous << " below " << cases[n].next;
      }
    });
  }
}

}  // namespace
}  // namespace nb57

// ---- Pitch refinement: the search that stops losing sums early against the full one ----

namespace nb57 {
namespace {

// The refinement as its definition reads: every candidate's whole error.
float refine_by_full_errors(float p0, const float* re, const float* im, const float* power, int length,
                            float* ratios) {
  const float p = p0 < 8.0f ? 8.0f : p0;
  float best = p;
  float bestError = 3.4028235e38f;
  auto consider = [&](float c) {
    const float e = c < 8.0f ? 3.4028235e38f : spectral_match_error(c, re, im, length);
    if (e < bestError) {
      bestError = e;
      best = c;
    }
  };
  for (const float o : {-1.5f, -0.75f, 0.0f, 0.75f, 1.5f}) consider(p + o);
  const float centre = best;
  for (const float o : {-0.5f, -0.25f, 0.25f, 0.5f}) consider(centre + o);
  if (best > 182.0f) best = 182.0f;
  band_ratios(best, re, im, power, length, ratios);
  return best;
}

TEST(FastPaths, RefinementThatStopsLosingSumsChoosesAsTheFullSearch) {
  std::mt19937 rng = test::seeded_rng(5734);
  std::uniform_real_distribution<float> pitchOf(20.0f, 160.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int n = 0; n < 300; ++n) {
    // Harmonic spectra (so that neighbouring candidates come close), pure
    // noise, silence, and ones with a bin that is not a number or infinite.
    std::vector<float> re(kSpectrumBins, 0.0f), im(kSpectrumBins, 0.0f), power(kSpectrumBins);
    const int kind = n % 6;
    if (kind <= 2) {
      const float f0 = 512.0f / pitchOf(rng);
      for (int k = 0; k < kSpectrumBins; ++k) {
        const float h = static_cast<float>(k) / f0;
        const float near = std::fabs(h - std::round(h)) * f0;
        const float peak = 3000.0f * std::exp(-near * near);
        re[static_cast<std::size_t>(k)] = peak * std::cos(3.0f * h) + 30.0f * noise(rng);
        im[static_cast<std::size_t>(k)] = peak * std::sin(3.0f * h) + 30.0f * noise(rng);
      }
    } else if (kind == 3) {
      for (int k = 0; k < kSpectrumBins; ++k) {
        re[static_cast<std::size_t>(k)] = 1000.0f * noise(rng);
        im[static_cast<std::size_t>(k)] = 1000.0f * noise(rng);
      }
    } else if (kind == 5) {
      for (int k = 0; k < kSpectrumBins; ++k) re[static_cast<std::size_t>(k)] = 500.0f * noise(rng);
      re[static_cast<std::size_t>(3 + n % 60)] = n % 12 == 5 ? nan : inf;
    }
    for (int k = 0; k < kSpectrumBins; ++k) {
      const auto i = static_cast<std::size_t>(k);
      power[i] = re[i] * re[i] + im[i] * im[i];
    }
    // Open-loop pitches across the range, below the floor and above the cap.
    const float p0 = n % 10 == 0 ? 6.0f + 3.0f * unit(rng) : (n % 10 == 1 ? 181.0f + 2.0f * unit(rng) : pitchOf(rng));
    for (const int length : {221, 261}) {
      at_every_register_width([&] {
        float wanted[kVoicingBands] = {};
        const float expected = refine_by_full_errors(p0, re.data(), im.data(), power.data(), length, wanted);
        float ratios[kVoicingBands] = {};
        float pitch = p0;
        refine_pitch(&pitch, re.data(), im.data(), power.data(), length, ratios);
        ASSERT_EQ(bits(pitch), bits(expected)) << "case " << n << " p0 " << p0 << " length " << length;
        for (int k = 0; k < kVoicingBands; ++k) ASSERT_EQ(bits(ratios[k]), bits(wanted[k])) << "case " << n << " band " << k;
      });
    }
  }
}

}  // namespace
}  // namespace nb57
