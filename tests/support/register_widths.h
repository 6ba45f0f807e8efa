// SPDX-License-Identifier: Apache-2.0
// What the fast-path tests share: a float's bits, and a check run at every
// register width the machine allows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/cpu_features.h"

namespace nb57::test {

inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Runs a check at every register width up to the widest the build and the
// machine allow (plain scalar code, 128-bit, 256-bit, 512-bit), and says
// which widths it could not check here.
template <typename Check>
void at_every_register_width(const Check& check) {
  limit_simd(SimdLevel::kWidest);
  const SimdLevel machine = simd_level();
  for (const SimdLevel level : {SimdLevel::kPlain, SimdLevel::kSse, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
    if (level > machine) {
      std::printf("[ SKIPPED  ] register width level %d: this build or machine lacks it\n", static_cast<int>(level));
      continue;
    }
    SCOPED_TRACE("register width level " + std::to_string(static_cast<int>(level)));
    limit_simd(level);
    check();
  }
  limit_simd(SimdLevel::kWidest);
}

}  // namespace nb57::test
