// SPDX-License-Identifier: Apache-2.0
// The multi-lag sums of autocorrelate_range and lagged_dot_products in
// blocks, written once for every register width: each template takes a Sums
// policy whose run<L, kStep>(x, y, n, acc) forms
//   acc[j] = sum over i < n of x[i] * y[i + j * kStep], j = 0..L-1,
// each sum term by term in index order in double, several sums side by
// side. The plain policy is here; the x86 files have the 128-, 256- and
// 512-bit ones, arm/kernels_neon.cpp the 128-bit NEON one. Internal
// linkage, as dsp/fft_forms.h.
#pragma once

namespace nb57 {
namespace {

// The scalar sums, one after the other per term.
struct PlainSums {
  template <int L, int kStep>
  static void run(const double* x, const double* y, int n, double* acc) {
    for (int j = 0; j < L; ++j) acc[j] = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < L; ++j) acc[j] += x[i] * y[i + j * kStep];
    }
  }
};

// Autocorrelation at lags first .. first + L - 1: the sums run together over
// the terms all of them have, then each of the first `wanted` finishes its
// own tail and is stored (the others only fill a register pair; x must be
// readable up to index n - 1 for them, which it is, as their common terms
// stop short of the end).
template <int L, typename Sums>
void autocorrelate_block(const double* x, int n, int first, int wanted, float* out) {
  double acc[L];
  const int common = n - (first + L - 1) > 0 ? n - (first + L - 1) : 0;
  Sums::template run<L, 1>(x, x + first, common, acc);
  for (int j = 0; j < wanted; ++j) {
    const int lag = first + j;
    double a = acc[j];
    for (int i = common; i < n - lag; ++i) a += x[i] * x[i + lag];
    out[j] = static_cast<float>(a);
  }
}

// x against y shifted back by 0 .. L - 1, the first `wanted` of them stored.
template <int L, typename Sums>
void lagged_block(const double* x, const double* y, int n, int wanted, float* out) {
  double acc[L];
  Sums::template run<L, -1>(x, y, n, acc);
  for (int j = 0; j < wanted; ++j) out[j] = static_cast<float>(acc[j]);
}

// The sums come in blocks of kWidest (12 in SSE2's 16 128-bit registers, 24
// in NEON's 32 and in 256-bit ones, up to 48 in 512-bit ones: enough
// independent sums per pass to keep the adders busy while each sum waits for
// its own previous add); the last block is rounded up to an even width, the
// extra sum being computed and dropped, so that every sum shares a register
// pair.
template <int L, typename Block>
void rest_block(int pairs, int j, int rest, const Block& block) {
  if constexpr (L >= 2) {
    if (pairs == L / 2) {
      block.template run<L>(j, rest);
      return;
    }
    rest_block<L - 2>(pairs, j, rest, block);
  }
}

template <int kWidest, typename Block>
void in_blocks(int count, const Block& block) {
  int j = 0;
  for (; j + kWidest <= count; j += kWidest) block.template run<kWidest>(j, kWidest);
  const int rest = count - j;
  rest_block<kWidest>((rest + 1) / 2, j, rest, block);
}

template <typename Sums>
struct AutocorrelationBlocks {
  const double* x;
  int n;
  int first;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    autocorrelate_block<L, Sums>(x, n, first + j, wanted, out + j);
  }
};

template <typename Sums>
struct LaggedBlocks {
  const double* x;
  const double* y0;  // y[0]
  int n;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    lagged_block<L, Sums>(x, y0 - j, n, wanted, out + j);
  }
};

// The kernels' entries for one Sums policy, kWidest sums to a block.
template <int kWidest, typename Sums>
void autocorrelate_sums(const double* x, int n, int first, int count, float* out) {
  in_blocks<kWidest>(count, AutocorrelationBlocks<Sums>{x, n, first, out});
}

template <int kWidest, typename Sums>
void lagged_sums(const double* x, const double* y0, int n, int count, float* out) {
  in_blocks<kWidest>(count, LaggedBlocks<Sums>{x, y0, n, out});
}

}  // namespace
}  // namespace nb57
