// SPDX-License-Identifier: Apache-2.0
// The quantizer's x86 forms: each function overwrites the slots of
// QuantKernels that its instruction set has forms for.
#pragma once

#include "quant/quant_kernels.h"

namespace nb57 {

void quantizer_fill_sse2(QuantKernels* kernels);
void lsf_convert_fill_avx2(QuantKernels* kernels);
// out[i] = cos_to_float(x[i]) for i < count, bit for bit (lsf_to_lpc's
// cosines, four at a time).
void lsf_cosines_avx2(const double* x, int count, float* out);
void lsf_convert_fill_avx2(QuantKernels* kernels);

}  // namespace nb57
