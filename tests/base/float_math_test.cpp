// SPDX-License-Identifier: Apache-2.0
// The float_math replacements against the library on a sample of their
// arguments: the edges and 2^20 seeded random float bit patterns each.
// bench/float_math_sweep.cpp checks every float.
#include "base/float_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace nb57 {
namespace {

constexpr std::uint32_t kSeed = 0x36F10A7u;
constexpr int kRandomArguments = 1 << 20;

float float_of(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Both signs of 0, the smallest and largest denormals and normals, 1 and
// its neighbours, the largest float, the infinities, NaNs, then the seeded
// random patterns.
std::vector<float> arguments() {
  const std::uint32_t edges[] = {0x00000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x3F7FFFFFu, 0x3F800000u,
                                 0x3F800001u, 0x40000000u, 0x7F7FFFFFu, 0x7F800000u, 0x7FC00000u, 0x7F800001u};
  std::vector<float> v;
  for (const std::uint32_t e : edges) {
    v.push_back(float_of(e));
    v.push_back(float_of(e | 0x80000000u));
  }
  std::mt19937 rng(kSeed);
  for (int i = 0; i < kRandomArguments; ++i) v.push_back(float_of(static_cast<std::uint32_t>(rng())));
  return v;
}

// Counts the arguments whose two results differ (any NaN matches any NaN)
// and reports the first.
template <typename Fast, typename Library>
int mismatches(const std::vector<float>& args, Fast fast, Library library) {
  int bad = 0;
  for (const float a : args) {
    const float x = fast(a);
    const float y = library(a);
    if ((std::isnan(x) && std::isnan(y)) || bits_of(x) == bits_of(y)) continue;
    if (bad++ == 0) {
      ADD_FAILURE() << "argument " << std::hexfloat << a << " (bits " << std::hex << bits_of(a) << "): " << x
                    << ", library " << y;
    }
  }
  return bad;
}

TEST(FloatMath, CosineMatchesTheLibraryOnSampledArguments) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  const std::vector<float> args = arguments();
  volatile float period = 0.000125f;
  const float w = 6.2831855f * period;  // the LSF conversion's radians per Hz
  EXPECT_EQ(0, mismatches(
                   args, [](float x) { return cos_to_float(static_cast<double>(x)); },
                   [](float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }));
  EXPECT_EQ(0, mismatches(
                   args, [w](float f) { return cos_to_float(static_cast<double>(w) * static_cast<double>(f)); },
                   [w](float f) { return static_cast<float>(std::cos(static_cast<double>(w) * static_cast<double>(f))); }));
  // Arguments of the fast range on their own: most random patterns lie
  // outside it, where the library is called anyway.
  std::mt19937 rng(kSeed);
  std::uniform_real_distribution<float> in_range(-8.0f, 8.0f);
  std::vector<float> near;
  for (int i = 0; i < kRandomArguments; ++i) near.push_back(in_range(rng));
  EXPECT_EQ(0, mismatches(
                   near, [](float x) { return cos_to_float(static_cast<double>(x)); },
                   [](float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }));
}

// The post-filter's three exponents on every pattern of the sample (those
// not above 1 and not finite go to the library) and on ratios the
// post-filter meets, log-uniform over 1..2^40.
TEST(FloatMath, PowerMatchesTheLibraryOnSampledArguments) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  std::vector<float> args = arguments();
  std::mt19937 rng(kSeed + 1);
  std::uniform_real_distribution<float> octaves(0.0f, 40.0f);
  for (int i = 0; i < kRandomArguments; ++i) args.push_back(std::exp2(octaves(rng)));
  const float exponents[] = {-0.1f, -0.175f, -0.25f};
  for (int t = 0; t < 3; ++t) {
    const PowerTable& table = kPowerTables[t];
    SCOPED_TRACE(testing::Message() << "exponent " << table.exponent);
    EXPECT_EQ(static_cast<double>(exponents[t]), table.exponent);
    EXPECT_EQ(0, mismatches(
                     args, [&table](float r) { return power_to_float(table, r); },
                     [&table](float r) {
                       return static_cast<float>(std::exp2(table.exponent * std::log2(static_cast<double>(r))));
                     }));
  }
}

}  // namespace
}  // namespace nb57
