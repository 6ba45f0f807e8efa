// SPDX-License-Identifier: Apache-2.0
// The multi-lag sums in 512-bit registers (compiled with AVX-512 F, BW, DQ
// and VL, never FMA): the lagged sums 48 to a block, the autocorrelation 24
// to a block (each lag of an autocorrelation block finishes its own tail in
// scalar code, and a wider block makes those tails longer than the 512-bit
// pass saves).
#include <immintrin.h>

#include "dsp/dsp_kernels.h"
#include "dsp/multi_lag_sums.h"
#include "dsp/x86/dsp_x86.h"

namespace nb57 {
namespace {

// sums_side_by_side with eight sums per 512-bit register, then a last four
// in a 256-bit one and a last pair in a 128-bit one as L needs them: lane for
// lane the same products and adds in the same order as the plain loop. Six
// 512-bit accumulators (48 sums) give each sum's chain of adds the time of
// its latency while the others run.
template <int L, int kStep>
void sums_side_by_side_avx512(const double* x, const double* y, int n, double* acc) {
  static_assert(L % 2 == 0 && L <= 48);
  constexpr int kOcts = L / 8;
  constexpr bool kQuad = L % 8 >= 4;
  constexpr bool kPair = L % 4 != 0;
  constexpr int kQuadAt = 8 * kOcts;
  constexpr int kPairAt = kQuadAt + (kQuad ? 4 : 0);
  // Named accumulators, as in the 256-bit form, so that they stay in
  // registers.
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  __m256d quad = _mm256_setzero_pd();
  __m128d last = _mm_setzero_pd();
  const double* base = kStep > 0 ? y : y - (L - 1);
  for (int i = 0; i < n; ++i) {
    // (GCC 12's casts down from 512 bits warn of an undefined operand inside
    // its own header: the narrower broadcasts are their own.)
    const __m512d xi = _mm512_set1_pd(x[i]);
    const double* b = base + i;
    if constexpr (kOcts > 0) s0 = _mm512_add_pd(s0, _mm512_mul_pd(xi, _mm512_loadu_pd(b)));
    if constexpr (kOcts > 1) s1 = _mm512_add_pd(s1, _mm512_mul_pd(xi, _mm512_loadu_pd(b + 8)));
    if constexpr (kOcts > 2) s2 = _mm512_add_pd(s2, _mm512_mul_pd(xi, _mm512_loadu_pd(b + 16)));
    if constexpr (kOcts > 3) s3 = _mm512_add_pd(s3, _mm512_mul_pd(xi, _mm512_loadu_pd(b + 24)));
    if constexpr (kOcts > 4) s4 = _mm512_add_pd(s4, _mm512_mul_pd(xi, _mm512_loadu_pd(b + 32)));
    if constexpr (kOcts > 5) s5 = _mm512_add_pd(s5, _mm512_mul_pd(xi, _mm512_loadu_pd(b + 40)));
    if constexpr (kQuad) {
      quad = _mm256_add_pd(quad, _mm256_mul_pd(_mm256_set1_pd(x[i]), _mm256_loadu_pd(b + kQuadAt)));
    }
    if constexpr (kPair) last = _mm_add_pd(last, _mm_mul_pd(_mm_set1_pd(x[i]), _mm_loadu_pd(b + kPairAt)));
  }
  // Straight into acc, in reverse lane order for kStep -1: sum j of the
  // register at offset o of base is acc[L - 1 - o - j] then. (The
  // two-source permute: GCC 12's one-source form warns inside its header.)
  const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
#define NB57_PUT_SUMS(k, v)                                                     \
  do {                                                                          \
    if constexpr (kStep > 0) {                                                  \
      _mm512_storeu_pd(acc + 8 * (k), (v));                                     \
    } else {                                                                    \
      _mm512_storeu_pd(acc + L - 8 * (k) - 8, _mm512_permutex2var_pd((v), reverse, (v))); \
    }                                                                           \
  } while (false)
  if constexpr (kOcts > 0) NB57_PUT_SUMS(0, s0);
  if constexpr (kOcts > 1) NB57_PUT_SUMS(1, s1);
  if constexpr (kOcts > 2) NB57_PUT_SUMS(2, s2);
  if constexpr (kOcts > 3) NB57_PUT_SUMS(3, s3);
  if constexpr (kOcts > 4) NB57_PUT_SUMS(4, s4);
  if constexpr (kOcts > 5) NB57_PUT_SUMS(5, s5);
#undef NB57_PUT_SUMS
  (void)reverse;
  if constexpr (kQuad) {
    if constexpr (kStep > 0) {
      _mm256_storeu_pd(acc + kQuadAt, quad);
    } else {
      _mm256_storeu_pd(acc + L - kQuadAt - 4, _mm256_permute4x64_pd(quad, _MM_SHUFFLE(0, 1, 2, 3)));
    }
  }
  if constexpr (kPair) {
    if constexpr (kStep > 0) {
      _mm_storeu_pd(acc + kPairAt, last);
    } else {
      _mm_storeu_pd(acc + L - kPairAt - 2, _mm_shuffle_pd(last, last, 1));
    }
  }
}

struct Avx512Sums {
  template <int L, int kStep>
  static void run(const double* x, const double* y, int n, double* acc) {
    sums_side_by_side_avx512<L, kStep>(x, y, n, acc);
  }
};

}  // namespace

void kernels_fill_avx512(DspKernels* k) {
  k->autocorrelateSums = autocorrelate_sums<24, Avx512Sums>;
  k->laggedSums = lagged_sums<48, Avx512Sums>;
}

}  // namespace nb57
