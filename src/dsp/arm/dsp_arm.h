// SPDX-License-Identifier: Apache-2.0
// The dsp layer's aarch64 forms (Advanced SIMD): each function overwrites
// the slots of DspKernels that it has forms for.
#pragma once

#include "dsp/dsp_kernels.h"

namespace nb57 {

void fft_fill_neon(DspKernels* kernels);
void kernels_fill_neon(DspKernels* kernels);

}  // namespace nb57
