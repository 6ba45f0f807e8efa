// SPDX-License-Identifier: Apache-2.0
// Spectral envelope and amplitude stages of the decoder: resampling
// harmonic amplitudes between pitch grids, LSF interpolation, the amplitude
// post-filter and the all-pole envelope filter. Spreading a frame over
// synthesis steps is in step_interpolation.h.
#pragma once

#include <cstdint>

#include "records/frame_params.h"

namespace nb57 {

struct DspKernels;      // dsp/dsp_kernels.h
struct DecoderKernels;  // decoder/decoder_kernels.h: the functions that take one run its forms

// Positions (8.24, in source harmonics) at or beyond the 91st source
// harmonic read zeros (see amplitudes_resample).
inline constexpr std::uint32_t kResampleBeyond = static_cast<std::uint32_t>(kMaxHarmonics + 1) << 24;

struct SynthesisFilterState;

// Re-samples `count` harmonic amplitudes of period sourcePitch onto the
// harmonics of period targetPitch (linear between source harmonics, a line
// from 0 Hz below the first one) and zero-fills dst up to `total`.
// count and total are at most 90; src holds 90 entries.
void amplitudes_resample(const DecoderKernels& k, float sourcePitch, float targetPitch, int count, const float* src,
                         float* dst, int total);
// The plain form of DecoderKernels::resampleQuads: takes no entries.
int resample_quads_plain(const float* src, float* dst, int i, int count, std::uint32_t* position,
                         std::uint32_t spacing);

// dst[i] = base[i] + (target[i] - base[i]) * weight, then at least 45 Hz
// between neighbours (pushed upward) and the top one capped at 3999 Hz.
void lsf_interpolate(const float* target, const float* base, float weight, float* dst);

// The spacing of the harmonics of period `pitch` in 125 Hz envelope bins,
// as an 8.24 fixed-point value: 64 / pitch formed in single precision,
// scaled by 2^24 and truncated.
std::int32_t postfilter_harmonic_step(float pitch);

// Lowers the harmonics that fall into valleys of the envelope 1/|A|.
// poly: A(z), 11 floats; count: harmonics of `pitch` (at most 90).
void envelope_postfilter(const DspKernels& dsp, const float* poly, float pv, float pitch, int count, float* amplitudes);

// A(z) of an LSF set at 8 kHz, as lsf_to_lpc gives it (poly: 11 floats),
// taken from the filter state's cache when the set is one of the last two
// converted there (compared bit for bit).
void envelope_poly(SynthesisFilterState* state, const float* lsf, float* poly);

// All-pole filter 1/A(z) over one step. work holds 10 + length floats: the
// filter memory is copied into work[0..9], the excitation sits in
// work[10..]; the envelope moves from the previous step's LSFs to `lsf` in
// five blocks. The output (clamped to +-32000) replaces the excitation.
void synthesis_filter(const DecoderKernels& k, const float* lsf, float* work, SynthesisFilterState* state, int length);

// synthesis_filter in its three steps, for a caller that runs the middle
// one itself (the batch runs it for several decoders at once, one per
// vector lane): the plan (the memory into work[0..9], the five blocks'
// lengths and feedback, taken from the envelope cache as the filter does),
// the recursion over the blocks, then the memory, the envelope in force and
// the clamp.
struct SynthesisPlan {
  int length;
  int blockLength[5];
  double feedback[5][kLpcOrder];  // -A's coefficients 10 .. 1: oldest output first
};
// The plan also gives the new set's A(z) (newPoly: 11 floats), the
// envelope the post-filter takes.
void synthesis_filter_plan(const DecoderKernels& k, const float* lsf, float* work, SynthesisFilterState* state, int length,
                           SynthesisPlan* plan, float* newPoly);
void synthesis_filter_run(const SynthesisPlan& plan, float* work);
void synthesis_filter_finish(const DecoderKernels& k, const float* lsf, float* work, SynthesisFilterState* state,
                             int length);

// The filter's output clamp: a value that is not finite becomes 0, then
// each is limited to +-32000 (the plain form of DecoderKernels::clampSamples).
void clamp_samples_plain(float* x, int count);
// cos_to_float of each x[i] (the plain form of DecoderKernels::cosines).
void cosines_plain(const double* x, int count, float* out);

}  // namespace nb57
