// SPDX-License-Identifier: Apache-2.0
// The encoder's fast forms against their plain definitions: the harmonic
// model's match error and band ratios, the spectrum split, the stored
// window transform and the refinement that stops losing sums early, bit for
// bit at every register width. (The pitch tracker's are in
// pitch_fast_paths_test.cpp.)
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
#include "dsp/fft.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#include "records/frame_params.h"
#include "support/fast_path_inputs.h"
#include "support/kernel_tables.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::speech_like;
using test::same_float;
using test::transform_input;
using test::at_every_register_width;
using test::bits;

// Runs the encoder's fast kernels and its early-stopping pitch refinement next to slower reference
// forms and requires the same results, not merely close ones. For the kernels, the reference is
// the same call made under limit_simd(SimdLevel::kPlain), repeated inside at_every_register_width.
// For the stored window transform it is the function that computes it, and for the refinement a
// search written out here that finishes every candidate's sum. Inputs come from seeded generators,
// so a failing case can be repeated.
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
  // analysis window length; periods below the analysis's range, whose bands
  // reach past the stored window transform.
  for (const int length : {221, 241, 261}) {
    for (const float whole : {2.5f, 5.0f, 8.5f, 12.0f, 20.0f, 33.0f, 57.0f, 80.0f, 111.0f, 125.0f, 160.0f}) {
      // The random fraction keeps periods off round values. Harmonics lie 512 / pitch bins apart,
      // so a period near 3 puts them about 170 bins apart and one near 125 about 4.
      const float pitch = whole + fraction(rng);
      // The limit is set again in each round, so that the reference doesn't depend on the level
      // the round before left behind. It must come before the two reference calls, which ask for
      // the kernels anew.
      limit_simd(SimdLevel::kPlain);
      const float plainError = spectral_match_error(test::encoder_kernels(), pitch, re.data(), im.data(), length);
      float plainRatios[kVoicingBands] = {};
      band_ratios(test::encoder_kernels(), pitch, re.data(), im.data(), power.data(), length, plainRatios);
      at_every_register_width([&] {
        // Comparing bits tells -0.0 from 0.0 and lets equal NaN patterns match, neither of which a
        // float comparison does.
        EXPECT_EQ(bits(spectral_match_error(test::encoder_kernels(), pitch, re.data(), im.data(), length)),
                  bits(plainError))
            << "pitch " << pitch << " length " << length;
        float ratios[kVoicingBands] = {};
        band_ratios(test::encoder_kernels(), pitch, re.data(), im.data(), power.data(), length, ratios);
        for (int k = 0; k < kVoicingBands; ++k) {
          ASSERT_EQ(bits(ratios[k]), bits(plainRatios[k]))
              << "pitch " << pitch << " length " << length << " band " << k;
        }
      });
    }
  }
}

TEST(FastPaths, SpectrumSplitIsTheScalarLoopAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5721);
  for (const int kind : {0, 1, 3}) {
    const std::vector<float> buffer = transform_input(rng, 2 * kSpectrumBins + 2, kind);
    std::vector<float> plain(3 * kSpectrumBins);
    limit_simd(SimdLevel::kPlain);
    // The three outputs, kSpectrumBins floats each, lie one after another in a single vector, so
    // one loop can compare them all.
    test::encoder_kernels().splitSpectrum(buffer.data(), plain.data(), plain.data() + kSpectrumBins,
                                          plain.data() + 2 * kSpectrumBins);
    at_every_register_width([&] {
      // The fill of -1 differs from the zeros plain began with, so an entry that neither call
      // writes shows up as a mismatch.
      std::vector<float> fast(3 * kSpectrumBins, -1.0f);
      test::encoder_kernels().splitSpectrum(buffer.data(), fast.data(), fast.data() + kSpectrumBins,
                                            fast.data() + 2 * kSpectrumBins);
      for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_TRUE(same_float(fast[i], plain[i])) << "kind " << kind << " float " << i;
      }
    });
  }
}

TEST(FastPaths, StoredWindowTransformIsTheComputedOneBitForBit) {
  std::vector<float> computed(kWindowTransformSize, -1.0f);
  compute_window_transform(computed.data());
  const float* stored = window_transform_table();
  for (int j = 0; j < kWindowTransformSize; ++j) {
    ASSERT_EQ(bits(stored[j]), bits(computed[static_cast<std::size_t>(j)]))
        << "entry " << j << ": computed " << std::hexfloat << computed[static_cast<std::size_t>(j)];
  }
}

// ---- Pitch refinement: the search that stops losing sums early against the full one ----

// The refinement as its definition reads: every candidate's whole error.
float refine_by_full_errors(float p0, const float* re, const float* im, const float* power, int length,
                            float* ratios) {
  // Periods below 8 are raised before the search: p0 = 6 searches around 8, where the candidates
  // 6.5 and 7.25 are then turned down and 8, 8.75 and 9.5 remain.
  const float p = p0 < 8.0f ? 8.0f : p0;
  float best = p;
  // This is the largest finite float, so a candidate whose error is infinite or NaN fails the
  // comparison below. If all of them fail, the result stays at p.
  float bestError = 3.4028235e38f;
  auto consider = [&](float c) {
    const float e = c < 8.0f ? 3.4028235e38f : spectral_match_error(test::encoder_kernels(), c, re, im, length);
    // Strictly less, so on a tie the candidate tried first wins. The order of the offsets below is
    // therefore part of the definition.
    if (e < bestError) {
      bestError = e;
      best = c;
    }
  };
  for (const float o : {-1.5f, -0.75f, 0.0f, 0.75f, 1.5f}) consider(p + o);
  // The centre is copied because consider changes best during the second pass. bestError carries
  // over, so the first pass's winner stays in the running without being tried again. The result
  // can end up at most 2 samples from p.
  const float centre = best;
  for (const float o : {-0.5f, -0.25f, 0.25f, 0.5f}) consider(centre + o);
  // The cap is applied only after the search, so candidates above 182 compete with their own
  // errors. The band ratios come after it, so that they belong to the period returned.
  if (best > 182.0f) best = 182.0f;
  band_ratios(test::encoder_kernels(), best, re, im, power, length, ratios);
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
    // Kinds 0 to 2 are harmonic, 3 is noise and 5 has one bad bin. Kind 4 has no branch and keeps
    // the zeros, which makes it the silent case.
    const int kind = n % 6;
    if (kind <= 2) {
      // The spacing of the harmonics in bins, from 25.6 at a period of 20 down to 3.2 at 160. It
      // is drawn apart from p0, so the search often starts away from the spectrum's own period.
      const float f0 = 512.0f / pitchOf(rng);
      for (int k = 0; k < kSpectrumBins; ++k) {
        const float h = static_cast<float>(k) / f0;
        // The distance in bins to the nearest harmonic. The peak is 3000 on a harmonic and falls
        // to about 1104 one bin away.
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
      // For this kind n % 12 is either 5 or 11, so NaN and infinity take turns. The bin moves
      // between 8 and 62, which puts the bad value at different points of the sums.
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
        // The reference runs inside the lambda, under the same register width as refine_pitch. A
        // mismatch here thus points to the early stop rather than to the kernels, whose widths the
        // first test compares.
        const float expected = refine_by_full_errors(p0, re.data(), im.data(), power.data(), length, wanted);
        float ratios[kVoicingBands] = {};
        // refine_pitch replaces the period it is given, so each width needs a fresh copy of p0.
        float pitch = p0;
        refine_pitch(test::encoder_kernels(), &pitch, re.data(), im.data(), power.data(), length, ratios);
        ASSERT_EQ(bits(pitch), bits(expected)) << "case " << n << " p0 " << p0 << " length " << length;
        for (int k = 0; k < kVoicingBands; ++k)
          ASSERT_EQ(bits(ratios[k]), bits(wanted[k])) << "case " << n << " band " << k;
      });
    }
  }
}

}  // namespace
}  // namespace nb57
