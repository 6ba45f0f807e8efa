// SPDX-License-Identifier: Apache-2.0
// The harmonic synthesis's kernels in 256-bit registers (compiled with
// -mavx2, no fused multiply-add): the waveform's read-out eight samples at
// a time, the noise band's phase indices eight at a time and the output's
// conversion to 16 bits.
#include <immintrin.h>

#include <cstdint>

#include "decoder/decoder_kernels.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/synthesis_tables.h"
#include "decoder/x86/decoder_x86.h"

namespace nb57 {
namespace {

// The four products of sample k (low half) and sample k + 4 (high half),
// each the scalar product of a waveform point and its weight: `low` and
// `high` are the samples' point indices, `lowRow` and `highRow` the byte
// offsets of their weight rows.
inline __m256 sample_pair_products(const float* points, std::uint32_t low, std::uint32_t high,
                                   std::uint32_t lowRow, std::uint32_t highRow) {
  const auto* rows = reinterpret_cast<const unsigned char*>(kBsplineTable);
  const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(points + low - 1)),
                                        _mm_loadu_ps(points + high - 1), 1);
  const __m256 w =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(rows + lowRow))),
                           _mm_loadu_ps(reinterpret_cast<const float*>(rows + highRow)), 1);
  return _mm256_mul_ps(x, w);
}

// The four 32-bit lanes of v in general registers: two at a time through
// 64-bit moves where there are 64-bit registers.
struct Lanes {
  std::uint32_t v[4];
};

inline Lanes lanes(__m128i v) {
#if defined(__x86_64__)
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
  const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(v, 1));
  return {{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(high),
           static_cast<std::uint32_t>(high >> 32)}};
#else
  return {{static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)), static_cast<std::uint32_t>(_mm_extract_epi32(v, 1)),
           static_cast<std::uint32_t>(_mm_extract_epi32(v, 2)), static_cast<std::uint32_t>(_mm_extract_epi32(v, 3))}};
#endif
}

std::uint32_t waveform_read_out_avx2(float* out, int count, const float* points, std::uint32_t p,
                                     std::uint32_t advance, std::uint32_t wrap) {
  int n = 0;
  // Eight samples at a time: samples k and k + 4 share a register, their
  // products transposed within each half so that the partial sums of four
  // samples run side by side, in the order of the scalar sum below. The
  // eight positions come from the first in one vector: wrap + 1 is a power
  // of two, so masking once after k advances is masking after each. The
  // point indices and weight-row offsets go to general registers for the
  // loads (two lanes per move on x86-64).
  const __m256i ahead = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm256_set1_epi32(static_cast<int>(advance)));
  const __m256i wrapMask = _mm256_set1_epi32(static_cast<int>(wrap));
  const __m256i rowBits = _mm256_set1_epi32(0x3F0);  // ((p & 0xFFFF) >> 10) * 16 = (p >> 6) & 0x3F0
  const std::uint32_t eight = 8u * advance;
  for (; n + 8 <= count; n += 8) {
    const __m256i at = _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)), ahead), wrapMask);
    const __m256i point = _mm256_srli_epi32(at, 16);
    const __m256i row = _mm256_and_si256(_mm256_srli_epi32(at, 6), rowBits);
    const Lanes p03 = lanes(_mm256_castsi256_si128(point)), p47 = lanes(_mm256_extracti128_si256(point, 1));
    const Lanes r03 = lanes(_mm256_castsi256_si128(row)), r47 = lanes(_mm256_extracti128_si256(row, 1));
    const __m256 r0 = sample_pair_products(points, p03.v[0], p47.v[0], r03.v[0], r47.v[0]);
    const __m256 r1 = sample_pair_products(points, p03.v[1], p47.v[1], r03.v[1], r47.v[1]);
    const __m256 r2 = sample_pair_products(points, p03.v[2], p47.v[2], r03.v[2], r47.v[2]);
    const __m256 r3 = sample_pair_products(points, p03.v[3], p47.v[3], r03.v[3], r47.v[3]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 product0 = _mm256_shuffle_ps(t0, t2, 0x44);  // product 0 of samples 0-3 | 4-7
    const __m256 product1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 product2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 product3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    __m256 sum = _mm256_add_ps(product0, product1);
    sum = _mm256_add_ps(sum, product2);
    sum = _mm256_add_ps(sum, product3);
    _mm256_storeu_ps(out + n, sum);
    p = (p + eight) & wrap;
  }
  for (; n < count; ++n) {
    const float* weights = kBsplineTable[(p & 0xFFFFu) >> 10];
    const float* x = points + (p >> 16);  // point i; reads i-1 .. i+2 within -1..period+1
    float sum = x[-1] * weights[0];
    sum = sum + x[0] * weights[1];
    sum = sum + x[1] * weights[2];
    sum = sum + x[2] * weights[3];
    out[n] = sum;
    p = (p + advance) & wrap;
  }
  return p;
}

constexpr std::uint32_t kLehmerModulus = 0x7FFFFFFFu;  // 2^31 - 1

constexpr std::uint32_t lehmer_power(int k) {
  std::uint64_t r = 1;
  for (int i = 0; i < k; ++i) r = r * 16807u % kLehmerModulus;
  return static_cast<std::uint32_t>(r);
}

// a * s mod (2^31 - 1), exactly, for a and s below 2^31.
inline std::uint32_t lehmer_multiply(std::uint32_t a, std::uint32_t s) {
  const std::uint64_t t = static_cast<std::uint64_t>(a) * s;
  std::uint64_t r = (t & kLehmerModulus) + (t >> 31);
  r = (r & kLehmerModulus) + (r >> 31);
  if (r >= kLehmerModulus) r -= kLehmerModulus;
  return static_cast<std::uint32_t>(r);
}

// a_j * s mod (2^31 - 1) in four 64-bit lanes: the same folds as
// lehmer_multiply.
inline __m256i lehmer_multiply4(__m256i a, __m256i s) {
  const __m256i modulus = _mm256_set1_epi64x(kLehmerModulus);
  const __m256i t = _mm256_mul_epu32(a, s);  // < 2^62
  __m256i r = _mm256_add_epi64(_mm256_and_si256(t, modulus), _mm256_srli_epi64(t, 31));
  r = _mm256_add_epi64(_mm256_and_si256(r, modulus), _mm256_srli_epi64(r, 31));  // <= 2^31
  const __m256i atLeast = _mm256_cmpgt_epi64(r, _mm256_set1_epi64x(kLehmerModulus - 1u));
  return _mm256_sub_epi64(r, _mm256_and_si256(atLeast, modulus));
}

void random_phase_indices_avx2(std::int32_t* seed, int* out, int count) {
  // The next eight values straight from the seed by the powers 1..8 of
  // 16807 (the seed is a residue in 1..2^31-2), four per register; the
  // seed itself moves on by the eighth power in scalar code, off the
  // vector path. Seeds outside that range take the plain steps.
  const std::uint32_t s0 = static_cast<std::uint32_t>(*seed);
  if (!(s0 > 0u && s0 < kLehmerModulus)) {
    random_phase_indices(seed, out, count);
    return;
  }
  const __m256i powersLow = _mm256_setr_epi64x(lehmer_power(1), lehmer_power(2), lehmer_power(3), lehmer_power(4));
  const __m256i powersHigh = _mm256_setr_epi64x(lehmer_power(5), lehmer_power(6), lehmer_power(7), lehmer_power(8));
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  constexpr std::uint32_t kEighth = lehmer_power(8);
  // The eight values after s, in order.
  const auto next_eight = [&](std::uint32_t s) {
    const __m256i sv = _mm256_set1_epi64x(static_cast<long long>(s));
    const __m256i low = lehmer_multiply4(powersLow, sv);    // values 1..4, one per 64-bit lane
    const __m256i high = lehmer_multiply4(powersHigh, sv);  // values 5..8
    // 32-bit elements: 1, 5, 2, 6, 3, 7, 4, 8, then in order.
    return _mm256_permutevar8x32_epi32(_mm256_or_si256(low, _mm256_slli_epi64(high, 32)), order);
  };
  std::uint32_t s = s0;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_and_si256(next_eight(s), lowByte));
    s = lehmer_multiply(kEighth, s);
  }
  // The last one to seven from one more block; the seed is the last value
  // taken.
  if (i < count) {
    std::uint32_t values[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), next_eight(s));
    for (int j = 0; i < count; ++i, ++j) {
      out[i] = static_cast<int>(values[j] & 0xFFu);
      s = values[j];
    }
  }
  *seed = static_cast<std::int32_t>(s);
}

// Eight samples at a time, rounded (in the current rounding mode) or
// truncated, while all eight lie within +-32767, as the 128-bit form does
// four; from the first block that does not, the 128-bit form goes on.
template <bool kRound>
int convert_by_eights(const float* x, int count, std::int16_t* out) {
  const __m256 limit = _mm256_set1_ps(32767.0f);
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    // False for a value that is not a number too.
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, v), limit, _CMP_LE_OS)) != 0xFF) break;
    const __m256i r = kRound ? _mm256_cvtps_epi32(v) : _mm256_cvttps_epi32(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
  }
  return i;
}

void convert_samples_avx2(const float* x, int count, std::int16_t* out, bool round) {
  const int done = round ? convert_by_eights<true>(x, count, out) : convert_by_eights<false>(x, count, out);
  convert_samples_sse2(x + done, count - done, out + done, round);
}

}  // namespace

void harmonic_synthesis_fill_avx2(DecoderKernels* kernels) {
  kernels->waveformReadOut = waveform_read_out_avx2;
  kernels->phaseIndices = random_phase_indices_avx2;
  kernels->convertSamples = convert_samples_avx2;
}

}  // namespace nb57
