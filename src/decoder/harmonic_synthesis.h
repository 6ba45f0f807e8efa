// SPDX-License-Identifier: Apache-2.0
// Harmonic excitation synthesis: one period of an excitation waveform per
// segment, built by a 256-point inverse FFT from harmonic amplitudes and
// phases, read out at the segment's pitch by cubic B-spline interpolation and
// cross-faded into the previous segment; plus the 180-sample output buffers.
//
// Pitch periods are in samples at 8 kHz; the waveform holds 256 points per
// period.
#pragma once

#include <cstdint>

#include "records/frame_params.h"

namespace nb57 {

struct DecoderKernels;  // decoder/decoder_kernels.h: the functions that take one run its forms

// Longest cross-fade: a segment is at most one frame.
inline constexpr int kMaxCrossFade = kFrameSamples;

// The excitation waveform and its read-out state.
struct WaveformState {
  // One period at 256 points with a guard point before (index -1, stored at
  // waveform[0]) and three after (points 256..258). Points 0..257 double as
  // the spectrum workspace of the 256-point real transform.
  float waveform[260];
  float readStep;      // waveform points advanced per output sample
  float readPosition;  // read position in waveform lengths, 0..1
  float phase;         // pitch phase in cycles, 0..1
  std::int32_t seed;   // state of random_next
  // The weights of the last cross-fade length used, as overlap_add steps
  // them (they depend on the length only, which changes only with the
  // warp). fadeLength 0 caches the fade of no samples, which has none.
  std::int32_t fadeLength;
  float fadeOut[kMaxCrossFade];
  float fadeIn[kMaxCrossFade];
};

// Point 0 of the period (point p is waveform[p + 1]).
inline float* waveform_points(WaveformState* w) { return w->waveform + 1; }

// Two alternating 180-sample output buffers.
struct OutputBuffers {
  std::int16_t* bufferA;  // 180 samples
  std::int16_t* bufferB;  // 180 samples
  std::int16_t fill;      // samples already in `current`
  std::int16_t* current;  // bufferA or bufferB: the buffer being filled
  std::int16_t ready;     // 0: none completed by the last push; 1: bufferA; 2: bufferB
};

// Adds one step's excitation (stepLength samples, cut into `segments`
// segments) into the zeroed buffer `samples`. amplitudes / lastAmplitudes hold
// 90 entries on the harmonic grids of pitch / lastPitch.
void excitation_synthesize(const DecoderKernels& k, WaveformState* w, const float* amplitudes,
                           const float* lastAmplitudes, float pitch, float lastPitch, float pv, float lastPv,
                           int stepLength, int segments, float* samples);

// One segment: continues the old waveform, builds the new one from the
// amplitude grid (gridSize lines of period gridPeriod, phase indices 0..255),
// starts it in phase with the running pitch phase and cross-fades the two
// into out[0..segmentLength-1] (added).
void segment_render(const DecoderKernels& k, const float* grid, const int* phaseIndex, float gridPeriod, float pitch,
                    float previousPitch, WaveformState* w, int gridSize, float* out, int segmentLength, int crossFade);

// Fills the spectrum of gridSize lines (at most 90) and inverse-transforms it
// into one period. points: point 0 of the waveform, 258 floats.
void waveform_build(const DecoderKernels& k, const float* grid, const int* phaseIndex, int gridSize, float* points);
// The plain form of DecoderKernels::waveformLines: lines 0..lines-1 of the
// grid at their phases into the spectrum's bins 1..lines.
void waveform_lines_plain(const float* grid, const int* phaseIndex, int lines, float* points);

// Reads `count` samples of the periodic waveform from `position` (in
// waveform lengths) advancing `step` points per sample; returns the end
// position in waveform lengths. points: point 0 of the waveform, with guard
// points at -1 and 256..258 (written here). order: 8 (256 points).
float waveform_read(const DecoderKernels& k, float* out, int count, float* points, int order, float step,
                    float position);
// The plain form of DecoderKernels::waveformReadOut: count samples from the
// 16.16 position p on, advancing by `advance` within `wrap`; returns the
// position after them.
std::uint32_t waveform_read_out_plain(float* out, int count, const float* points, std::uint32_t p,
                                      std::uint32_t advance, std::uint32_t wrap);

// out[0..segmentLength-1] += old reading a, then a linear cross-fade of
// crossFade samples from a to b, then b.
void overlap_add(const float* a, const float* b, int crossFade, int segmentLength, float* out);

// The weights of overlap_add's cross-fade of crossFade samples (at most
// kMaxCrossFade), one step after another as it forms them.
void cross_fade_weights(int crossFade, float* fadeOut, float* fadeIn);

// overlap_add with the cross-fade's weights given (cross_fade_weights of the
// same length): the same sums, free of the chain of weight steps.
void overlap_add_weighted(const float* a, const float* b, int crossFade, int segmentLength, const float* fadeOut,
                          const float* fadeIn, float* out);

// Scales entries[0..count-1] so that their energy becomes targetEnergy
// (nothing when they hold no energy).
void band_normalize(float* entries, int count, float targetEnergy);

// Minimal standard generator: *seed = 16807 * *seed mod (2^31 - 1); returns
// the new seed.
std::int32_t random_next(std::int32_t* seed);

// out[i] = random_next(seed) & 0xFF for i = 0..count-1, leaving the seed
// where count calls of random_next leave it.
void random_phase_indices(std::int32_t* seed, int* out, int count);

// Converts `count` samples to 16 bits into the output buffers. Status 0, or
// 1 when `current` is neither buffer.
int output_push(const DecoderKernels& k, OutputBuffers* o, int count, const float* samples);
// The plain form of DecoderKernels::convertSamples: each sample to 16 bits,
// rounded as std::lrint (round) or truncated.
void convert_samples_plain(const float* x, int count, std::int16_t* out, bool round);

}  // namespace nb57
