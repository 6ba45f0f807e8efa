// SPDX-License-Identifier: Apache-2.0
// The encoder's analysis state and its per-frame driver.
//
// Every frame the driver DC-blocks the 180 new samples, keeps them in a
// 401-sample ring, estimates the open-loop pitch, cuts a pitch-adaptive
// Kaiser window centred 270 samples behind the newest sample, and derives
// the LPC envelope, the residual energy, the refined pitch and the voicing
// probability into the state's FrameParams.
#pragma once

#include <cstdint>

#include "encoder/encoder_kernels.h"
#include "encoder/pitch_tracker.h"
#include "records/frame_params.h"
#include "encoder/voicing.h"
#include "nb57/probe.h"

namespace nb57 {

inline constexpr int kRingCapacity = 401;     // 270-sample delay + half of the 261-sample window
inline constexpr int kAnalysisDelay = 270;    // samples between arrival and window centre
inline constexpr float kDcPole = 0.99f;

struct SampleRing {
  std::int32_t capacity;    // 401
  std::int32_t writeIndex;  // slot of the next sample; the newest is the slot before
  float* samples;           // capacity floats
};

// y[n] = x[n] - x[n-1] + pole * y[n-1], run across frames.
struct DcBlocker {
  float previousInput;
  float previousOutput;
  float pole;
};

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

// (base + (offset rem n) + n) rem n: a slot in 0..n-1 for any offset.
std::int32_t ring_wrap(std::int32_t offset, std::int32_t base, std::int32_t n);
// Appends count (<= capacity) samples.
void ring_write(SampleRing* ring, const float* src, int count);
// Copies `length` samples whose centre (index (length - 1) / 2 for odd
// length) is `delay` samples older than the newest one.
void ring_read_centred(const SampleRing* ring, int delay, int length, float* dst);

// Filters count samples of PCM into out.
void dc_block(DcBlocker* dc, const std::int16_t* pcm, int count, float* out);
// dc_block into out and, in the same pass, the pitch tracker's conditioning
// of each output: kPitchInputOffset added, then its high-pass (with the
// tracker's coefficients and memory) into highPassed. Returns the high-pass
// energy (iir_filter_energy's result). The bits of dc_block, the offset and
// iir_filter_energy run one after the other; the two recursions only run
// side by side.
float dc_block_high_pass(DcBlocker* dc, const std::int16_t* pcm, int count, float* out, PitchTrackerState* tracker,
                         float* highPassed);

// Status 0, or 1 when memory is short; what was made stays in *out for
// encoder_state_destroy.
int encoder_state_create(EncoderState** out, ProbeRegistry* registry);
// Frees whatever exists (a partly built state too), empties the FFT table
// caches, clears *slot. Null-safe. Returns 0.
int encoder_state_destroy(EncoderState** slot);

// Analyses 180 new PCM samples into state->frame. Returns 0.
int encoder_analyze_frame(const std::int16_t* pcm, EncoderState* state);

}  // namespace nb57
