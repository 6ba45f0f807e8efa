// SPDX-License-Identifier: Apache-2.0
// Parameter quantizers: FrameParams <-> the 53 bits of QuantIndices.
#pragma once

#include <cstdint>

#include "records/frame_params.h"

namespace nb57 {

struct QuantKernels;  // quant/quant_kernels.h: the functions that take one run its forms

// Status 0, or 1 when an allocation or a probe point creation fails (what was
// made stays in *out for quant_indices_destroy).
int quant_indices_create(QuantIndices** out, ProbeRegistry* registry);
int quant_indices_destroy(QuantIndices** slot);

// Encoder flow: lsf from lpcPoly, LSF indices, quantized lsf and lpcPoly back
// into the frame, pitch, voicing (pv replaced by its level) and energy
// indices; fires "post quan". Status 0.
int quantize_frame(const QuantKernels& k, QuantIndices* q, FrameParams* f);
// Decoder flow: pitch, pv, resEnergy, flat amplitudes and lsf from the
// indices; fires "post unquan". Status 0.
int dequantize_frame(QuantIndices* q, FrameParams* f);
// The values dequantize_frame writes, into caller arrays (amplitudes: 90,
// lsf: 10), without firing anything.
void dequantize_values(const QuantIndices* q, float* pitch, float* pv, float* resEnergy, float* amplitudes,
                       float* lsf);

// floor(P * 0.5 * 0.99609375): harmonics below 4 kHz for period P.
std::int16_t harmonic_count(float pitch);
// harmonic_count(P), at most the 90 amplitudes a frame holds.
int capped_harmonics(float pitch);
// floor(harmonic_count(P) * v + 0.5).
std::int16_t scaled_harmonic_count(float pitch, float fraction);

int nearest_level(const QuantKernels& k, float value, const float* table, int count);
// One step of the LSF search: the index j of book[0..maxIndex] (ascending)
// whose squared distance to the step d the closed-loop search settles on,
// where j >= 1 is admissible only when previous + book[j] < next.
int lsf_step_search(const QuantKernels& k, float d, const float* book, int maxIndex, float previous, float next);
float level_lookup(const float* table, int count, int index);
int round_half_up(float x);

// Index of a pitch period / the period of an index (exposed for tools and
// tests; quantize_frame and dequantize_frame use them).
std::uint16_t quantize_pitch(float pitch);
float dequantize_pitch(std::uint16_t index);
std::uint16_t quantize_voicing(const QuantKernels& k, const float* table, float pv);
std::uint16_t quantize_energy(const QuantKernels& k, const float* table, float energy);
float dequantize_energy(const float* table, std::uint16_t index);
// LSF dequantization of 10 indices into 10 frequencies.
void dequantize_lsf(const QuantIndices* q, float* lsf);

}  // namespace nb57
