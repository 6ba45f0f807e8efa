// SPDX-License-Identifier: Apache-2.0
// The decoder's x86 forms: each function overwrites the slots of
// DecoderKernels that its instruction set has forms for.
#pragma once

#include <cstdint>

#include "decoder/decoder_kernels.h"

namespace nb57 {

void harmonic_synthesis_fill_sse2(DecoderKernels* kernels);
void spectral_envelope_fill_sse2(DecoderKernels* kernels);
void harmonic_synthesis_fill_avx2(DecoderKernels* kernels);
void spectral_envelope_fill_avx2(DecoderKernels* kernels);

// The 128-bit forms that the 256-bit ones hand their last samples to.
void convert_samples_sse2(const float* x, int count, std::int16_t* out, bool round);
void clamp_samples_sse2(float* x, int count);

}  // namespace nb57
