// SPDX-License-Identifier: Apache-2.0
// The frame gate of the time warp. Below a warp of 1 the decoder keeps one
// frame in every floor(1 / warp), drops the others, and renders the kept one
// at warp * floor(1 / warp): a warp of 0.3 keeps every third frame and
// renders it at 0.9. At 1 and above every frame is kept at the warp itself.
#pragma once

#include <cstdint>

namespace nb57 {

// 1 when this call drops its frame, 0 when it synthesises it (and then
// *effectiveWarp is the warp to render it at). *skipCount: frames still to
// drop, kept by the caller between calls (0 at the start).
std::int16_t warp_frame_gate(float warpFactor, float* effectiveWarp, std::int16_t* skipCount);

}  // namespace nb57
