// SPDX-License-Identifier: Apache-2.0
// The real FFT in 256-bit registers (compiled with -mavx2): the butterfly
// runs eight at a time within the split-radix recursion, and the wide
// transform of the complex lengths 2^kFftWideMinLog .. 2^kFftWideMaxLog.
#include <cstdint>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_tables.h"
#include "dsp/x86/dsp_x86.h"
#include "dsp/x86/fft_wide_avx2.h"

namespace nb57 {
namespace {

void real_forward_avx2(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  if (wide_length(b)) {
    const float* w = fft_wide_data(twiddles, b);
    negative ? wide_real_forward<true, Avx2Wide>(buffer, b, w) : wide_real_forward<false, Avx2Wide>(buffer, b, w);
    return;
  }
  real_forward_form<Avx2Forms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

void real_inverse_avx2(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  if (wide_length(b)) {
    const float* w = fft_wide_data(twiddles, b);
    negative ? wide_real_inverse<true, Avx2Wide>(buffer, b, w) : wide_real_inverse<false, Avx2Wide>(buffer, b, w);
    return;
  }
  real_inverse_form<Avx2Forms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

}  // namespace

void fft_fill_avx2(DspKernels* k) {
  k->fftRealForward = real_forward_avx2;
  k->fftRealInverse = real_inverse_avx2;
}

}  // namespace nb57
