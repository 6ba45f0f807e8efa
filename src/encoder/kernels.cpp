#include "encoder/kernels.h"

#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nb57 {

namespace {

// The multi-lag kernels below give the same sums as dot_product, term by
// term in index order in double; they only run several independent sums side
// by side, so that the adds of one do not wait for those of another. Their
// inputs are converted to double once, not once per sum.

constexpr int kMaxConverted = 512;  // longer inputs take the plain path

// acc[j] = sum over i < n of x[i] * y[i + j * kStep], for j = 0..L-1.
template <int L, int kStep>
void sums_side_by_side(const double* x, const double* y, int n, double* acc) {
  for (int j = 0; j < L; ++j) acc[j] = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < L; ++j) acc[j] += x[i] * y[i + j * kStep];
  }
}

#if defined(__SSE2__)
// Two sums per register, lane for lane the same products and adds as the
// loop above. kStep 1: y[i .. i+L-1] are the sums 0..L-1 in memory order;
// kStep -1: y[i-L+1 .. i] are the sums L-1..0.
template <int L, int kStep>
void sums_in_pairs(const double* x, const double* y, int n, double* acc) {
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
}

template <>
void sums_side_by_side<8, 1>(const double* x, const double* y, int n, double* acc) {
  sums_in_pairs<8, 1>(x, y, n, acc);
}
template <>
void sums_side_by_side<8, -1>(const double* x, const double* y, int n, double* acc) {
  sums_in_pairs<8, -1>(x, y, n, acc);
}
template <>
void sums_side_by_side<4, 1>(const double* x, const double* y, int n, double* acc) {
  sums_in_pairs<4, 1>(x, y, n, acc);
}
template <>
void sums_side_by_side<4, -1>(const double* x, const double* y, int n, double* acc) {
  sums_in_pairs<4, -1>(x, y, n, acc);
}
#endif

// Autocorrelation at lags first .. first + L - 1: the sums run together over
// the terms all of them have, then each finishes its own tail.
template <int L>
void autocorrelate_block(const double* x, int n, int first, float* out) {
  double acc[L];
  const int common = n - (first + L - 1) > 0 ? n - (first + L - 1) : 0;
  sums_side_by_side<L, 1>(x, x + first, common, acc);
  for (int j = 0; j < L; ++j) {
    const int lag = first + j;
    double a = acc[j];
    for (int i = common; i < n - lag; ++i) a += x[i] * x[i + lag];
    out[j] = static_cast<float>(a);
  }
}

template <int L>
void lagged_block(const double* x, const double* y, int n, float* out) {
  double acc[L];
  sums_side_by_side<L, -1>(x, y, n, acc);
  for (int j = 0; j < L; ++j) out[j] = static_cast<float>(acc[j]);
}

void to_double(const float* src, int count, double* dst) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<double>(src[i]);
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

template <int N>
void iir_fixed(const float* in, float* out, int count, const float* coeffs, float* memory) {
  FixedIir<N> f(coeffs, memory);
  for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
}

}  // namespace

void iir_filter(const float* in, float* out, int count, const float* coeffs, int order, float* memory) {
  switch (order) {
    case 3: iir_fixed<3>(in, out, count, coeffs, memory); return;
    case 4: iir_fixed<4>(in, out, count, coeffs, memory); return;
    case 10: iir_fixed<10>(in, out, count, coeffs, memory); return;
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

float iir_filter_energy(const float* in, float* out, int count, const float* coeffs, int order, float* memory) {
  if (order != 4) {
    iir_filter(in, out, count, coeffs, order, memory);
    return dot_product(out, out, count);
  }
  FixedIir<4> f(coeffs, memory);
  double acc = 0.0;
  for (int t = 0; t < count; ++t) {
    const float y = f.step(in[t]);
    out[t] = y;
    acc += static_cast<double>(y) * static_cast<double>(y);
  }
  return static_cast<float>(acc);
}

void iir_filter_cascade(const float* in, float* out, int count, const float* coeffs1, int order1, float* memory1,
                        const float* coeffs2, int order2, float* memory2) {
  if (order1 != 10 || order2 != 3) {
    iir_filter(in, out, count, coeffs1, order1, memory1);
    iir_filter(out, out, count, coeffs2, order2, memory2);
    return;
  }
  FixedIir<10> first(coeffs1, memory1);
  FixedIir<3> second(coeffs2, memory2);
  for (int t = 0; t < count; ++t) out[t] = second.step(first.step(in[t]));
}

void autocorrelate(int lags, const float* x, int n, float* out) { autocorrelate_range(x, n, 0, lags, out); }

void autocorrelate_range(const float* x, int n, int first, int count, float* out) {
  if (n > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, x + first + j, n - first - j);
    return;
  }
  double xd[kMaxConverted];
  to_double(x, n, xd);
  int j = 0;
  for (; j + 8 <= count; j += 8) autocorrelate_block<8>(xd, n, first + j, out + j);
  if (j + 4 <= count) {
    autocorrelate_block<4>(xd, n, first + j, out + j);
    j += 4;
  }
  switch (count - j) {
    case 3: autocorrelate_block<3>(xd, n, first + j, out + j); break;
    case 2: autocorrelate_block<2>(xd, n, first + j, out + j); break;
    case 1: autocorrelate_block<1>(xd, n, first + j, out + j); break;
    default: break;
  }
}

void lagged_dot_products(const float* x, const float* y, int n, int count, float* out) {
  if (n <= 0 || count <= 0 || n + count - 1 > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, y - j, n);
    return;
  }
  double xd[kMaxConverted];
  double yd[kMaxConverted];
  to_double(x, n, xd);
  to_double(y - (count - 1), n + count - 1, yd);
  const double* y0 = yd + (count - 1);  // y[0]
  int j = 0;
  for (; j + 8 <= count; j += 8) lagged_block<8>(xd, y0 - j, n, out + j);
  if (j + 4 <= count) {
    lagged_block<4>(xd, y0 - j, n, out + j);
    j += 4;
  }
  for (; j < count; ++j) lagged_block<1>(xd, y0 - j, n, out + j);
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
