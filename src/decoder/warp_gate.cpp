// SPDX-License-Identifier: Apache-2.0
#include "decoder/warp_gate.h"

#include <cmath>

namespace nb57 {

namespace {

constexpr float kNoDropWarp = 1.0f;  // warps from this up drop no frames

}  // namespace

std::int16_t warp_frame_gate(float warpFactor, float* effectiveWarp, std::int16_t* skipCount) {
  if (*skipCount != 0) {
    --*skipCount;
    return 1;
  }
  if (warpFactor >= kNoDropWarp) {
    *skipCount = 0;
  } else {
    // frames to drop after this one
    *skipCount = static_cast<std::int16_t>(std::floor(1.0 / static_cast<double>(warpFactor)) - 1.0);
  }
  *effectiveWarp = warpFactor * static_cast<float>(*skipCount + 1);
  return 0;
}

}  // namespace nb57
