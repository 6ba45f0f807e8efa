// SPDX-License-Identifier: Apache-2.0
// The harmonic model's match error and band ratios in 128-bit registers
// (compiled with -msse2): four bins' terms at a time.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "encoder/encoder_kernels.h"
#include "encoder/voicing_forms.h"
#include "encoder/x86/encoder_x86.h"

namespace nb57 {
namespace {

struct SseForms {
  static constexpr int kWidth = 1;

  // Nearest integer, ties to even (the current rounding mode, as llrint).
  // On x86-64 llrint of a float is the one conversion instruction, written
  // here in place of the library call; it gives the same integer for every
  // input, the out-of-range value for NaN and overflow included.
  static std::int64_t nint(float x) {
#if defined(__x86_64__)
    return _mm_cvtss_si64(_mm_set_ss(x));
#else
    return std::llrint(x);
#endif
  }

  // match_error's terms of bins bin .. end - 1 four at a time, each lane the
  // scalar term's operations, added to *error one by one in bin order;
  // returns the first bin left to the scalar loop.
  static int match_terms(const float* re, const float* im, float xr, float xi, const OffsetWalk& walk, int bin,
                         int end, float* errorSum) {
    float error = *errorSum;
    int b = bin;
    const __m128 vxr = _mm_set1_ps(xr);
    const __m128 vxi = _mm_set1_ps(xi);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));  // fabs
    for (; b + 4 <= end; b += 4) {
      const int w = b - bin;
      const __m128 tv = _mm_setr_ps(walk.at(w), walk.at(w + 1), walk.at(w + 2), walk.at(w + 3));
      const __m128 dr = _mm_sub_ps(_mm_loadu_ps(re + b), _mm_mul_ps(vxr, tv));
      const __m128 di = _mm_sub_ps(_mm_loadu_ps(im + b), _mm_mul_ps(vxi, tv));
      alignas(16) float term[4];
      _mm_store_ps(term, _mm_add_ps(_mm_and_ps(dr, magnitude), _mm_and_ps(di, magnitude)));
      error += term[0];
      error += term[1];
      error += term[2];
      error += term[3];
    }
    *errorSum = error;
    return b;
  }

  // band_ratios' terms and powers of bins bin .. end - 1 four at a time.
  static int ratio_terms(const float* re, const float* im, const float* power, float xr, float xi,
                         const OffsetWalk& walk, int bin, int end, float* errorSum, float* energySum) {
    float error = *errorSum;
    float energy = *energySum;
    int b = bin;
    const __m128 vxr = _mm_set1_ps(xr);
    const __m128 vxi = _mm_set1_ps(xi);
    for (; b + 4 <= end; b += 4) {
      const int w = b - bin;
      const __m128 tv = _mm_setr_ps(walk.at(w), walk.at(w + 1), walk.at(w + 2), walk.at(w + 3));
      const __m128 dr = _mm_sub_ps(_mm_loadu_ps(re + b), _mm_mul_ps(vxr, tv));
      const __m128 di = _mm_sub_ps(_mm_loadu_ps(im + b), _mm_mul_ps(vxi, tv));
      alignas(16) float term[4];
      _mm_store_ps(term, _mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(di, di)));
      for (int l = 0; l < 4; ++l) {
        error += term[l];
        energy += power[b + l];
      }
    }
    *errorSum = error;
    *energySum = energy;
    return b;
  }
};

float match_error_sse2(float pitch, const float* re, const float* im, int length) {
  return match_error<false, SseForms>(pitch, re, im, length, 0.0f);
}

float bounded_match_error_sse2(float pitch, const float* re, const float* im, int length, float bound) {
  return match_error<true, SseForms>(pitch, re, im, length, bound);
}

}  // namespace

void voicing_fill_sse2(EncoderKernels* kernels) {
  kernels->matchError = match_error_sse2;
  kernels->boundedMatchError = bounded_match_error_sse2;
  kernels->bandRatios = band_ratios_form<SseForms>;
}

}  // namespace nb57
