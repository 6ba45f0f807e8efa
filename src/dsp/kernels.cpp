// SPDX-License-Identifier: Apache-2.0
#include "dsp/kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "base/cpu_features.h"
#include "base/intrinsics.h"
#include "dsp/iir_step.h"

#if NB57_USE_SSE2
#include <emmintrin.h>
#endif
#if NB57_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace nb57 {

namespace {

// The multi-lag kernels below give the same sums as dot_product, term by
// term in index order in double; they only run several independent sums side
// by side, so that the adds of one do not wait for those of another. Their
// inputs are converted to double once, not once per sum.

constexpr int kMaxConverted = 512;  // longer inputs take the plain path
constexpr int kWidestBlock = 12;    // sums per pass over the inputs (128-bit registers)
constexpr int kWidestAvx2Block = 24;  // the same in 256-bit registers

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

#if NB57_HAVE_AVX2_PATHS
// sums_side_by_side with four sums per 256-bit register (and a last pair in
// a 128-bit one when L is not a multiple of four): lane for lane the same
// products and adds in the same order.
template <int L, int kStep>
NB57_TARGET_AVX2 void sums_side_by_side_avx2(const double* x, const double* y, int n, double* acc) {
  static_assert(L % 2 == 0 && L <= 24);
  constexpr int kQuads = L / 4;
  constexpr bool kPair = L % 4 != 0;
  // Named accumulators rather than an array: GCC keeps an array of 256-bit
  // values in memory in a file compiled for 128-bit registers, which puts a
  // store and a reload into every sum's chain of adds.
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  __m128d last = _mm_setzero_pd();
  const double* base = kStep > 0 ? y : y - (L - 1);
  for (int i = 0; i < n; ++i) {
    const __m256d xi = _mm256_broadcast_sd(x + i);
    const double* b = base + i;
    if constexpr (kQuads > 0) s0 = _mm256_add_pd(s0, _mm256_mul_pd(xi, _mm256_loadu_pd(b)));
    if constexpr (kQuads > 1) s1 = _mm256_add_pd(s1, _mm256_mul_pd(xi, _mm256_loadu_pd(b + 4)));
    if constexpr (kQuads > 2) s2 = _mm256_add_pd(s2, _mm256_mul_pd(xi, _mm256_loadu_pd(b + 8)));
    if constexpr (kQuads > 3) s3 = _mm256_add_pd(s3, _mm256_mul_pd(xi, _mm256_loadu_pd(b + 12)));
    if constexpr (kQuads > 4) s4 = _mm256_add_pd(s4, _mm256_mul_pd(xi, _mm256_loadu_pd(b + 16)));
    if constexpr (kQuads > 5) s5 = _mm256_add_pd(s5, _mm256_mul_pd(xi, _mm256_loadu_pd(b + 20)));
    if constexpr (kPair) last = _mm_add_pd(last, _mm_mul_pd(_mm256_castpd256_pd128(xi), _mm_loadu_pd(b + 4 * kQuads)));
  }
  // Straight into acc (in reverse lane order for kStep -1), not through a
  // local array, which GCC would otherwise make the accumulators' home.
#define NB57_PUT_SUMS(k, v)                                                                          \
  do {                                                                                               \
    if constexpr (kStep > 0) {                                                                       \
      _mm256_storeu_pd(acc + 4 * (k), (v));                                                          \
    } else {                                                                                         \
      _mm256_storeu_pd(acc + L - 4 * (k) - 4, _mm256_permute4x64_pd((v), _MM_SHUFFLE(0, 1, 2, 3)));  \
    }                                                                                                \
  } while (false)
  if constexpr (kQuads > 0) NB57_PUT_SUMS(0, s0);
  if constexpr (kQuads > 1) NB57_PUT_SUMS(1, s1);
  if constexpr (kQuads > 2) NB57_PUT_SUMS(2, s2);
  if constexpr (kQuads > 3) NB57_PUT_SUMS(3, s3);
  if constexpr (kQuads > 4) NB57_PUT_SUMS(4, s4);
  if constexpr (kQuads > 5) NB57_PUT_SUMS(5, s5);
#undef NB57_PUT_SUMS
  if constexpr (kPair) {
    if constexpr (kStep > 0) {
      _mm_storeu_pd(acc + 4 * kQuads, last);
    } else {
      _mm_storeu_pd(acc, _mm_shuffle_pd(last, last, 1));
    }
  }
}
#endif

// The register width of one call's sums, chosen once per call.
template <int L, int kStep>
void sums_for(bool wide, const double* x, const double* y, int n, double* acc) {
#if NB57_HAVE_AVX2_PATHS
  if constexpr (L % 2 == 0) {
    if (wide) {
      sums_side_by_side_avx2<L, kStep>(x, y, n, acc);
      return;
    }
  }
#endif
  (void)wide;
  sums_side_by_side<L, kStep>(x, y, n, acc);
}

// Autocorrelation at lags first .. first + L - 1: the sums run together over
// the terms all of them have, then each of the first `wanted` finishes its
// own tail and is stored (the others only fill a register pair; x must be
// readable up to index n - 1 for them, which it is, as their common terms
// stop short of the end).
template <int L>
void autocorrelate_block(bool wide, const double* x, int n, int first, int wanted, float* out) {
  double acc[L];
  const int common = n - (first + L - 1) > 0 ? n - (first + L - 1) : 0;
  sums_for<L, 1>(wide, x, x + first, common, acc);
  for (int j = 0; j < wanted; ++j) {
    const int lag = first + j;
    double a = acc[j];
    for (int i = common; i < n - lag; ++i) a += x[i] * x[i + lag];
    out[j] = static_cast<float>(a);
  }
}

// x against y shifted back by 0 .. L - 1, the first `wanted` of them stored.
template <int L>
void lagged_block(bool wide, const double* x, const double* y, int n, int wanted, float* out) {
  double acc[L];
  sums_for<L, -1>(wide, x, y, n, acc);
  for (int j = 0; j < wanted; ++j) out[j] = static_cast<float>(acc[j]);
}

// The sums come in blocks of kWidest (12 in 128-bit registers, 24 in 256-bit
// ones: enough independent sums per pass to keep the adders busy while each
// sum waits for its own previous add); the last block is rounded up to an
// even width, the extra sum being computed and dropped, so that every sum
// shares a register pair.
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

struct AutocorrelationBlocks {
  bool wide;
  const double* x;
  int n;
  int first;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    autocorrelate_block<L>(wide, x, n, first + j, wanted, out + j);
  }
};

struct LaggedBlocks {
  bool wide;
  const double* x;
  const double* y0;  // y[0]
  int n;
  float* out;
  template <int L>
  void run(int j, int wanted) const {
    lagged_block<L>(wide, x, y0 - j, n, wanted, out + j);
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

using iir_step::FixedIir;
#if NB57_USE_SSE
using iir_step::SseIir;
#endif

template <int N>
void iir_fixed(const float* in, float* out, int count, const float* coeffs, float* memory) {
#if NB57_USE_SSE
  if (N >= 4 && use_sse()) {
    SseIir<N> f(coeffs, memory);
    for (int t = 0; t < count; ++t) out[t] = f.step(in[t]);
    return;
  }
#endif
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
#if NB57_USE_SSE
  if (use_sse()) return filter_energy<SseIir<4>>(in, out, count, coeffs, memory);
#endif
  return filter_energy<FixedIir<4>>(in, out, count, coeffs, memory);
}

void iir_filter_cascade(const float* in, float* out, int count, const float* coeffs1, int order1, float* memory1,
                        const float* coeffs2, int order2, float* memory2) {
  if (order1 != 10 || order2 != 3) {
    iir_filter(in, out, count, coeffs1, order1, memory1);
    iir_filter(out, out, count, coeffs2, order2, memory2);
    return;
  }
#if NB57_USE_SSE
  if (use_sse()) {
    cascade<SseIir<10>, FixedIir<3>>(in, out, count, coeffs1, memory1, coeffs2, memory2);
    return;
  }
#endif
  cascade<FixedIir<10>, FixedIir<3>>(in, out, count, coeffs1, memory1, coeffs2, memory2);
}

void autocorrelate(int lags, const float* x, int n, float* out) { autocorrelate_range(x, n, 0, lags, out); }

void autocorrelate_range(const float* x, int n, int first, int count, float* out) {
  if (n > kMaxConverted) {
    for (int j = 0; j < count; ++j) out[j] = dot_product(x, x + first + j, n - first - j);
    return;
  }
  double xd[kMaxConverted];
  to_double(x, n, xd);
  if (use_avx2()) {
    in_blocks<kWidestAvx2Block>(count, AutocorrelationBlocks{true, xd, n, first, out});
  } else {
    in_blocks<kWidestBlock>(count, AutocorrelationBlocks{false, xd, n, first, out});
  }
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
  // yd + count is y[0]
  if (use_avx2()) {
    in_blocks<kWidestAvx2Block>(count, LaggedBlocks{true, xd, yd + count, n, out});
  } else {
    in_blocks<kWidestBlock>(count, LaggedBlocks{false, xd, yd + count, n, out});
  }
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
