// SPDX-License-Identifier: Apache-2.0
#include "dsp/fft.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_forms.h"
#include "dsp/fft_tables.h"

namespace nb57 {
namespace {

// Lengths whose sample count does not fit a size_t, or beyond the caches'
// slots, are left alone.
bool valid_log_length(int a) { return a > 0 && a <= kFftSlots && a < std::numeric_limits<std::size_t>::digits; }

// The scalar forms alone.
struct PlainForms {
  static constexpr int kWidth = 0;
};

void real_forward_plain(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_forward_form<PlainForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

void real_inverse_plain(float* buffer, int b, bool negative, const FftTable* twiddles, const std::int32_t* rev) {
  real_inverse_form<PlainForms>(buffer, b, negative, fft_twiddle_data(twiddles), rev);
}

bool wants_scaling(unsigned flags) { return (flags & FFT_SCALE) != 0 && (flags & FFT_NO_SCALE) == 0; }

void scale(float* x, std::size_t count, std::size_t n) {
  const float factor = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < count; ++i) x[i] *= factor;
}

// The tables one transform of complex length 2^b works with, held for the
// duration of the call.
struct TableRefs {
  FftBorrow borrow;

  ~TableRefs() { fft_give_back(&borrow); }

  // Both tables must exist before the buffer is touched; they are taken
  // together.
  bool acquire(int b) { return fft_borrow(b, b >= 3, &borrow); }
  bool acquire_twiddles(int b) { return fft_borrow(b, false, &borrow); }
  const std::int32_t* rev() const { return borrow.bitrev != nullptr ? fft_bitrev_data(borrow.bitrev) : nullptr; }
};

}  // namespace

void fft_fill_plain(DspKernels* k) {
  k->fftRealForward = real_forward_plain;
  k->fftRealInverse = real_inverse_plain;
}

void real_fft_forward(const DspKernels& kernels, float* buffer, int a, unsigned flags) {
  if (!valid_log_length(a)) return;
  const std::size_t n = std::size_t{1} << a;
  if (a == 1) {
    if ((flags & FFT_TABLES_ONLY) != 0) return;
    const float x0 = buffer[0], x1 = buffer[1];
    buffer[0] = x0 + x1;
    buffer[1] = 0.0f;
    buffer[2] = x0 - x1;
    buffer[3] = 0.0f;
    if (wants_scaling(flags)) scale(buffer, n + 2, n);
    return;
  }
  const int b = a - 1;
  TableRefs tables;
  if ((flags & FFT_TABLES_ONLY) != 0) {
    (void)tables.acquire_twiddles(b);
    return;
  }
  if (!tables.acquire(b)) return;
  kernels.fftRealForward(buffer, b, (flags & FFT_FORWARD) != 0, tables.borrow.twiddles, tables.rev());
  if (wants_scaling(flags)) scale(buffer, n + 2, n);
}

void real_fft_inverse(const DspKernels& kernels, float* buffer, int a, unsigned flags) {
  if (!valid_log_length(a)) return;
  const std::size_t n = std::size_t{1} << a;
  if (a == 1) {
    const float c = buffer[0], d = buffer[2];
    buffer[0] = c + d;
    buffer[1] = c - d;
    if (wants_scaling(flags)) scale(buffer, n, n);
    return;
  }
  const int b = a - 1;
  TableRefs tables;
  if (!tables.acquire(b)) return;
  kernels.fftRealInverse(buffer, b, (flags & FFT_FORWARD) != 0, tables.borrow.twiddles, tables.rev());
  if (wants_scaling(flags)) scale(buffer, n, n);
}

int fft_prepare(int a) {
  if (a == 0 || a == 1) return 0;  // lengths 1 and 2 use no tables
  if (!valid_log_length(a)) return 1;
  TableRefs tables;      // the cache keeps its own reference when ours goes
  return tables.acquire(a - 1) ? 0 : 1;
}

}  // namespace nb57
