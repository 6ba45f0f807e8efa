// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_state.h"

#include <cstring>

#include "base/alloc.h"
#include "dsp/fft.h"
#include "encoder/encoder_tables.h"
#include "encoder/spectral_analysis.h"

namespace nb57 {

namespace {

// Makes the rising half of a symmetric window, centre included, so an odd length gives (length +
// 1) / 2 values: 221 gives 111. The pointer is stored in *out before the null check, so on failure
// the caller's slot holds null. The caller owns the array.
int make_window(float** out, int length) {
  const std::size_t count = static_cast<std::size_t>((length + 1) / 2);
  float* w = mem_alloc_array<float>(count);
  *out = w;
  if (w == nullptr) return 1;
  // The three analysis lengths' windows are stored (encoder/encoder_tables.h).
  const EncoderTables& t = kEncoderTables;
  const float* shared = length == 221   ? t.halfWindow221
                        : length == 241 ? t.halfWindow241
                        : length == 261 ? t.halfWindow261
                                        : nullptr;
  if (shared != nullptr) {
    std::memcpy(w, shared, sizeof(float) * count);
  } else {
    // Other lengths are computed with the same two steps that encoder_tables_compute uses for the
    // stored windows.
    kaiser_half_window(w, length, kKaiserBeta);
    normalise_window(w, length);
  }
  return 0;
}

}  // namespace

// Any length other than 241 or 261 gets the 221 window, which has only 111 values, so a caller
// must pass one of the three analysis lengths.
const float* half_window_for(const EncoderState* s, int length) {
  if (length == 241) return s->window241;
  if (length == 261) return s->window261;
  return s->window221;
}

int encoder_state_create(EncoderState** out, ProbeRegistry* registry) {
  EncoderState* s = mem_alloc_array<EncoderState>(1);
  *out = s;
  if (s == nullptr) return 1;
  // The kernel table has to be filled before pitch_tracker_create, which is handed its address.
  encoder_kernels_choose(&s->kernels);
  // A failing step returns at once and frees nothing here; *out already points at the state, so
  // the caller can still reach what was built.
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
  // Unlike the monitoring views further down, a missing probe point makes the whole creation fail.
  if (s->postEncodeProbe == nullptr) return 1;
  s->resAmpsProbe = probe_point_create(registry, "post calc res amps rt");
  if (s->resAmpsProbe == nullptr) return 1;
  // Monitoring views are best effort.
  probe_variable_constant(registry, NB57_SAMPLE_RATE, "rate");
  probe_variable_constant(registry, kMaxHarmonics, "max harmonics");
  probe_variable_constant(registry, kFrameSamples, "frame length");
  // The view is given the address of lag 0, so autocorr must already be allocated and must not be
  // reallocated while the registry can read it.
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
  ring_destroy(&s->ring);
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
  // The state goes last because the calls above reach their members through it. The registry is
  // left alone, being borrowed, and clearing the slot makes a second call return at the null
  // check.
  mem_free(s);
  *slot = nullptr;
  return 0;
}

}  // namespace nb57
