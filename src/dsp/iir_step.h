// SPDX-License-Identifier: Apache-2.0
// One output sample at a time of the fixed-order filters behind iir_filter
// (kernels.cpp; x86/kernels_sse2.cpp holds the form with its memory in
// vector registers), for the passes that run a filter side by side with other
// per-sample work. step() does exactly the operations of iir_filter's
// general form, in its order, so a filter run through these gives the bits
// of iir_filter.
#pragma once

#include <utility>

namespace nb57::iir_step {

// One filter of fixed order with coefficients and state in locals, so that
// they stay in registers (in, out and memory may alias as far as the
// compiler knows). step() is one output sample with the same operations in
// the same order as the general form of iir_filter, written out term by
// term at compile time: every index is a constant, so the state is kept in
// scalar registers and its shift is a renaming, at -O2 as at -O3 (a loop
// left rolled would keep it in memory, a store and a load in the chain from
// one output to the next).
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
    shift(x, y, std::make_integer_sequence<int, N - 1>{});
    s[N - 1] = b[N] * x - a[N] * y;
    return y;
  }

 private:
  // s[i - 1] = b[i] x - a[i] y + s[i] for i = 1 .. N - 1, in that order.
  template <int... I>
  void shift(float x, float y, std::integer_sequence<int, I...>) {
    ((s[I] = b[I + 1] * x - a[I + 1] * y + s[I + 1]), ...);
  }
};

}  // namespace nb57::iir_step
