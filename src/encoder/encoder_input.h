// SPDX-License-Identifier: Apache-2.0
// The encoder's input stage: the DC blocker that every new frame passes
// first (fused with the pitch tracker's conditioning), and the 401-sample
// ring of blocked samples from which the analysis cuts its windows.
#pragma once

#include <cstdint>

#include "encoder/pitch_tracker.h"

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

// Status 0, or 1 when memory is short (nothing is left allocated then).
int ring_create(SampleRing** out);
// Frees the ring; an empty slot is fine.
void ring_destroy(SampleRing** slot);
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

}  // namespace nb57
