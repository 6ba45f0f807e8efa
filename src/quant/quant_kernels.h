// SPDX-License-Identifier: Apache-2.0
// The quantizer's kernel table: the searches with forms of several
// register widths, filled once per codec instance for the width
// simd_level() allows at its creation (base/cpu_features.h); the encoder
// holds it in its own table. Every width gives the same index.
#pragma once

#include "base/cpu_features.h"

namespace nb57 {

struct QuantKernels {
  // The earliest index of the entry of table[0..count) nearest to value.
  int (*nearestLevel)(float value, const float* table, int count);
  // The closed-loop LSF step search of one frequency (quant/quantizer.h).
  int (*lsfStepSearch)(float d, const float* book, int maxIndex, float previous, float next);
  // A(z) of an order-10 LSF set: lsf_to_lpc(f, 10, period, a) bit for bit
  // (quant/lsf_convert.h).
  void (*lsfToLpc10)(const float* f, float period, float* a);
};

// Fills *kernels with the forms of `level` (or the widest below it that the
// build has).
void quant_kernels_fill(QuantKernels* kernels, SimdLevel level);

// The plain forms (quant/quantizer.cpp), which the wider forms fall back on
// where their shape does not apply.
void quant_kernels_fill_plain(QuantKernels* kernels);
int nearest_level_plain(float value, const float* table, int count);
int lsf_step_search_plain(float d, const float* book, int maxIndex, float previous, float next);
void lsf_to_lpc10_plain(const float* f, float period, float* a);  // quant/lsf_convert.cpp
// lsf_to_lpc10_plain's polynomials from its ten c[i] = -2 cos(w f[i]), for
// forms that work the cosines out their own way.
void lsf_cosines_to_lpc10(const float* c, float* a);

}  // namespace nb57
