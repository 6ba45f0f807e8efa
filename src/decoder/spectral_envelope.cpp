// SPDX-License-Identifier: Apache-2.0
#include "decoder/spectral_envelope.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/float_math.h"
#include "decoder/decoder_kernels.h"
#include "decoder/decoder_state.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "quant/lsf_convert.h"

namespace nb57 {

namespace {

constexpr float kLsfSpacing = 45.0f;     // Hz between neighbouring LSFs, at least
constexpr float kLsfCeiling = 3999.0f;   // Hz
constexpr float kSamplePeriod = 0.000125f;  // seconds per sample at 8 kHz
constexpr double kOne24 = 16777216.0;    // 2^24: one unit of an 8.24 position
constexpr float kOne24f = 16777216.0f;   // 2^24 in single precision, exact
constexpr float kInvOne24 = 5.9604645e-8f;  // 2^-24, exact
constexpr int kEnvelopeBins = 32;        // |A|^2 at 125 Hz spacing, bins 0..31
constexpr float kClamp = 32000.0f;

// Pushes each LSF up to at least kLsfSpacing above its lower neighbour.
void enforce_spacing(float* lsf) {
  for (int i = 1; i < kLpcOrder; ++i) {
    if (lsf[i - 1] + kLsfSpacing > lsf[i]) lsf[i] = lsf[i - 1] + kLsfSpacing;
  }
}

// One block of the envelope filter: x[n] += float(dot product of the ten
// previous outputs with the feedback), the ten-term sum in double in the
// order of dot_product (oldest output first). past[0..9] holds the ten
// outputs before the block, in double (a float converts exactly), oldest
// first; each new output is appended at past[10 + n], so the window of a
// sample is past[n..n+9] and no history moves from sample to sample. The
// newest output also stays in a register: it is the last term of the next
// sum, on the recursion's critical path, which a store and reload would
// lengthen. (GCC's predictive commoning would carry the window in
// registers again, with a register move per term and sample.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-predictive-commoning")))
#endif
void filter_block(double* past, float* x, int count, const double* feedback) {
  const double f0 = feedback[0], f1 = feedback[1], f2 = feedback[2], f3 = feedback[3], f4 = feedback[4];
  const double f5 = feedback[5], f6 = feedback[6], f7 = feedback[7], f8 = feedback[8], f9 = feedback[9];
  double newest = past[kLpcOrder - 1];
  for (int n = 0; n < count; ++n) {
    const double* h = past + n;
    double acc = 0.0;
    acc += h[0] * f0;
    acc += h[1] * f1;
    acc += h[2] * f2;
    acc += h[3] * f3;
    acc += h[4] * f4;
    acc += h[5] * f5;
    acc += h[6] * f6;
    acc += h[7] * f7;
    acc += h[8] * f8;
    acc += newest * f9;
    const float y = x[n] + static_cast<float>(acc);
    x[n] = y;
    newest = static_cast<double>(y);
    past[kLpcOrder + n] = newest;
  }
}

}  // namespace

int resample_quads_plain(const float*, float*, int i, int, std::uint32_t*, std::uint32_t) { return i; }

void amplitudes_resample(const DecoderKernels& kernels, float sourcePitch, float targetPitch, int count,
                         const float* src, float* dst, int total) {
  if (count > total) count = total;
  int i = 0;
  if (sourcePitch == targetPitch) {
    for (; i < count; ++i) dst[i] = src[i];
  } else {
    // Spacing of the target harmonics in source harmonics, 8.24.
    const double ratio = static_cast<double>(sourcePitch) / static_cast<double>(targetPitch) * kOne24;
    // The source vector has kMaxHarmonics entries and is zero past its last
    // harmonic, so positions beyond the table read as 0. The decoder's own
    // calls stay inside (source periods up to 180 reach at most entry 89);
    // the bound keeps any other pair of periods inside the table too, and
    // positions below 91 * 2^24 plus one spacing never wrap.
    constexpr std::uint32_t kBeyond = kResampleBeyond;
    if (ratio >= 0.0 && ratio < static_cast<double>(kBeyond)) {
      const std::uint32_t spacing = static_cast<std::uint32_t>(ratio);
      std::uint32_t pos = spacing;
      // The target harmonics at or below the first source harmonic come
      // first (all of them when the spacing is 0); the vector form takes
      // the rest from there. (An eight-wide form with AVX2 gathers ran
      // slower than this one.)
      for (; i < count && pos <= (1u << 24); ++i) {
        dst[i] = (static_cast<float>(pos) * kInvOne24) * src[0];
        pos += spacing;
      }
      i = kernels.resampleQuads(src, dst, i, count, &pos, spacing);
      for (; i < count && pos < kBeyond; ++i) {
        if (pos <= (1u << 24)) {
          dst[i] = (static_cast<float>(pos) * kInvOne24) * src[0];
        } else {
          const std::uint32_t k = pos >> 24;
          const float f = static_cast<float>(pos & 0xFFFFFFu) * kInvOne24;
          const float upper = k < static_cast<std::uint32_t>(kMaxHarmonics) ? src[k] : 0.0f;
          dst[i] = src[k - 1] + (upper - src[k - 1]) * f;
        }
        pos += spacing;
      }
    }
  }
  for (; i < total; ++i) dst[i] = 0.0f;
}

void lsf_interpolate(const float* target, const float* base, float weight, float* dst) {
  for (int i = 0; i < kLpcOrder; ++i) dst[i] = base[i] + (target[i] - base[i]) * weight;
  enforce_spacing(dst);
  if (dst[kLpcOrder - 1] > kLsfCeiling) dst[kLpcOrder - 1] = kLsfCeiling;
}

std::int32_t postfilter_harmonic_step(float pitch) {
  return static_cast<std::int32_t>(64.0f / pitch * kOne24f);
}

void envelope_postfilter(const DspKernels& dsp, const float* poly, float pv, float pitch, int count,
                         float* amplitudes) {
  for (int i = 1; i <= kLpcOrder; ++i) {
    if (poly[i] == 0.0f) return;
  }
  if (count <= 0) return;
  if (count > kMaxHarmonics) count = kMaxHarmonics;

  // |A|^2 on 64 points: bins 0..31 are 0, 125, ..., 3875 Hz.
  float spectrum[64 + 2] = {};
  for (int i = 0; i <= kLpcOrder; ++i) spectrum[i] = poly[i];
  real_fft_forward(dsp, spectrum, 6, FFT_FORWARD);
  float power[kEnvelopeBins];
  for (int k = 0; k < kEnvelopeBins; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    power[k] = re * re + im * im + 1e-6f;
  }

  // Envelope peaks (local minima of |A|^2), framed by the first and last bin.
  int peakBin[kEnvelopeBins];
  float peakValue[kEnvelopeBins];
  int peaks = 0;
  auto addPeak = [&](int k) {
    peakBin[peaks] = k;
    // 1/|A|^2 in single precision; only its square root is taken in double.
    peakValue[peaks] = static_cast<float>(std::sqrt(static_cast<double>(1.0f / power[k])));
    ++peaks;
  };
  addPeak(0);
  for (int k = 1; k <= kEnvelopeBins - 2; ++k) {
    if (power[k] < power[k - 1] && power[k] < power[k + 1]) {
      addPeak(k);
      ++k;  // the next bin cannot be a peak too
    }
  }
  addPeak(kEnvelopeBins - 1);

  // The exponent gamma: -0.175, -0.1, -0.175 or -0.25 (base/float_math.h's
  // kPowerTables[1], [0], [1], [2]).
  int gamma;
  if (pv <= 0.25f) {
    gamma = 1;
  } else if (pitch <= 53.33f) {  // 150 Hz and above
    gamma = 0;
  } else if (pitch <= 80.0f) {
    gamma = 1;
  } else {  // below 100 Hz
    gamma = 2;
  }

  // Each harmonic in a valley is lowered by ratio^gamma, formed as
  // exp2(gamma * log2(ratio)) rounded to float, at least 0.3.
  const PowerTable& powers = kPowerTables[gamma];
  const std::int32_t step = postfilter_harmonic_step(pitch);
  std::int32_t pos = step;
  int j = 0;
  for (int p = 0; p + 1 < peaks; ++p) {
    const int u0 = peakBin[p];
    const int u1 = peakBin[p + 1];
    const float y0 = peakValue[p];
    const float y1 = peakValue[p + 1];
    const float slope = (y1 - y0) / static_cast<float>(u1 - u0);
    // (pos >> 24) < u1 <= 31 keeps k + 1 inside the 32 bins.
    while (j < count && (pos >> 24) < u1) {
      const int k = pos >> 24;
      const float f = static_cast<float>(pos & 0xFFFFFF) * kInvOne24;
      const float line = (static_cast<float>(pos) * kInvOne24 - static_cast<float>(u0)) * slope + y0;
      const float e = power[k] + (power[k + 1] - power[k]) * f;
      const float ratio = line * line * e;
      if (ratio > 1.0f) {
        float gain = power_to_float(powers, ratio);
        if (gain < 0.3f) gain = 0.3f;
        amplitudes[j] = amplitudes[j] * gain;
      }
      pos += step;
      ++j;
    }
  }
}

void envelope_poly(SynthesisFilterState* state, const float* lsf, float* poly) {
  EnvelopeCache& c = state->envelopes;
  for (int k = 0; k < 2; ++k) {
    if (c.valid[k] != 0 && std::memcmp(c.lsf[k], lsf, sizeof c.lsf[k]) == 0) {
      std::memcpy(poly, c.poly[k], sizeof c.poly[k]);
      // The other slot is now the less recently used one: a step asks for
      // its new set, then the previous step's (block 1 of the filter), then
      // the new one again; filling in turn instead would drop the previous
      // set just before it is asked for, and miss on every call from then on.
      c.next = 1 - k;
      return;
    }
  }
  lsf_to_lpc(lsf, kLpcOrder, kSamplePeriod, poly);
  const int k = c.next;
  std::memcpy(c.lsf[k], lsf, sizeof c.lsf[k]);
  std::memcpy(c.poly[k], poly, sizeof c.poly[k]);
  c.valid[k] = 1;
  c.next = 1 - k;
}

void synthesis_filter_plan(const float* lsf, float* work, SynthesisFilterState* state, int length,
                           SynthesisPlan* plan) {
  const int q = static_cast<std::int16_t>(length * 0.25);
  plan->length = length;
  plan->blockLength[0] = q >> 1;
  plan->blockLength[1] = q;
  plan->blockLength[2] = q;
  plan->blockLength[3] = q;
  plan->blockLength[4] = length - (q >> 1) - 3 * q;
  const float fraction[3] = {0.25f, 0.5f, 0.75f};

  std::memcpy(work, state->memory, sizeof(float) * kLpcOrder);
  for (int block = 0; block < 5; ++block) {
    float blockLsf[kLpcOrder];
    if (block == 0) {
      std::memcpy(blockLsf, state->lastLsf, sizeof blockLsf);
    } else if (block == 4) {
      std::memcpy(blockLsf, lsf, sizeof blockLsf);
    } else {
      const float t = fraction[block - 1];
      for (int i = 0; i < kLpcOrder; ++i) blockLsf[i] = state->lastLsf[i] + (lsf[i] - state->lastLsf[i]) * t;
      enforce_spacing(blockLsf);
    }
    float poly[kLpcOrder + 1];
    if (block == 0 || block == 4) {
      envelope_poly(state, blockLsf, poly);
    } else {
      lsf_to_lpc(blockLsf, kLpcOrder, kSamplePeriod, poly);
    }
    // Negated and reversed, so that a dot product with the ten previous
    // outputs (oldest first) is the feedback term.
    for (int i = 0; i < kLpcOrder; ++i) plan->feedback[block][i] = static_cast<double>(-poly[kLpcOrder - i]);
  }
}

void synthesis_filter_run(const SynthesisPlan& plan, float* work) {
  // The outputs in double, the memory first, then this step's (a step is
  // at most one frame; a longer one moves its last ten outputs back to the
  // start whenever the array is full).
  double past[kLpcOrder + kFrameSamples];
  for (int i = 0; i < kLpcOrder; ++i) past[i] = static_cast<double>(work[i]);
  int filled = 0;
  int m = 0;
  for (int block = 0; block < 5; ++block) {
    for (int left = plan.blockLength[block]; left > 0;) {
      if (filled == kFrameSamples) {
        std::memmove(past, past + kFrameSamples, sizeof(double) * kLpcOrder);
        filled = 0;
      }
      const int run = left < kFrameSamples - filled ? left : kFrameSamples - filled;
      filter_block(past + filled, work + kLpcOrder + m, run, plan.feedback[block]);
      filled += run;
      m += run;
      left -= run;
    }
  }
}

void synthesis_filter_finish(const DecoderKernels& k, const float* lsf, float* work, SynthesisFilterState* state,
                             int length) {
  std::memcpy(state->lastLsf, lsf, sizeof(float) * kLpcOrder);
  // The memory keeps the unclamped outputs. An unstable envelope can drive
  // them to infinity (and then NaN); such a memory restarts from silence.
  bool finite = true;
  for (int i = 0; i < kLpcOrder; ++i) finite = finite && std::isfinite(work[length + i]);
  for (int i = 0; i < kLpcOrder; ++i) state->memory[i] = finite ? work[length + i] : 0.0f;

  k.clampSamples(work + kLpcOrder, length);
}

void synthesis_filter(const DecoderKernels& k, const float* lsf, float* work, SynthesisFilterState* state, int length) {
  SynthesisPlan plan;
  synthesis_filter_plan(lsf, work, state, length, &plan);
  synthesis_filter_run(plan, work);
  synthesis_filter_finish(k, lsf, work, state, length);
}

void clamp_samples_plain(float* x, int count) {
  for (int i = 0; i < count; ++i) {
    float v = x[i];
    if (!std::isfinite(v)) v = 0.0f;
    if (v > kClamp) v = kClamp;
    if (v < -kClamp) v = -kClamp;
    x[i] = v;
  }
}

}  // namespace nb57
