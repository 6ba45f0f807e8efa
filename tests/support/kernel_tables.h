// SPDX-License-Identifier: Apache-2.0
// Kernel tables for tests that call a layer's functions directly: filled
// for the register width simd_level() allows at the call (what a codec
// instance created then would use), so that at_every_register_width runs
// them at each width in turn.
#pragma once

#include "base/cpu_features.h"
#include "decoder/decoder_kernels.h"
#include "dsp/dsp_kernels.h"
#include "encoder/encoder_kernels.h"

namespace nb57::test {

inline DspKernels dsp() {
  DspKernels k;
  dsp_kernels_fill(&k, simd_level());
  return k;
}

inline QuantKernels quant() {
  QuantKernels k;
  quant_kernels_fill(&k, simd_level());
  return k;
}

inline EncoderKernels encoder_kernels() {
  EncoderKernels k;
  encoder_kernels_fill(&k, simd_level());
  return k;
}

inline DecoderKernels decoder_kernels() {
  DecoderKernels k;
  decoder_kernels_fill(&k, simd_level());
  return k;
}

// An encoder table that outlives what holds it (a pitch tracker made for a
// test), for the width simd_level() allows now: one kept per width.
inline const EncoderKernels* kept_encoder_kernels() {
  static EncoderKernels tables[static_cast<int>(SimdLevel::kWidest) + 1];
  const int level = static_cast<int>(simd_level());
  encoder_kernels_fill(&tables[level], simd_level());
  return &tables[level];
}

}  // namespace nb57::test
