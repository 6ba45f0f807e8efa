// SPDX-License-Identifier: Apache-2.0
// The quantizer's searches in 128-bit NEON registers, each falling back on
// the plain form where its shape does not apply.
#include <arm_neon.h>

#include <cstdint>

#include "quant/arm/quant_arm.h"
#include "quant/quant_kernels.h"

namespace nb57 {
namespace {

int lowest_bit(unsigned mask) { return __builtin_ctz(mask); }

// Bit l set where lane l of a comparison's mask is.
unsigned lane_bits(uint32x4_t mask) {
  static const std::uint32_t kLaneBit[4] = {1u, 2u, 4u, 8u};
  return vaddvq_u32(vandq_u32(mask, vld1q_u32(kLaneBit)));
}

// The smaller of a and b as a < b ? a : b (b when either is not a number).
float32x4_t lesser(float32x4_t a, float32x4_t b) { return vbslq_f32(vcltq_f32(a, b), a, b); }

// The plain search, decided from all its comparisons at once. Candidate j
// is admissible when previous + book[j] < next; for an ascending book the
// admissible j >= 1 form a prefix 1..J. The plain loop accepts each of them
// in turn until the first j whose error exceeds the one before (it stops
// there, and its best so far is j - 1's error); past J it accepts nothing.
// So the index is min(J, K), K the last j before the first rise of the
// error (maxIndex when it never rises). Books of 8 or 16 entries; -1 for
// anything else, or when the admissible ones do not form a prefix.
int lsf_step_search_vector(float d, const float* book, int maxIndex, float previous, float next) {
  const int entries = maxIndex + 1;
  if (entries != 8 && entries != 16) return -1;
  const float32x4_t vd = vdupq_n_f32(d);
  const float32x4_t base = vdupq_n_f32(previous);
  const float32x4_t bound = vdupq_n_f32(next);
  float32x4_t before = vdupq_n_f32(0.0f);  // errors of the block before
  unsigned admissible = 0;
  unsigned rises = 0;
  for (int j = 0; j < entries; j += 4) {
    const float32x4_t b = vld1q_f32(book + j);
    const float32x4_t diff = vsubq_f32(vd, b);
    const float32x4_t e = vmulq_f32(diff, diff);
    // The error of each entry's predecessor: this block moved up a lane,
    // the last of the block before in lane 0.
    const float32x4_t prior = vextq_f32(before, e, 3);
    rises |= lane_bits(vcgtq_f32(e, prior)) << j;
    admissible |= lane_bits(vcltq_f32(vaddq_f32(base, b), bound)) << j;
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
// them: a compare and select, never the instructions' own minimum), then the
// first entry equal to it. -1 when entry 0's error is not a number or the
// count is not a multiple of four.
int nearest_level_vector(float value, const float* table, int count) {
  if (count < 4 || count % 4 != 0) return -1;
  const float first = (value - table[0]) * (value - table[0]);
  if (first != first) return -1;
  const float32x4_t v = vdupq_n_f32(value);
  float32x4_t low = vdupq_n_f32(first);
  for (int i = 0; i < count; i += 4) {
    const float32x4_t diff = vsubq_f32(v, vld1q_f32(table + i));
    low = lesser(vmulq_f32(diff, diff), low);
  }
  low = lesser(low, vextq_f32(low, low, 2));
  low = lesser(low, vextq_f32(low, low, 1));
  low = vdupq_laneq_f32(low, 0);
  for (int i = 0; i < count; i += 4) {
    const float32x4_t diff = vsubq_f32(v, vld1q_f32(table + i));
    const unsigned equal = lane_bits(vceqq_f32(vmulq_f32(diff, diff), low));
    if (equal != 0u) return i + lowest_bit(equal);
  }
  return -1;
}

int nearest_level_neon(float value, const float* table, int count) {
  const int index = nearest_level_vector(value, table, count);
  return index >= 0 ? index : nearest_level_plain(value, table, count);
}

int lsf_step_search_neon(float d, const float* book, int maxIndex, float previous, float next) {
  const int index = lsf_step_search_vector(d, book, maxIndex, previous, next);
  return index >= 0 ? index : lsf_step_search_plain(d, book, maxIndex, previous, next);
}

}  // namespace

void quantizer_fill_neon(QuantKernels* kernels) {
  kernels->nearestLevel = nearest_level_neon;
  kernels->lsfStepSearch = lsf_step_search_neon;
}

}  // namespace nb57
