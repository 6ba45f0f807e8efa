// SPDX-License-Identifier: Apache-2.0
// The dsp kernels in 128-bit Advanced SIMD registers: the multi-lag sums two
// to a register, and the fixed-order recursions with their memory in
// registers. Every lane does the plain form's operations in its order; no
// fused multiply-add is used.
#include <arm_neon.h>

#include <cstdint>

#include "dsp/arm/dsp_arm.h"
#include "dsp/dsp_kernels.h"
#include "dsp/multi_lag_sums.h"

namespace nb57 {
namespace {

// The sums two to a register (odd counts as the plain loop). With 32
// registers a block of 24 sums stays in registers: 12 pairs, each
// acc += x[i] * y[i + j * kStep] term by term in index order.
constexpr int kNeonBlock = 24;

struct NeonSums {
  template <int L, int kStep>
  static void run(const double* x, const double* y, int n, double* acc) {
    if constexpr (L % 2 == 0) {
      // kStep 1: y[i .. i+L-1] are the sums 0..L-1 in memory order;
      // kStep -1: y[i-L+1 .. i] are the sums L-1..0.
      constexpr int kPairs = L / 2;
      float64x2_t sum[kPairs];
      for (int k = 0; k < kPairs; ++k) sum[k] = vdupq_n_f64(0.0);
      const double* base = kStep > 0 ? y : y - (L - 1);
      for (int i = 0; i < n; ++i) {
        const float64x2_t xi = vld1q_dup_f64(x + i);
        for (int k = 0; k < kPairs; ++k) sum[k] = vaddq_f64(sum[k], vmulq_f64(xi, vld1q_f64(base + i + 2 * k)));
      }
      double t[L];
      for (int k = 0; k < kPairs; ++k) vst1q_f64(t + 2 * k, sum[k]);
      for (int j = 0; j < L; ++j) acc[j] = t[kStep > 0 ? j : L - 1 - j];
      return;
    }
    PlainSums::run<L, kStep>(x, y, n, acc);
  }
};

// FixedIir with the memory in registers: lane l of register r holds
// s[4r + l]. One step forms every s[i-1] = b[i] x - a[i] y + s[i] at once,
// each lane with the scalar operations in their order; the s[i] come from
// the registers moved down one lane (vext), and the last one, which the
// scalar form does not add, is -0.0, which adds exactly nothing (v + -0 = v
// for every v, zeros of either sign included).
template <int N>
struct NeonIir {
  static constexpr int kRegs = (N + 3) / 4;
  float b0;
  float32x4_t b[kRegs];  // b[1..N] in lanes 0..N-1, zero beyond
  float32x4_t a[kRegs];  // a[1..N] likewise
  float32x4_t s[kRegs];
  uint32x4_t keep;       // lanes of the last register that hold a shifted s[i], i < N
  float32x4_t pad;       // -0.0 in every lane
  float* memory;

  NeonIir(const float* coeffs, float* mem) : b0(coeffs[0]), memory(mem) {
    float lanes[3][4 * kRegs] = {};
    for (int i = 0; i < N; ++i) {
      lanes[0][i] = coeffs[i + 1];
      lanes[1][i] = coeffs[N + 1 + i];
      lanes[2][i] = mem[i];
    }
    for (int r = 0; r < kRegs; ++r) {
      b[r] = vld1q_f32(lanes[0] + 4 * r);
      a[r] = vld1q_f32(lanes[1] + 4 * r);
      s[r] = vld1q_f32(lanes[2] + 4 * r);
    }
    std::uint32_t k[4];
    for (int l = 0; l < 4; ++l) k[l] = 4 * (kRegs - 1) + l + 1 < N ? ~0u : 0u;
    keep = vld1q_u32(k);
    pad = vdupq_n_f32(-0.0f);
  }
  NeonIir(const NeonIir&) = delete;
  NeonIir& operator=(const NeonIir&) = delete;
  ~NeonIir() {
    float lanes[4 * kRegs];
    for (int r = 0; r < kRegs; ++r) vst1q_f32(lanes + 4 * r, s[r]);
    for (int i = 0; i < N; ++i) memory[i] = lanes[i];
  }

  float step(float x) {
    const float y = b0 * x + vgetq_lane_f32(s[0], 0);
    float32x4_t next[kRegs];
    for (int r = 0; r < kRegs; ++r) {
      // s[4r + 1 .. 4r + 4]: this register moved down a lane, topped up
      // from the next one (the last from the padding, and masked where its
      // own lanes lie beyond the order).
      float32x4_t shifted = vextq_f32(s[r], r + 1 < kRegs ? s[r + 1] : pad, 1);
      if (r + 1 == kRegs && N % 4 != 0) shifted = vbslq_f32(keep, shifted, pad);
      next[r] = vaddq_f32(vsubq_f32(vmulq_n_f32(b[r], x), vmulq_n_f32(a[r], y)), shifted);
    }
    for (int r = 0; r < kRegs; ++r) s[r] = next[r];
    return y;
  }
};

template <int N>
void iir_fixed_neon(const float* in, float* out, int count, const float* coeffs, float* memory) {
  NeonIir<N> f(coeffs, memory);
  for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
}

float iir4_energy_neon(const float* in, float* out, int count, const float* coeffs, float* memory) {
  NeonIir<4> f(coeffs, memory);
  double acc = 0.0;
  for (int t = 0; t < count; ++t) {
    const float y = f.step(in[t]);
    out[t] = y;
    acc += static_cast<double>(y) * static_cast<double>(y);
  }
  return static_cast<float>(acc);
}

void cascade_neon(const float* in, float* out, int count, const float* coeffs1, float* memory1, const float* coeffs2,
                  float* memory2) {
  NeonIir<10> first(coeffs1, memory1);
  NeonIir<3> second(coeffs2, memory2);
  for (int t = 0; t < count; ++t) out[t] = second.step(first.step(in[t]));
}

}  // namespace

void kernels_fill_neon(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<kNeonBlock, NeonSums>;
  k->laggedSums = lagged_sums<kNeonBlock, NeonSums>;
  k->iir4 = iir_fixed_neon<4>;
  k->iir10 = iir_fixed_neon<10>;
  k->iir4Energy = iir4_energy_neon;
  k->iirCascade10And3 = cascade_neon;
}

}  // namespace nb57
