// SPDX-License-Identifier: Apache-2.0
// The stored encoder tables against the formulas that make them, bit for
// bit: a stored value that drifts from its formula (or a formula changed
// without printing the tables again) fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "encoder/encoder_tables.h"

namespace nb57 {
namespace {

template <typename T>
std::uint32_t bits(T v) {
  static_assert(sizeof(T) == sizeof(std::uint32_t));
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

template <typename T, std::size_t N>
void expect_same(const char* name, const T (&stored)[N], const T (&computed)[N]) {
  int differing = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (bits(stored[i]) != bits(computed[i])) {
      if (++differing <= 3) {
        ADD_FAILURE() << name << "[" << i << "]: stored " << std::hexfloat << stored[i] << ", computed "
                      << computed[i] << " (print the tables again with nb57_encoder_tables_gen)";
      }
    }
  }
  EXPECT_EQ(differing, 0) << name;
}

TEST(EncoderTables, StoredValuesAreTheFormulasBitForBit) {
  auto computed = std::make_unique<EncoderTables>();
  std::memset(computed.get(), 0xa5, sizeof *computed);  // no entry left unwritten passes by chance
  encoder_tables_compute(computed.get());
  const EncoderTables& s = kEncoderTables;
  const EncoderTables& c = *computed;
  expect_same("halfWindow221", s.halfWindow221, c.halfWindow221);
  expect_same("halfWindow241", s.halfWindow241, c.halfWindow241);
  expect_same("halfWindow261", s.halfWindow261, c.halfWindow261);
  expect_same("fineOffset", s.fineOffset, c.fineOffset);
  expect_same("fineWindow", s.fineWindow, c.fineWindow);
  expect_same("lpcWindow", s.lpcWindow, c.lpcWindow);
  expect_same("lagWeights", s.lagWeights, c.lagWeights);
  expect_same("narrowRangeStart", s.narrowRangeStart, c.narrowRangeStart);
  expect_same("narrowRangeCount", s.narrowRangeCount, c.narrowRangeCount);
  expect_same("wideRangeStart", s.wideRangeStart, c.wideRangeStart);
  expect_same("wideRangeCount", s.wideRangeCount, c.wideRangeCount);
}

// The fine windows' layout: each slot's window starts where the one before
// ends, and every length the search uses finds a slot of its own length.
TEST(EncoderTables, FineWindowSlotsCoverEveryLength) {
  const EncoderTables& t = kEncoderTables;
  EXPECT_EQ(t.fineOffset[0], 0);
  for (int slot = 1; slot < kFineWindowSlots; ++slot) {
    EXPECT_EQ(t.fineOffset[slot], t.fineOffset[slot - 1] + fine_window_length(slot - 1)) << slot;
  }
  EXPECT_EQ(t.fineOffset[kFineWindowSlots - 1] + fine_window_length(kFineWindowSlots - 1), kFineWindowValues);
  for (int n = kFineWindowMin; n <= kFrameSamples; ++n) {
    if (n != kFineWindowMin && n % 3 != 0) continue;
    EXPECT_EQ(fine_window_length(fine_window_slot(n)), n) << n;
  }
}

}  // namespace
}  // namespace nb57
