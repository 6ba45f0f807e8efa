// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_analysis.h"

#include "encoder/encoder_state.h"
#include "encoder/spectral_analysis.h"
#include "dsp/kernels.h"
#include "encoder/voicing.h"

namespace nb57 {

// Runs one frame through the stages below. Each stage tail-calls the next, so a caller that enters
// at a later one gets the same remaining work, provided it has done the earlier steps itself.
int encoder_analyze_frame(const std::int16_t* pcm, EncoderState* s) {
  // The pitch tracker's high-pass runs in the DC blocker's pass.
  float blocked[kFrameSamples];
  float highPassed[kFrameSamples];
  const float energySum = dc_block_high_pass(s->dcBlocker, pcm, kFrameSamples, blocked, s->pitchTracker, highPassed);
  // Must come before the later stages: encoder_analyze_segment reads its window back out of this
  // ring, not from highPassed.
  ring_write(s->ring, blocked, kFrameSamples);
  return encoder_analyze_high_passed(highPassed, energySum, s);
}

// highPassed is overwritten with its flattened form, so the caller loses the original samples.
int encoder_analyze_high_passed(float* highPassed, float energySum, EncoderState* s) {
  FlattenPlan plan;
  flatten_plan(highPassed, s->pitchTracker, &plan);
  flatten_run(plan, s->pitchTracker, highPassed);
  return encoder_analyze_flattened(highPassed, energySum, s);
}

static_assert(sizeof(AnalysisSegment::samples) / sizeof(float) == kMaxWindowLength);

int encoder_analyze_flattened(float* flattened, float energySum, EncoderState* s) {
  AnalysisSegment segment;
  encoder_analyze_segment(flattened, energySum, s, &segment);
  // Lags 0 to kLpcOrder, hence one more than the order.
  float r[kLpcOrder + 1];
  autocorrelate(s->kernels.dsp, kLpcOrder + 1, segment.samples, segment.length, r);
  return encoder_analyze_autocorrelated(&segment, r, s);
}

// Picks the open-loop pitch first, because both the window's length and its place in the ring
// follow from it. Also sets speechActive in the frame, which the last stage reads.
void encoder_analyze_segment(float* flattened, float energySum, EncoderState* s, AnalysisSegment* segment) {
  FrameParams* fp = s->frame;
  float delay = 0.0f;
  segment->voicedHangover = 0;
  segment->openLoop = estimate_pitch_flattened(flattened, energySum, s->pitchTracker, &delay, &fp->speechActive,
                                               &segment->voicedHangover);

  s->windowLength = window_length_for_pitch(segment->openLoop);
  const int length = s->windowLength;
  segment->length = length;
  float* frame = segment->samples;
  // The cast drops the delay's fraction: 12.9 reads at 12.
  ring_read_centred(s->ring, static_cast<int>(delay), length, frame);
  apply_half_window(frame, half_window_for(s, length), frame, length);
}

// r must be the autocorrelation of segment->samples, already windowed, over the same length.
int encoder_analyze_autocorrelated(AnalysisSegment* segment, const float* r, EncoderState* s) {
  float transform[kTransformFloats];
  float power[kSpectrumBins];
  FrameParams* fp = s->frame;
  PitchTrackerState* tracker = s->pitchTracker;
  const float openLoop = segment->openLoop;
  const std::int16_t voicedHangover = segment->voicedHangover;
  const int length = segment->length;
  float* frame = segment->samples;

  lpc_analysis_autocorrelated(r, length, fp->lpcPoly, &fp->resEnergy, kBandwidthExpansion, s->autocorr);

  compute_spectrum(s->kernels.dsp, frame, length, transform, kTransformExponent);
  s->kernels.splitSpectrum(transform, s->spectrumRe, s->spectrumIm, power);

  // An inactive frame's pv is 0 and its pitch 125 whatever the refinement
  // would find, and the voicing state it leaves does not depend on the
  // pitch: the search runs for active frames only, and the band ratios only
  // when the bands decide the voicing.
  float pitch = openLoop;
  if (fp->speechActive != 0) pitch = refined_pitch(s->kernels, pitch, s->spectrumRe, s->spectrumIm, length);

  float pv = 0.0f;
  decide_voicing_from_spectrum(s->kernels, pitch, s->voicing, &pv, s->spectrumRe, s->spectrumIm, power, length,
                               fp->speechActive);
  // s->lastPv still holds the previous frame's value here, so it may be replaced only after this
  // call.
  pv = correct_voicing(pv, s->lastPv, static_cast<float>(tracker->lag), tracker->lagScore, tracker->lagWeights);
  // Zeroed before it is stored, so the next frame's correction sees the 0 too.
  if (voicedHangover != 1) pv = 0.0f;
  s->lastPv = pv;
  if (pv == 0.0f) pitch = 125.0f;

  fp->pitch = pitch;
  fp->pv = pv;
  // Drops the leading coefficient and flips the sign: lpcPoly[1] = -1.5 gives lpc[0] = 1.5.
  for (int i = 0; i < kLpcOrder; ++i) fp->lpc[i] = -fp->lpcPoly[i + 1];
  // Fires last, once the frame's fields are all written.
  probe_fire(s->postEncodeProbe);
  return 0;
}

}  // namespace nb57
