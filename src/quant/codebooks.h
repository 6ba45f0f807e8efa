// SPDX-License-Identifier: Apache-2.0
// Constant tables of the parameter quantizers. Every value is stored as the
// single-precision float that its decimal text rounds to.
#pragma once

#include <cstdint>

namespace nb57 {

inline constexpr int kVoicingLevels = 16;
inline constexpr int kPitchLevels = 256;
inline constexpr int kEnergyLevels = 64;
inline constexpr int kLsfCount = 10;

// Voicing levels k/15 (entries 2 and 8 sit one unit in the last place below
// the nearest float to k/15).
extern const float kVoicingTable[kVoicingLevels];

// Base-10 logarithms of the scaled root residual energy, ascending.
extern const float kEnergyTable[kEnergyLevels];

// LSF codebooks in Hz, each ascending and positive. Book 1 holds the first
// frequency; book i >= 2 the step from frequency i-1 to frequency i.
extern const float kLsfBook1[8];
extern const float kLsfBook2[16];
extern const float kLsfBook3[16];
extern const float kLsfBook4[16];
extern const float kLsfBook5[16];
extern const float kLsfBook6[16];
extern const float kLsfBook7[8];
extern const float kLsfBook8[8];
extern const float kLsfBook9[8];
extern const float kLsfBook10[8];

// The ten books in frequency order, and the largest index of each
// (3 or 4 bits in the frame).
extern const float* const kLsfBooks[kLsfCount];
extern const std::int32_t kLsfMaxIndex[kLsfCount];

}  // namespace nb57
