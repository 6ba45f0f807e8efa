// SPDX-License-Identifier: Apache-2.0
// The decoder's x86 forms: each function overwrites the slots of
// DecoderKernels that its instruction set has forms for.
#pragma once

#include "decoder/decoder_kernels.h"

namespace nb57 {

void harmonic_synthesis_fill_sse2(DecoderKernels* kernels);
void spectral_envelope_fill_sse2(DecoderKernels* kernels);
void harmonic_synthesis_fill_avx2(DecoderKernels* kernels);

}  // namespace nb57
