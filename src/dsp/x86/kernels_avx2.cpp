// SPDX-License-Identifier: Apache-2.0
// The multi-lag sums in 256-bit registers (compiled with -mavx2), 24 to a
// block.
#include <immintrin.h>

#include "dsp/dsp_kernels.h"
#include "dsp/multi_lag_sums.h"
#include "dsp/x86/dsp_x86.h"

namespace nb57 {
namespace {

// sums_side_by_side with four sums per 256-bit register (and a last pair in
// a 128-bit one when L is not a multiple of four): lane for lane the same
// products and adds in the same order.
template <int L, int kStep>
void sums_side_by_side_avx2(const double* x, const double* y, int n, double* acc) {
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

struct Avx2Sums {
  template <int L, int kStep>
  static void run(const double* x, const double* y, int n, double* acc) {
    sums_side_by_side_avx2<L, kStep>(x, y, n, acc);
  }
};

}  // namespace

void kernels_fill_avx2(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<24, Avx2Sums>;
  k->laggedSums = lagged_sums<24, Avx2Sums>;
}

}  // namespace nb57
