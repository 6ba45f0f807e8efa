// SPDX-License-Identifier: Apache-2.0
// One output sample at a time of the fixed-order filters behind iir_filter
// (kernels.cpp), for the passes that run a filter side by side with other
// per-sample work. step() does exactly the operations of iir_filter's
// general form, in its order, so a filter run through these gives the bits
// of iir_filter.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/intrinsics.h"

#if NB57_USE_SSE
#include <xmmintrin.h>
#endif

namespace nb57::iir_step {

// One filter of fixed order with coefficients and state in locals, so that
// they stay in registers (in, out and memory may alias as far as the
// compiler knows). step() is one output sample with the same operations in
// the same order as the general form of iir_filter.
template <int N>
struct FixedIir {
  float b[N + 1];
  float a[N + 1];
  float s[N];
  float* memory;

  FixedIir(const float* coeffs, float* mem) : memory(mem) {
    for (int i = 0; i <= N; ++i) b[i] = coeffs[i];
    a[0] = 1.0f;
    for (int i = 1; i <= N; ++i) a[i] = coeffs[N + i];
    for (int i = 0; i < N; ++i) s[i] = mem[i];
  }
  FixedIir(const FixedIir&) = delete;
  FixedIir& operator=(const FixedIir&) = delete;
  ~FixedIir() {
    for (int i = 0; i < N; ++i) memory[i] = s[i];
  }

  float step(float x) {
    const float y = b[0] * x + s[0];
    for (int i = 1; i < N; ++i) s[i - 1] = b[i] * x - a[i] * y + s[i];
    s[N - 1] = b[N] * x - a[N] * y;
    return y;
  }
};

#if NB57_USE_SSE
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
#endif

}  // namespace nb57::iir_step
