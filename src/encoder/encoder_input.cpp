// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_input.h"

#include <cmath>
#include <cstring>

#include "base/alloc.h"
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

}  // namespace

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

void ring_destroy(SampleRing** slot) {
  if (*slot == nullptr) return;
  mem_release((*slot)->samples);
  mem_release(*slot);
}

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

}  // namespace nb57
