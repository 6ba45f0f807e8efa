// SPDX-License-Identifier: Apache-2.0
#include "decoder/step_interpolation.h"

#include <cmath>
#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/spectral_envelope.h"
#include "quant/quantizer.h"

namespace nb57 {

// Renders one step per call: the call that finds no steps left plans the frame's step count and
// length, and each call then blends from the previous frame toward the current one. The caller
// must pass the same frame until needFrame turns 1, since every call reads it afresh.
void step_interpolate(const DecoderKernels& k, const FrameParams* frame, StepParams* step, PreviousFrame* previous,
                      float effectiveWarp, std::uint8_t* needFrame) {
  if (step->stepsLeft == 0) {
    const std::int16_t steps =
        effectiveWarp < 1.0f ? std::int16_t{1} : static_cast<std::int16_t>(std::ceil(static_cast<double>(effectiveWarp)));
    step->stepsPerFrame = steps;
    step->stepsLeft = steps;
    step->stepLength =
        static_cast<std::int16_t>(static_cast<double>(kFrameSamples) * static_cast<double>(effectiveWarp) / steps);
    // Fixes the segment count first, then trims the length to a multiple of it: 149 samples give 2
    // segments and a length of 148.
    step->segments = static_cast<std::int16_t>(std::floor(step->stepLength / 60.0));
    // whole segments per step
    step->stepLength =
        static_cast<std::int16_t>(std::floor(static_cast<double>(step->stepLength) / step->segments) * step->segments);
  }

  // Weight toward the new frame. A change of voicing switches hard in the
  // middle of the frame's steps instead of blending.
  float weight;
  const bool voicingSwitch = (previous->pv == 0.0f && frame->pv > 0.0f) || (previous->pv > 0.0f && frame->pv == 0.0f);
  const int done = step->stepsPerFrame - step->stepsLeft;
  if (voicingSwitch) {
    // With 3 steps the first keeps the previous frame and the other two take the new one; a single
    // step takes the new one at once.
    weight = done < (step->stepsPerFrame >> 1) ? 0.0f : 1.0f;
  } else {
    // Counting from done + 1 makes the last weight exactly 1: four steps give 0.25, 0.5, 0.75 and
    // 1.
    weight = static_cast<float>(done + 1) / static_cast<float>(step->stepsPerFrame);
  }

  step->pitch = previous->pitch + (frame->pitch - previous->pitch) * weight;

  const int n = capped_harmonics(step->pitch);
  float fromPrevious[kMaxHarmonics];
  float fromFrame[kMaxHarmonics];
  // Only the first n entries of each are read.
  amplitudes_resample(k, previous->pitch, step->pitch, n, previous->amplitudes, fromPrevious, n);
  // Both sets must sit on the step's own pitch grid before blending, so that index i means the
  // same harmonic in each.
  amplitudes_resample(k, frame->pitch, step->pitch, n, frame->amplitudes, fromFrame, n);
  for (int i = 0; i < n; ++i) {
    step->amplitudes[i] = fromPrevious[i] + (fromFrame[i] - fromPrevious[i]) * weight;
  }
  // Clears what an earlier step with more harmonics left behind.
  for (int i = n; i < kMaxHarmonics; ++i) step->amplitudes[i] = 0.0f;

  lsf_interpolate(frame->lsf, previous->lsf, weight, step->lsf);
  step->pv = weight < 0.5f ? previous->pv : frame->pv;

  --step->stepsLeft;
  *needFrame = step->stepsLeft == 0 ? 1 : 0;

  // Replaced only now, because all steps of a frame blend from the same starting point.
  if (step->stepsLeft == 0) {
    std::memcpy(previous->amplitudes, frame->amplitudes, sizeof(float) * kMaxHarmonics);
    std::memcpy(previous->lsf, frame->lsf, sizeof(float) * kLpcOrder);
    previous->pv = frame->pv;
    previous->pitch = frame->pitch;
  }
}

// Must run before the next step_interpolate overwrites these fields.
void step_commit(StepParams* step) {
  std::memcpy(step->lastAmplitudes, step->amplitudes, sizeof(float) * kMaxHarmonics);
  step->lastPv = step->pv;
  step->lastPitch = step->pitch;
}

}  // namespace nb57
