// Numeric kernels on float arrays, shared by the analysis and (dot_product,
// scale_vector) the synthesis. They keep no state; every buffer is the
// caller's.
#pragma once

namespace nb57 {

// Sum of a[i] * b[i], accumulated in double precision in index order and
// rounded once to float.
float dot_product(const float* a, const float* b, int count);

// dst[i] = factor * src[i]; src and dst may be the same.
void scale_vector(const float* src, int count, float factor, float* dst);

// Pole-zero filter, transposed direct form II. coeffs holds 2*order + 1
// floats: numerator b[0..order], then denominator a[1..order] (a[0] = 1).
// memory holds `order` floats carried from call to call. in and out may be
// the same array.
void iir_filter(const float* in, float* out, int count, const float* coeffs, int order, float* memory);

// out[k] = dot_product(x, x + k, n - k) for k = 0..lags-1.
void autocorrelate(int lags, const float* x, int n, float* out);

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
