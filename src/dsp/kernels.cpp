#include "dsp/kernels.h"

#include <cmath>
#include <numbers>

#include "dsp/intrinsics.h"
#if NB57_USE_SSE2
#include <emmintrin.h>
#endif

namespace nb57 {

namespace {

// The multi-lag kernels below give the same sums as dot_product, term by
// term in index order in double; they only run several independent sums side
// by side, so that the adds of one do not wait for those of another. Their
// inputs are converted to double once, not once per sum.

constexpr int kMaxConverted = 512;  // longer inputs take the plain path
constexpr int kWidestBlock = 12;    // sums per pass over the inputs

// acc[j] = sum over i < n of x[i] * y[i + j * kStep], for j = 0..L-1.
template <int L, int kStep>
void sums_side_by_side(const double* x, const double* y, int n, double* acc) {
#if NB57_USE_SSE2
  if constexpr (L % 2 == 0) {
    // Two sums per register, lane for lane the same products and adds as the
    // loop below. kStep 1: y[i .. i+L-1] are the sums 0..L-1 in memory
    // order; kStep -1: y[i-L+1 .. i] are the sums L-1..0.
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
    return;
  }
#endif
  for (int j = 0; j < L; ++j) acc[j] = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < L; ++j) acc[j] += x[i] * y[i + j * kStep];
  }
}

// Autocorrelation at lags first .. first + L - 1: the sums run together over
// the terms all of them have, then each of the first `wanted` finishes its
// own tail and is stored (the others only fill a register pair; x must be
// readable up to index n - 1 for them, which it is, as their common terms
// stop short of the end).
template <int L>
void autocorrelate_block(const double* x, int n, int first, int wanted, float* out) {
  double acc[L];
  const int common = n - (first + L - 1) > 0 ? n - (first + L - 1) : 0;
  sums_side_by_side<L, 1>(x, x + first, common, acc);
  for (int j = 0; j < wanted; ++j) {
    const int lag = first + j;
    double a = acc[j];
    for (int i = common; i < n - lag; ++i) a += x[i] * x[i + lag];
    out[j] = static_cast<float>(a);
  }
}

// x against y shifted back by 0 .. L - 1, the first `wanted` of them stored.
template <int L>
void lagged_block(const double* x, const double* y, int n, int wanted, float* out) {
  double acc[L];
  sums_side_by_side<L, -1>(x, y, n, acc);
  for (int j = 0; j < wanted; ++j) out[j] = static_cast<float>(acc[j]);
}

// The sums come in blocks of kWidestBlock; the last block is rounded up to
// an even width, the extra sum being computed and dropped, so that every
// sum shares a register pair.
template <typename Block>
void in_blocks(int count, const Block& block) {
  int j = 0;
  for (; j + kWidestBlock <= count; j += kWidestBlock) block.template run<kWidestBlock>(j, kWidestBlock);
  const int rest = count - j;
  switch ((rest + 1) / 2) {
    case 1: block.template run<2>(j, rest); break;
    case 2: block.template run<4>(j, rest); break;
    case 3: block.template run<6>(j, rest); break;
    case 4: block.template run<8>(j, rest); break;
    case 5: block.template run<10>(j, rest); break;
    case 6: block.template run<12>(j, rest); break;
    case 7: block.template run<14>(j, rest); break;
    case 8: block.template run<16>(j, rest); break;
    default: break;
  }
}

struct AutocorrelationBlocks {
  const double* x;
  int n;
  int first;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    autocorrelate_block<L>(x, n, first + j, wanted, out + j);
  }
};

struct LaggedBlocks {
  const double* x;
  const double* y0;  // y[0]
  int n;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    lagged_block<L>(x, y0 - j, n, wanted, out + j);
  }
};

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
  in_blocks(count, AutocorrelationBlocks{xd, n, first, out});
}

void lagged_dot_products(const float* x, const float* y, int n, int count, float* out) {
  if (n <= 0 || count <= 0 || n + count - 1 > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, y - j, n);
    return;
  }
  double xd[kMaxConverted];
  double yd[kMaxConverted + 1];
  yd[0] = 0.0;  // y[-count], read only by a dropped sum
  to_double(x, n, xd);
  to_double(y - (count - 1), n + count - 1, yd + 1);
  in_blocks(count, LaggedBlocks{xd, yd + count, n, out});  // yd + count is y[0]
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
