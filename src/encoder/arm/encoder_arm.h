// SPDX-License-Identifier: Apache-2.0
// The encoder's aarch64 forms: each function overwrites the slots of
// EncoderKernels that its instruction set has forms for.
#pragma once

#include "encoder/encoder_kernels.h"

namespace nb57 {

void pitch_tracker_fill_neon(EncoderKernels* kernels);
void spectral_analysis_fill_neon(EncoderKernels* kernels);
void voicing_fill_neon(EncoderKernels* kernels);

}  // namespace nb57
