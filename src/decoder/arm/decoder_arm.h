// SPDX-License-Identifier: Apache-2.0
// The decoder's aarch64 forms (Advanced SIMD): each function overwrites the
// slots of DecoderKernels that it has forms for.
#pragma once

#include "decoder/decoder_kernels.h"

namespace nb57 {

void harmonic_synthesis_fill_neon(DecoderKernels* kernels);
void spectral_envelope_fill_neon(DecoderKernels* kernels);

}  // namespace nb57
