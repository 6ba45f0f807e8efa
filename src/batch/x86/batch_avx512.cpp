// SPDX-License-Identifier: Apache-2.0
// The batch's 512-bit forms: sixteen streams per call, one per float lane.
#include "batch/x86/batch_x86.h"

#include <immintrin.h>

#include "batch/x86/lane_forms.h"

namespace nb57 {
namespace {

struct Avx512 {
  static constexpr int kLanes = 16;
  using F = __m512;
  struct Acc {
    __m512d lo, hi;
  };
  static F load(const float* p) { return _mm512_load_ps(p); }
  static void store(float* p, F v) { _mm512_store_ps(p, v); }
  static F set1(float v) { return _mm512_set1_ps(v); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static Acc acc_zero() { return {_mm512_setzero_pd(), _mm512_setzero_pd()}; }
  // acc += (double)h * (double)h, per lane.
  static void acc_add_square(Acc& acc, F h) {
    // (The zero-masked forms: GCC 12 reports the unmasked ones' undefined
    // pass-through operand as uninitialised.)
    const __m512d lo = _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, h, 0));
    const __m512d hi = _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, h, 1));
    acc.lo = _mm512_add_pd(acc.lo, _mm512_mul_pd(lo, lo));
    acc.hi = _mm512_add_pd(acc.hi, _mm512_mul_pd(hi, hi));
  }
  static void acc_store(double* out, const Acc& acc) {
    _mm512_store_pd(out, acc.lo);
    _mm512_store_pd(out + 8, acc.hi);
  }
  // Eight doubles, and eight floats, per vector: two of each for the lanes.
  static constexpr int kDoubles = 8;
  using D = __m512d;
  using H = __m256;
  static D loadD(const double* p) { return _mm512_load_pd(p); }
  static void storeD(double* p, D v) { _mm512_store_pd(p, v); }
  static D zeroD() { return _mm512_setzero_pd(); }
  static D addD(D a, D b) { return _mm512_add_pd(a, b); }
  static D mulD(D a, D b) { return _mm512_mul_pd(a, b); }
  static H loadH(const float* p) { return _mm256_load_ps(p); }
  static void storeH(float* p, H v) { _mm256_store_ps(p, v); }
  static H addH(H a, H b) { return _mm256_add_ps(a, b); }
  static H toFloat(D v) { return _mm512_maskz_cvtpd_ps(0xFF, v); }
  static D toDouble(H v) { return _mm512_maskz_cvtps_pd(0xFF, v); }
  static D set1D(double v) { return _mm512_set1_pd(v); }
  static D subD(D a, D b) { return _mm512_sub_pd(a, b); }
  static D absD(D v) { return _mm512_abs_pd(v); }
  // Bit i: |lane i| <= 8 (false for NaN).
  static unsigned fast_range(D x) { return _mm512_cmp_pd_mask(absD(x), _mm512_set1_pd(8.0), _CMP_LE_OQ); }
  // s where the quadrant (the low bits of t) is odd, else c; negated in
  // quadrants 1 and 2 (bit 1 of quadrant + 1).
  static D quadrant_select(D t, D c, D s) {
    const __m512i q = _mm512_castpd_si512(t);
    const __mmask8 odd = _mm512_test_epi64_mask(q, _mm512_set1_epi64(1));
    const D v = _mm512_mask_blend_pd(odd, c, s);
    // (The zero-masked shift: see acc_add_square.)
    const __m512i sign =
        _mm512_and_si512(_mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(q, _mm512_set1_epi64(1)), 62),
                         _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull)));
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), sign));
  }
  // Rounds both ends to float, stores the low ones; bit i: lane i's agree.
  static unsigned settle(D low, D high, float* out) {
    const __m256 l = _mm512_maskz_cvtpd_ps(0xFF, low);
    const __m256 h = _mm512_maskz_cvtpd_ps(0xFF, high);
    _mm256_store_ps(out, l);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(l, h, _CMP_EQ_OQ)));
  }
};

}  // namespace

void batch_fill_avx512(BatchKernels* kernels) {
  kernels->level = SimdLevel::kAvx512;
  kernels->lanes = Avx512::kLanes;
  kernels->encoderInput = lanes::encoder_input<Avx512>;
  kernels->autocorrelate11 = lanes::autocorrelate11<Avx512>;
  kernels->flattenRun = lanes::flatten_run<Avx512>;
  kernels->synthesisRun = lanes::synthesis_run<Avx512>;
  kernels->lsfToLpc10 = lanes::lsf_to_lpc10<Avx512>;
}

}  // namespace nb57
