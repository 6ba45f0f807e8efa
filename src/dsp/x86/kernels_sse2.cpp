// SPDX-License-Identifier: Apache-2.0
// The dsp kernels in 128-bit registers (compiled with -msse2): the
// multi-lag sums two to a register and the fixed-order recursions with
// their memory in registers.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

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

// FixedIir with the memory in SSE registers: lane l of register r holds
// s[4r + l]. One step forms every s[i-1] = b[i] x - a[i] y + s[i] at once,
// each lane with the scalar operations in their order; the s[i] come from
// the registers moved down one lane, and the last one, which the scalar
// form does not add, is -0.0, which adds exactly nothing (v + -0 = v for
// every v, zeros of either sign included).
template <int N>
struct SseIir {
  static constexpr int kRegs = (N + 3) / 4;
  float b0;
  __m128 b[kRegs];  // b[1..N] in lanes 0..N-1, zero beyond
  __m128 a[kRegs];  // a[1..N] likewise
  __m128 s[kRegs];
  __m128 keep;      // lanes of the last register that hold a shifted s[i], i < N
  __m128 pad;       // -0.0 in the other lanes
  float* memory;

  SseIir(const float* coeffs, float* mem) : b0(coeffs[0]), memory(mem) {
    alignas(16) float lanes[3][4 * kRegs] = {};
    for (int i = 0; i < N; ++i) {
      lanes[0][i] = coeffs[i + 1];
      lanes[1][i] = coeffs[N + 1 + i];
      lanes[2][i] = mem[i];
    }
    for (int r = 0; r < kRegs; ++r) {
      b[r] = _mm_load_ps(lanes[0] + 4 * r);
      a[r] = _mm_load_ps(lanes[1] + 4 * r);
      s[r] = _mm_load_ps(lanes[2] + 4 * r);
    }
    alignas(16) float k[4], p[4];
    for (int l = 0; l < 4; ++l) {
      const bool inside = 4 * (kRegs - 1) + l + 1 < N;
      std::uint32_t bitsKeep = inside ? 0xFFFFFFFFu : 0u;
      std::memcpy(&k[l], &bitsKeep, sizeof bitsKeep);
      p[l] = inside ? 0.0f : -0.0f;
    }
    keep = _mm_load_ps(k);
    pad = _mm_load_ps(p);
  }
  SseIir(const SseIir&) = delete;
  SseIir& operator=(const SseIir&) = delete;
  ~SseIir() {
    alignas(16) float lanes[4 * kRegs];
    for (int r = 0; r < kRegs; ++r) _mm_store_ps(lanes + 4 * r, s[r]);
    for (int i = 0; i < N; ++i) memory[i] = lanes[i];
  }

  float step(float x) {
    const float y = b0 * x + _mm_cvtss_f32(s[0]);
    const __m128 xv = _mm_set1_ps(x);
    const __m128 yv = _mm_set1_ps(y);
    __m128 next[kRegs];
    for (int r = 0; r < kRegs; ++r) {
      // s[4r + 1 .. 4r + 4]: this register moved down a lane, topped up
      // from the next one (or, for the last, with anything, then masked).
      const __m128 top = r + 1 < kRegs ? s[r + 1] : pad;
      const __m128 moved = _mm_move_ss(s[r], top);  // (s[4r+4], s[4r+1], s[4r+2], s[4r+3])
      __m128 shifted = _mm_shuffle_ps(moved, moved, _MM_SHUFFLE(0, 3, 2, 1));
      if (r + 1 == kRegs) shifted = _mm_or_ps(_mm_and_ps(shifted, keep), pad);
      next[r] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b[r], xv), _mm_mul_ps(a[r], yv)), shifted);
    }
    for (int r = 0; r < kRegs; ++r) s[r] = next[r];
    return y;
  }
};

using iir_step::FixedIir;

template <int N>
void iir_fixed_sse2(const float* in, float* out, int count, const float* coeffs, float* memory) {
  SseIir<N> f(coeffs, memory);
  for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
}

float iir4_energy_sse2(const float* in, float* out, int count, const float* coeffs, float* memory) {
  SseIir<4> f(coeffs, memory);
  double acc = 0.0;
  for (int t = 0; t < count; ++t) {
    const float y = f.step(in[t]);
    out[t] = y;
    acc += static_cast<double>(y) * static_cast<double>(y);
  }
  return static_cast<float>(acc);
}

void cascade_sse2(const float* in, float* out, int count, const float* coeffs1, float* memory1, const float* coeffs2,
                  float* memory2) {
  SseIir<10> first(coeffs1, memory1);
  FixedIir<3> second(coeffs2, memory2);
  for (int t = 0; t < count; ++t) out[t] = second.step(first.step(in[t]));
}

}  // namespace

void kernels_fill_sse2(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<12, Sse2Sums>;
  k->laggedSums = lagged_sums<12, Sse2Sums>;
  k->iir4 = iir_fixed_sse2<4>;
  k->iir10 = iir_fixed_sse2<10>;
  k->iir4Energy = iir4_energy_sse2;
  k->iirCascade10And3 = cascade_sse2;
}

}  // namespace nb57
