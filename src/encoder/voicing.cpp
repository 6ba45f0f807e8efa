// SPDX-License-Identifier: Apache-2.0
#include "encoder/voicing.h"

#include <cmath>
#include <cstdint>

#include "base/alloc.h"
#include "base/math_constants.h"
#include "encoder/encoder_kernels.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing_forms.h"
#include "quant/quantizer.h"

namespace nb57 {

namespace {

constexpr float kLargestFloat = 3.4028235e38f;
constexpr int kTransformLength = 221;     // the window whose transform is tabulated
constexpr int kTableEntries = 1024;       // 32 entries per bin out to 32 bins

// The frame power level.
constexpr float kPowerLevelCap = 40000.0f;
constexpr float kPowerLevelFall = 0.01f;  // of the distance per frame; rises go half way

// Band thresholds base - k slope, scaled by the voicing history.
constexpr float kQuietLevelShare = 0.005f;  // q = (total + 0.005 level) / (total + 0.01 level)
constexpr float kLoudLevelShare = 0.01f;
constexpr float kHighBandWeight = 5.0f;     // s = min(1, sqrt(low / (5 high)))
constexpr float kPitchNorm = 65.0f;         // f = min(1, 65 / P)
constexpr float kSlopeFactor = 1.9452741146087646f;
constexpr float kSteadyVoicedPv = 0.85f;    // previous pv from which every band gets kSteadyScale
constexpr float kSteadyScale = 0.95f;
constexpr float kStrongPv = 0.65f;          // a band voiced before, after a previous pv of at least this
constexpr float kStrongScale = 0.9f;
constexpr float kMediumPv = 0.5f;
constexpr float kMediumScale = 0.85f;
constexpr float kWeakScale = 0.75f;         // voiced before, previous pv below kMediumPv
constexpr float kUnvoicedBandScale = 0.65f; // a band unvoiced before

// The correction by the pitch tracker's unweighted correlation u.
constexpr float kStrongCorrelation = 0.6f;  // above: pv averaged with u (when pv is above kAverageMinPv)
constexpr float kAverageMinPv = 0.1f;
constexpr float kWeakProduct = 0.16f;       // pv u below this with u below kStrongCorrelation: weak
constexpr float kKeepAfterPv = 0.4f;        // a weak frame keeps pv only after a stored pv of this
constexpr float kRaiseMinPv = 0.4f;         // pv and u above these: pv raised to its square root
constexpr float kRaiseMinCorrelation = 0.4f;

}  // namespace

void compute_window_transform(float* table) {
  float half[(kTransformLength + 1) / 2];
  kaiser_half_window(half, kTransformLength, kKaiserBeta);
  constexpr int centre = kTransformLength / 2;
  // The window is symmetric about its centre, so its transform at an offset
  // of j/32 bin is w[c] + 2 * sum over m of w[c - m] cos(2 pi (j/32) m / 512).
  double sum = static_cast<double>(half[centre]);
  for (int m = 1; m <= centre; ++m) sum += 2.0 * static_cast<double>(half[centre - m]);
  const double step = 2.0 * kPi / (32.0 * 512.0);
  for (int j = 0; j < kTableEntries; ++j) {
    double acc = static_cast<double>(half[centre]);
    for (int m = 1; m <= centre; ++m) {
      acc += 2.0 * static_cast<double>(half[centre - m]) * std::cos(step * static_cast<double>(j) * m);
    }
    table[j] = static_cast<float>(std::fabs(acc) / sum);
  }
  for (int j = kTableEntries; j < kWindowTransformSize; ++j) table[j] = 0.0f;
}

const float* window_transform_table() { return kWindowTransform; }

float window_transform_at(int offset) {
  if (offset < 0 || offset >= kWindowTransformSize) return 0.0f;
  return window_transform_table()[offset];
}

namespace {

// The scalar forms alone; the rounding as llrint gives it.
struct PlainForms {
  static constexpr int kWidth = 0;
  static std::int64_t nint(float x) { return std::llrint(x); }
};

float match_error_plain(float pitch, const float* re, const float* im, int length) {
  return match_error<false, PlainForms>(pitch, re, im, length, 0.0f);
}

float bounded_match_error_plain(float pitch, const float* re, const float* im, int length, float bound) {
  return match_error<true, PlainForms>(pitch, re, im, length, bound);
}

}  // namespace

void voicing_fill_plain(EncoderKernels* kernels) {
  kernels->matchError = match_error_plain;
  kernels->boundedMatchError = bounded_match_error_plain;
  kernels->bandRatios = band_ratios_form<PlainForms>;
}

int table_steps_per_bin(int length, float pitch) { return table_steps<PlainForms>(length, pitch); }

int voicing_state_create(VoicingState** out) {
  VoicingState* v = mem_alloc_array<VoicingState>(1);
  *out = nullptr;
  if (v == nullptr) return 1;
  v->bandVoiced = mem_alloc_array<std::int16_t>(kVoicingBands);
  if (v->bandVoiced == nullptr) {
    mem_free(v);
    return 1;
  }
  v->powerLevel = 1000000.0f;
  v->previousPv = 0.0f;
  *out = v;
  return 0;
}

void voicing_state_destroy(VoicingState** slot) {
  VoicingState* v = *slot;
  if (v == nullptr) return;
  mem_release(v->bandVoiced);
  mem_free(v);
  *slot = nullptr;
}

namespace {

}  // namespace

float spectral_match_error(const EncoderKernels& k, float pitch, const float* re, const float* im, int length) {
  return k.matchError(pitch, re, im, length);
}

void band_ratios(const EncoderKernels& k, float pitch, const float* re, const float* im, const float* power, int length,
                 float* ratios) {
  k.bandRatios(pitch, re, im, power, length, ratios);
}

float refined_pitch(const EncoderKernels& k, float pitch, const float* re, const float* im, int length) {
  static constexpr float kCoarse[] = {-1.5f, -0.75f, 0.0f, 0.75f, 1.5f};
  static constexpr float kFine[] = {-0.5f, -0.25f, 0.25f, 0.5f};
  float p = pitch;
  if (p < kMinRefinedPitch) p = kMinRefinedPitch;
  float best = p;
  float best_error = kLargestFloat;
  // A candidate only counts when its error ends below the best so far, so
  // its sum may stop as soon as it cannot (match_error<true>).
  auto consider = [&](float candidate) {
    const float e =
        candidate < kMinRefinedPitch ? kLargestFloat : k.boundedMatchError(candidate, re, im, length, best_error);
    if (e < best_error) {
      best_error = e;
      best = candidate;
    }
  };
  for (const float o : kCoarse) consider(p + o);
  const float centre = best;
  for (const float o : kFine) consider(centre + o);
  if (best > kMaxRefinedPitch) best = kMaxRefinedPitch;
  return best;
}

void refine_pitch(const EncoderKernels& k, float* pitch, const float* re, const float* im, const float* power,
                  int length, float* ratios) {
  const float best = refined_pitch(k, *pitch, re, im, length);
  k.bandRatios(best, re, im, power, length, ratios);
  *pitch = best;
}

namespace {

// A frame is rejected as unvoiced when every condition of one row holds.
enum class PrevRule { any, zero, below012 };
constexpr float kRejectPreviousBelow = 0.12f;  // PrevRule::below012
struct RejectionRow {
  float energyBelow;    // e = total / powerLevel
  float lowHighBelow;   // low / high; 0 = no condition
  float gainBelow;      // s * q; 0 = no condition
  PrevRule previous;
  float pitchAbove;     // 0 = no condition
};
constexpr RejectionRow kRejection[] = {
    {0.0001f, 0.0f, 0.0f, PrevRule::any, 0.0f},
    {0.0005f, 150.0f, 0.0f, PrevRule::any, 0.0f},
    {0.0012f, 20.0f, 0.0f, PrevRule::any, 0.0f},
    {0.021f, 1.27f, 0.35f, PrevRule::zero, 0.0f},
    {0.02f, 1.13f, 0.22f, PrevRule::zero, 0.0f},
    {0.02f, 1.13f, 0.28f, PrevRule::below012, 0.0f},
    {0.023f, 1.0f, 0.19f, PrevRule::below012, 0.0f},
    {0.041f, 0.3f, 0.15f, PrevRule::zero, 0.0f},
    {0.115f, 0.62f, 0.34f, PrevRule::zero, 100.0f},
    {0.043f, 2.1f, 0.58f, PrevRule::zero, 110.0f},
};

bool rejected(float e, float lh, float g, float previous, float pitch) {
  for (const RejectionRow& row : kRejection) {
    if (!(e < row.energyBelow)) continue;
    if (row.lowHighBelow != 0.0f && !(lh < row.lowHighBelow)) continue;
    if (row.gainBelow != 0.0f && !(g < row.gainBelow)) continue;
    if (row.previous == PrevRule::zero && previous != 0.0f) continue;
    if (row.previous == PrevRule::below012 && !(previous < kRejectPreviousBelow)) continue;
    if (row.pitchAbove != 0.0f && !(pitch > row.pitchAbove)) continue;
    return true;
  }
  return false;
}

}  // namespace

namespace {

// The decision, with the band ratios asked of `ratios_of` only when the
// bands decide the result: a frame that is silent, inactive or rejected has
// pv 0 and every band cleared, whatever the ratios are.
template <typename Ratios>
void decide_voicing_with(float pitch, VoicingState* state, float* pv, const float* power, int length,
                         std::int16_t speechActive, const Ratios& ratios_of) {
  float result = 0.0f;
  const float norm = 1.0f / static_cast<float>(256 * length);
  // Each half is summed first, bin by bin upwards; the 1e-6 floor is added
  // to the sum. The two sums advance together, so that their adds overlap.
  float low = 0.0f;
  float high = 0.0f;
  for (int k = 0; k < kSpectrumBins / 2; ++k) {
    low += power[k];
    high += power[k + kSpectrumBins / 2];
  }
  low = (1e-6f + low) * norm;
  high = (1e-6f + high) * norm;
  const float total = low + high;

  if (!(total < 1e-6f)) {
    float level = state->powerLevel;
    if (total > level) {
      level = (total + level) * 0.5f;
    } else {
      level = level + (total - level) * kPowerLevelFall;
    }
    if (level > kPowerLevelCap) level = kPowerLevelCap;
    state->powerLevel = level;

    const float q = (total + kQuietLevelShare * level) / (total + kLoudLevelShare * level);
    const float s = std::fmin(1.0f, std::sqrt(low / (kHighBandWeight * high)));
    const float f = std::fmin(1.0f, kPitchNorm / pitch);
    const float base = f * s * q;
    const float slope = base * kSlopeFactor / pitch;
    const float previous = state->previousPv;

    int count = harmonic_count(pitch);
    if (count > kVoicingBands) count = kVoicingBands;
    if (count < 0) count = 0;
    // The scale of a band's threshold depends only on the previous pv and
    // the band's previous flag: chosen once per frame for each flag value.
    const bool steady = previous >= kSteadyVoicedPv;
    const float voicedBefore =
        steady ? kSteadyScale
               : (previous >= kStrongPv ? kStrongScale : (previous >= kMediumPv ? kMediumScale : kWeakScale));
    const float unvoicedBefore = steady ? kSteadyScale : kUnvoicedBandScale;
    const bool bandsDecide = speechActive != 0 && !rejected(total / level, low / high, s * q, previous, pitch);
    if (bandsDecide && count > 0) {
      const float* ratios = ratios_of();
      int voiced = 0;
      for (int k = 0; k < count; ++k) {
        const float scale = state->bandVoiced[k] == 1 ? voicedBefore : unvoicedBefore;
        const float t = (base - static_cast<float>(k) * slope) * scale;
        const bool isVoiced = ratios[k] < t;
        state->bandVoiced[k] = static_cast<std::int16_t>(isVoiced ? 1 : 0);
        voiced += isVoiced ? 1 : 0;
      }
      for (int k = count; k < kVoicingBands; ++k) state->bandVoiced[k] = 0;
      result = std::fmin(1.0f, static_cast<float>(voiced) / static_cast<float>(count));
    }
  }

  if (result == 0.0f) {
    for (int k = 0; k < kVoicingBands; ++k) state->bandVoiced[k] = 0;
  }
  state->previousPv = result;
  *pv = result;
}

}  // namespace

void decide_voicing(float pitch, VoicingState* state, float* pv, const float* power, const float* ratios, int length,
                    std::int16_t speechActive) {
  decide_voicing_with(pitch, state, pv, power, length, speechActive, [ratios] { return ratios; });
}

void decide_voicing_from_spectrum(const EncoderKernels& k, float pitch, VoicingState* state, float* pv, const float* re,
                                  const float* im, const float* power, int length, std::int16_t speechActive) {
  float ratios[kVoicingBands];
  decide_voicing_with(pitch, state, pv, power, length, speechActive, [&]() -> const float* {
    k.bandRatios(pitch, re, im, power, length, ratios);
    return ratios;
  });
}

float correct_voicing(float pv, float lastPv, float lag, float lagScore, const float* lagWeights) {
  // lagWeights has one entry per lag 5..90 (decimated samples).
  int index = static_cast<int>(lag + 0.5f) - 5;
  if (index < 0) index = 0;
  if (index > 85) index = 85;
  float u = lagScore / lagWeights[index];
  if (u < 0.0f) u = 0.0f;
  if (u > 1.0f) u = 1.0f;
  if (u > kStrongCorrelation && pv > kAverageMinPv) return 0.5f * (pv + u);
  if (pv * u < kWeakProduct && u < kStrongCorrelation) return lastPv < kKeepAfterPv ? 0.0f : pv;
  if (pv > kRaiseMinPv && u > kRaiseMinCorrelation) return std::sqrt(pv);
  return pv;
}

}  // namespace nb57
