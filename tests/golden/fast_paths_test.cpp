// The fast forms of the numeric kernels against their plain definitions:
// several sums run side by side, filters fused into one pass. Each must give
// exactly the bits of the plain form (not merely close values), for lengths
// and lag counts that exercise every block size and tail.
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/frame_params.h"
#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "dsp/kernels.h"
#include "quant/lsf_convert.h"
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

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(FastPaths, AutocorrelationAtAnyLagsIsTheDotProductBitForBit) {
  std::mt19937 rng = test::seeded_rng(5701);
  for (int n : {1, 2, 7, 11, 30, 65, 180, 221, 261, 600}) {
    const std::vector<float> x = speech_like(rng, n);
    for (int first : {0, 1, 5}) {
      for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 17, 24, 25}) {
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
}

TEST(FastPaths, LaggedDotProductsAreTheDotProductBitForBit) {
  std::mt19937 rng = test::seeded_rng(5702);
  // n + count - 1 above 512 (n = 500 with count 25 or 86, n = 600) takes
  // the plain path; 500 + 13 - 1 = 512 is the longest the fast one takes.
  for (int n : {1, 5, 30, 64, 500, 600}) {
    for (int count : {1, 3, 4, 6, 8, 13, 25, 86}) {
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
  std::mt19937 rng = test::seeded_rng(5703);
  for (int order : {1, 3, 4, 6, 10}) {
    const std::vector<float> c = filter_coefficients(rng, order);
    const std::vector<float> x = speech_like(rng, 181);
    std::vector<float> memory(static_cast<std::size_t>(order), 0.0f);
    std::vector<float> y(x.size());
    // Two calls, so that the carried memory matters.
    iir_filter(x.data(), y.data(), 100, c.data(), order, memory.data());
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
    }
    for (int i = 0; i < order; ++i) EXPECT_EQ(bits(memory[static_cast<std::size_t>(i)]), bits(s[static_cast<std::size_t>(i)]));
  }
}

TEST(FastPaths, FusedFilterPassesEqualTheSeparateOnes) {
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
}

TEST(FastPaths, OutputSamplesRoundLikeLrint) {
  // Ties go to even, as std::lrint does in the default rounding mode; the
  // samples that spill into the next buffer are truncated.
  const float values[] = {0.5f,  1.5f,   2.5f,     -0.5f,    -1.5f,    -2.5f,    0.49999997f, -0.49999997f,
                          100.7f, -100.7f, 31999.5f, -31999.5f, 32000.0f, -32000.0f, 1e-30f,     -0.0f};
  constexpr int kCount = static_cast<int>(std::size(values));
  std::int16_t a[kFrameSamples] = {};
  std::int16_t b[kFrameSamples] = {};
  OutputBuffers o{a, b, 0, a, 0};
  ASSERT_EQ(output_push(&o, kCount, values), 0);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(a[i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
  // Fill up to four short of the end, then push all of them: the first four
  // complete the buffer rounded, the rest start the next one truncated.
  std::vector<float> filler(kFrameSamples - 4 - kCount, 0.0f);
  ASSERT_EQ(output_push(&o, static_cast<int>(filler.size()), filler.data()), 0);
  ASSERT_EQ(output_push(&o, kCount, values), 0);
  EXPECT_EQ(o.ready, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[kFrameSamples - 4 + i], static_cast<std::int16_t>(std::lrint(values[i]))) << values[i];
  }
  for (int i = 4; i < kCount; ++i) EXPECT_EQ(b[i - 4], static_cast<std::int16_t>(values[i])) << values[i];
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
  // both slots; the last steps change a set in place between calls.
  const int order[] = {0, 0, 1, 0, 1, 2, 2, 3, 1, 4, 4, 0, 3, 3};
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
