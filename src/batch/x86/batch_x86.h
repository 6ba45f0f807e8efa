// SPDX-License-Identifier: Apache-2.0
// The batch layer's x86 forms: each function overwrites the slots of
// BatchKernels that its instruction set has forms for, and the lane count.
#pragma once

#include "batch/batch_kernels.h"

namespace nb57 {

void batch_fill_avx2(BatchKernels* kernels);
void batch_fill_avx512(BatchKernels* kernels);

}  // namespace nb57
