// SPDX-License-Identifier: Apache-2.0
// The pitch tracker's kernels in 128-bit NEON registers: the lag scores four
// lags at a time, and the fine search's sums two lags at a time in double.
#include <arm_neon.h>

#include <cmath>

#include "encoder/arm/encoder_arm.h"
#include "encoder/encoder_kernels.h"
#include "encoder/pitch_tracker.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

// Four lags at a time, each lane the plain form's sequence: the floor (a
// compare and select, so that a denominator that is not a number stays
// one, as the plain comparison keeps it), one product, one sum, a correctly
// rounded square root and quotient.
void normalized_scores_neon(const float* num, const float* den, float floor, float total, float* score) {
  const float32x4_t floors = vdupq_n_f32(floor);
  const float32x4_t totals = vdupq_n_f32(total);
  const float32x4_t tiny = vdupq_n_f32(1e-6f);
  int s = 0;
  for (; s + 4 <= kLagCount; s += 4) {
    float32x4_t d = vld1q_f32(den + s);
    d = vbslq_f32(vcltq_f32(d, floors), floors, d);
    const float32x4_t root = vsqrtq_f32(vaddq_f32(vmulq_f32(totals, d), tiny));
    vst1q_f32(score + s, vdivq_f32(vld1q_f32(num + s), root));
  }
  for (; s < kLagCount; ++s) {
    const float d = den[s] < floor ? floor : den[s];
    score[s] = num[s] / std::sqrt(total * d + 1e-6f);
  }
}

constexpr int kMaxFineLags = 12;
constexpr int kPad = 16;  // zeros after the samples, read only by lanes of unused lags

// The fine search's sums for lags lo..hi with kPairs registers of two lags
// each (2 * kPairs >= hi - lo + 1): lane j of pair p is lag lo + 2p + j, its
// correlation and its tail energy, each summed over the terms every lag
// has, then each lag's own remaining terms in scalar code; the head
// energies are one running sum beside them, read off as it passes each
// lag's length. Every sum adds its products in index order from 0.0, in
// double, as dot_product does (the products of two floats are exact there).
template <int kPairs>
void fine_correlations_pairs(const float* y, int n, int lo, int hi, float* r, float* head, float* tail) {
  double yd[kFrameSamples + kPad];
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const float32x4_t v = vld1q_f32(y + i);
    vst1q_f64(yd + i, vcvt_f64_f32(vget_low_f32(v)));
    vst1q_f64(yd + i + 2, vcvt_high_f64_f32(v));
  }
  for (; i < n; ++i) yd[i] = static_cast<double>(y[i]);
  for (i = n; i < n + kPad; ++i) yd[i] = 0.0;
  const int common = n - hi;  // terms that every lag has
  float64x2_t acc_r[kPairs];
  float64x2_t acc_t[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    acc_r[p] = vdupq_n_f64(0.0);
    acc_t[p] = vdupq_n_f64(0.0);
  }
  double prefix = 0.0;
  for (i = 0; i < common; ++i) {
    const float64x2_t xi = vld1q_dup_f64(yd + i);
    const double* b = yd + lo + i;
    for (int p = 0; p < kPairs; ++p) {
      const float64x2_t v = vld1q_f64(b + 2 * p);
      acc_r[p] = vaddq_f64(acc_r[p], vmulq_f64(xi, v));
      acc_t[p] = vaddq_f64(acc_t[p], vmulq_f64(v, v));
    }
    prefix += yd[i] * yd[i];
  }
  double sum_r[2 * kPairs];
  double sum_t[2 * kPairs];
  for (int p = 0; p < kPairs; ++p) {
    vst1q_f64(sum_r + 2 * p, acc_r[p]);
    vst1q_f64(sum_t + 2 * p, acc_t[p]);
  }
  for (int k = lo; k <= hi; ++k) {
    double a = sum_r[k - lo];
    double e = sum_t[k - lo];
    for (int j = common; j < n - k; ++j) {
      a += yd[j] * yd[j + k];
      e += yd[k + j] * yd[k + j];
    }
    r[k] = static_cast<float>(a);
    tail[k] = static_cast<float>(e);
  }
  // prefix is now the sum of the first n - hi squares: hi's head; each
  // further square gives the head of the next shorter lag.
  head[hi] = static_cast<float>(prefix);
  for (i = common; i < n - lo; ++i) {
    prefix += yd[i] * yd[i];
    head[n - (i + 1)] = static_cast<float>(prefix);
  }
}

bool fine_correlations_neon(const float* y, int n, int lo, int hi, float* r, float* head, float* tail) {
  if (lo < 0 || hi < lo || hi - lo >= kMaxFineLags || hi >= n || n > kFrameSamples) return false;
  switch ((hi - lo + 2) / 2) {
    case 1: fine_correlations_pairs<1>(y, n, lo, hi, r, head, tail); break;
    case 2: fine_correlations_pairs<2>(y, n, lo, hi, r, head, tail); break;
    case 3: fine_correlations_pairs<3>(y, n, lo, hi, r, head, tail); break;
    case 4: fine_correlations_pairs<4>(y, n, lo, hi, r, head, tail); break;
    case 5: fine_correlations_pairs<5>(y, n, lo, hi, r, head, tail); break;
    default: fine_correlations_pairs<6>(y, n, lo, hi, r, head, tail); break;
  }
  return true;
}

}  // namespace

void pitch_tracker_fill_neon(EncoderKernels* kernels) {
  kernels->normalizedScores = normalized_scores_neon;
  kernels->fineCorrelations = fine_correlations_neon;
}

}  // namespace nb57
