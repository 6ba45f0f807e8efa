// SPDX-License-Identifier: Apache-2.0
#include "decoder/harmonic_synthesis.h"

#include <cmath>

#include "decoder/decoder_kernels.h"
#include "decoder/spectral_envelope.h"
#include "decoder/synthesis_tables.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "quant/quantizer.h"
#include "records/frame_params.h"

namespace nb57 {

namespace {

constexpr int kPeriodOrder = 8;                     // 2^8 = 256 waveform points per period
constexpr int kPeriodPoints = 1 << kPeriodOrder;    // 256
constexpr int kSpectrumFloats = kPeriodPoints + 2;  // 129 bins as (re, im)
constexpr int kMaxSegment = kFrameSamples;          // a segment never exceeds one step
constexpr float kMinPitch = 8.0f;                   // samples
constexpr float kMaxPitch = 180.0f;                 // samples
constexpr float kGlideLimit = 0.15f;                // relative pitch change still glided
constexpr int kMiddlePhaseIndex = 7;                // phase of the middle voiced harmonic, in 1/256 cycles
constexpr float kGridPeriodLimit = 125.0f;          // samples: the grid period is the largest multiple of P up to this

}  // namespace

void excitation_synthesize(const DecoderKernels& k, WaveformState* w, const float* amplitudes,
                           const float* lastAmplitudes, float pitch, float lastPitch, float pv, float lastPv,
                           int stepLength, int segments, float* samples) {
  // segments >= 1 and stepLength <= 180: the step arithmetic of the warp
  // yields 90..180 samples in 1..3 segments, so segments are 60..119 samples.
  const int length = stepLength / segments;
  const int crossFade = (length & 1) != 0 ? length - 1 : length;
  const int half = segments >> 1;
  const bool glide =
      std::fabs((static_cast<double>(pitch) - static_cast<double>(lastPitch)) / static_cast<double>(pitch)) <
      static_cast<double>(kGlideLimit);
  float previousPitch = lastPitch;
  // The two amplitude vectors on the grid of the last segment that needed
  // them: the next segment reuses them when its grid period is the same
  // (the vectors and their periods do not change within a step).
  float fromLast[kMaxHarmonics];
  float fromCurrent[kMaxHarmonics];
  float resampledPeriod = 0.0f;  // none yet: grid periods are at least 8

  for (int s = 0; s < segments; ++s) {
    float weight;
    if (pv > 0.0f && lastPv > 0.0f) {
      weight = static_cast<float>(s + 1) / static_cast<float>(segments);
    } else {
      weight = s < half ? 0.0f : 1.0f;
    }
    const float voicing = s < half ? lastPv : pv;

    float p;
    if (glide) {
      p = lastPitch + (pitch - lastPitch) * weight;
    } else {
      p = s < half ? lastPitch : pitch;
    }
    if (p < kMinPitch) p = kMinPitch;
    if (p > kMaxPitch) p = kMaxPitch;

    // The grid period holds m pitch periods, so that short periods still get
    // a fine line spacing; only every m-th line is a harmonic of p.
    int m = static_cast<int>(kGridPeriodLimit / p);
    if (m == 0) m = 1;
    const float gridPeriod = static_cast<float>(m) * p;

    // With voicing in 0..1 and p in 8..180, voiced <= gridLines <= 89.
    const int voicedHarmonics = scaled_harmonic_count(p, voicing);
    int voiced = m * voicedHarmonics;
    if (voiced > kMaxHarmonics) voiced = kMaxHarmonics;
    if (voiced < 0) voiced = 0;
    const int gridLines = capped_harmonics(gridPeriod);

    int phaseIndex[kMaxHarmonics];
    for (int i = 0; i < voiced; ++i) phaseIndex[i] = 0;
    if (voicedHarmonics > 0) {
      const int middle = ((voicedHarmonics >> 1) + 1) * m - 1;  // <= voiced - 1
      if (middle < voiced) phaseIndex[middle] = kMiddlePhaseIndex;
    }

    // Only the first gridLines entries of each are read (and of the grid,
    // which waveform_build reads no further either). The line count follows
    // from the period, and a period that is not a number never compares
    // equal, so it is resampled every time.
    if (gridPeriod != resampledPeriod) {
      amplitudes_resample(k, lastPitch, gridPeriod, gridLines, lastAmplitudes, fromLast, gridLines);
      amplitudes_resample(k, pitch, gridPeriod, gridLines, amplitudes, fromCurrent, gridLines);
      resampledPeriod = gridPeriod;
    }
    float grid[kMaxHarmonics];
    for (int i = 0; i < gridLines; ++i) grid[i] = fromLast[i] + (fromCurrent[i] - fromLast[i]) * weight;

    // Voiced band: only the harmonics of p, the last line of each run of m.
    if (m > 1) {
      for (int first = 0; first < voiced; first += m) {
        const int end = first + m - 1 < voiced ? first + m - 1 : voiced;
        for (int i = first; i < end; ++i) grid[i] = 0.0f;
      }
    }

    // Noise band: every grid line carries noise, at half the energy of the
    // harmonics of p it replaces.
    float energy = 0.0f;
    for (int i = voiced + m - 1; i < gridLines; i += m) energy += grid[i] * grid[i];
    if (gridLines > voiced) band_normalize(grid + voiced, gridLines - voiced, 0.5f * energy);

    if (gridLines > voiced) k.phaseIndices(&w->seed, phaseIndex + voiced, gridLines - voiced);

    segment_render(k, grid, phaseIndex, gridPeriod, p, previousPitch, w, gridLines, samples + s * length, length,
                   crossFade);
    previousPitch = p;
  }
}

void segment_render(const DecoderKernels& k, const float* grid, const int* phaseIndex, float gridPeriod, float pitch,
                    float previousPitch, WaveformState* w, int gridSize, float* out, int segmentLength, int crossFade) {
  int fade = crossFade;
  if (((fade + segmentLength) & 1) != 0) fade -= 1;
  if (fade > segmentLength) fade = segmentLength;
  const int lead = (segmentLength - fade) >> 1;  // samples before the cross-fade
  const int count = fade + lead;                 // <= segmentLength <= 180

  float* points = waveform_points(w);
  float oldReading[kMaxSegment];
  float newReading[kMaxSegment];

  // The previous waveform keeps running from where it stopped.
  waveform_read(k, oldReading, count, points, kPeriodOrder, w->readStep, w->readPosition);

  waveform_build(k, grid, phaseIndex, gridSize, points);
  w->readStep = static_cast<float>(kPeriodPoints) / gridPeriod;
  // Start the new waveform in phase with the running pitch: the pitch phase
  // advanced to the start of the cross-fade, in waveform lengths (one length
  // holds gridPeriod / pitch cycles).
  w->readPosition = (pitch / gridPeriod) * (w->phase + static_cast<float>(lead) / previousPitch);
  w->readPosition = waveform_read(k, newReading, count, points, kPeriodOrder, w->readStep, w->readPosition);

  w->phase = w->phase + static_cast<float>(segmentLength) / ((pitch + previousPitch) * 0.5f);
  const float u = w->phase < 0.0f ? w->phase - 1.0f : w->phase;
  w->phase = w->phase - std::trunc(u);

  if (fade > kMaxCrossFade) {
    overlap_add(oldReading, newReading, fade, segmentLength, out);
    return;
  }
  if (fade != w->fadeLength) {
    cross_fade_weights(fade, w->fadeOut, w->fadeIn);
    w->fadeLength = fade;
  }
  overlap_add_weighted(oldReading, newReading, fade, segmentLength, w->fadeOut, w->fadeIn, out);
}

void waveform_lines_plain(const float* grid, const int* phaseIndex, int lines, float* points) {
  for (int j = 0; j < lines; ++j) {
    const float x = grid[j] * kHarmonicGain[j];
    const int index = phaseIndex[j];
    points[2 * (j + 1)] = x * kSineTable[index];
    points[2 * (j + 1) + 1] = -x * kSineTable[index + 64];
  }
}

void waveform_build(const DecoderKernels& kernels, const float* grid, const int* phaseIndex, int gridSize,
                    float* points) {
  // Line j is bin j + 1; bin 0 and the bins above the grid stay empty.
  const int lines = gridSize < 0 ? 0 : gridSize;
  points[0] = 0.0f;
  points[1] = 0.0f;
  for (int k = 2 * (lines + 1); k < kSpectrumFloats; ++k) points[k] = 0.0f;
  kernels.waveformLines(grid, phaseIndex, lines, points);
  real_fft_inverse(kernels.dsp, points, kPeriodOrder, FFT_NO_SCALE);
}

std::uint32_t waveform_read_out_plain(float* out, int count, const float* points, std::uint32_t p,
                                      std::uint32_t advance, std::uint32_t wrap) {
  for (int n = 0; n < count; ++n) {
    const float* weights = kBsplineTable[(p & 0xFFFFu) >> 10];
    const float* x = points + (p >> 16);  // point i; reads i-1 .. i+2 within -1..period+1
    float sum = x[-1] * weights[0];
    sum = sum + x[0] * weights[1];
    sum = sum + x[1] * weights[2];
    sum = sum + x[2] * weights[3];
    out[n] = sum;
    p = (p + advance) & wrap;
  }
  return p;
}

float waveform_read(const DecoderKernels& k, float* out, int count, float* points, int order, float step,
                    float position) {
  const int period = 1 << order;
  points[period] = points[0];
  points[period + 1] = points[1];
  points[period + 2] = points[2];
  points[-1] = points[period - 1];

  // 16.16 fixed point on the period: integer part = waveform point.
  const std::uint32_t wrap = (static_cast<std::uint32_t>(period) << 16) - 1u;
  const std::uint32_t advance = static_cast<std::uint32_t>(static_cast<std::int32_t>(65536.0f * step));
  const float start = static_cast<float>(period) * position;
  std::uint32_t p = static_cast<std::uint32_t>(static_cast<std::int32_t>(65536.0f * start)) & wrap;

  p = k.waveformReadOut(out, count, points, p, advance, wrap);
  return static_cast<float>(p >> 8) * (1.0f / 65536.0f);
}

void overlap_add(const float* a, const float* b, int crossFade, int segmentLength, float* out) {
  const int lead = (segmentLength - crossFade) >> 1;
  for (int i = 0; i < lead; ++i) out[i] += a[i];
  const float delta = crossFade != 0 ? 1.0f / static_cast<float>(crossFade) : 0.0f;
  float fadeOut = 1.0f;
  float fadeIn = 0.0f;
  for (int i = 0; i < crossFade; ++i) {
    out[lead + i] += fadeOut * a[lead + i] + fadeIn * b[i];
    fadeOut -= delta;
    fadeIn += delta;
  }
  for (int i = 0; i < lead; ++i) out[lead + crossFade + i] += b[crossFade + i];
}

void cross_fade_weights(int crossFade, float* fadeOut, float* fadeIn) {
  const float delta = crossFade != 0 ? 1.0f / static_cast<float>(crossFade) : 0.0f;
  float out = 1.0f;
  float in = 0.0f;
  for (int i = 0; i < crossFade; ++i) {
    fadeOut[i] = out;
    fadeIn[i] = in;
    out -= delta;
    in += delta;
  }
}

void overlap_add_weighted(const float* a, const float* b, int crossFade, int segmentLength, const float* fadeOut,
                          const float* fadeIn, float* out) {
  const int lead = (segmentLength - crossFade) >> 1;
  for (int i = 0; i < lead; ++i) out[i] += a[i];
  float* fading = out + lead;
  const float* fadingA = a + lead;
  for (int i = 0; i < crossFade; ++i) fading[i] += fadeOut[i] * fadingA[i] + fadeIn[i] * b[i];
  for (int i = 0; i < lead; ++i) out[lead + crossFade + i] += b[crossFade + i];
}

void band_normalize(float* entries, int count, float targetEnergy) {
  const float energy = dot_product(entries, entries, count);
  if (energy > 0.0f) {
    // The ratio is a float; only the square root runs in double.
    const float factor = static_cast<float>(std::sqrt(static_cast<double>(targetEnergy / energy)));
    scale_vector(entries, count, factor, entries);
  }
}

std::int32_t random_next(std::int32_t* seed) {
  // 16807 * seed mod (2^31 - 1) without division: split the seed into 16-bit
  // halves and fold the bits above 2^31 back in (2^31 = 1 mod 2^31 - 1).
  constexpr std::uint32_t kModulus = 0x7FFFFFFFu;
  const std::uint32_t s = static_cast<std::uint32_t>(*seed);
  std::uint32_t low = 16807u * (s & 0xFFFFu);  // < 2^31
  const std::uint32_t high = 16807u * (s >> 16);  // < 2^31
  low += (high & 0x7FFFu) << 16;                  // < 2^32
  if (low > kModulus) low = (low & kModulus) + 1u;
  low += high >> 15;
  if (low > kModulus) low = (low & kModulus) + 1u;
  *seed = static_cast<std::int32_t>(low);
  return *seed;
}

namespace {

constexpr std::uint32_t kLehmerModulus = 0x7FFFFFFFu;  // 2^31 - 1

// a * s mod (2^31 - 1) for a, s below 2^31, exactly, by folding the bits
// above 2^31 back in (2^31 = 1 mod 2^31 - 1).
inline std::uint32_t lehmer_multiply(std::uint32_t a, std::uint32_t s) {
  const std::uint64_t t = static_cast<std::uint64_t>(a) * s;  // < 2^62
  std::uint64_t r = (t & kLehmerModulus) + (t >> 31);          // < 2^32
  r = (r & kLehmerModulus) + (r >> 31);                        // <= 2^31
  if (r >= kLehmerModulus) r -= kLehmerModulus;
  return static_cast<std::uint32_t>(r);
}

// 16807^k mod (2^31 - 1) for k = 1..4: the generator's step and its jumps
// ahead by two, three and four values.
constexpr std::uint32_t kLehmerPowers[4] = {16807u, 282475249u, 1622650073u, 984943658u};

}  // namespace

void random_phase_indices(std::int32_t* seed, int* out, int count) {
  int i = 0;
  // The seed is a residue in 1..2^31-2 (it starts at 1 and the modulus is
  // prime); the next four values come straight from it by the powers of
  // 16807, independently of each other, instead of each from the one before.
  const std::uint32_t s0 = static_cast<std::uint32_t>(*seed);
  if (s0 > 0u && s0 < kLehmerModulus) {
    std::uint32_t s = s0;
    for (; i + 4 <= count; i += 4) {
      const std::uint32_t v1 = lehmer_multiply(kLehmerPowers[0], s);
      const std::uint32_t v2 = lehmer_multiply(kLehmerPowers[1], s);
      const std::uint32_t v3 = lehmer_multiply(kLehmerPowers[2], s);
      const std::uint32_t v4 = lehmer_multiply(kLehmerPowers[3], s);
      out[i] = static_cast<int>(v1 & 0xFFu);
      out[i + 1] = static_cast<int>(v2 & 0xFFu);
      out[i + 2] = static_cast<int>(v3 & 0xFFu);
      out[i + 3] = static_cast<int>(v4 & 0xFFu);
      s = v4;
    }
    *seed = static_cast<std::int32_t>(s);
  }
  for (; i < count; ++i) out[i] = static_cast<int>(random_next(seed) & 0xFF);
}

void convert_samples_plain(const float* x, int count, std::int16_t* out, bool round) {
  for (int i = 0; i < count; ++i) {
    out[i] = round ? static_cast<std::int16_t>(std::lrint(x[i])) : static_cast<std::int16_t>(x[i]);
  }
}

int output_push(const DecoderKernels& k, OutputBuffers* o, int count, const float* samples) {
  // Nothing is written unless `current` is one of the two buffers.
  if (o->current != o->bufferA && o->current != o->bufferB) return 1;
  // count <= 180 (one step at most): what overflows the current buffer
  // fits in the next.
  const int fill = o->fill;
  if (fill + count < kFrameSamples) {
    k.convertSamples(samples, count, o->current + fill, true);
    o->fill = static_cast<std::int16_t>(fill + count);
    o->ready = 0;
    return 0;
  }
  const int head = kFrameSamples - fill;
  k.convertSamples(samples, head, o->current + fill, true);
  if (o->current == o->bufferA) {
    o->current = o->bufferB;
    o->ready = 1;
  } else {
    o->current = o->bufferA;
    o->ready = 2;
  }
  const int rest = count - head;
  k.convertSamples(samples + head, rest, o->current, false);
  o->fill = static_cast<std::int16_t>(rest);
  return 0;
}

}  // namespace nb57
