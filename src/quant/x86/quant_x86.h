// SPDX-License-Identifier: Apache-2.0
// The quantizer's x86 forms: each function overwrites the slots of
// QuantKernels that its instruction set has forms for.
#pragma once

#include "quant/quant_kernels.h"

namespace nb57 {

void quantizer_fill_sse2(QuantKernels* kernels);
void lsf_convert_fill_sse2(QuantKernels* kernels);

}  // namespace nb57
