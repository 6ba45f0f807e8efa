// SPDX-License-Identifier: Apache-2.0
#include "dsp/kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "dsp/dsp_kernels.h"
#include "dsp/iir_step.h"
#include "dsp/multi_lag_sums.h"

namespace nb57 {

namespace {

// The multi-lag kernels (autocorrelate_range, lagged_dot_products) give the
// same sums as dot_product, term by term in index order in double; their
// forms (dsp/multi_lag_sums.h) only run several independent sums side by
// side, so that the adds of one do not wait for those of another. Their
// inputs are converted to double once, not once per sum.
constexpr int kMaxConverted = 512;  // longer inputs take the plain path
constexpr int kPlainBlock = 12;     // sums per pass over the inputs

// Four at a time, each group's loads ahead of its stores, so that GCC's
// basic-block vectorizer (on at -O2, unlike the loop vectorizer's general
// case) forms the group with vector conversions.
void to_double(const float* src, int count, double* dst) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const double d0 = static_cast<double>(src[i]);
    const double d1 = static_cast<double>(src[i + 1]);
    const double d2 = static_cast<double>(src[i + 2]);
    const double d3 = static_cast<double>(src[i + 3]);
    dst[i] = d0;
    dst[i + 1] = d1;
    dst[i + 2] = d2;
    dst[i + 3] = d3;
  }
  for (; i < count; ++i) dst[i] = static_cast<double>(src[i]);
}

}  // namespace

float dot_product(const float* a, const float* b, int count) {
  // Products of two floats are exact in double; only the sum rounds.
  double acc = 0.0;
  for (int i = 0; i < count; ++i) acc += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return static_cast<float>(acc);
}

void scale_vector(const float* src, int count, float factor, float* dst) {
  for (int i = 0; i < count; ++i) dst[i] = factor * src[i];
}

namespace {

using iir_step::FixedIir;

template <int N>
void iir_fixed(const float* in, float* out, int count, const float* coeffs, float* memory) {
  FixedIir<N> f(coeffs, memory);
  for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
}

// Order 10 then order 3, sample by sample, with the filter types given.
template <typename First, typename Second>
void cascade(const float* in, float* out, int count, const float* coeffs1, float* memory1, const float* coeffs2,
             float* memory2) {
  First first(coeffs1, memory1);
  Second second(coeffs2, memory2);
  for (int t = 0; t < count; ++t) out[t] = second.step(first.step(in[t]));
}

// iir_filter of order 4 with the energy of what it writes, in double.
template <typename Filter>
float filter_energy(const float* in, float* out, int count, const float* coeffs, float* memory) {
  Filter f(coeffs, memory);
  double acc = 0.0;
  for (int t = 0; t < count; ++t) {
    const float y = f.step(in[t]);
    out[t] = y;
    acc += static_cast<double>(y) * static_cast<double>(y);
  }
  return static_cast<float>(acc);
}

}  // namespace

void kernels_fill_plain(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<kPlainBlock, PlainSums>;
  k->laggedSums = lagged_sums<kPlainBlock, PlainSums>;
  k->iir4 = iir_fixed<4>;
  k->iir10 = iir_fixed<10>;
  k->iir4Energy = filter_energy<FixedIir<4>>;
  k->iirCascade10And3 = cascade<FixedIir<10>, FixedIir<3>>;
}

void iir_filter(const DspKernels& k, const float* in, float* out, int count, const float* coeffs, int order,
                float* memory) {
  switch (order) {
    case 3: iir_fixed<3>(in, out, count, coeffs, memory); return;
    case 4:
      k.iir4(in, out, count, coeffs, memory);
      return;
    case 10:
      k.iir10(in, out, count, coeffs, memory);
      return;
    default: break;
  }
  const float* b = coeffs;              // b[0..order]
  const float* a = coeffs + order;      // a[1..order]; a[0] = 1 is implied
  float* s = memory;
  for (int t = 0; t < count; ++t) {
    const float x = in[t];
    if (order == 0) {
      out[t] = b[0] * x;
      continue;
    }
    const float y = b[0] * x + s[0];
    for (int i = 1; i < order; ++i) s[i - 1] = b[i] * x - a[i] * y + s[i];
    s[order - 1] = b[order] * x - a[order] * y;
    out[t] = y;
  }
}

float iir_filter_energy(const DspKernels& k, const float* in, float* out, int count, const float* coeffs, int order,
                        float* memory) {
  if (order != 4) {
    iir_filter(k, in, out, count, coeffs, order, memory);
    return dot_product(out, out, count);
  }
  return k.iir4Energy(in, out, count, coeffs, memory);
}

void iir_filter_cascade(const DspKernels& k, const float* in, float* out, int count, const float* coeffs1, int order1,
                        float* memory1, const float* coeffs2, int order2, float* memory2) {
  if (order1 != 10 || order2 != 3) {
    iir_filter(k, in, out, count, coeffs1, order1, memory1);
    iir_filter(k, out, out, count, coeffs2, order2, memory2);
    return;
  }
  k.iirCascade10And3(in, out, count, coeffs1, memory1, coeffs2, memory2);
}

void autocorrelate(const DspKernels& k, int lags, const float* x, int n, float* out) {
  autocorrelate_range(k, x, n, 0, lags, out);
}

void autocorrelate_range(const DspKernels& k, const float* x, int n, int first, int count, float* out) {
  if (n > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, x + first + j, n - first - j);
    return;
  }
  double xd[kMaxConverted];
  to_double(x, n, xd);
  k.autocorrelateSums(xd, n, first, count, out);
}

void lagged_dot_products(const DspKernels& k, const float* x, const float* y, int n, int count, float* out) {
  if (n <= 0 || count <= 0 || n + count - 1 > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, y - j, n);
    return;
  }
  double xd[kMaxConverted];
  double yd[kMaxConverted + 1];
  yd[0] = 0.0;  // y[-count], read only by a dropped sum
  to_double(x, n, xd);
  to_double(y - (count - 1), n + count - 1, yd + 1);
  k.laggedSums(xd, yd + count, n, count, out);  // yd + count is y[0]
}

void levinson_durbin(const float* r, int order, float* poly, float* reflection, float* error) {
  float e = r[0];
  if (r[0] == 0.0f) e = 1e-37f;
  float* c = poly;
  c[0] = 1.0f;
  for (int i = 0; i < order; ++i) {
    float acc = 0.0f;
    for (int j = 0; j <= i; ++j) acc += c[j] * r[i + 1 - j];
    float k = acc / e;
    if (k > 0.9999f) k = 0.9999f;
    if (k < -0.9999f) k = -0.9999f;
    reflection[i] = k;
    // c'[j] = c[j] - k c[i+1-j] for j = 1..i: the pairs (j, i+1-j) are
    // updated together, so the old values are read before either is written.
    for (int j = 1, l = i; j <= l; ++j, --l) {
      const float cj = c[j];
      const float cl = c[l];
      c[j] = cj - k * cl;
      if (j != l) c[l] = cl - k * cj;
    }
    c[i + 1] = -k;
    e = (1.0f - k * k) * e;
  }
  *error = e;
}

void expand_bandwidth(const float* src, float* dst, int order, float g) {
  float gi = 1.0f;  // g^i
  for (int i = 0; i <= order; ++i) {
    dst[i] = gi * src[i];
    gi *= g;
  }
}

void find_max(const float* values, int count, int* index, float* value) {
  int best = 0;
  float max = count > 0 ? values[0] : 0.0f;
  for (int i = 1; i < count; ++i) {
    if (values[i] > max) {
      max = values[i];
      best = i;
    }
  }
  *index = best;
  *value = max;
}

float parabolic_peak(float l, float c, float r, float* value) {
  const float d = (l + r) / 2.0f - c;
  const float e = (r - l) / 2.0f;
  const float x = d != 0.0f ? -e / (2.0f * d) : 0.0f;
  *value = c + x * (e + d * x);
  return x;
}

void raised_cosine_window(float* buf, int n, float alpha, float beta) {
  if (n >= 2) {
    // cos(k theta) by the three-term recurrence, in double
    const double theta = 2.0 * std::numbers::pi / static_cast<double>(n - 1);
    const double twice_cos = 2.0 * std::cos(theta);
    double prev = std::cos(theta);  // cos(-theta)
    double cur = 1.0;               // cos(0)
    for (int k = 0; k < n / 2; ++k) {
      const float w = alpha - beta * static_cast<float>(cur);
      buf[k] *= w;
      buf[n - 1 - k] *= w;
      const double next = twice_cos * cur - prev;
      prev = cur;
      cur = next;
    }
  }
  if (n % 2 == 1) buf[n / 2] *= alpha + beta;
}

}  // namespace nb57
