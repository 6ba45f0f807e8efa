// SPDX-License-Identifier: Apache-2.0
// The harmonic synthesis's kernels in 128-bit registers (compiled with
// -msse2): the waveform's spectrum lines, its read-out and the conversion
// of the output to 16 bits.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "decoder/decoder_kernels.h"
#include "decoder/synthesis_tables.h"
#include "decoder/x86/decoder_x86.h"

namespace nb57 {
namespace {

void waveform_lines_sse2(const float* grid, const int* phaseIndex, int lines, float* points) {
  int j = 0;
  // Four lines at a time: x = G * gain four-wide, then per pair of lines
  // (x0, -x0, x1, -x1) times (sin, cos of line 0's index, sin, cos of line
  // 1's), each product the scalar one.
  {
    const __m128 signBit = _mm_set1_ps(-0.0f);
    for (; j + 4 <= lines; j += 4) {
      const __m128 x = _mm_mul_ps(_mm_loadu_ps(grid + j), _mm_loadu_ps(kHarmonicGain + j));
      const __m128 negated = _mm_xor_ps(x, signBit);
      __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&kSineCosineTable[phaseIndex[j]]));
      low = _mm_loadh_pi(low, reinterpret_cast<const __m64*>(&kSineCosineTable[phaseIndex[j + 1]]));
      __m128 high =
          _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&kSineCosineTable[phaseIndex[j + 2]]));
      high = _mm_loadh_pi(high, reinterpret_cast<const __m64*>(&kSineCosineTable[phaseIndex[j + 3]]));
      _mm_storeu_ps(points + 2 * (j + 1), _mm_mul_ps(_mm_unpacklo_ps(x, negated), low));
      _mm_storeu_ps(points + 2 * (j + 3), _mm_mul_ps(_mm_unpackhi_ps(x, negated), high));
    }
  }
  for (; j < lines; ++j) {
    const float x = grid[j] * kHarmonicGain[j];
    const int index = phaseIndex[j];
    points[2 * (j + 1)] = x * kSineTable[index];
    points[2 * (j + 1) + 1] = -x * kSineTable[index + 64];
  }
}

std::uint32_t waveform_read_out_sse2(float* out, int count, const float* points, std::uint32_t p,
                                     std::uint32_t advance, std::uint32_t wrap) {
  int n = 0;
  // Four samples at a time: each sample's four products in one register,
  // transposed so that the partial sums of four samples run side by side,
  // in the same order as below.
  for (; n + 4 <= count; n += 4) {
    __m128 prod[4];
    for (int k = 0; k < 4; ++k) {
      const __m128 x = _mm_loadu_ps(points + (p >> 16) - 1);  // points i-1 .. i+2
      prod[k] = _mm_mul_ps(x, _mm_loadu_ps(kBsplineTable[(p & 0xFFFFu) >> 10]));
      p = (p + advance) & wrap;
    }
    _MM_TRANSPOSE4_PS(prod[0], prod[1], prod[2], prod[3]);  // prod[j] = product j of the four samples
    __m128 sum = _mm_add_ps(prod[0], prod[1]);
    sum = _mm_add_ps(sum, prod[2]);
    sum = _mm_add_ps(sum, prod[3]);
    _mm_storeu_ps(out + n, sum);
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

// std::lrint to a 16-bit sample. On x86 the conversion instruction that
// lrint itself executes (rounding in the current mode), without the library
// call per sample; converted at the width of long, so that values beyond
// its range come out as lrint gives them too.
inline std::int16_t rounded_sample(float x) {
#if defined(__x86_64__)
  if constexpr (sizeof(long) == 8) {
    return static_cast<std::int16_t>(_mm_cvtss_si64(_mm_set_ss(x)));
  } else {
    return static_cast<std::int16_t>(_mm_cvtss_si32(_mm_set_ss(x)));
  }
#else
  return static_cast<std::int16_t>(_mm_cvtss_si32(_mm_set_ss(x)));
#endif
}

// Four samples at a time, rounded (in the current rounding mode, as
// rounded_sample) or truncated, while all four lie within +-32767: there
// the 32-bit conversion gives what the scalar one gives, and the results
// fit 16 bits, so the saturating pack keeps them as they are. Returns how
// many samples it converted; the caller does the rest one by one.
template <bool kRound>
int convert_by_fours(const float* x, int count, std::int16_t* out) {
  const __m128 limit = _mm_set1_ps(32767.0f);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    // False for a value that is not a number too.
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(signBit, v), limit)) != 0xF) break;
    const __m128i r = kRound ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(r, r));
  }
  return i;
}

}  // namespace

void convert_samples_sse2(const float* x, int count, std::int16_t* out, bool round) {
  if (round) {
    int i = convert_by_fours<true>(x, count, out);
    for (; i < count; ++i) out[i] = rounded_sample(x[i]);
  } else {
    int i = convert_by_fours<false>(x, count, out);
    for (; i < count; ++i) out[i] = static_cast<std::int16_t>(x[i]);
  }
}

void harmonic_synthesis_fill_sse2(DecoderKernels* kernels) {
  kernels->waveformLines = waveform_lines_sse2;
  kernels->waveformReadOut = waveform_read_out_sse2;
  kernels->convertSamples = convert_samples_sse2;
}

}  // namespace nb57
