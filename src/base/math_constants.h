// SPDX-License-Identifier: Apache-2.0
// pi in each precision the codec uses. The FFT tables form their angle
// steps (in double) from the single-precision value on purpose: their
// twiddles, and so every output, follow from it.
#pragma once

namespace nb57 {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr float kPiSingle = 3.1415927f;  // pi rounded to single precision
static_assert(kPiSingle == static_cast<float>(kPi));

}  // namespace nb57
