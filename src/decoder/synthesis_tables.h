// SPDX-License-Identifier: Apache-2.0
// Constant tables of the harmonic synthesis.
#pragma once

namespace nb57 {

inline constexpr int kSineTableSize = 321;     // sin(2*pi*k/256); cos of k (0..255) is entry k + 64
inline constexpr int kHarmonicGainSize = 128;  // entries 0..89 are used
inline constexpr int kBsplineRows = 64;        // fractions t = p/64 of a waveform point

// Entry k = sin(2*pi*k/256), k = 0..320.
extern const float kSineTable[kSineTableSize];

// Entry j = 0.5 / sinc((j+1)/256)^4 with sinc(x) = sin(pi*x)/(pi*x): undoes
// the sinc^4 response of the cubic B-spline read-out at line j+1 of a 256-point
// period (and the factor 2 of the real inverse transform).
extern const float kHarmonicGain[kHarmonicGainSize];

// Entry k = {sin(2*pi*k/256), cos(2*pi*k/256)} for k = 0..255: entries k and
// k + 64 of kSineTable side by side, so that one load gives both.
struct SineCosine {
  float sine;
  float cosine;
};
extern const SineCosine* const kSineCosineTable;

// Row p: the four cubic B-spline weights of points i-1, i, i+1, i+2 for a read
// position i + p/64.
extern const float kBsplineTable[kBsplineRows][4];

}  // namespace nb57
