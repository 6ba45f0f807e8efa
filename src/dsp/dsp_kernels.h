// SPDX-License-Identifier: Apache-2.0
// The dsp layer's kernel table: for each kernel with forms of several
// register widths, the form one codec instance uses. An instance fills its
// table once, when it is created, for the width simd_level() allows then
// (base/cpu_features.h); every width does the same operations per lane in
// the same order, so the choice changes the time only, never a bit.
//
// The plain forms stand beside their algorithms (fft.cpp, kernels.cpp); the
// forms of one instruction set are in files of their own under x86/,
// compiled with that set's flags. A build without them (other processors,
// NB57_DISABLE_INTRINSICS) fills the table with the plain forms alone.
#pragma once

#include <cstdint>

#include "base/cpu_features.h"

namespace nb57 {

struct FftTable;  // dsp/fft_tables.h

struct DspKernels {
  SimdLevel level;  // the width the table was filled for
  // The real transform of 2^(b+1) points (b >= 1) with its complex length's
  // twiddle and bit-reversal tables, unscaled (dsp/fft.h).
  void (*fftRealForward)(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev);
  void (*fftRealInverse)(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev);
  // Autocorrelation of x[0..n) (in double, n <= 512) at lags first ..
  // first + count - 1 into out (dsp/kernels.h: autocorrelate_range).
  void (*autocorrelateSums)(const double* x, int n, int first, int count, float* out);
  // x[0..n) against y0 shifted back by 0 .. count - 1; y0[-count] is
  // readable (dsp/kernels.h: lagged_dot_products).
  void (*laggedSums)(const double* x, const double* y0, int n, int count, float* out);
  // The fixed-order recursions of iir_filter (orders 4 and 10), the order-4
  // one with its output energy, and order 10 then order 3.
  void (*iir4)(const float* in, float* out, int count, const float* coeffs, float* memory);
  void (*iir10)(const float* in, float* out, int count, const float* coeffs, float* memory);
  float (*iir4Energy)(const float* in, float* out, int count, const float* coeffs, float* memory);
  void (*iirCascade10And3)(const float* in, float* out, int count, const float* coeffs1, float* memory1,
                           const float* coeffs2, float* memory2);
};

// Fills *kernels with the forms of `level` (or the widest below it that the
// build has).
void dsp_kernels_fill(DspKernels* kernels, SimdLevel level);

// The plain forms, from the algorithms' files (for dsp_kernels_fill).
void fft_fill_plain(DspKernels* kernels);
void kernels_fill_plain(DspKernels* kernels);

}  // namespace nb57
