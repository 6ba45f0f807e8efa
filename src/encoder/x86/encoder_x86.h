// SPDX-License-Identifier: Apache-2.0
// The encoder's x86 forms: each function overwrites the slots of
// EncoderKernels that its instruction set has forms for.
#pragma once

#include "encoder/encoder_kernels.h"

namespace nb57 {

void pitch_tracker_fill_sse2(EncoderKernels* kernels);
void pitch_tracker_fill_avx2(EncoderKernels* kernels);
void pitch_tracker_fill_avx512(EncoderKernels* kernels);
void spectral_analysis_fill_avx2(EncoderKernels* kernels);
void voicing_fill_sse2(EncoderKernels* kernels);

}  // namespace nb57
