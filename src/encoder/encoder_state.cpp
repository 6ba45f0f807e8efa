// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_state.h"

#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "dsp/fft.h"
#include "dsp/iir_step.h"
#include "encoder/spectral_analysis.h"

namespace nb57 {

namespace {

static_assert(kRingCapacity >= kAnalysisDelay + (kMaxWindowLength + 1) / 2, "the ring must hold the widest window");

// Copies `count` floats between a linear buffer and the ring starting at
// slot `start`, in at most two pieces.
template <typename Copy>
void ring_pieces(std::int32_t capacity, std::int32_t start, int count, Copy copy) {
  const int first = count < capacity - start ? count : capacity - start;
  copy(start, 0, first);
  if (count > first) copy(0, first, count - first);
}

int ring_create(SampleRing** out) {
  SampleRing* ring = mem_alloc_array<SampleRing>(1);
  if (ring == nullptr) return 1;
  ring->samples = mem_alloc_array<float>(kRingCapacity);
  if (ring->samples == nullptr) {
    mem_free(ring);
    return 1;
  }
  ring->capacity = kRingCapacity;
  ring->writeIndex = 0;
  *out = ring;
  return 0;
}

// The normalised half windows of the three analysis lengths, computed once
// per process (the Bessel series is most of an encoder's creation time) and
// copied into each encoder: the same values every time.
struct HalfWindows {
  float w221[111];
  float w241[121];
  float w261[131];
};

const HalfWindows& half_windows() {
  static const HalfWindows windows = [] {
    HalfWindows h{};
    kaiser_half_window(h.w221, 221, kKaiserBeta);
    normalise_window(h.w221, 221);
    kaiser_half_window(h.w241, 241, kKaiserBeta);
    normalise_window(h.w241, 241);
    kaiser_half_window(h.w261, 261, kKaiserBeta);
    normalise_window(h.w261, 261);
    return h;
  }();
  return windows;
}

int make_window(float** out, int length) {
  const std::size_t count = static_cast<std::size_t>((length + 1) / 2);
  float* w = mem_alloc_array<float>(count);
  *out = w;
  if (w == nullptr) return 1;
  const HalfWindows& h = half_windows();
  const float* shared = length == 221 ? h.w221 : length == 241 ? h.w241 : length == 261 ? h.w261 : nullptr;
  if (shared != nullptr) {
    std::memcpy(w, shared, sizeof(float) * count);
  } else {
    kaiser_half_window(w, length, kKaiserBeta);
    normalise_window(w, length);
  }
  return 0;
}

const float* half_window_for(const EncoderState* s, int length) {
  if (length == 241) return s->window241;
  if (length == 261) return s->window261;
  return s->window221;
}

}  // namespace

std::int32_t ring_wrap(std::int32_t offset, std::int32_t base, std::int32_t n) {
  return (base + (offset % n) + n) % n;
}

void ring_write(SampleRing* ring, const float* src, int count) {
  float* samples = ring->samples;
  ring_pieces(ring->capacity, ring->writeIndex, count, [&](int slot, int from, int n) {
    std::memcpy(samples + slot, src + from, sizeof(float) * static_cast<std::size_t>(n));
  });
  ring->writeIndex = ring_wrap(count, ring->writeIndex, ring->capacity);
}

void ring_read_centred(const SampleRing* ring, int delay, int length, float* dst) {
  const std::int32_t start = ring_wrap(-(delay + (length + 1) / 2), ring->writeIndex, ring->capacity);
  const float* samples = ring->samples;
  ring_pieces(ring->capacity, start, length, [&](int slot, int to, int n) {
    std::memcpy(dst + to, samples + slot, sizeof(float) * static_cast<std::size_t>(n));
  });
}

namespace {

// One DC blocker's recursion with its state in locals.
struct DcStep {
  DcBlocker* dc;
  float p;
  float y;
  float pole;

  explicit DcStep(DcBlocker* blocker) : dc(blocker) {
    // Flushing a decayed output to 0 keeps denormals out of the recursion in
    // silence.
    if (std::fabs(dc->previousOutput) < 0.00001f) dc->previousOutput = 0.0f;
    p = dc->previousInput;
    y = dc->previousOutput;
    pole = dc->pole;
  }
  DcStep(const DcStep&) = delete;
  DcStep& operator=(const DcStep&) = delete;
  ~DcStep() {
    dc->previousInput = p;
    dc->previousOutput = y;
  }

  float step(std::int16_t sample) {
    const float x = static_cast<float>(sample);
    const float o = x - p + pole * y;
    p = x;
    y = o;
    return o;
  }
};

}  // namespace

void dc_block(DcBlocker* dc, const std::int16_t* pcm, int count, float* out) {
  DcStep blocker(dc);
  for (int n = 0; n < count; ++n) out[n] = blocker.step(pcm[n]);
}

float dc_block_high_pass(DcBlocker* dc, const std::int16_t* pcm, int count, float* out, PitchTrackerState* tracker,
                         float* highPassed) {
  DcStep blocker(dc);
  // The scalar form of the order-4 filter: its chain of operations from one
  // output to the next is the shorter one (no broadcast of the output into a
  // register), and that chain is what the pass waits on.
  iir_step::FixedIir<4> highPass(tracker->highPassCoefficients, tracker->highPassMemory);
  double energy = 0.0;
  for (int n = 0; n < count; ++n) {
    const float o = blocker.step(pcm[n]);
    out[n] = o;
    const float h = highPass.step(o + kPitchInputOffset);
    highPassed[n] = h;
    energy += static_cast<double>(h) * static_cast<double>(h);
  }
  return static_cast<float>(energy);
}

int encoder_state_create(EncoderState** out, ProbeRegistry* registry) {
  EncoderState* s = mem_alloc_array<EncoderState>(1);
  *out = s;
  if (s == nullptr) return 1;
  encoder_kernels_choose(&s->kernels);
  if (ring_create(&s->ring) != 0) return 1;
  if ((s->dcBlocker = mem_alloc_array<DcBlocker>(1)) == nullptr) return 1;
  s->dcBlocker->pole = kDcPole;
  if (voicing_state_create(&s->voicing) != 0) return 1;
  if (pitch_tracker_create(&s->pitchTracker, &s->kernels) != 0) return 1;
  if ((s->spectrumRe = mem_alloc_array<float>(kSpectrumBins)) == nullptr) return 1;
  if ((s->spectrumIm = mem_alloc_array<float>(kSpectrumBins)) == nullptr) return 1;
  if (make_window(&s->window221, 221) != 0) return 1;
  if (make_window(&s->window241, 241) != 0) return 1;
  if (make_window(&s->window261, 261) != 0) return 1;
  if (frame_params_create(&s->frame, registry) != 0) return 1;
  if ((s->autocorr = mem_alloc_array<float>(11)) == nullptr) return 1;
  s->registry = registry;
  s->postEncodeProbe = probe_point_create(registry, "post encode");
  if (s->postEncodeProbe == nullptr) return 1;
  s->resAmpsProbe = probe_point_create(registry, "post calc res amps rt");
  if (s->resAmpsProbe == nullptr) return 1;
  // Monitoring views are best effort.
  probe_variable_constant(registry, NB57_SAMPLE_RATE, "rate");
  probe_variable_constant(registry, kMaxHarmonics, "max harmonics");
  probe_variable_constant(registry, kFrameSamples, "frame length");
  probe_variable_element(registry, &s->autocorr[0], PROBE_FLOAT, "energy");
  // Build the process-wide window-transform table now rather than inside
  // the first frame.
  window_transform_table();
  // The 512-point transform's tables, so that no frame allocates.
  if (fft_prepare(9) != 0) return 1;
  return 0;
}

int encoder_state_destroy(EncoderState** slot) {
  if (slot == nullptr) return 0;
  EncoderState* s = *slot;
  if (s == nullptr) return 0;
  if (s->ring != nullptr) {
    mem_release(s->ring->samples);
    mem_release(s->ring);
  }
  mem_release(s->dcBlocker);
  voicing_state_destroy(&s->voicing);
  pitch_tracker_destroy(&s->pitchTracker);
  frame_params_destroy(&s->frame);
  mem_release(s->window221);
  mem_release(s->window241);
  mem_release(s->window261);
  mem_release(s->spectrumRe);
  mem_release(s->spectrumIm);
  mem_release(s->autocorr);
  fft_release_tables();
  mem_free(s);
  *slot = nullptr;
  return 0;
}

int encoder_analyze_frame(const std::int16_t* pcm, EncoderState* s) {
  float frame[kMaxWindowLength];
  float transform[kTransformFloats];
  float power[kSpectrumBins];
  FrameParams* fp = s->frame;
  PitchTrackerState* tracker = s->pitchTracker;

  // The pitch tracker's high-pass runs in the DC blocker's pass.
  float highPassed[kFrameSamples];
  const float energySum = dc_block_high_pass(s->dcBlocker, pcm, kFrameSamples, frame, tracker, highPassed);
  ring_write(s->ring, frame, kFrameSamples);

  float delay = 0.0f;
  std::int16_t voicedHangover = 0;
  const float openLoop =
      estimate_pitch_high_passed(highPassed, energySum, tracker, &delay, &fp->speechActive, &voicedHangover);

  s->windowLength = window_length_for_pitch(openLoop);
  const int length = s->windowLength;
  ring_read_centred(s->ring, static_cast<int>(delay), length, frame);
  apply_half_window(frame, half_window_for(s, length), frame, length);

  lpc_analysis(s->kernels.dsp, frame, length, fp->lpcPoly, &fp->resEnergy, kBandwidthExpansion, s->autocorr);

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
  pv = correct_voicing(pv, s->lastPv, static_cast<float>(tracker->lag), tracker->lagScore, tracker->lagWeights);
  if (voicedHangover != 1) pv = 0.0f;
  s->lastPv = pv;
  if (pv == 0.0f) pitch = 125.0f;

  fp->pitch = pitch;
  fp->pv = pv;
  for (int i = 0; i < kLpcOrder; ++i) fp->lpc[i] = -fp->lpcPoly[i + 1];
  probe_fire(s->postEncodeProbe);
  return 0;
}

}  // namespace nb57
