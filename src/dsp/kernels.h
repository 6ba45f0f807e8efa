// SPDX-License-Identifier: Apache-2.0
// Numeric kernels on float arrays, shared by the analysis and (dot_product,
// scale_vector) the synthesis. They keep no state; every buffer is the
// caller's.
#pragma once

namespace nb57 {

// The kernels below that take a DspKernels run the forms of its register
// width (dsp/dsp_kernels.h); every width gives the same bits.
struct DspKernels;

// Sum of a[i] * b[i], accumulated in double precision in index order and
// rounded once to float.
float dot_product(const float* a, const float* b, int count);

// dst[i] = factor * src[i]; src and dst may be the same.
void scale_vector(const float* src, int count, float factor, float* dst);

// Pole-zero filter, transposed direct form II. coeffs holds 2*order + 1
// floats: numerator b[0..order], then denominator a[1..order] (a[0] = 1).
// memory holds `order` floats carried from call to call. in and out may be
// the same array.
void iir_filter(const DspKernels& k, const float* in, float* out, int count, const float* coeffs, int order,
                float* memory);

// iir_filter, returning dot_product(out, out, count) of what it wrote: the
// energy is summed while the filter runs.
float iir_filter_energy(const DspKernels& k, const float* in, float* out, int count, const float* coeffs, int order,
                        float* memory);

// iir_filter with (coeffs1, order1, memory1), then iir_filter of its output
// with (coeffs2, order2, memory2), sample by sample in one pass.
void iir_filter_cascade(const DspKernels& k, const float* in, float* out, int count, const float* coeffs1, int order1,
                        float* memory1, const float* coeffs2, int order2, float* memory2);

// out[k] = dot_product(x, x + k, n - k) for k = 0..lags-1.
void autocorrelate(const DspKernels& k, int lags, const float* x, int n, float* out);

// out[j] = dot_product(x, x + first + j, n - first - j) for j = 0..count-1:
// the autocorrelation at lags first .. first + count - 1.
void autocorrelate_range(const DspKernels& k, const float* x, int n, int first, int count, float* out);

// out[j] = dot_product(x, y - j, n) for j = 0..count-1: x against y shifted
// back by 0 .. count - 1 samples (y[-(count - 1)] must be readable).
void lagged_dot_products(const DspKernels& k, const float* x, const float* y, int n, int count, float* out);

// Levinson-Durbin recursion on r[0..order]: polynomial c[0..order] (c[0] = 1),
// reflection coefficients (order values, each clamped to +-0.9999) and the
// final prediction error. A zero r[0] is treated as 1e-37.
void levinson_durbin(const float* r, int order, float* poly, float* reflection, float* error);

// dst[i] = g^i * src[i] for i = 0..order; in place allowed.
void expand_bandwidth(const float* src, float* dst, int order, float g);

// First index of the largest value (correct for all-negative input).
void find_max(const float* values, int count, int* index, float* value);

// Vertex of the parabola through (-1, l), (0, c), (1, r): returns the offset
// from the centre (0 when the parabola is flat) and stores the vertex value.
float parabolic_peak(float l, float c, float r, float* value);

// Multiplies buf[n] and buf[N-1-n] by alpha - beta*cos(2*pi*n/(N-1)) for
// n < N/2, and for odd N the middle sample by alpha + beta.
void raised_cosine_window(float* buf, int n, float alpha, float beta);

}  // namespace nb57
