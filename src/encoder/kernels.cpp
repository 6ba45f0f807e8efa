#include "encoder/kernels.h"

#include <cmath>
#include <numbers>

namespace nb57 {

float dot_product(const float* a, const float* b, int count) {
  // Products of two floats are exact in double; only the sum rounds.
  double acc = 0.0;
  for (int i = 0; i < count; ++i) acc += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return static_cast<float>(acc);
}

void scale_vector(const float* src, int count, float factor, float* dst) {
  for (int i = 0; i < count; ++i) dst[i] = factor * src[i];
}

void iir_filter(const float* in, float* out, int count, const float* coeffs, int order, float* memory) {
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

void autocorrelate(int lags, const float* x, int n, float* out) {
  for (int k = 0; k < lags; ++k) out[k] = dot_product(x, x + k, n - k);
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
