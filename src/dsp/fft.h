// In-place real FFT of any power-of-two length, with process-wide table
// caches (bit reversal and twiddles) built on first use per size.
//
// Buffer: N + 2 floats for N = 2^a. Time domain: x[0..N-1]. Frequency domain:
// bins 0..N/2 as (re, im) pairs; bins 0 and N/2 are real.
//
// Threads: transforms may run on several threads at once, and
// fft_release_tables may run while they do; a transform always works on a
// complete set of tables.
#pragma once

namespace nb57 {

enum : unsigned {
  FFT_FORWARD = 1,      // forward: negative exponent e^(-j...) (clear: positive)
  FFT_SCALE = 2,        // multiply by 1/N afterwards (unless FFT_NO_SCALE)
  FFT_TABLES_ONLY = 4,  // forward only: make sure the tables exist, then return
  FFT_NO_SCALE = 8,
};

void real_fft_forward(float* buffer, int a, unsigned flags);
void real_fft_inverse(float* buffer, int a, unsigned flags);

// Frees every cached table of every size.
void fft_release_tables();

}  // namespace nb57
