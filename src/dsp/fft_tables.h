// SPDX-License-Identifier: Apache-2.0
// Process-wide caches of the FFT's bit-reversal and twiddle tables, one slot
// per complex length 2^b (b = 0..31).
//
// A table handed out by fft_acquire_* carries one reference for the caller,
// who gives it back with fft_drop_tables when the transform is done. Releasing
// the caches detaches every slot; a detached table is freed by whoever drops
// its last reference, so a transform in progress keeps valid tables while
// another thread empties the caches.
#pragma once

#include <cstdint>

namespace nb57 {

inline constexpr int kFftSlots = 32;
// Threads that can hold tables of their own between transforms; later
// threads take references per transform.
inline constexpr int kFftHolders = 64;

struct FftTable;

// Twiddle table of complex length M = 2^b: floor(3M/2) + 4 complex values as
// (re, im) float pairs.
//   [0, M/2)    b <= 10: (W^k, W^3k) for k = 1..M/4, interleaved;
//               b >  10: W^k for k = 0..M/2-1            (W = e^(-j 2 pi / M))
//   [M/2, M)    (0.5 cos t, 0.5 - 0.5 sin t), t = (k + 1) pi / M
//   [M, 3M/2)   (cos t, -sin t), t = k pi / M
//   four spare entries, zero
// In builds with the x86 kernels (NB57_X86_KERNELS), complex
// lengths 2^kFftWideMinLog .. 2^kFftWideMaxLog carry, after the
// spare entries, copies of those values laid out for kernels that keep real
// and imaginary parts in arrays of their own (fft_wide_data, 4M + 16 floats):
//   for each split-radix stage length L = M, M/2, ..., 32 (q = L/4), at
//   float 2M - 2L: w1r[q], w1i[q], w3r[q], w3i[q], entry n = (W^k, W^3k)
//   with k = n M / L (entry 0, which no butterfly multiplies by, is (1, 0));
//   the 16-point stage at float 2M - 32: w1r[0..3], w3r[0..3], w1i[0..3],
//   w3i[0..3];
//   at float 2M - 16: the section 2 entries as c[M/2 + 8], then s[M/2 + 8];
//   at float 3M: the section 3 entries as re[M/2 + 8], then im[M/2 + 8]
//   (the padding zero).
// Builds the slot on first use. Null when b is out of range or the table
// cannot be allocated (the slot then stays empty).
FftTable* fft_acquire_twiddles(int b);

// The twiddles and the bit-reversal table of complex length 2^b (entry i
// of the latter is the b-bit reversal of i) under one hold of the caches'
// lock, the twiddles first. False when either is missing (b out of range or
// an allocation failed); whatever was acquired is left in *twiddles and
// *bitrev (the other null) for the caller to drop.
bool fft_acquire_both(int b, FftTable** twiddles, FftTable** bitrev);

// Gives back the caller's references under one hold of the lock; either may
// be null.
void fft_drop_tables(FftTable* first, FftTable* second);

// The tables one transform of complex length 2^b works with, for the
// duration of that transform on the calling thread: borrowed from the
// thread's holder (no lock while the caches are unchanged) or, when no
// holder is free, referenced as fft_acquire_both does. False when a table
// is missing (b out of range or an allocation failed); give back either way.
struct FftBorrow {
  FftTable* twiddles = nullptr;
  FftTable* bitrev = nullptr;  // only when asked for
  int holder = -1;             // -1: references taken instead
};
bool fft_borrow(int b, bool with_bitrev, FftBorrow* out);
void fft_give_back(FftBorrow* borrow);

inline constexpr int kFftWideMinLog = 5;
inline constexpr int kFftWideMaxLog = 9;

const float* fft_twiddle_data(const FftTable* table);
// The split layout above; only for complex lengths 2^b with b in
// kFftWideMinLog .. kFftWideMaxLog.
const float* fft_wide_data(const FftTable* table, int b);
// The 2^b entries rev(i), then the count of pairs i < rev(i) and the pairs
// (i, rev(i)) in increasing i.
const std::int32_t* fft_bitrev_data(const FftTable* table);

}  // namespace nb57
