// SPDX-License-Identifier: Apache-2.0
// The quantizer's fast forms against their plain definitions: the order-10
// LSF conversions, the tabled level energies and the 128-bit searches, bit
// for bit at every register width.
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
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"
#include "records/frame_params.h"
#include "support/fast_path_inputs.h"
#include "support/kernel_tables.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::same_float;
using test::at_every_register_width;
using test::bits;

// ---- LSF conversion: the order-10 forms against the general-order ones ----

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

// The order-10 LSF to A(z) kernel at every width against the general form:
// the codec's frequencies and wider ones, the cosine's slow paths (a
// frequency beyond its fast range; ones whose cosine does not settle to one
// float from the series alone, each beside one that does), and sets that are
// not finite, where a NaN matches any NaN as above.
TEST(FastPaths, LsfToLpcKernelIsTheGeneralFormAtEveryWidth) {
  std::mt19937 rng = test::seeded_rng(5733);
  std::uniform_real_distribution<float> hz(40.0f, 3960.0f);
  std::uniform_real_distribution<float> wide(-12000.0f, 12000.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<float>> sets;
  for (int n = 0; n < 200; ++n) {
    std::vector<float> f(10);
    for (float& v : f) v = n % 2 == 0 ? hz(rng) : wide(rng);
    if (n % 3 == 0) std::sort(f.begin(), f.end());
    sets.push_back(f);
  }
  const float unsettled[] = {0x1.5210d2p+10f, 0x1.88d78cp+11f, 0x1.b6c126p+11f, 0x1.e71846p+11f, 0x1.8707bp+9f};
  sets.push_back({unsettled[0], 500, 900, unsettled[1], unsettled[2], unsettled[3], 2400, 2800, 3200, unsettled[4]});
  sets.push_back({200, 10186.0f, -10186.0f, 900, 1300, 1700, 2100, 2500, 2900, 30000.0f});
  sets.push_back({1e20f, 500, 900, -3e38f, 1700, 2100, 2500, 2900, 3300, 3700});
  sets.push_back({0, -0.0f, 0, 4000, 4000, 8000, -0.0f, 1e-30f, 3999.9f, 0});
  sets.push_back({nan, 100, 200, 300, inf, 500, 600, -inf, 800, 900});
  for (const float period : {0.000125f, 0.0001f}) {
    for (std::size_t n = 0; n < sets.size(); ++n) {
      float general[11];
      lsf_to_lpc_general(sets[n].data(), 10, period, general);
      const bool finite = std::all_of(sets[n].begin(), sets[n].end(), [](float v) { return std::isfinite(v); });
      at_every_register_width([&] {
        float a[11];
        std::fill(a, a + 11, -1.0f);
        test::quant().lsfToLpc10(sets[n].data(), period, a);
        for (int k = 0; k < 11; ++k) {
          if (finite) {
            ASSERT_EQ(bits(a[k]), bits(general[k])) << "period " << period << " set " << n << " coefficient " << k;
          } else {
            ASSERT_TRUE(same_float(a[k], general[k])) << "set " << n << " coefficient " << k;
          }
        }
      });
    }
  }
}

// ---- Scalar quantizer searches: the 128-bit forms against the plain loops ----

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
    for (const float v : values) plain.push_back(nearest_level(test::quant(), v, table.data(), count));
    at_every_register_width([&] {
      for (std::size_t n = 0; n < values.size(); ++n) {
        ASSERT_EQ(nearest_level(test::quant(), values[n], table.data(), count), plain[n])
            << "table " << t << " value " << values[n];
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
    for (const Case& c : cases)
      plain.push_back(lsf_step_search(test::quant(), c.d, book.values.data(), book.maxIndex, c.previous, c.next));
    at_every_register_width([&] {
      for (std::size_t n = 0; n < cases.size(); ++n) {
        ASSERT_EQ(lsf_step_search(test::quant(), cases[n].d, book.values.data(), book.maxIndex, cases[n].previous,
                                  cases[n].next),
                  plain[n])
            << "book " << k << " step " << cases[n].d << " from " << cases[n].previous << " below " << cases[n].next;
      }
    });
  }
}

}  // namespace
}  // namespace nb57
