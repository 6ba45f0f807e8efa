// SPDX-License-Identifier: Apache-2.0
// The encoder's kernel table: the dsp layer's kernels and the encoder's
// own, filled once when an encoder is created for the register width
// simd_level() allows then (base/cpu_features.h), and held in its state,
// so that instances on other threads and tests at other widths never change
// each other's choice. Every width gives the same bits.
#pragma once

#include "base/cpu_features.h"
#include "dsp/dsp_kernels.h"
#include "quant/quant_kernels.h"

namespace nb57 {

struct EncoderKernels {
  DspKernels dsp;
  QuantKernels quant;
  // The pitch tracker's lag scores: score[s] = num[s] / sqrt(total *
  // max(den[s], floor) + 1e-6) for its kLagCount lags.
  void (*normalizedScores)(const float* num, const float* den, float floor, float total, float* score);
  // The fine lag search's correlations and energies in one pass: for every
  // lag k in lo..hi (arrays indexed by lag), r[k] = dot_product(y, y + k,
  // n - k), head[k] = dot_product(y, y, n - k) and tail[k] = dot_product(y
  // + k, y + k, n - k), bit for bit. Returns false, filling nothing, where
  // the width has no such form or the lags are more than it takes (at most
  // 12, hi < n <= 180).
  bool (*fineCorrelations)(const float* y, int n, int lo, int hi, float* r, float* head, float* tail);
  // Bins 0..255 of the 512-point transform into parts and power
  // (encoder/spectral_analysis.h).
  void (*splitSpectrum)(const float* buffer, float* re, float* im, float* power);
  // encoder/voicing.h: the harmonic model's match error (bounded: a value
  // not below `bound` as soon as the error cannot end below it) and its
  // band ratios.
  float (*matchError)(float pitch, const float* re, const float* im, int length);
  float (*boundedMatchError)(float pitch, const float* re, const float* im, int length, float bound);
  void (*bandRatios)(float pitch, const float* re, const float* im, const float* power, int length, float* ratios);
};

// Fills *kernels with the forms of `level` (or the widest below it that the
// build has).
void encoder_kernels_fill(EncoderKernels* kernels, SimdLevel level);
// The same for the width simd_level() allows now: what a new instance uses.
void encoder_kernels_choose(EncoderKernels* kernels);

}  // namespace nb57
