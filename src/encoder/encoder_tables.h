// SPDX-License-Identifier: Apache-2.0
// The encoder's fixed tables: the normalised half windows of the three
// analysis lengths, the fine lag search's raised-cosine windows, and the
// pitch tracker's LPC window, lag weights and lag ranges. They are the same
// in every process, so they are stored as the exact values
// encoder_tables_compute gives (kEncoderTables, encoder_tables_data.cpp,
// hexadecimal floats), and an encoder's creation copies them rather than
// working out the Bessel series and the cosines. A test holds the stored
// values to the computed ones bit for bit; after a change of a formula, run
// the nb57_encoder_tables_gen program (tests/) and replace
// encoder_tables_data.cpp with what it prints.
#pragma once

#include <cstdint>

#include "records/frame_params.h"
#include "encoder/pitch_tracker.h"

namespace nb57 {

// The fine search's segment lengths: 65, or a multiple of three up to 180.
inline constexpr int kFineWindowMin = 65;
inline constexpr int kFineWindowSlots = 1 + (kFrameSamples / 3 - kFineWindowMin / 3);  // 65, then 66, 69, .., 180
static_assert(kFrameSamples % 3 == 0);

constexpr int fine_window_slot(int n) { return n == kFineWindowMin ? 0 : n / 3 - kFineWindowMin / 3; }
constexpr int fine_window_length(int slot) { return slot == 0 ? kFineWindowMin : 3 * (slot + kFineWindowMin / 3); }
inline constexpr int kFineWindowValues = [] {
  int sum = 0;
  for (int slot = 0; slot < kFineWindowSlots; ++slot) sum += fine_window_length(slot);
  return sum;
}();

struct EncoderTables {
  // kaiser_half_window(length, kKaiserBeta), then normalise_window.
  float halfWindow221[111];
  float halfWindow241[121];
  float halfWindow261[131];
  // raised_cosine_window(n, 0.75, 0.25) on ones, each length n of the fine
  // search from fineOffset[fine_window_slot(n)].
  std::int32_t fineOffset[kFineWindowSlots];
  float fineWindow[kFineWindowValues];
  // Rising half of a 270-point Hamming window, then the falling half of a
  // 90-point one.
  float lpcWindow[180];
  float lagWeights[kLagCount];
  std::int32_t narrowRangeStart[kLagCount];
  std::int32_t narrowRangeCount[kLagCount];
  std::int32_t wideRangeStart[kLagCount];
  std::int32_t wideRangeCount[kLagCount];
};

// The stored tables (encoder_tables_data.cpp).
extern const EncoderTables kEncoderTables;

// Works the tables out from their formulas.
void encoder_tables_compute(EncoderTables* t);

}  // namespace nb57
