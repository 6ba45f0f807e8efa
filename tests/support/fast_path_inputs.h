// SPDX-License-Identifier: Apache-2.0
// Inputs the fast-path tests of several layers share: speech-like values,
// and values chosen to
// expose a changed rounding chain or sign (infinities and NaN, subnormals,
// values near overflow, signed zeros, a wide spread of exponents), and a
// comparison under which a NaN matches any NaN (which of two NaN operands an
// addition passes on is the compiler's choice, in the scalar form as much as
// in a wide one).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "support/register_widths.h"

namespace nb57::test {

// Values of speech scale with the occasional exact zero and sign change.
inline std::vector<float> speech_like(std::mt19937& rng, int n) {
  std::normal_distribution<float> g(0.0f, 3000.0f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = g(rng);
  if (n > 3) v[3] = 0.0f;
  return v;
}

inline bool same_float(float x, float y) { return (std::isnan(x) && std::isnan(y)) || bits(x) == bits(y); }

inline std::vector<float> transform_input(std::mt19937& rng, std::size_t count, int kind) {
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

}  // namespace nb57::test
