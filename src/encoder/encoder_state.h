// SPDX-License-Identifier: Apache-2.0
// The encoder's state: what one encoder instance holds between frames and
// its life cycle. The input stage (DC blocker, sample ring) is in
// encoder_input.h, the per-frame analysis in encoder_analysis.h.
#pragma once

#include <cstdint>

#include "encoder/encoder_analysis.h"
#include "encoder/encoder_input.h"
#include "encoder/encoder_kernels.h"
#include "encoder/pitch_tracker.h"
#include "encoder/voicing.h"
#include "nb57/probe.h"
#include "records/frame_params.h"

namespace nb57 {

struct EncoderState {
  EncoderKernels kernels;  // filled at creation (encoder_kernels_choose)
  SampleRing* ring;
  DcBlocker* dcBlocker;
  VoicingState* voicing;
  PitchTrackerState* pitchTracker;
  FrameParams* frame;
  float* spectrumRe;   // 256 bins of the current frame
  float* spectrumIm;   // 256
  float* window221;    // 111 values (half window with centre)
  float* window241;    // 121
  float* window261;    // 131
  std::int16_t windowLength;  // of the current frame
  float* autocorr;     // 11 lags of the windowed frame, divided by its length
  float lastPv;        // pv stored by the previous frame, after correction
  ProbeRegistry* registry;     // not owned
  ProbeNode* postEncodeProbe;  // "post encode"
  ProbeNode* resAmpsProbe;     // "post calc res amps rt" (never fired)
  std::uint64_t framesEncoded; // frames encoded so far (for the frame API)
};

// Status 0, or 1 when memory is short; what was made stays in *out for
// encoder_state_destroy.
int encoder_state_create(EncoderState** out, ProbeRegistry* registry);
// Frees whatever exists (a partly built state too), empties the FFT table
// caches, clears *slot. Null-safe. Returns 0.
int encoder_state_destroy(EncoderState** slot);

// The state's normalised half window of an analysis length (221, 241, 261).
const float* half_window_for(const EncoderState* s, int length);

}  // namespace nb57
