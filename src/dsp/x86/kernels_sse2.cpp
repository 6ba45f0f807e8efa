// SPDX-License-Identifier: Apache-2.0
// The dsp kernels in 128-bit registers (compiled with -msse2): the
// multi-lag sums two to a register and the order-10 recursion with its
// memory in registers.
#include <emmintrin.h>

#include "dsp/dsp_kernels.h"
#include "dsp/iir_step.h"
#include "dsp/multi_lag_sums.h"
#include "dsp/x86/dsp_x86.h"

namespace nb57 {
namespace {

// The sums two to a register (odd counts as the plain loop).
struct Sse2Sums {
  template <int L, int kStep>
  static void run(const double* x, const double* y, int n, double* acc) {
    if constexpr (L % 2 == 0) {
      // Two sums per register, lane for lane the same products and adds as the
      // loop below. kStep 1: y[i .. i+L-1] are the sums 0..L-1 in memory
      // order; kStep -1: y[i-L+1 .. i] are the sums L-1..0.
      constexpr int kPairs = L / 2;
      __m128d sum[kPairs];
      for (int k = 0; k < kPairs; ++k) sum[k] = _mm_setzero_pd();
      const double* base = kStep > 0 ? y : y - (L - 1);
      for (int i = 0; i < n; ++i) {
        const __m128d xi = _mm_load1_pd(x + i);
        for (int k = 0; k < kPairs; ++k) sum[k] = _mm_add_pd(sum[k], _mm_mul_pd(xi, _mm_loadu_pd(base + i + 2 * k)));
      }
      double t[L];
      for (int k = 0; k < kPairs; ++k) _mm_storeu_pd(t + 2 * k, sum[k]);
      for (int j = 0; j < L; ++j) acc[j] = t[kStep > 0 ? j : L - 1 - j];
      return;
    }
    PlainSums::run<L, kStep>(x, y, n, acc);
  }
};

// The order-10 FixedIir with s[0] in a scalar register and s[1..9] in
// three SSE registers (lane l of v0 holds s[1 + l], of v1 s[5 + l], lane 0
// of v2 s[9]). Each s[i-1] = b[i] x - a[i] y + s[i] is formed with the
// scalar operations in their order: s[0] alone in scalar code, so that the
// chain from one output to the next (y, a[1] y, the subtraction, the add of
// s[1], y again) has no broadcast in it; s[1..8] four to a register from
// the registers moved down one lane; s[9] = b[10] x - a[10] y in lane 0 of
// v2, whose other lanes are never read.
struct SseIir10 {
  float b0, b1, a1;
  __m128 bLo, bHi, bTop;  // (b2..b5), (b6..b9), (b10, 0, 0, 0)
  __m128 aLo, aHi, aTop;  // likewise a
  float s0;
  __m128 v0, v1, v2;
  float* memory;

  SseIir10(const float* coeffs, float* mem) : b0(coeffs[0]), b1(coeffs[1]), a1(coeffs[11]), memory(mem) {
    bLo = _mm_loadu_ps(coeffs + 2);
    bHi = _mm_loadu_ps(coeffs + 6);
    bTop = _mm_set_ss(coeffs[10]);
    aLo = _mm_loadu_ps(coeffs + 12);
    aHi = _mm_loadu_ps(coeffs + 16);
    aTop = _mm_set_ss(coeffs[20]);
    s0 = mem[0];
    v0 = _mm_loadu_ps(mem + 1);
    v1 = _mm_loadu_ps(mem + 5);
    v2 = _mm_set_ss(mem[9]);
  }
  SseIir10(const SseIir10&) = delete;
  SseIir10& operator=(const SseIir10&) = delete;
  ~SseIir10() {
    memory[0] = s0;
    _mm_storeu_ps(memory + 1, v0);
    _mm_storeu_ps(memory + 5, v1);
    memory[9] = _mm_cvtss_f32(v2);
  }

  float step(float x) {
    const float y = b0 * x + s0;
    s0 = b1 * x - a1 * y + _mm_cvtss_f32(v0);
    const __m128 xv = _mm_set1_ps(x);
    const __m128 yv = _mm_set1_ps(y);
    // (s[2..5]) and (s[6..9]): each register moved down a lane, topped up
    // with lane 0 of the next.
    const __m128 moved0 = _mm_move_ss(v0, v1);
    const __m128 moved1 = _mm_move_ss(v1, v2);
    const __m128 shifted0 = _mm_shuffle_ps(moved0, moved0, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128 shifted1 = _mm_shuffle_ps(moved1, moved1, _MM_SHUFFLE(0, 3, 2, 1));
    v0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(bLo, xv), _mm_mul_ps(aLo, yv)), shifted0);
    v1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(bHi, xv), _mm_mul_ps(aHi, yv)), shifted1);
    v2 = _mm_sub_ss(_mm_mul_ss(bTop, xv), _mm_mul_ss(aTop, yv));
    return y;
  }
};

using iir_step::FixedIir;

void iir10_sse2(const float* in, float* out, int count, const float* coeffs, float* memory) {
  SseIir10 f(coeffs, memory);
  for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
}

void cascade_sse2(const float* in, float* out, int count, const float* coeffs1, float* memory1, const float* coeffs2,
                  float* memory2) {
  SseIir10 first(coeffs1, memory1);
  FixedIir<3> second(coeffs2, memory2);
  for (int t = 0; t < count; ++t) out[t] = second.step(first.step(in[t]));
}

}  // namespace

void kernels_fill_sse2(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<12, Sse2Sums>;
  k->laggedSums = lagged_sums<12, Sse2Sums>;
  // Order 4 keeps the plain form: its memory is short enough for scalar
  // registers, and the scalar chain has no broadcast in it.
  k->iir10 = iir10_sse2;
  k->iirCascade10And3 = cascade_sse2;
}

}  // namespace nb57
