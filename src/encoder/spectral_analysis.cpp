// SPDX-License-Identifier: Apache-2.0
#include "encoder/spectral_analysis.h"

#include <cmath>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/kernels.h"

namespace nb57 {

namespace {

// Builds symmetric tapering windows, applies them to a segment, and derives linear-prediction
// coefficients and a spectrum from the result. A window is stored as its rising half, so the
// routines that fill, scale and apply it must agree on length, and an odd length adds an unpaired
// centre value. Prediction and spectrum are independent paths from the same segment. No state is
// kept between calls; results go to arrays the caller owns.
constexpr int kLags = 11;  // autocorrelation lags 0..10 for order 10

// Modified Bessel function I0 by its power series, 20 terms after the 1.
float bessel_i0(float x) {
  const float half = x * 0.5f;
  float power = 1.0f;        // (x/2)^k
  float inverse_fact = 1.0f; // 1/k!
  float sum = 1.0f;
  for (int k = 1; k <= 20; ++k) {
    power *= half;
    inverse_fact /= static_cast<float>(k);
    // Squaring after the division gives ((x/2)^k / k!)^2; for x = 6 and k = 3 that is (27 / 6)^2 =
    // 20.25.
    const float term = power * inverse_fact;
    sum += term * term;
  }
  return sum;
}

}  // namespace

void kaiser_half_window(float* dst, int length, float beta) {
  const float inverse_i0_beta = 1.0f / bessel_i0(beta);
  const float inverse_span = 1.0f / static_cast<float>(length - 1);
  dst[0] = inverse_i0_beta;
  for (int n = 1; n < length / 2; ++n) {
    // t runs from -1 at the edge towards 0 at the centre; for length 221, n = 1 gives 2/220 - 1,
    // about -0.991. A length of 1 would make the span zero.
    const float t = static_cast<float>(2 * n) * inverse_span - 1.0f;
    dst[n] = bessel_i0(beta * std::sqrt(1.0f - t * t)) * inverse_i0_beta;
  }
  if (length % 2 == 1) dst[length / 2] = 1.0f;
}

void normalise_window(float* half, int length) {
  float sum = 0.0f;
  // Each stored value here stands for two window samples, hence the doubling below; the centre of
  // an odd window occurs once and is added afterwards.
  for (int n = 0; n < length / 2; ++n) sum += half[n] * half[n];
  sum *= 2.0f;
  if (length % 2 == 1) sum += half[length / 2] * half[length / 2];
  const float scale = std::sqrt(static_cast<float>(length) / sum);
  const int stored = (length + 1) / 2;
  for (int n = 0; n < stored; ++n) half[n] *= scale;
}

std::int16_t window_length_for_pitch(float pitch) { return pitch > 43.0f ? 261 : 221; }

void apply_half_window(const float* in, const float* half, float* out, int length) {
  // Four samples from each end at a time, the group's loads ahead of its
  // stores (in and out may be the same array), so that GCC's basic-block
  // vectorizer, on at -O2, forms vector products.
  const int h = length / 2;
  const int last = length - 1;
  int n = 0;
  for (; n + 4 <= h; n += 4) {
    const float f0 = in[n] * half[n];
    const float f1 = in[n + 1] * half[n + 1];
    const float f2 = in[n + 2] * half[n + 2];
    const float f3 = in[n + 3] * half[n + 3];
    const float b0 = in[last - n] * half[n];
    const float b1 = in[last - n - 1] * half[n + 1];
    const float b2 = in[last - n - 2] * half[n + 2];
    const float b3 = in[last - n - 3] * half[n + 3];
    out[n] = f0;
    out[n + 1] = f1;
    out[n + 2] = f2;
    out[n + 3] = f3;
    out[last - n] = b0;
    out[last - n - 1] = b1;
    out[last - n - 2] = b2;
    out[last - n - 3] = b3;
  }
  // Takes the pairs left over from the groups of four: length 221 has 110 pairs, so n = 108 and
  // 109 end up here.
  for (; n < h; ++n) {
    out[n] = in[n] * half[n];
    out[last - n] = in[last - n] * half[n];
  }
  if (length % 2 == 1) out[h] = in[h] * half[h];
}

void lpc_analysis(const DspKernels& dsp, const float* segment, int length, float* poly, float* resEnergy,
                  float expansion, float* autocorr) {
  float r[kLags];
  autocorrelate(dsp, kLags, segment, length, r);
  lpc_analysis_autocorrelated(r, length, poly, resEnergy, expansion, autocorr);
}

void lpc_analysis_autocorrelated(const float* r, int length, float* poly, float* resEnergy, float expansion,
                                 float* autocorr) {
  float reflection[kLags - 1];
  float error = 0.0f;
  // Runs on the undivided lags, so the error it returns covers the whole segment and is divided by
  // the length afterwards.
  levinson_durbin(r, kLags - 1, poly, reflection, &error);
  const float n = static_cast<float>(length);
  *resEnergy = error / n;
  for (int k = 0; k < kLags; ++k) autocorr[k] = r[k] / n;
  // Widened in place last; the residual energy therefore belongs to the coefficients before
  // expansion.
  expand_bandwidth(poly, poly, kLags - 1, expansion);
}

void compute_spectrum(const DspKernels& dsp, const float* segment, int length, float* buffer, int exponent) {
  // Length must not exceed size, or the zero count below goes negative. With 221 samples in 512
  // points, samples 110..220 land at 0..110, zeros fill 111..401, and samples 0..109 land at
  // 402..511.
  const int size = 1 << exponent;
  const int d = length / 2;
  // Zero phase: the centre sample at 0, the samples before it wrapped to the
  // end of the buffer.
  std::memcpy(buffer, segment + d, sizeof(float) * static_cast<std::size_t>(length - d));
  std::memset(buffer + (length - d), 0, sizeof(float) * static_cast<std::size_t>(size - length));
  std::memcpy(buffer + (size - d), segment, sizeof(float) * static_cast<std::size_t>(d));
  buffer[size] = 0.0f;
  buffer[size + 1] = 0.0f;
  real_fft_forward(dsp, buffer, exponent, FFT_FORWARD);
}

void split_spectrum_plain(const float* buffer, float* re, float* im, float* power) {
  // Stops before bin 256, whose pair at buffer[512] and buffer[513] is not copied.
  for (int k = 0; k < kSpectrumBins; ++k) {
    re[k] = buffer[2 * k];
    im[k] = buffer[2 * k + 1];
    power[k] = re[k] * re[k] + im[k] * im[k];
  }
}

}  // namespace nb57
