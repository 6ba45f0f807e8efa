// SPDX-License-Identifier: Apache-2.0
// In-place real FFT of any power-of-two length, with process-wide table
// caches (bit reversal and twiddles) built on first use per size.
//
// Buffer: N + 2 floats for N = 2^a. Time domain: x[0..N-1]. Frequency domain:
// bins 0..N/2 as (re, im) pairs; bins 0 and N/2 are real.
//
// Tables: the first transform of a length builds its tables (through
// mem_alloc) and they stay cached, shared by every caller, until
// fft_release_tables. When a table cannot be allocated the transform returns
// without touching the buffer, and the next call tries again. Once a length's
// tables exist a transform allocates nothing.
//
// Threads: transforms may run on several threads at once, on any mix of
// lengths, and fft_release_tables may run while they do. Each transform takes
// a reference to the tables it needs before it touches the buffer and gives
// it back when it is done; release empties every slot at once, and a table
// still in use is freed by its last user, so a transform always works on a
// complete, valid set of tables and its result does not depend on what other
// threads do. A short internal lock guards the slots and the reference
// counts; it is never held while a buffer is transformed. The buffer itself
// is the caller's: one thread per buffer.
#pragma once

namespace nb57 {

enum : unsigned {
  FFT_FORWARD = 1,      // forward: negative exponent e^(-j...) (clear: positive)
  FFT_SCALE = 2,        // multiply by 1/N afterwards (unless FFT_NO_SCALE)
  FFT_TABLES_ONLY = 4,  // forward only: make sure the tables exist, then return
  FFT_NO_SCALE = 8,
};

struct DspKernels;  // dsp/dsp_kernels.h

// The transforms with the butterflies of `kernels` (the codec instance's
// register width; every width gives the same bits).
void real_fft_forward(const DspKernels& kernels, float* buffer, int a, unsigned flags);
void real_fft_inverse(const DspKernels& kernels, float* buffer, int a, unsigned flags);

// Builds the tables of length 2^a now, so that the transforms of that length
// that follow allocate nothing (until fft_release_tables). Codec instances
// call it when they are created. 0, or 1 when a table cannot be allocated.
int fft_prepare(int a);

// Frees every cached table of every size.
void fft_release_tables();

}  // namespace nb57
