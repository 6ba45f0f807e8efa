// SPDX-License-Identifier: Apache-2.0
// The dsp layer's x86 forms: each function overwrites the slots of
// DspKernels that its instruction set has forms for.
#pragma once

#include "dsp/dsp_kernels.h"

namespace nb57 {

void fft_fill_sse2(DspKernels* kernels);
void fft_fill_avx2(DspKernels* kernels);
void fft_fill_avx512(DspKernels* kernels);
void kernels_fill_sse2(DspKernels* kernels);
void kernels_fill_avx2(DspKernels* kernels);
void kernels_fill_avx512(DspKernels* kernels);

}  // namespace nb57
