// SPDX-License-Identifier: Apache-2.0
#include "decoder/comfort_noise.h"

#include <cmath>

#include "base/alloc.h"
#include "decoder/decoder_state.h"
#include "quant/quantizer.h"

namespace nb57 {

namespace {

// Comfort noise and the background it is made from.
constexpr float kInitialNoiseEnergy = 500.0f;
constexpr float kComfortPitch = 125.0f;        // samples: every harmonic in the noise band
constexpr float kComfortLsfSpacing = 45.0f;    // Hz between neighbouring frequencies, at least
constexpr float kNoiseLsfKeep = 0.97f;         // background LSFs: this much of the old per unvoiced call
constexpr double kNoiseLsfTake = 0.029999971389770508;  // 1 - 0.97f, in double
constexpr float kNoiseEnergyRise = 1.01f;      // the level rises by at most 1 % per unvoiced call
constexpr std::int16_t kFadeCalls = 3;         // calls over which speech fades back in
constexpr float kFadeStep = 0.33333334f;       // gain step per fade call

}  // namespace

int background_state_create(DecoderState* state) {
  BackgroundState* b = mem_alloc_array<BackgroundState>(1);
  state->background = b;
  if (b == nullptr) return 1;
  b->frameValid = 1;
  b->previousValid = 1;
  b->noiseEnergy = kInitialNoiseEnergy;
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
    frame->pitch = kComfortPitch;
    frame->pv = 0.0f;
    const int n = harmonic_count(kComfortPitch);
    const float a = static_cast<float>(std::sqrt(2.0 * static_cast<double>(frame->resEnergy) / n));
    for (int i = 0; i < kMaxHarmonics; ++i) frame->amplitudes[i] = i < n ? a : 0.0f;
    for (int i = 0; i < kLpcOrder; ++i) frame->lsf[i] = b->noiseLsf[i];
    for (int i = 1; i < kLpcOrder; ++i) {
      if (frame->lsf[i - 1] + kComfortLsfSpacing > frame->lsf[i]) frame->lsf[i] = frame->lsf[i - 1] + kComfortLsfSpacing;
    }
  } else if (frame->pv == 0.0f) {
    // An unvoiced real frame: follow the background slowly.
    for (int i = 0; i < kLpcOrder; ++i) {
      b->noiseLsf[i] = static_cast<float>(static_cast<double>(kNoiseLsfKeep * b->noiseLsf[i]) +
                                          kNoiseLsfTake * static_cast<double>(frame->lsf[i]));
    }
    // Falls at once, rises by at most 1 % per call.
    if (frame->resEnergy < b->noiseEnergy) {
      b->noiseEnergy = frame->resEnergy;
    } else {
      b->noiseEnergy = b->noiseEnergy * kNoiseEnergyRise;
    }
  }

  if (b->frameValid == 1 && b->previousValid == 0) b->fadeFrames = kFadeCalls;
  if (b->fadeFrames > 0) {
    --b->fadeFrames;
    const float gain = static_cast<float>(kFadeCalls - b->fadeFrames) * kFadeStep;
    for (int i = 0; i < kMaxHarmonics; ++i) frame->amplitudes[i] = frame->amplitudes[i] * gain;
  }

  b->previousValid = b->frameValid;
  b->frameValid = 1;
}

}  // namespace nb57
