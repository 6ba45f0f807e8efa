// SPDX-License-Identifier: Apache-2.0
// The batch layer's kernel table: the stages that are chains within one
// stream, run for several streams at once, one stream per vector lane. A
// batch fills its table once, when it is created, for the width
// simd_level() allows then; every form does per lane exactly the
// operations of the single-stream stage in its order, so the width changes
// the time only, never a bit. The plain forms run the single-stream stage
// once per stream.
#pragma once

#include <cstdint>

#include "base/cpu_features.h"
#include "decoder/spectral_envelope.h"
#include "dsp/dsp_kernels.h"
#include "encoder/encoder_input.h"
#include "encoder/pitch_tracker.h"
#include "quant/quant_kernels.h"

namespace nb57 {

// The most streams one kernel call takes: the lanes of a 512-bit register
// where the build has lane forms, else one (the plain forms take a stream
// at a time, and the group buffers of the frame calls stay small on the
// stack of a microcontroller).
#if NB57_X86_KERNELS
inline constexpr int kMaxLanes = 16;
#else
inline constexpr int kMaxLanes = 1;
#endif
inline constexpr int kLaneFrame = 180;  // samples per frame
inline constexpr int kLaneLags = 11;     // autocorrelation lags of the LPC fits
inline constexpr int kLaneSegment = 261; // the longest analysis segment

// One stream's part of the encoder's input stage (dc_block_high_pass).
struct InputLane {
  const std::int16_t* pcm;     // in: 180 samples
  DcBlocker* dc;               // in/out
  PitchTrackerState* tracker;  // in/out: highPassCoefficients, highPassMemory
  float* blocked;              // out: 180 DC-blocked samples
  float* highPassed;           // out: 180 high-passed samples
  float energy;                // out: dc_block_high_pass's result
};

// One stream's part of the pitch tracker's flattening filter (flatten_run).
struct FlattenLane {
  const FlattenPlan* plan;     // in
  PitchTrackerState* tracker;  // in/out: whiteningMemory, lowPassCoefficients, lowPassMemory
  float* f;                    // in/out: 180 samples, filtered in place
};

struct BatchKernels {
  SimdLevel level;  // the width the table was filled for
  DspKernels dsp;   // the dsp layer's table of the same width, for lone streams
  int lanes;        // streams per kernel call (1 for the plain forms)
  // dc_block_high_pass for lane[0 .. count) (count <= lanes).
  void (*encoderInput)(int count, InputLane* lane);
  // autocorrelate (dsp/kernels.h) at lags 0 .. 10 of x[l][0 .. n) into
  // r[l][0 .. 10], for l in [0, count) (count <= lanes); 11 <= n <= 261.
  // The form that takes the streams one by one uses dsp; only the 512-bit
  // table has a lane form (at 256 bits the eleven sums of two register
  // groups do not beat the single-stream form).
  void (*autocorrelate11)(const DspKernels& dsp, int count, int n, const float* const* x, float* const* r);
  // flatten_run for lane[0 .. count) (count <= lanes).
  void (*flattenRun)(int count, FlattenLane* lane);
  // synthesis_filter_run(*plan[l], work[l]) for l in [0, count) (count <=
  // lanes); every plan has the same length, at most 180.
  void (*synthesisRun)(int count, const SynthesisPlan* const* plan, float* const* work);
  // The order-10 LSF to A(z) conversion of one stream (quant_kernels.h's
  // lsfToLpc10), its ten cosines in double lanes: the batch's encoders
  // take it into their own tables.
  void (*lsfToLpc10)(const float* f, float period, float* a);
};

// Fills *kernels with the forms of `level` (or the widest below it that the
// build has).
void batch_kernels_fill(BatchKernels* kernels, SimdLevel level);
// batch_kernels_fill at simd_level(), for a batch of `streams` slots: no
// wider than 256 bits for 8 or fewer (a 512-bit call would run as many
// empty lanes as streams).
void batch_kernels_choose(BatchKernels* kernels, int streams);

// The plain forms: the single-stream stage per stream.
void encoder_input_plain(int count, InputLane* lane);
void flatten_run_plain(int count, FlattenLane* lane);
void autocorrelate11_plain(const DspKernels& dsp, int count, int n, const float* const* x, float* const* r);
void synthesis_run_plain(int count, const SynthesisPlan* const* plan, float* const* work);

}  // namespace nb57
