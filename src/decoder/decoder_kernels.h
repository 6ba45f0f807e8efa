// SPDX-License-Identifier: Apache-2.0
// The decoder's kernel table: the dsp layer's kernels and the decoder's
// own, filled once when a decoder is created for the register width
// simd_level() allows then (base/cpu_features.h), and held in its state,
// so that instances on other threads and tests at other widths never change
// each other's choice. Every width gives the same bits.
#pragma once

#include <cstdint>

#include "base/cpu_features.h"
#include "dsp/dsp_kernels.h"

namespace nb57 {

struct DecoderKernels {
  DspKernels dsp;
  // decoder/harmonic_synthesis.h: the waveform's spectrum lines, its
  // read-out, and the output's conversion to 16 bits.
  void (*waveformLines)(const float* grid, const int* phaseIndex, int lines, float* points);
  std::uint32_t (*waveformReadOut)(float* out, int count, const float* points, std::uint32_t p, std::uint32_t advance,
                                   std::uint32_t wrap);
  void (*convertSamples)(const float* x, int count, std::int16_t* out, bool round);
  // The noise band's phase indices (random_phase_indices).
  void (*phaseIndices)(std::int32_t* seed, int* out, int count);
  // decoder/spectral_envelope.h: amplitudes_resample's entries from
  // dst[i] on while the form can take them (returns the next entry, moves
  // *position on with it), and the output clamp.
  int (*resampleQuads)(const float* src, float* dst, int i, int count, std::uint32_t* position, std::uint32_t spacing);
  void (*clampSamples)(float* x, int count);
};

// Fills *kernels with the forms of `level` (or the widest below it that the
// build has).
void decoder_kernels_fill(DecoderKernels* kernels, SimdLevel level);
// The same for the width simd_level() allows now: what a new instance uses.
void decoder_kernels_choose(DecoderKernels* kernels);

}  // namespace nb57
