// SPDX-License-Identifier: Apache-2.0
// The two records that carry one 22.5 ms frame between the codec's stages.
#pragma once

#include <cstdint>

#include "nb57/frame.h"
#include "nb57/probe.h"

// Global, because the public CodecHandle refers to it.
// The quantizer's view of a frame: the indices that travel in the 54 bits,
// with the constant tables that give them meaning. Created and destroyed by
// quant_indices_create / quant_indices_destroy (quant/quantizer.h).
struct QuantIndices {
  const float* voicingTable;        // 16 levels k/15
  std::int16_t voicingLevels;       // 16
  std::uint16_t voicingIndex;       // 0..15, 4 bits
  std::int16_t pitchLevels;         // 256
  std::uint16_t pitchIndex;         // 0..255, 8 bits; 0 = period 125, 255 = period 16
  const float* energyTable;         // 64 levels (base-10 logarithms)
  std::int16_t energyLevels;        // 64
  std::uint16_t energyIndex;        // 0..63, 6 bits
  const float** lsfCodebooks;       // 10 codebook pointers, owned array
  std::uint16_t* lsfIndex;          // 10 indices, owned array
  const std::int32_t* lsfMaxIndex;  // 7, 15, 15, 15, 15, 15, 7, 7, 7, 7
  ProbeRegistry* registry;          // not owned
  ProbeNode* postQuanProbe;         // "post quan"
  ProbeNode* postUnquanProbe;       // "post unquan"
};

namespace nb57 {

// The frame's sizes, under the names the codec's stages use; the values
// are the public API's (nb57/codec.h, nb57/frame.h).
inline constexpr int kFrameSamples = NB57_FRAME_SAMPLES;  // PCM samples per frame (8 kHz)
inline constexpr int kLpcOrder = NB57_LSF_COUNT;          // envelope order = number of LSFs
inline constexpr int kMaxHarmonics = NB57_MAX_HARMONICS;  // amplitude slots
inline constexpr int kFrameBits = NB57_FRAME_BITS;
inline constexpr int kFrameBytes = NB57_FRAME_BYTES;
inline constexpr float kSampleRate = static_cast<float>(NB57_SAMPLE_RATE);  // Hz

// Model parameters of one frame, in physical units.
struct FrameParams {
  float pv;                   // voicing probability 0..1
  float pitch;                // period in samples at 8 kHz (fractional)
  float resEnergy;            // per-sample LPC residual energy, >= 0
  float* lsf;                 // 10 line spectral frequencies in Hz, ascending
  float* amplitudes;          // 90 harmonic magnitudes; entry h is harmonic h+1
  float* lpcPoly;             // 11 coefficients of A(z), a0 = 1
  float* lpc;                 // 10 predictor coefficients, -lpcPoly[1..10]
  std::int16_t speechActive;  // 1 when the activity detector finds speech
};

// Status 0, or 1 when an allocation fails (what was made stays in *out for
// frame_params_destroy). With a registry, announces "amplitudes",
// "lpc order", "lpc", "pv", "pitch" and "resEnergy".
int frame_params_create(FrameParams** out, ProbeRegistry* registry);
// Frees what exists and clears *slot; an empty slot is fine. Status 0.
int frame_params_destroy(FrameParams** slot);

using ::QuantIndices;

}  // namespace nb57
