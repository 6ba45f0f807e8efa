// SPDX-License-Identifier: Apache-2.0
// Conversion between the prediction polynomial A(z) and line spectral
// frequencies. Pure functions on caller arrays: no state, no allocation.
#pragma once

namespace nb57 {

// a: 11 floats (a[0] is not read); f: `order` frequencies in Hz, ascending.
// Returns 0 when the roots were found, 1 when the fallback set (equally
// spaced, half a step in: 200, 600, ..., 3800 Hz at 8 kHz) was written.
// Never returns a non-finite frequency.
int lpc_to_lsf(const float* a, int order, float rate, float* f);

// f: `order` frequencies in Hz; period: seconds per sample (0.000125);
// a: order + 1 floats, a[0] = 1.
void lsf_to_lpc(const float* f, int order, float period, float* a);

// The same conversions with the order taken at run time throughout. The
// callers' order 10 runs a form compiled for that order, which must give
// these functions' bits exactly; they exist to check that.
int lpc_to_lsf_general(const float* a, int order, float rate, float* f);
void lsf_to_lpc_general(const float* f, int order, float period, float* a);

}  // namespace nb57
