// SPDX-License-Identifier: Apache-2.0
// The decoder's fast forms against their plain definitions: the output
// rounding and clamp, the cached envelopes and cross-fade weights, the
// waveform's spectrum and read-out, the envelope filter, the phase indices
// and the amplitude resampling, bit for bit at every register width.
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

#include "base/cpu_features.h"
#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "dsp/kernels.h"
#include "quant/lsf_convert.h"
#include "records/frame_params.h"
#include "support/fast_path_inputs.h"
#include "support/kernel_tables.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::speech_like;
using test::same_float;
using test::at_every_register_width;
using test::bits;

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
    ASSERT_EQ(output_push(test::decoder_kernels(), &o, kCount, values), 0);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(a[i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
    // Fill up to four short of the end, then push all of them: the first
    // four complete the buffer rounded, the rest start the next one
    // truncated.
    std::vector<float> filler(kFrameSamples - 4 - kCount, 0.0f);
    ASSERT_EQ(output_push(test::decoder_kernels(), &o, static_cast<int>(filler.size()), filler.data()), 0);
    ASSERT_EQ(output_push(test::decoder_kernels(), &o, kCount, values), 0);
    EXPECT_EQ(o.ready, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(a[kFrameSamples - 4 + i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
    }
    for (int i = 4; i < kCount; ++i) EXPECT_EQ(b[i - 4], static_cast<std::int16_t>(values[i])) << values[i];
  });
  // Rounded values far beyond 16 bits: lrint's long wraps to 16 bits. Where
  // long has 64 bits, also values beyond 32, where a 32-bit conversion
  // would saturate.
  std::vector<float> far = {40000.5f, -70000.0f, 1e6f, -2.1e9f, 2.1e9f, 12.5f, -3.5f, 0.5f};
  if constexpr (sizeof(long) >= 8) far.insert(far.end(), {3e9f, -2.5e9f, 4.25e9f, -3e9f, 8.5e11f, -1e12f});
  at_every_register_width([&] {
    std::int16_t a[kFrameSamples] = {};
    std::int16_t b[kFrameSamples] = {};
    OutputBuffers o{a, b, 0, a, 0};
    ASSERT_EQ(output_push(test::decoder_kernels(), &o, static_cast<int>(far.size()), far.data()), 0);
    for (std::size_t i = 0; i < far.size(); ++i) {
      EXPECT_EQ(a[i], static_cast<std::int16_t>(std::lrint(far[i]))) << far[i];
    }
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
    for (int i = 0; i <= kLpcOrder; ++i)
      ASSERT_EQ(bits(cached[i]), bits(direct[i])) << "step " << step << " coefficient " << i;
  }
}

TEST(FastPaths, WaveformReadOutIsTheScalarSumAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5707);
  std::vector<float> storage(1 + 259);
  float* points = storage.data() + 1;  // points[-1] .. points[258]
  const std::vector<float> values = speech_like(rng, 256);
  std::uniform_real_distribution<float> position(0.0f, 1.0f);
  // Steps below and above one point per sample, read-outs that wrap, and
  // counts around the four- and eight-sample blocks.
  for (const float step : {0.05f, 0.9999f, 1.0f, 2.1333333f, 13.7f, 32.0f}) {
    for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 15, 17, 60, 119, 180}) {
      const float start = position(rng);
      std::copy(values.begin(), values.end(), points);
      std::vector<float> plain(static_cast<std::size_t>(count) + 1);
      limit_simd(SimdLevel::kPlain);
      const float plainEnd = waveform_read(test::decoder_kernels(), plain.data(), count, points, 8, step, start);
      at_every_register_width([&] {
        std::vector<float> fast(static_cast<std::size_t>(count) + 1);
        const float fastEnd = waveform_read(test::decoder_kernels(), fast.data(), count, points, 8, step, start);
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
    synthesis_filter(test::decoder_kernels(), lsf, fast.data(), &state, length);
    plain_synthesis_filter(lsf, plain.data(), lastB, memB, length);
    for (std::size_t i = kLpcOrder; i < fast.size(); ++i) {
      ASSERT_EQ(bits(fast[i]), bits(plain[i])) << "length " << length << " sample " << i - kLpcOrder;
    }
    for (int i = 0; i < kLpcOrder; ++i) ASSERT_EQ(bits(memA[i]), bits(memB[i])) << "memory " << i;
  }
}

TEST(FastPaths, PhaseIndicesFollowTheGeneratorStepByStep) {
  // Seeds at the ends of the generator's range and in between, and ones
  // outside it (never reached from the start at 1), which take the plain
  // steps; counts around the blocks of four and eight.
  for (const std::int32_t start : {1, 2, 16807, 1043618065, 2147483646, 0, 2147483647, -5}) {
    for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 16, 62, 89}) {
      std::int32_t plainSeed = start;
      std::vector<int> plain(static_cast<std::size_t>(count));
      for (int& v : plain) v = static_cast<int>(random_next(&plainSeed) & 0xFF);
      at_every_register_width([&] {
        std::int32_t seed = start;
        std::vector<int> fast(static_cast<std::size_t>(count), -1);
        test::decoder_kernels().phaseIndices(&seed, fast.data(), count);
        EXPECT_EQ(fast, plain) << "seed " << start << " count " << count;
        EXPECT_EQ(seed, plainSeed) << "seed " << start << " count " << count;
      });
    }
  }
}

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
      amplitudes_resample(test::decoder_kernels(), source, target, count, src.data(), plain.data(), kMaxHarmonics);
      at_every_register_width([&] {
        std::vector<float> fast(kMaxHarmonics, -1.0f);
        amplitudes_resample(test::decoder_kernels(), source, target, count, src.data(), fast.data(), kMaxHarmonics);
        for (int i = 0; i < kMaxHarmonics; ++i) {
          ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
              << source << " -> " << target << " count " << count << " entry " << i;
        }
      });
    }
  }
}

// ---- decoder synthesis: cached cross-fade weights, waveform spectrum, output clamp ----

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
    waveform_build(test::decoder_kernels(), grid.data(), index.data(), size, plain.data() + 1);
    at_every_register_width([&] {
      std::vector<float> fast(1 + 259, -2.0f);
      waveform_build(test::decoder_kernels(), grid.data(), index.data(), size, fast.data() + 1);
      for (int k = 1; k < 1 + 258; ++k) {
        ASSERT_TRUE(same_float(fast[static_cast<std::size_t>(k)], plain[static_cast<std::size_t>(k)]))
            << "size " << size << " point " << k - 1;
      }
    });
  }
}


TEST(FastPaths, OutputClampIsTheScalarOneAtEveryWidth) {
  // Non-finite values, both zeros, the limits and their neighbours, at
  // every position of the blocks of four and eight and in the tail.
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           inf, -inf, 0.0f, -0.0f, 32000.0f, -32000.0f, std::nextafter(32000.0f, inf),
                           std::nextafter(-32000.0f, -inf), std::nextafter(32000.0f, 0.0f), 1e30f, -1e30f,
                           std::numeric_limits<float>::denorm_min(), -123.25f};
  std::vector<float> input;
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (std::size_t k = 0; k < std::size(special); ++k) input.push_back(special[(k + rotation) % std::size(special)]);
  }
  for (const int count : {0, 3, 4, 5, 8, 9, 17, static_cast<int>(input.size())}) {
    std::vector<float> plain(input.begin(), input.begin() + count);
    for (float& v : plain) {
      if (!std::isfinite(v)) v = 0.0f;
      v = std::clamp(v, -32000.0f, 32000.0f);
    }
    at_every_register_width([&] {
      std::vector<float> fast(input.begin(), input.begin() + count);
      test::decoder_kernels().clampSamples(fast.data(), count);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(bits(fast[static_cast<std::size_t>(i)]), bits(plain[static_cast<std::size_t>(i)]))
            << "count " << count << " value " << input[static_cast<std::size_t>(i)];
      }
    });
  }
}

}  // namespace
}  // namespace nb57
