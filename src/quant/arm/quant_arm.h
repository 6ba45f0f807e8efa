// SPDX-License-Identifier: Apache-2.0
// The quantizer's aarch64 forms: each function overwrites the slots of
// QuantKernels that its instruction set has forms for.
#pragma once

#include "quant/quant_kernels.h"

namespace nb57 {

void quantizer_fill_neon(QuantKernels* kernels);
void lsf_convert_fill_neon(QuantKernels* kernels);

}  // namespace nb57
