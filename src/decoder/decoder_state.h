// SPDX-License-Identifier: Apache-2.0
// The decoder's synthesis state, and the LSF smoothing of long unvoiced
// runs. The other stages between the dequantizer and the synthesis have
// files of their own: the frame gate for warps below 1 (warp_gate.h) and
// comfort noise with background tracking and fade-in (comfort_noise.h).
//
// Frequencies are in Hz, pitch periods in samples at 8 kHz.
#pragma once

#include <cstdint>

#include "decoder/decoder_kernels.h"
#include "nb57/probe.h"
#include "records/frame_params.h"

namespace nb57 {

struct WaveformState;   // decoder/harmonic_synthesis.h
struct OutputBuffers;   // decoder/harmonic_synthesis.h
struct BackgroundState; // decoder/comfort_noise.h

// The current and the previous synthesis step.
struct StepParams {
  float pitch;              // period of the current step
  float pv;                 // voicing of the current step
  float* amplitudes;        // 90, on the harmonic grid of `pitch`
  float* lsf;               // 10
  float lastPitch;          // previous step
  float lastPv;
  float* lastAmplitudes;    // 90
  std::int16_t stepsLeft;   // steps left in the current frame; 0 starts a frame
  std::int16_t stepsPerFrame;
  std::int16_t stepLength;  // output samples per step
  std::int16_t segments;    // segments per step
  float* lsfMemory;         // 10, moving average during an unvoiced run
  std::int32_t unvoicedRun; // 10 after a voiced step, counts down to 0 in an unvoiced run
};

// The last completed frame: where interpolation starts.
struct PreviousFrame {
  float pitch;
  float pv;
  float* amplitudes;  // 90, on the grid of `pitch`
  float* lsf;         // 10
};

// The all-pole envelope filter between calls.
// The last two LSF sets turned into A(z), with their polynomials. A step's
// filter starts from the previous step's final envelope and ends at the one
// the post-filter has just used, so most conversions would repeat.
struct EnvelopeCache {
  float lsf[2][kLpcOrder];
  float poly[2][kLpcOrder + 1];
  std::int32_t valid[2];  // 0 until the slot is filled
  std::int32_t next;      // slot to fill on the next miss: the less recently used one
};

struct SynthesisFilterState {
  float* lastLsf;  // 10, envelope in force at the end of the previous call
  float* memory;   // 10, last outputs (unclamped), oldest first
  EnvelopeCache envelopes;  // zero-filled at creation: empty
};

struct DecoderState {
  DecoderKernels kernels;       // filled at creation (decoder_kernels_choose)
  BackgroundState* background;  // made by background_state_create
  SynthesisFilterState* synthesisFilter;
  OutputBuffers* output;
  StepParams* step;
  PreviousFrame* previous;
  FrameParams* frame;
  WaveformState* waveform;
  ProbeRegistry* registry;      // not owned
  ProbeNode* preDecodeProbe;    // "pre decode"
  ProbeNode* postDecodeProbe;   // "post decode"
  // For the frame API (codec_get_last_frame); zero at creation.
  std::uint64_t framesDecoded;  // frames synthesised (a frame over several calls counts once)
  std::uint64_t framesDropped;  // frames read and dropped by warp_frame_gate
  // The narrow fields last, together, so that no padding falls between them.
  float warpFactor;             // requested warp, 0.2..5.0
  float effectiveWarp;          // warp of the frame being synthesised
  std::int16_t skipCount;       // frames still to drop
  std::uint8_t writeFlag;       // 1 when the last call delivered 180 samples
  std::uint8_t needFrame;       // 1 when the next call takes a new frame's bits
  std::uint16_t lastIndices[3 + kLpcOrder];  // voicing, pitch, energy, lsf: of the frame last synthesised
};

// Status 0, or 1 on any failure; what was made stays in *out for
// decoder_state_destroy.
int decoder_state_create(DecoderState** out, ProbeRegistry* registry);
// Frees whatever exists (a partly built state too), empties the FFT table
// caches and clears *slot. An empty slot is fine. Status 0.
int decoder_state_destroy(DecoderState** slot);

// The neutral envelope, 300, 700, ..., 3900 Hz, into lsf[0..9]: where the
// envelope filter, the previous frame and the background start.
void fill_neutral_lsf(float* lsf);

// From the eleventh unvoiced step of a run on, replaces the step's LSFs by
// their moving average.
void unvoiced_lsf_smoothing(float* lsf, float* lsfMemory, std::int32_t* unvoicedRun, float pv);

// One synthesis call: step interpolation, envelope, excitation, envelope
// filter, output buffering. Copies 180 samples to pcm and sets writeFlag
// when an output buffer completes; sets needFrame.
void decoder_synthesize(std::int16_t* pcm, DecoderState* state);

// decoder_synthesize in two parts around the synthesis filter's recursion,
// for a caller that runs it itself (synthesis_filter_run on the plan and
// work): begin leaves the step's excitation in work (10 + at most 180
// floats) and the filter's plan; end filters nothing more, pushes the
// output and commits the step.
struct SynthesisPlan;  // decoder/spectral_envelope.h
void decoder_synthesize_begin(DecoderState* state, float* work, SynthesisPlan* plan);
void decoder_synthesize_end(std::int16_t* pcm, DecoderState* state, float* work);

}  // namespace nb57
