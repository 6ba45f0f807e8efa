// SPDX-License-Identifier: Apache-2.0
// The dsp layer's fast forms against their plain definitions: the
// multi-lag sums side by side, the fixed-order and fused filters, and the
// real FFT at every register width (edge values included). Each must give
// exactly the bits of the plain form, for lengths and lag counts that
// exercise every block size and tail.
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
#include "dsp/dsp_kernels.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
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

// The bit-for-bit checks below cannot tell a width's forms from the
// narrower ones they equal: each width's table must say it is that width,
// and the 512-bit table must hold its own transforms and sums, not the
// 256-bit ones.
TEST(FastPaths, EachWidthFillsItsOwnForms) {
  at_every_register_width([] {
    const DspKernels k = test::dsp();
    EXPECT_EQ(k.level, simd_level());
    if (simd_level() == SimdLevel::kAvx512) {
      DspKernels narrower;
      dsp_kernels_fill(&narrower, SimdLevel::kAvx2);
      EXPECT_NE(k.fftRealForward, narrower.fftRealForward);
      EXPECT_NE(k.fftRealInverse, narrower.fftRealInverse);
      EXPECT_NE(k.autocorrelateSums, narrower.autocorrelateSums);
      EXPECT_NE(k.laggedSums, narrower.laggedSums);
    }
  });
}

TEST(FastPaths, AutocorrelationAtAnyLagsIsTheDotProductBitForBit) {
  at_every_register_width([] {
  std::mt19937 rng = test::seeded_rng(5701);
  for (int n : {1, 2, 7, 11, 30, 65, 180, 221, 261, 600}) {
    const std::vector<float> x = speech_like(rng, n);
    for (int first : {0, 1, 5}) {
      for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 17, 23, 24, 25, 48, 49}) {
        if (first + count > n) continue;
        std::vector<float> out(static_cast<std::size_t>(count));
        autocorrelate_range(test::dsp(), x.data(), n, first, count, out.data());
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
  autocorrelate(test::dsp(), 11, x.data(), 261, r);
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
      lagged_dot_products(test::dsp(), x, y, n, count, out.data());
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
    iir_filter(test::dsp(), x.data(), y.data(), 12, c.data(), order, memory.data());
    const std::vector<float> silentMemory = memory;
    iir_filter(test::dsp(), x.data() + 12, y.data() + 12, 88, c.data(), order, memory.data());
    iir_filter(test::dsp(), x.data() + 100, y.data() + 100, 81, c.data(), order, memory.data());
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
    for (int i = 0; i < order; ++i)
      EXPECT_EQ(bits(memory[static_cast<std::size_t>(i)]), bits(s[static_cast<std::size_t>(i)]));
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
    iir_filter_cascade(test::dsp(), x.data(), fused.data(), 60, c1.data(), order1, m1.data(), c2.data(), order2,
                       m2.data());
    iir_filter(test::dsp(), x.data(), separate.data(), 60, c1.data(), order1, n1.data());
    iir_filter(test::dsp(), separate.data(), separate.data(), 60, c2.data(), order2, n2.data());
    for (std::size_t t = 0; t < x.size(); ++t) ASSERT_EQ(bits(fused[t]), bits(separate[t])) << order1 << "/" << order2;
    EXPECT_EQ(m1, n1);
    EXPECT_EQ(m2, n2);
  }
  for (int order : {4, 5}) {
    const std::vector<float> c = filter_coefficients(rng, order);
    const std::vector<float> x = speech_like(rng, 180);
    std::vector<float> m(static_cast<std::size_t>(order), 0.0f), n = m;
    std::vector<float> a(x.size()), b(x.size());
    const float energy = iir_filter_energy(test::dsp(), x.data(), a.data(), 180, c.data(), order, m.data());
    iir_filter(test::dsp(), x.data(), b.data(), 180, c.data(), order, n.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(bits(energy), bits(dot_product(b.data(), b.data(), 180))) << "order " << order;
  }
  });
}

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
        inverse ? real_fft_inverse(test::dsp(), plain.data(), a, flags)
                : real_fft_forward(test::dsp(), plain.data(), a, flags);
        at_every_register_width([&] {
          std::vector<float> fast = input;
          inverse ? real_fft_inverse(test::dsp(), fast.data(), a, flags)
                  : real_fft_forward(test::dsp(), fast.data(), a, flags);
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

// The real FFT's wide forms (split arrays, groups of eight points one per
// lane, the real splits eight bins at a time) against the scalar butterflies,
// with values chosen to expose a changed rounding chain or sign: infinities
// and NaN, subnormals, values near overflow, signed zeros, and a wide spread
// of exponents. A NaN output matches any NaN: which of two NaN operands an
// addition passes on is the compiler's choice of operand order, in the
// scalar form as much as in the wide one.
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
            inverse ? real_fft_inverse(test::dsp(), plain.data(), a, flags)
                    : real_fft_forward(test::dsp(), plain.data(), a, flags);
            at_every_register_width([&] {
              std::vector<float> fast = input;
              inverse ? real_fft_inverse(test::dsp(), fast.data(), a, flags)
                      : real_fft_forward(test::dsp(), fast.data(), a, flags);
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

}  // namespace
}  // namespace nb57
