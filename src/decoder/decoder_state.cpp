// SPDX-License-Identifier: Apache-2.0
#include "decoder/decoder_state.h"

#include "base/alloc.h"
#include "decoder/harmonic_synthesis.h"
#include "dsp/fft.h"

namespace nb57 {

namespace {

// Unvoiced LSF smoothing.
constexpr std::int32_t kUnvoicedRunStart = 10;  // steps of an unvoiced run with the decoded LSFs
// The two weights sum to 1, so a steady envelope passes through the average unchanged, apart from
// rounding.
constexpr float kLsfMemoryKeep = 0.8f;
constexpr float kLsfMemoryTake = 0.2f;

}  // namespace

void fill_neutral_lsf(float* lsf) {
  for (int i = 0; i < kLpcOrder; ++i) lsf[i] = 300.0f + 400.0f * static_cast<float>(i);
}

namespace {

int waveform_create(WaveformState** out) {
  *out = mem_alloc_array<WaveformState>(1);
  if (*out == nullptr) return 1;
  (*out)->seed = 1;
  return 0;
}

// The create helpers here store the new object in *out before checking it, and return at the first
// failure without undoing anything. The destroy helpers then take the partly built object, which
// relies on members not yet made being null.
int synthesis_filter_create(SynthesisFilterState** out) {
  SynthesisFilterState* z = mem_alloc_array<SynthesisFilterState>(1);
  *out = z;
  if (z == nullptr) return 1;
  z->lastLsf = mem_alloc_array<float>(kLpcOrder);
  if (z->lastLsf == nullptr) return 1;
  fill_neutral_lsf(z->lastLsf);
  z->memory = mem_alloc_array<float>(kLpcOrder);
  return z->memory == nullptr ? 1 : 0;
}

void synthesis_filter_destroy(SynthesisFilterState** slot) {
  if (*slot == nullptr) return;
  mem_release((*slot)->lastLsf);
  mem_release((*slot)->memory);
  mem_release(*slot);
}

int output_buffers_create(OutputBuffers** out) {
  OutputBuffers* o = mem_alloc_array<OutputBuffers>(1);
  *out = o;
  if (o == nullptr) return 1;
  o->bufferA = mem_alloc_array<std::int16_t>(kFrameSamples);
  if (o->bufferA == nullptr) return 1;
  o->bufferB = mem_alloc_array<std::int16_t>(kFrameSamples);
  if (o->bufferB == nullptr) return 1;
  // current borrows one of the two buffers and owns nothing, so output_buffers_destroy just nulls
  // it and frees bufferA and bufferB.
  o->current = o->bufferA;
  return 0;
}

void output_buffers_destroy(OutputBuffers** slot) {
  if (*slot == nullptr) return;
  (*slot)->current = nullptr;
  mem_release((*slot)->bufferA);
  mem_release((*slot)->bufferB);
  mem_release(*slot);
}

int step_params_create(StepParams** out) {
  StepParams* s = mem_alloc_array<StepParams>(1);
  *out = s;
  if (s == nullptr) return 1;
  // A nonzero starting period for the first step, which has no real predecessor.
  s->lastPitch = 50.0f;
  s->stepsPerFrame = 1;
  s->stepLength = kFrameSamples;
  s->segments = 3;
  // Starts as if a voiced step had just passed, so a first unvoiced step counts down to 9 and
  // seeds lsfMemory from its own LSFs.
  s->unvoicedRun = kUnvoicedRunStart;
  s->amplitudes = mem_alloc_array<float>(kMaxHarmonics);
  if (s->amplitudes == nullptr) return 1;
  s->lsf = mem_alloc_array<float>(kLpcOrder);
  if (s->lsf == nullptr) return 1;
  s->lastAmplitudes = mem_alloc_array<float>(kMaxHarmonics);
  if (s->lastAmplitudes == nullptr) return 1;
  s->lsfMemory = mem_alloc_array<float>(kLpcOrder);
  return s->lsfMemory == nullptr ? 1 : 0;
}

void step_params_destroy(StepParams** slot) {
  if (*slot == nullptr) return;
  mem_release((*slot)->amplitudes);
  mem_release((*slot)->lsf);
  mem_release((*slot)->lastAmplitudes);
  mem_release((*slot)->lsfMemory);
  mem_release(*slot);
}

int previous_frame_create(PreviousFrame** out) {
  PreviousFrame* r = mem_alloc_array<PreviousFrame>(1);
  *out = r;
  if (r == nullptr) return 1;
  // The first interpolation starts from this period and the neutral envelope; both are set here
  // because zeros would be neither a usable period nor ordered LSFs.
  r->pitch = 100.0f;
  r->amplitudes = mem_alloc_array<float>(kMaxHarmonics);
  if (r->amplitudes == nullptr) return 1;
  r->lsf = mem_alloc_array<float>(kLpcOrder);
  if (r->lsf == nullptr) return 1;
  fill_neutral_lsf(r->lsf);
  return 0;
}

void previous_frame_destroy(PreviousFrame** slot) {
  if (*slot == nullptr) return;
  mem_release((*slot)->amplitudes);
  mem_release((*slot)->lsf);
  mem_release(*slot);
}

}  // namespace

int decoder_state_create(DecoderState** out, ProbeRegistry* registry) {
  DecoderState* d = mem_alloc_array<DecoderState>(1);
  *out = d;
  if (d == nullptr) return 1;
  // Chosen once per state, before the parts are built; the synthesis calls take their kernels from
  // this copy.
  decoder_kernels_choose(&d->kernels);
  // Each failure below returns at once and leaves the partial state in *out, so the caller must
  // still pass it to decoder_state_destroy.
  if (waveform_create(&d->waveform) != 0) return 1;
  if (synthesis_filter_create(&d->synthesisFilter) != 0) return 1;
  if (output_buffers_create(&d->output) != 0) return 1;
  if (step_params_create(&d->step) != 0) return 1;
  if (previous_frame_create(&d->previous) != 0) return 1;
  if (frame_params_create(&d->frame, registry) != 0) return 1;

  d->warpFactor = 1.0f;
  d->needFrame = 1;
  d->registry = registry;

  d->preDecodeProbe = probe_point_create(registry, "pre decode");
  if (d->preDecodeProbe == nullptr) return 1;
  d->postDecodeProbe = probe_point_create(registry, "post decode");
  if (d->postDecodeProbe == nullptr) return 1;
  probe_variable_constant(registry, NB57_SAMPLE_RATE, "rate");
  probe_variable_constant(registry, kFrameSamples, "frame length");
  // The registry receives the address of writeFlag inside this state, not a copy of its value.
  probe_variable_element(registry, &d->writeFlag, PROBE_UINT8, "write flag");
  // The tables of the 64-point envelope and 256-point synthesis transforms,
  // so that no frame allocates.
  if (fft_prepare(6) != 0 || fft_prepare(8) != 0) return 1;
  return 0;
}

int decoder_state_destroy(DecoderState** slot) {
  if (slot == nullptr || *slot == nullptr) return 0;
  DecoderState* d = *slot;
  // Released directly, since waveform_create makes a single block with no arrays of its own.
  mem_release(d->waveform);
  synthesis_filter_destroy(&d->synthesisFilter);
  output_buffers_destroy(&d->output);
  step_params_destroy(&d->step);
  previous_frame_destroy(&d->previous);
  frame_params_destroy(&d->frame);
  fft_release_tables();
  // Released through *slot rather than d, so that the caller's pointer is the one cleared.
  mem_release(*slot);
  return 0;
}

// unvoicedRun is 10 after a voiced step and drops by one per unvoiced step: 9 on the first, 0 on
// the tenth, -1 on the eleventh. The average is updated from the first unvoiced step on, but lsf
// is replaced only once the count falls below zero.
void unvoiced_lsf_smoothing(float* lsf, float* lsfMemory, std::int32_t* unvoicedRun, float pv) {
  if (pv > 0.0f) {
    *unvoicedRun = kUnvoicedRunStart;
  } else {
    --*unvoicedRun;
  }
  if (*unvoicedRun == kUnvoicedRunStart - 1) {  // the first unvoiced step of a run
    // Seeding discards the average of an earlier run, so envelopes from before the voiced speech
    // cannot leak into this one.
    for (int i = 0; i < kLpcOrder; ++i) lsfMemory[i] = lsf[i];
  }
  if (*unvoicedRun < kUnvoicedRunStart) {
    // On the first step this mixes lsf with its own copy and changes nothing beyond rounding.
    // Later, a frequency averaging 700 Hz that decodes as 800 Hz moves to 0.8 * 700 + 0.2 * 800 =
    // 720 Hz.
    for (int i = 0; i < kLpcOrder; ++i) lsfMemory[i] = kLsfMemoryKeep * lsfMemory[i] + kLsfMemoryTake * lsf[i];
  }
  // Setting the count back to 0 makes each further unvoiced step reach -1 again, so smoothing
  // lasts until a voiced step, and the counter cannot run on downwards.
  if (*unvoicedRun < 0) {
    *unvoicedRun = 0;
    for (int i = 0; i < kLpcOrder; ++i) lsf[i] = lsfMemory[i];
  }
}

}  // namespace nb57
