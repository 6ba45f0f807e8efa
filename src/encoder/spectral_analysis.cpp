// SPDX-License-Identifier: Apache-2.0
#include "encoder/spectral_analysis.h"

#include <cmath>
#include <cstring>

#include "base/cpu_features.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"

#if NB57_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace nb57 {

namespace {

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
    const float t = static_cast<float>(2 * n) * inverse_span - 1.0f;
    dst[n] = bessel_i0(beta * std::sqrt(1.0f - t * t)) * inverse_i0_beta;
  }
  if (length % 2 == 1) dst[length / 2] = 1.0f;
}

void normalise_window(float* half, int length) {
  float sum = 0.0f;
  for (int n = 0; n < length / 2; ++n) sum += half[n] * half[n];
  sum *= 2.0f;
  if (length % 2 == 1) sum += half[length / 2] * half[length / 2];
  const float scale = std::sqrt(static_cast<float>(length) / sum);
  const int stored = (length + 1) / 2;
  for (int n = 0; n < stored; ++n) half[n] *= scale;
}

std::int16_t window_length_for_pitch(float pitch) { return pitch > 43.0f ? 261 : 221; }

void apply_half_window(const float* in, const float* half, float* out, int length) {
  for (int n = 0; n < length / 2; ++n) {
    out[n] = in[n] * half[n];
    out[length - 1 - n] = in[length - 1 - n] * half[n];
  }
  if (length % 2 == 1) out[length / 2] = in[length / 2] * half[length / 2];
}

void lpc_analysis(const float* segment, int length, float* poly, float* resEnergy, float expansion,
                  float* autocorr) {
  float r[kLags];
  float reflection[kLags - 1];
  float error = 0.0f;
  autocorrelate(kLags, segment, length, r);
  levinson_durbin(r, kLags - 1, poly, reflection, &error);
  const float n = static_cast<float>(length);
  *resEnergy = error / n;
  for (int k = 0; k < kLags; ++k) autocorr[k] = r[k] / n;
  expand_bandwidth(poly, poly, kLags - 1, expansion);
}

void compute_spectrum(const float* segment, int length, float* buffer, int exponent) {
  const int size = 1 << exponent;
  const int d = length / 2;
  // Zero phase: the centre sample at 0, the samples before it wrapped to the
  // end of the buffer.
  std::memcpy(buffer, segment + d, sizeof(float) * static_cast<std::size_t>(length - d));
  std::memset(buffer + (length - d), 0, sizeof(float) * static_cast<std::size_t>(size - length));
  std::memcpy(buffer + (size - d), segment, sizeof(float) * static_cast<std::size_t>(d));
  buffer[size] = 0.0f;
  buffer[size + 1] = 0.0f;
  real_fft_forward(buffer, exponent, FFT_FORWARD);
}

#if NB57_HAVE_AVX2_PATHS
namespace {

// Eight bins at a time, each lane the scalar loop's products and sum.
NB57_TARGET_AVX2 void split_spectrum_avx2(const float* buffer, float* re, float* im, float* power) {
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (int k = 0; k < kSpectrumBins; k += 8) {
    const __m256 a = _mm256_loadu_ps(buffer + 2 * k), b = _mm256_loadu_ps(buffer + 2 * k + 8);
    const __m256 r = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), order);
    const __m256 i = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), order);
    _mm256_storeu_ps(re + k, r);
    _mm256_storeu_ps(im + k, i);
    _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(i, i)));
  }
}

}  // namespace
#endif

void split_spectrum(const float* buffer, float* re, float* im, float* power) {
  static_assert(kSpectrumBins % 8 == 0, "whole runs of eight bins");
#if NB57_HAVE_AVX2_PATHS
  if (use_avx2()) {
    split_spectrum_avx2(buffer, re, im, power);
    return;
  }
#endif
  for (int k = 0; k < kSpectrumBins; ++k) {
    re[k] = buffer[2 * k];
    im[k] = buffer[2 * k + 1];
    power[k] = re[k] * re[k] + im[k] * im[k];
  }
}

}  // namespace nb57
