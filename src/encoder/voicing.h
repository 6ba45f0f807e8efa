// SPDX-License-Identifier: Apache-2.0
// Spectral pitch refinement and the voicing decision.
//
// The refinement fits a harmonic model to bins 3..63 of the frame's 512-point
// spectrum (about 47 Hz to 1 kHz) around the open-loop pitch; per-harmonic
// match ratios of the refined model then decide, band by band, how much of
// the frame is voiced. The voicing probability is finally corrected with the
// pitch tracker's time-domain correlation.
//
// Harmonic positions are held in 22-bit fixed point (bins * 2^22).
#pragma once

#include <cstdint>

#include "encoder/window_transform_table.h"

namespace nb57 {

struct EncoderKernels;  // encoder/encoder_kernels.h: the functions that take one run its forms

inline constexpr int kVoicingBands = 90;        // harmonic slots
inline constexpr float kMinRefinedPitch = 8.0f;   // samples at 8 kHz
inline constexpr float kMaxRefinedPitch = 182.0f;

struct VoicingState {
  std::int16_t* bandVoiced;  // 90 flags: band k was voiced in the previous frame
  float powerLevel;          // tracked frame power, 1e6 at creation, capped at 40000 once updated
  float previousPv;          // pv of the previous decision, before correction
};

// Status 0, or 1 when memory is short (nothing is left allocated then).
int voicing_state_create(VoicingState** out);
// Frees the state; null-safe; clears the slot.
void voicing_state_destroy(VoicingState** slot);

// Magnitude of the 221-sample Kaiser window's transform at offsets of 1/32
// bin, relative to offset 0; entries 1024..1035 are 0. The stored table
// (window_transform_table.h), which holds the values that
// compute_window_transform gives.
const float* window_transform_table();
// Works the table out from the window (1036 floats).
void compute_window_transform(float* table);
// The table entry at offset r, 0 for an offset outside the table.
float window_transform_at(int offset);

// Table steps per bin for window length L and pitch P.
int table_steps_per_bin(int length, float pitch);

// Sum of |Re - Xr T| + |Im - Xi T| over bins 3..63 for the harmonics of P.
float spectral_match_error(const EncoderKernels& k, float pitch, const float* re, const float* im, int length);

// Refines *pitch (floored at 8, capped at 182) by a coarse and a fine search
// of at most +-2 samples, then fills ratios[0..min(K, 90) - 1] with the
// per-harmonic ratio of model error to band power.
void refine_pitch(const EncoderKernels& k, float* pitch, const float* re, const float* im, const float* power,
                  int length, float* ratios);

// The search of refine_pitch alone: the refined pitch, without the ratios.
float refined_pitch(const EncoderKernels& k, float pitch, const float* re, const float* im, int length);

// Per-harmonic error / power ratios for pitch P (ratios has 90 slots).
void band_ratios(const EncoderKernels& k, float pitch, const float* re, const float* im, const float* power, int length,
                 float* ratios);

// Voicing probability 0..1 of the frame; updates the state.
void decide_voicing(float pitch, VoicingState* state, float* pv, const float* power, const float* ratios, int length,
                    std::int16_t speechActive);

// decide_voicing with the band ratios of pitch worked out from the spectrum
// only when the bands decide (the frame is active, not silent and not
// rejected); pv and the state come out as with band_ratios run first.
void decide_voicing_from_spectrum(const EncoderKernels& k, float pitch, VoicingState* state, float* pv, const float* re,
                                  const float* im, const float* power, int length, std::int16_t speechActive);

// The plain forms of the model's kernels (for encoder_kernels_fill).
void voicing_fill_plain(EncoderKernels* kernels);

// Corrects pv with the tracker's unweighted correlation at its lag
// (decimated samples, 5..90); lastPv is the encoder's stored pv of the
// previous frame.
float correct_voicing(float pv, float lastPv, float lag, float lagScore, const float* lagWeights);

}  // namespace nb57
