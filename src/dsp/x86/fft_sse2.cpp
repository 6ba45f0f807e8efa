// SPDX-License-Identifier: Apache-2.0
// The real FFT in 128-bit registers (compiled with -msse2).
#include <cstdint>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_forms.h"
#include "dsp/fft_tables.h"
#include "dsp/x86/dsp_x86.h"
#include "dsp/x86/fft_sse2_forms.h"

namespace nb57 {
namespace {

// Every length b takes this one path, with no wide_length branch, so rev and the plain twiddle
// table serve them all.
void real_forward_sse2(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_forward_form<SseForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

// negative stays a run-time argument here; SseForms' kernels take it as the template flag kNeg.
void real_inverse_sse2(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_inverse_form<SseForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

}  // namespace

// Sets just these two slots, so k must be non-null.
void fft_fill_sse2(DspKernels* k) {
  k->fftRealForward = real_forward_sse2;
  k->fftRealInverse = real_inverse_sse2;
}

}  // namespace nb57
