#include "decoder/comfort_noise.h"

#include <cmath>

#include "base/alloc.h"
#include "decoder/decoder_state.h"
#include "quant/quantizer.h"

namespace nb57 {

int background_state_create(DecoderState* state) {
  BackgroundState* b = mem_alloc_array<BackgroundState>(1);
  state->background = b;
  if (b == nullptr) return 1;
  b->frameValid = 1;
  b->previousValid = 1;
  b->noiseEnergy = 500.0f;
  b->noiseLsf = mem_alloc_array<float>(kLpcOrder);
  if (b->noiseLsf == nullptr) return 1;
  fill_neutral_lsf(b->noiseLsf);
  return 0;
}

void background_state_destroy(DecoderState* state) {
  if (state == nullptr || state->background == nullptr) return;
  mem_release(state->background->noiseLsf);
  mem_release(state->background);
}

void background_update(BackgroundState* background, FrameParams* frame) {
  BackgroundState* b = background;
  if (b->frameValid == 0) {
    // Comfort noise: unvoiced, at the background level and envelope.
    frame->resEnergy = b->noiseEnergy;
    frame->pitch = 125.0f;
    frame->pv = 0.0f;
    const int n = harmonic_count(125.0f);
    const float a = static_cast<float>(std::sqrt(2.0 * static_cast<double>(frame->resEnergy) / n));
    for (int i = 0; i < kMaxHarmonics; ++i) frame->amplitudes[i] = i < n ? a : 0.0f;
    for (int i = 0; i < kLpcOrder; ++i) frame->lsf[i] = b->noiseLsf[i];
    for (int i = 1; i < kLpcOrder; ++i) {
      if (frame->lsf[i - 1] + 45.0f > frame->lsf[i]) frame->lsf[i] = frame->lsf[i - 1] + 45.0f;
    }
  } else if (frame->pv == 0.0f) {
    // An unvoiced real frame: follow the background slowly.
    constexpr double kComplement = 0.029999971389770508;  // 1 - 0.97f
    for (int i = 0; i < kLpcOrder; ++i) {
      b->noiseLsf[i] = static_cast<float>(static_cast<double>(0.97f * b->noiseLsf[i]) +
                                          kComplement * static_cast<double>(frame->lsf[i]));
    }
    // Falls at once, rises by at most 1 % per call.
    if (frame->resEnergy < b->noiseEnergy) {
      b->noiseEnergy = frame->resEnergy;
    } else {
      b->noiseEnergy = b->noiseEnergy * 1.01f;
    }
  }

  if (b->frameValid == 1 && b->previousValid == 0) b->fadeFrames = 3;
  if (b->fadeFrames > 0) {
    --b->fadeFrames;
    const float gain = static_cast<float>(3 - b->fadeFrames) * 0.33333334f;
    for (int i = 0; i < kMaxHarmonics; ++i) frame->amplitudes[i] = frame->amplitudes[i] * gain;
  }

  b->previousValid = b->frameValid;
  b->frameValid = 1;
}

}  // namespace nb57
