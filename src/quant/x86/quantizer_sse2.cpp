// SPDX-License-Identifier: Apache-2.0
// The quantizer's searches in 128-bit registers (compiled with -msse2),
// each falling back on the plain form where its shape does not apply.
#include <emmintrin.h>

#include "quant/quant_kernels.h"
#include "quant/x86/quant_x86.h"

namespace nb57 {
namespace {

int lowest_bit(unsigned mask) { return __builtin_ctz(mask); }

// The plain search, decided from all its comparisons at once. Candidate j
// is admissible when previous + book[j] < next; for an ascending book the
// admissible j >= 1 form a prefix 1..J. The plain loop accepts each of them
// in turn until the first j whose error exceeds the one before (it stops
// there, and its best so far is j - 1's error); past J it accepts nothing.
// So the index is min(J, K), K the last j before the first rise of the
// error (maxIndex when it never rises). Books of 8 or 16 entries; -1 for
// anything else, or when the admissible ones do not form a prefix.
int lsf_step_search_sse(float d, const float* book, int maxIndex, float previous, float next) {
  const int entries = maxIndex + 1;
  if (entries != 8 && entries != 16) return -1;
  const __m128 vd = _mm_set1_ps(d);
  const __m128 base = _mm_set1_ps(previous);
  const __m128 bound = _mm_set1_ps(next);
  __m128 before = _mm_setzero_ps();  // errors of the block before
  unsigned admissible = 0;
  unsigned rises = 0;
  for (int j = 0; j < entries; j += 4) {
    const __m128 b = _mm_loadu_ps(book + j);
    const __m128 diff = _mm_sub_ps(vd, b);
    const __m128 e = _mm_mul_ps(diff, diff);
    // The error of each entry's predecessor: this block moved up a lane,
    // the last of the block before in lane 0.
    const __m128 prior = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(e), 4)),
                                   _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(before), 12)));
    rises |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(e, prior))) << j;
    admissible |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(base, b), bound))) << j;
    before = e;
  }
  const unsigned upper = (1u << entries) - 1u;
  const unsigned prefix = (admissible & upper) >> 1;  // bit j-1 for entry j >= 1
  if ((prefix & (prefix + 1u)) != 0u) return -1;
  const int last_admissible = prefix == 0u ? 0 : 32 - __builtin_clz(prefix);
  const unsigned rise = rises & upper & ~1u;
  const int before_rise = rise == 0u ? maxIndex : lowest_bit(rise) - 1;
  return last_admissible < before_rise ? last_admissible : before_rise;
}

// The earliest index of the smallest error: the errors' minimum first
// (errors that are not numbers ignored, as the plain comparisons ignore
// them), then the first entry equal to it. -1 when entry 0's error is not a
// number or the count is not a multiple of four.
int nearest_level_sse(float value, const float* table, int count) {
  if (count < 4 || count % 4 != 0) return -1;
  const float first = (value - table[0]) * (value - table[0]);
  if (first != first) return -1;
  const __m128 v = _mm_set1_ps(value);
  __m128 low = _mm_set1_ps(first);
  for (int i = 0; i < count; i += 4) {
    const __m128 diff = _mm_sub_ps(v, _mm_loadu_ps(table + i));
    low = _mm_min_ps(_mm_mul_ps(diff, diff), low);  // the second operand when either is not a number
  }
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
  for (int i = 0; i < count; i += 4) {
    const __m128 diff = _mm_sub_ps(v, _mm_loadu_ps(table + i));
    const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(diff, diff), low));
    if (equal != 0) return i + lowest_bit(static_cast<unsigned>(equal));
  }
  return -1;
}

int nearest_level_sse2(float value, const float* table, int count) {
  const int index = nearest_level_sse(value, table, count);
  return index >= 0 ? index : nearest_level_plain(value, table, count);
}

int lsf_step_search_sse2(float d, const float* book, int maxIndex, float previous, float next) {
  const int index = lsf_step_search_sse(d, book, maxIndex, previous, next);
  return index >= 0 ? index : lsf_step_search_plain(d, book, maxIndex, previous, next);
}

}  // namespace

void quantizer_fill_sse2(QuantKernels* kernels) {
  kernels->nearestLevel = nearest_level_sse2;
  kernels->lsfStepSearch = lsf_step_search_sse2;
}

}  // namespace nb57
