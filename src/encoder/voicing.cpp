// SPDX-License-Identifier: Apache-2.0
#include "encoder/voicing.h"

#include <cmath>
#include <cstdint>
#include "base/intrinsics.h"

#if NB57_USE_SSE2
#include <emmintrin.h>
#endif

#include "base/alloc.h"
#include "base/math_constants.h"
#include "base/cpu_features.h"
#include "encoder/spectral_analysis.h"
#include "quant/quantizer.h"

namespace nb57 {

namespace {

constexpr float kLargestFloat = 3.4028235e38f;
constexpr int kTransformLength = 221;     // the window whose transform is tabulated
constexpr int kTableEntries = 1024;       // 32 entries per bin out to 32 bins
constexpr int kMatchFirstBin = 3;         // about 47 Hz
constexpr int kMatchEndBin = 64;          // exclusive; about 1 kHz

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

// Nearest integer, ties to even (the current rounding mode, as llrint).
// On x86-64 llrint of a float is the one conversion instruction, written
// here in place of the library call; it gives the same integer for every
// input, the out-of-range value for NaN and overflow included.
std::int64_t nint(float x) {
#if NB57_USE_SSE2 && defined(__x86_64__)
  return _mm_cvtss_si64(_mm_set_ss(x));
#else
  return std::llrint(x);
#endif
}

// Nearest bin of a 22-bit fixed-point position.
std::int64_t round22(std::int64_t x) { return (x + 2097152) >> 22; }

struct Geometry {
  std::int64_t spacing;  // A: harmonic spacing in bins, 22-bit fixed point
  std::int64_t half;     // B: half the spacing
  int steps;             // d: table steps per bin
};

Geometry geometry_for(float pitch, int length) {
  const float fs = 512.0f / pitch;
  Geometry g;
  g.spacing = nint(fs * 4194304.0f);
  g.half = nint(fs * 0.5f * 4194304.0f);
  g.steps = table_steps_per_bin(length, pitch);
  return g;
}

// Table offset of bin `bin` from the harmonic at fixed-point position pos.
std::int64_t first_offset(std::int64_t pos, int steps, int bin) {
  return ((steps * (pos >> 6) - 32768) >> 16) - static_cast<std::int64_t>(steps) * bin;
}

// Walks the table offsets of successive bins: falling towards the harmonic,
// then rising away from it once the harmonic has been passed. Falling by
// `steps` per bin and turning round at zero, the k-th offset of a walk from
// r is |r - k * steps|; beyond the table the value is 0.
struct OffsetWalk {
  std::int64_t r;
  int steps;
  const float* table;  // window_transform_table()
  float at(int k) const {
    const std::int64_t d = r - static_cast<std::int64_t>(k) * steps;
    const std::int64_t offset = d < 0 ? -d : d;
    return offset < kWindowTransformSize ? table[offset] : 0.0f;
  }
};

int clamp_bin(std::int64_t b) { return b < 0 ? 0 : (b > kSpectrumBins - 1 ? kSpectrumBins - 1 : static_cast<int>(b)); }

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

int table_steps_per_bin(int length, float pitch) {
  int d = static_cast<int>(nint(static_cast<float>(length - 1) * 0.14545454f));
  if (pitch < 9.0f) d -= 1;
  if (1036.0f * pitch < static_cast<float>(256 * d)) d = 32;
  return d;
}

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

// spectral_match_error, or with kStopAtBound a value that is not below
// `bound` as soon as the error is known not to end below it: the terms are
// never negative, so the sum in bin order never falls (a term that is not
// a number makes the rest not a number), and once a band's end has been
// added without staying below the bound, neither will the whole.
template <bool kStopAtBound>
float match_error(float pitch, const float* re, const float* im, int length, float bound) {
  const float* table = window_transform_table();
  const Geometry g = geometry_for(pitch, length);
  const float per_bin = pitch * 0.001953125f;  // harmonics per bin: P / 512
  const std::int64_t first = nint(3.0f * per_bin);
  std::int64_t last = nint(64.0f * per_bin);
  if (round22(last * g.spacing) >= kSpectrumBins) last -= 1;

  float error = 1e-6f;
  const bool sse = use_sse();
  (void)sse;  // no 128-bit form on other processors
  std::int64_t start = round22((first - 1) * g.spacing + g.half);
  int bin = start < kMatchFirstBin ? kMatchFirstBin : static_cast<int>(start);
  std::int64_t pos = first * g.spacing;
  for (std::int64_t k = first; k <= last; ++k, pos += g.spacing) {
    const std::int64_t edge = round22(pos + g.half);
    const int end = edge < kMatchEndBin ? static_cast<int>(edge) : kMatchEndBin;
    const int centre = clamp_bin(round22(pos));
    const float xr = re[centre];
    const float xi = im[centre];
    const OffsetWalk walk{first_offset(pos, g.steps, bin), g.steps, table};
    int b = bin;
#if NB57_USE_SSE2
    // The terms of four bins at a time, each lane the scalar term's
    // operations; they are still added to `error` one by one in bin order.
    if (sse) {
      const __m128 vxr = _mm_set1_ps(xr);
      const __m128 vxi = _mm_set1_ps(xi);
      const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));  // fabs
      for (; b + 4 <= end; b += 4) {
        const int w = b - bin;
        const __m128 tv = _mm_setr_ps(walk.at(w), walk.at(w + 1), walk.at(w + 2), walk.at(w + 3));
        const __m128 dr = _mm_sub_ps(_mm_loadu_ps(re + b), _mm_mul_ps(vxr, tv));
        const __m128 di = _mm_sub_ps(_mm_loadu_ps(im + b), _mm_mul_ps(vxi, tv));
        alignas(16) float term[4];
        _mm_store_ps(term, _mm_add_ps(_mm_and_ps(dr, magnitude), _mm_and_ps(di, magnitude)));
        error += term[0];
        error += term[1];
        error += term[2];
        error += term[3];
      }
    }
#endif
    for (; b < end; ++b) {
      const float t = walk.at(b - bin);
      error += std::fabs(re[b] - xr * t) + std::fabs(im[b] - xi * t);
    }
    if (end > bin) bin = end;
    if constexpr (kStopAtBound) {
      if (!(error < bound)) return error;
    }
  }
  return error;
}

}  // namespace

float spectral_match_error(float pitch, const float* re, const float* im, int length) {
  return match_error<false>(pitch, re, im, length, 0.0f);
}

void band_ratios(float pitch, const float* re, const float* im, const float* power, int length, float* ratios) {
  const float* table = window_transform_table();
  const Geometry g = geometry_for(pitch, length);
  int count = harmonic_count(pitch);
  if (count > kVoicingBands) count = kVoicingBands;
  int bin = clamp_bin(round22(g.half));
  const bool sse = use_sse();
  (void)sse;
  std::int64_t pos = 0;
  for (int k = 1; k <= count; ++k) {
    pos += g.spacing;
    const std::int64_t edge = round22(pos + g.half);
    const int end = edge >= kSpectrumBins ? kSpectrumBins - 1 : static_cast<int>(edge);
    const int centre = clamp_bin(round22(pos));
    const float xr = re[centre];
    const float xi = im[centre];
    float error = 1e-6f;
    float energy = 1e-6f;
    const OffsetWalk walk{first_offset(pos, g.steps, bin), g.steps, table};
    int b = bin;
#if NB57_USE_SSE2
    // As in spectral_match_error: four bins' terms side by side, added in
    // bin order.
    if (sse) {
      const __m128 vxr = _mm_set1_ps(xr);
      const __m128 vxi = _mm_set1_ps(xi);
      for (; b + 4 <= end; b += 4) {
        const int w = b - bin;
        const __m128 tv = _mm_setr_ps(walk.at(w), walk.at(w + 1), walk.at(w + 2), walk.at(w + 3));
        const __m128 dr = _mm_sub_ps(_mm_loadu_ps(re + b), _mm_mul_ps(vxr, tv));
        const __m128 di = _mm_sub_ps(_mm_loadu_ps(im + b), _mm_mul_ps(vxi, tv));
        alignas(16) float term[4];
        _mm_store_ps(term, _mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(di, di)));
        for (int l = 0; l < 4; ++l) {
          error += term[l];
          energy += power[b + l];
        }
      }
    }
#endif
    for (; b < end; ++b) {
      const float t = walk.at(b - bin);
      const float dr = re[b] - xr * t;
      const float di = im[b] - xi * t;
      error += dr * dr + di * di;
      energy += power[b];
    }
    ratios[k - 1] = error / energy;
    if (end > bin) bin = end;
  }
}

float refined_pitch(float pitch, const float* re, const float* im, int length) {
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
        candidate < kMinRefinedPitch ? kLargestFloat : match_error<true>(candidate, re, im, length, best_error);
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

void refine_pitch(float* pitch, const float* re, const float* im, const float* power, int length, float* ratios) {
  const float best = refined_pitch(*pitch, re, im, length);
  band_ratios(best, re, im, power, length, ratios);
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

void decide_voicing_from_spectrum(float pitch, VoicingState* state, float* pv, const float* re, const float* im,
                                  const float* power, int length, std::int16_t speechActive) {
  float ratios[kVoicingBands];
  decide_voicing_with(pitch, state, pv, power, length, speechActive, [&]() -> const float* {
    band_ratios(pitch, re, im, power, length, ratios);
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
