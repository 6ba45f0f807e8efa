// The stored window-transform table of the pitch refinement.
#pragma once

namespace nb57 {

inline constexpr int kWindowTransformSize = 1036;

// T[j] for j = 0..1023 (entries 1024..1035 are 0); see voicing.h.
extern const float kWindowTransform[kWindowTransformSize];

}  // namespace nb57
