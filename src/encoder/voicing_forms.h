// SPDX-License-Identifier: Apache-2.0
// The harmonic model's match error and band ratios, written once for every
// register width: each template takes a Forms policy (plain: kWidth 0;
// x86/voicing_sse2.cpp and arm/voicing_neon.cpp: 1) whose nint is the
// float-to-integer rounding and whose term loops take four bins at a time
// where kWidth allows. Every form does the scalar terms' operations and
// adds them in bin order, so the width never changes a result. Internal
// linkage, as dsp/fft_forms.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#include "quant/quantizer.h"

namespace nb57 {
namespace {

constexpr int kMatchFirstBin = 3;         // about 47 Hz
constexpr int kMatchEndBin = 64;          // exclusive; about 1 kHz

// Table steps per bin for window length L and pitch P (table_steps_per_bin).
template <typename Forms>
int table_steps(int length, float pitch) {
  int d = static_cast<int>(Forms::nint(static_cast<float>(length - 1) * 0.14545454f));
  if (pitch < 9.0f) d -= 1;
  if (1036.0f * pitch < static_cast<float>(256 * d)) d = 32;
  return d;
}

// Nearest bin of a 22-bit fixed-point position.
std::int64_t round22(std::int64_t x) { return (x + 2097152) >> 22; }

struct Geometry {
  std::int64_t spacing;  // A: harmonic spacing in bins, 22-bit fixed point
  std::int64_t half;     // B: half the spacing
  int steps;             // d: table steps per bin
};

template <typename Forms>
Geometry geometry_for(float pitch, int length) {
  const float fs = 512.0f / pitch;
  Geometry g;
  g.spacing = Forms::nint(fs * 4194304.0f);
  g.half = Forms::nint(fs * 0.5f * 4194304.0f);
  g.steps = table_steps<Forms>(length, pitch);
  return g;
}

// Table offset of bin `bin` from the harmonic at fixed-point position pos.
std::int64_t first_offset(std::int64_t pos, int steps, int bin) {
  return ((steps * (pos >> 6) - 32768) >> 16) - static_cast<std::int64_t>(steps) * bin;
}

// Walks the table offsets of successive bins: falling towards the harmonic,
// then rising away from it once the harmonic has been passed. Falling by
// `steps` per bin and turning round at zero, the k-th offset of a walk from
// r is |r - k * steps|; beyond the table the value is 0.
struct OffsetWalk {
  std::int64_t r;
  int steps;
  const float* table;  // window_transform_table()
  float at(int k) const {
    const std::int64_t d = r - static_cast<std::int64_t>(k) * steps;
    const std::int64_t offset = d < 0 ? -d : d;
    return offset < kWindowTransformSize ? table[offset] : 0.0f;
  }
};

int clamp_bin(std::int64_t b) { return b < 0 ? 0 : (b > kSpectrumBins - 1 ? kSpectrumBins - 1 : static_cast<int>(b)); }

// spectral_match_error, or with kStopAtBound a value that is not below
// `bound` as soon as the error is known not to end below it: the terms are
// never negative, so the sum in bin order never falls (a term that is not
// a number makes the rest not a number), and once a band's end has been
// added without staying below the bound, neither will the whole.
template <bool kStopAtBound, typename Forms>
float match_error(float pitch, const float* re, const float* im, int length, float bound) {
  const float* table = window_transform_table();
  const Geometry g = geometry_for<Forms>(pitch, length);
  const float per_bin = pitch * 0.001953125f;  // harmonics per bin: P / 512
  const std::int64_t first = Forms::nint(3.0f * per_bin);
  std::int64_t last = Forms::nint(64.0f * per_bin);
  if (round22(last * g.spacing) >= kSpectrumBins) last -= 1;

  float error = 1e-6f;
  std::int64_t start = round22((first - 1) * g.spacing + g.half);
  int bin = start < kMatchFirstBin ? kMatchFirstBin : static_cast<int>(start);
  std::int64_t pos = first * g.spacing;
  for (std::int64_t k = first; k <= last; ++k, pos += g.spacing) {
    const std::int64_t edge = round22(pos + g.half);
    const int end = edge < kMatchEndBin ? static_cast<int>(edge) : kMatchEndBin;
    const int centre = clamp_bin(round22(pos));
    const float xr = re[centre];
    const float xi = im[centre];
    const OffsetWalk walk{first_offset(pos, g.steps, bin), g.steps, table};
    int b = bin;
    // The terms of four bins at a time where the forms have 128-bit
    // registers; they are still added to `error` one by one in bin order.
    if constexpr (Forms::kWidth >= 1) b = Forms::match_terms(re, im, xr, xi, walk, bin, end, &error);
    for (; b < end; ++b) {
      const float t = walk.at(b - bin);
      error += std::fabs(re[b] - xr * t) + std::fabs(im[b] - xi * t);
    }
    if (end > bin) bin = end;
    if constexpr (kStopAtBound) {
      if (!(error < bound)) return error;
    }
  }
  return error;
}

template <typename Forms>
void band_ratios_form(float pitch, const float* re, const float* im, const float* power, int length, float* ratios) {
  const float* table = window_transform_table();
  const Geometry g = geometry_for<Forms>(pitch, length);
  int count = harmonic_count(pitch);
  if (count > kVoicingBands) count = kVoicingBands;
  int bin = clamp_bin(round22(g.half));
  std::int64_t pos = 0;
  for (int k = 1; k <= count; ++k) {
    pos += g.spacing;
    const std::int64_t edge = round22(pos + g.half);
    const int end = edge >= kSpectrumBins ? kSpectrumBins - 1 : static_cast<int>(edge);
    const int centre = clamp_bin(round22(pos));
    const float xr = re[centre];
    const float xi = im[centre];
    float error = 1e-6f;
    float energy = 1e-6f;
    const OffsetWalk walk{first_offset(pos, g.steps, bin), g.steps, table};
    int b = bin;
    // As in match_error: four bins' terms side by side where the forms
    // have 128-bit registers, added in bin order.
    if constexpr (Forms::kWidth >= 1) b = Forms::ratio_terms(re, im, power, xr, xi, walk, bin, end, &error, &energy);
    for (; b < end; ++b) {
      const float t = walk.at(b - bin);
      const float dr = re[b] - xr * t;
      const float di = im[b] - xi * t;
      error += dr * dr + di * di;
      energy += power[b];
    }
    ratios[k - 1] = error / energy;
    if (end > bin) bin = end;
  }
}

}  // namespace
}  // namespace nb57
