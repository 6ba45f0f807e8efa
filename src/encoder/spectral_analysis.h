// SPDX-License-Identifier: Apache-2.0
// Pitch-adaptive analysis windows, 10th-order LPC of the windowed segment,
// and its zero-phase 512-point spectrum.
//
// A window of odd length L is kept as its first (L + 1) / 2 values, the last
// of them the centre; the full window is symmetric, w[L - 1 - n] = w[n].
#pragma once

#include <cstdint>

namespace nb57 {

struct DspKernels;  // dsp/dsp_kernels.h

inline constexpr int kSpectrumBins = 256;       // bins 0..255 of the 512-point transform (15.625 Hz apart)
inline constexpr int kTransformExponent = 9;    // 512 points
inline constexpr int kTransformFloats = 514;    // 512 + 2: bins 0..256 as (re, im)
inline constexpr int kMaxWindowLength = 261;
inline constexpr float kKaiserBeta = 6.0f;
inline constexpr float kBandwidthExpansion = 0.994f;

// Kaiser window of length L (beta 6 in use), first (L + 1) / 2 values.
void kaiser_half_window(float* dst, int length, float beta);
// Scales the half-window so that the full window's sum of squares equals L.
void normalise_window(float* half, int length);
// 261 above a period of 43 samples, 221 otherwise.
std::int16_t window_length_for_pitch(float pitch);
// out[n] = in[n] * w[n] over the full symmetric window; in == out allowed.
void apply_half_window(const float* in, const float* half, float* out, int length);

// Autocorrelation lags 0..10 of the segment, Levinson-Durbin, residual
// energy per sample, bandwidth expansion by `expansion`. autocorr[k] is the
// lag-k value divided by L.
void lpc_analysis(const DspKernels& dsp, const float* segment, int length, float* poly, float* resEnergy,
                  float expansion, float* autocorr);
// lpc_analysis from the segment's autocorrelation at lags 0 .. 10
// (autocorrelate's result), for a caller that forms it itself.
void lpc_analysis_autocorrelated(const float* r, int length, float* poly, float* resEnergy, float expansion,
                                 float* autocorr);

// Lays the segment out zero-phase (centre sample at index 0, the first half
// wrapped to the end), zero-pads to 2^exponent and transforms it forward in
// place without scaling. buffer holds 2^exponent + 2 floats.
void compute_spectrum(const DspKernels& dsp, const float* segment, int length, float* buffer, int exponent);
// Bins 0..255 of a transformed buffer into real parts, imaginary parts and
// power (re^2 + im^2): the plain form of EncoderKernels::splitSpectrum.
void split_spectrum_plain(const float* buffer, float* re, float* im, float* power);

}  // namespace nb57
