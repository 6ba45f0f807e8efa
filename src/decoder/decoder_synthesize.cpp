// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "decoder/step_interpolation.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"

namespace nb57 {

// Runs the same three stages as decode_frame, but without unpacking, the warp gate or background
// tracking: state->frame must already hold the dequantized parameters.
void decoder_synthesize(std::int16_t* pcm, DecoderState* state) {
  // Filter memory (10) followed by the step's excitation (at most 180).
  float work[kLpcOrder + kFrameSamples];
  SynthesisPlan plan;
  decoder_synthesize_begin(state, work, &plan);
  synthesis_filter_run(plan, work);
  decoder_synthesize_end(pcm, state, work);
}

void decoder_synthesize_begin(DecoderState* state, float* work, SynthesisPlan* plan) {
  DecoderState* d = state;
  StepParams* s = d->step;

  probe_fire(d->preDecodeProbe);

  // Must come first: it sets the step's pitch, voicing, envelope and length, which everything
  // below reads.
  step_interpolate(d->kernels, d->frame, s, d->previous, d->effectiveWarp, &d->needFrame);
  const int n = capped_harmonics(s->pitch);

  // Smoothing precedes the plan so that the filter and the post-filter both work from the same,
  // possibly averaged, envelope.
  unvoiced_lsf_smoothing(s->lsf, s->lsfMemory, &s->unvoicedRun, s->pv);
  // The filter's plan first: it converts the step's LSF sets together, the
  // new one (the post-filter's envelope) among them. It writes work[0..9]
  // only, and the excitation the rest.
  float poly[kLpcOrder + 1];
  synthesis_filter_plan(d->kernels, s->lsf, work, d->synthesisFilter, s->stepLength, plan, poly);
  // Uses the poly that the plan has just produced and adjusts the amplitudes in place, so it has
  // to stand between the plan and the excitation.
  envelope_postfilter(d->kernels.dsp, poly, s->pv, s->pitch, n, s->amplitudes);

  float* samples = work + kLpcOrder;
  // Both callers that own work leave it uninitialised, so the samples of this step are cleared
  // here; entries past stepLength stay unset.
  for (int i = 0; i < s->stepLength; ++i) samples[i] = 0.0f;
  excitation_synthesize(d->kernels, d->waveform, s->amplitudes, s->lastAmplitudes, s->pitch, s->lastPitch, s->pv,
                        s->lastPv, s->stepLength, s->segments, samples);
}

void decoder_synthesize_end(std::int16_t* pcm, DecoderState* state, float* work) {
  DecoderState* d = state;
  StepParams* s = d->step;
  // Expects synthesis_filter_run to have finished on work, and precedes output_push so that the
  // samples pushed are the ones it leaves.
  synthesis_filter_finish(d->kernels, s->lsf, work, d->synthesisFilter, s->stepLength);
  float* samples = work + kLpcOrder;

  output_push(d->kernels, d->output, s->stepLength, samples);
  // ready names the completed buffer, 1 for bufferA and 2 for bufferB. With any other value pcm is
  // left untouched and writeFlag 0 makes decode_frame_end return 0.
  if (d->output->ready == 1) {
    std::memcpy(pcm, d->output->bufferA, sizeof(std::int16_t) * kFrameSamples);
    d->writeFlag = 1;
  } else if (d->output->ready == 2) {
    std::memcpy(pcm, d->output->bufferB, sizeof(std::int16_t) * kFrameSamples);
    d->writeFlag = 1;
  } else {
    d->writeFlag = 0;
  }

  // Committed last, because the excitation and the filter's finish still need the current and
  // previous step's values apart.
  step_commit(s);
  probe_fire(d->postDecodeProbe);
}

}  // namespace nb57
