// SPDX-License-Identifier: Apache-2.0
// The batch's 256-bit forms: eight streams per call, one per float lane.
#include <immintrin.h>

#include "batch/x86/batch_x86.h"
#include "batch/x86/lane_forms.h"

namespace nb57 {
namespace {

struct Avx2 {
  static constexpr int kLanes = 8;
  using F = __m256;
  struct Acc {
    __m256d lo, hi;
  };
  static F load(const float* p) { return _mm256_load_ps(p); }
  static void store(float* p, F v) { _mm256_store_ps(p, v); }
  static F set1(float v) { return _mm256_set1_ps(v); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static Acc acc_zero() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
  // acc += (double)h * (double)h, per lane.
  static void acc_add_square(Acc& acc, F h) {
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(h));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(h, 1));
    acc.lo = _mm256_add_pd(acc.lo, _mm256_mul_pd(lo, lo));
    acc.hi = _mm256_add_pd(acc.hi, _mm256_mul_pd(hi, hi));
  }
  static void acc_store(double* out, const Acc& acc) {
    _mm256_store_pd(out, acc.lo);
    _mm256_store_pd(out + 4, acc.hi);
  }
  // Four doubles, and four floats, per vector: two of each for the lanes.
  static constexpr int kDoubles = 4;
  using D = __m256d;
  using H = __m128;
  static D loadD(const double* p) { return _mm256_load_pd(p); }
  static void storeD(double* p, D v) { _mm256_store_pd(p, v); }
  static D zeroD() { return _mm256_setzero_pd(); }
  static D addD(D a, D b) { return _mm256_add_pd(a, b); }
  static D mulD(D a, D b) { return _mm256_mul_pd(a, b); }
  static H loadH(const float* p) { return _mm_load_ps(p); }
  static void storeH(float* p, H v) { _mm_store_ps(p, v); }
  static H addH(H a, H b) { return _mm_add_ps(a, b); }
  static H toFloat(D v) { return _mm256_cvtpd_ps(v); }
  static D toDouble(H v) { return _mm256_cvtps_pd(v); }
  static D set1D(double v) { return _mm256_set1_pd(v); }
  static D subD(D a, D b) { return _mm256_sub_pd(a, b); }
  static D absD(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  // Bit i: |lane i| <= 8 (false for NaN).
  static unsigned fast_range(D x) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(absD(x), _mm256_set1_pd(8.0), _CMP_LE_OQ)));
  }
  // s where the quadrant (the low bits of t) is odd, else c; negated in
  // quadrants 1 and 2 (bit 1 of quadrant + 1).
  static D quadrant_select(D t, D c, D s) {
    const __m256i q = _mm256_castpd_si256(t);
    const D odd = _mm256_castsi256_pd(_mm256_slli_epi64(q, 63));
    const D v = _mm256_blendv_pd(c, s, odd);
    const __m256i sign = _mm256_slli_epi64(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), 62);
    return _mm256_xor_pd(v, _mm256_and_pd(_mm256_castsi256_pd(sign), _mm256_set1_pd(-0.0)));
  }
  // Rounds both ends to float, stores the low ones; bit i: lane i's agree.
  static unsigned settle(D low, D high, float* out) {
    const __m128 l = _mm256_cvtpd_ps(low);
    const __m128 h = _mm256_cvtpd_ps(high);
    _mm_store_ps(out, l);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(l, h)));
  }
};

}  // namespace

void batch_fill_avx2(BatchKernels* kernels) {
  kernels->level = SimdLevel::kAvx2;
  kernels->lanes = Avx2::kLanes;
  kernels->encoderInput = lanes::encoder_input<Avx2>;
  kernels->flattenRun = lanes::flatten_run<Avx2>;
  kernels->synthesisRun = lanes::synthesis_run<Avx2>;
  kernels->lsfToLpc10 = lanes::lsf_to_lpc10<Avx2>;
}

}  // namespace nb57
