// SPDX-License-Identifier: Apache-2.0
// What the fast-path tests share: a float's bits, and a check run at every
// register width the machine allows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/cpu_features.h"

namespace nb57::test {

inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Runs a check at every register width up to the widest the machine allows
// (plain scalar code, 128-bit, 256-bit).
template <typename Check>
void at_every_register_width(const Check& check) {
  for (const SimdLevel level : {SimdLevel::kPlain, SimdLevel::kSse, SimdLevel::kAvx2}) {
    SCOPED_TRACE("register width level " + std::to_string(static_cast<int>(level)));
    limit_simd(level);
    check();
  }
  limit_simd(SimdLevel::kAvx2);
}

}  // namespace nb57::test
