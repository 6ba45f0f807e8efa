// SPDX-License-Identifier: Apache-2.0
// Parameter quantizers: FrameParams <-> the indices of one 54-bit frame.
#include "quant/quantizer.h"

#include <climits>
#include <cmath>

#include "base/alloc.h"
#include "base/cpu_features.h"
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"

#if NB57_USE_SSE2
#include <emmintrin.h>
#endif

namespace nb57 {
namespace {

constexpr float kMaxPitch = 125.0f;               // longest period, samples at 8 kHz
constexpr float kMinPitch = 16.0f;                // shortest period
constexpr std::int16_t kMaxPitchAnnounced = 125;
constexpr std::int16_t kMinPitchAnnounced = 16;
constexpr float kPitchStep = -0.42745098f;        // -109/255 samples per index (encoder)
constexpr double kPitchStepDecode = -0.42745098039215684;  // the same step in double (decoder)

constexpr float kEnergyFloor = 0.0000001f;        // stands in for a zero residual energy
constexpr float kEnergyScale = 0.390625f;         // 1 / 2.56
constexpr float kRootScale = 0.6671909f;
constexpr float kRootUnscale = 1.4988f;           // ~ 1 / kRootScale
constexpr float kEnergyUnscale = 2.56f;

constexpr float kLsfTop = 3999.0f;                // bound on the last reconstructed frequency
constexpr float kLsfClamp = 3900.0f;              // highest decoded frequency, Hz
constexpr float kLsfTopSpacing = 40.0f;           // spacing restored below a clamped top, Hz

int lsf_step_search_plain(float d, const float* book, int maxIndex, float previous, float next) {
  int index = 0;
  float best = (d - book[0]) * (d - book[0]);
  for (int j = 1; j <= maxIndex; ++j) {
    const float e = (d - book[j]) * (d - book[j]);
    if (e > best) break;  // ascending book: the error only grows from here
    if (previous + book[j] < next) {
      index = j;
      best = e;
    }
  }
  return index;
}

int nearest_level_plain(float value, const float* table, int count) {
  int index = 0;
  float best = (value - table[0]) * (value - table[0]);
  for (int i = 1; i < count; ++i) {
    const float e = (value - table[i]) * (value - table[i]);
    if (e < best) {  // strict: the earliest entry wins a tie
      best = e;
      index = i;
    }
  }
  return index;
}

#if NB57_USE_SSE2
int lowest_bit(unsigned mask) { return __builtin_ctz(mask); }

// The plain search, decided from all its comparisons at once. Candidate j
// is admissible when previous + book[j] < next; for an ascending book the
// admissible j >= 1 form a prefix 1..J. The plain loop accepts each of them
// in turn until the first j whose error exceeds the one before (it stops
// there, and its best so far is j - 1's error); past J it accepts nothing.
// So the index is min(J, K), K the last j before the first rise of the
// error (maxIndex when it never rises). Books of 8 or 16 entries; -1 for
// anything else, or when the admissible ones do not form a prefix.
int lsf_step_search_sse(float d, const float* book, int maxIndex, float previous, float next) {
  const int entries = maxIndex + 1;
  if (entries != 8 && entries != 16) return -1;
  const __m128 vd = _mm_set1_ps(d);
  const __m128 base = _mm_set1_ps(previous);
  const __m128 bound = _mm_set1_ps(next);
  __m128 before = _mm_setzero_ps();  // errors of the block before
  unsigned admissible = 0;
  unsigned rises = 0;
  for (int j = 0; j < entries; j += 4) {
    const __m128 b = _mm_loadu_ps(book + j);
    const __m128 diff = _mm_sub_ps(vd, b);
    const __m128 e = _mm_mul_ps(diff, diff);
    // The error of each entry's predecessor: this block moved up a lane,
    // the last of the block before in lane 0.
    const __m128 prior = _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(e), 4)),
                                   _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(before), 12)));
    rises |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(e, prior))) << j;
    admissible |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(base, b), bound))) << j;
    before = e;
  }
  const unsigned upper = (1u << entries) - 1u;
  const unsigned prefix = (admissible & upper) >> 1;  // bit j-1 for entry j >= 1
  if ((prefix & (prefix + 1u)) != 0u) return -1;
  const int last_admissible = prefix == 0u ? 0 : 32 - __builtin_clz(prefix);
  const unsigned rise = rises & upper & ~1u;
  const int before_rise = rise == 0u ? maxIndex : lowest_bit(rise) - 1;
  return last_admissible < before_rise ? last_admissible : before_rise;
}

// The earliest index of the smallest error: the errors' minimum first
// (errors that are not numbers ignored, as the plain comparisons ignore
// them), then the first entry equal to it. -1 when entry 0's error is not a
// number or the count is not a multiple of four.
int nearest_level_sse(float value, const float* table, int count) {
  if (count < 4 || count % 4 != 0) return -1;
  const float first = (value - table[0]) * (value - table[0]);
  if (first != first) return -1;
  const __m128 v = _mm_set1_ps(value);
  __m128 low = _mm_set1_ps(first);
  for (int i = 0; i < count; i += 4) {
    const __m128 diff = _mm_sub_ps(v, _mm_loadu_ps(table + i));
    low = _mm_min_ps(_mm_mul_ps(diff, diff), low);  // the second operand when either is not a number
  }
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
  for (int i = 0; i < count; i += 4) {
    const __m128 diff = _mm_sub_ps(v, _mm_loadu_ps(table + i));
    const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(diff, diff), low));
    if (equal != 0) return i + lowest_bit(static_cast<unsigned>(equal));
  }
  return -1;
}
#endif

// Sequential closed-loop search: each frequency is coded as a step from the
// previous reconstructed one, and a step may not reach the next input
// frequency (or the top of the band for the last one).
void quantize_lsf(const QuantIndices* q, const float* lsf) {
  float rec[kLsfCount + 2];
  rec[0] = 0.0f;
  for (int i = 1; i <= kLsfCount; ++i) rec[i] = lsf[i - 1];
  rec[kLsfCount + 1] = kLsfTop;
#if NB57_USE_SSE2
  const bool sse = use_sse();
#endif
  for (int i = 1; i <= kLsfCount; ++i) {
    const float* book = q->lsfCodebooks[i - 1];
    const float d = rec[i] - rec[i - 1];
    int index = -1;
#if NB57_USE_SSE2
    if (sse) index = lsf_step_search_sse(d, book, q->lsfMaxIndex[i - 1], rec[i - 1], rec[i + 1]);
#endif
    if (index < 0) index = lsf_step_search_plain(d, book, q->lsfMaxIndex[i - 1], rec[i - 1], rec[i + 1]);
    q->lsfIndex[i - 1] = static_cast<std::uint16_t>(index);
    rec[i] = rec[i - 1] + book[index];
  }
}

}  // namespace

int quant_indices_create(QuantIndices** out, ProbeRegistry* registry) {
  QuantIndices* q = mem_alloc_array<QuantIndices>(1);
  *out = q;
  if (q == nullptr) return 1;
  q->voicingTable = kVoicingTable;
  q->voicingLevels = kVoicingLevels;
  q->voicingIndex = 0;
  q->pitchLevels = kPitchLevels;
  q->pitchIndex = 0;
  q->energyTable = kEnergyTable;
  q->energyLevels = kEnergyLevels;
  q->energyIndex = 0;
  if ((q->lsfIndex = mem_alloc_array<std::uint16_t>(kLsfCount)) == nullptr) return 1;
  if ((q->lsfCodebooks = mem_alloc_array<const float*>(kLsfCount)) == nullptr) return 1;
  for (int i = 0; i < kLsfCount; ++i) q->lsfCodebooks[i] = kLsfBooks[i];
  q->lsfMaxIndex = kLsfMaxIndex;
  q->registry = registry;
  if (registry == nullptr) return 1;  // the probe points have nowhere to live
  if ((q->postQuanProbe = probe_point_create(registry, "post quan")) == nullptr) return 1;
  if ((q->postUnquanProbe = probe_point_create(registry, "post unquan")) == nullptr) return 1;
  // Monitoring views only: a failed announcement does not stop the codec.
  probe_variable_constant(registry, kMaxPitchAnnounced, "max pitch");
  probe_variable_constant(registry, kMinPitchAnnounced, "min pitch");
  return 0;
}

int quant_indices_destroy(QuantIndices** slot) {
  QuantIndices* q = *slot;
  if (q == nullptr) return 0;
  // The probe points belong to the registry and go with it.
  mem_release(q->lsfIndex);
  mem_release(q->lsfCodebooks);
  mem_free(q);
  *slot = nullptr;
  return 0;
}

int quantize_frame(QuantIndices* q, FrameParams* f) {
  lpc_to_lsf(f->lpcPoly, kLpcOrder, kSampleRate, f->lsf);
  quantize_lsf(q, f->lsf);
  // Continue with exactly the envelope the decoder will rebuild.
  dequantize_lsf(q, f->lsf);
  lsf_to_lpc(f->lsf, kLpcOrder, 0.000125f, f->lpcPoly);
  q->pitchIndex = quantize_pitch(f->pitch);
  q->voicingIndex = quantize_voicing(q->voicingTable, f->pv);
  f->pv = level_lookup(q->voicingTable, kVoicingLevels, q->voicingIndex);
  q->energyIndex = quantize_energy(q->energyTable, f->resEnergy);
  if (q->postQuanProbe != nullptr) probe_fire(q->postQuanProbe);
  return 0;
}

void dequantize_values(const QuantIndices* q, float* pitch, float* pv, float* resEnergy, float* amplitudes,
                       float* lsf) {
  *pitch = dequantize_pitch(q->pitchIndex);
  *pv = level_lookup(q->voicingTable, kVoicingLevels, q->voicingIndex);
  *resEnergy = dequantize_energy(q->energyTable, q->energyIndex);
  // Flat spectrum carrying the frame's energy: n equal harmonics whose
  // squares sum to 2E.
  const int n = harmonic_count(*pitch);
  const float amplitude = std::sqrt(2.0f * *resEnergy / static_cast<float>(n));
  for (int h = 0; h < kMaxHarmonics; ++h) amplitudes[h] = h < n ? amplitude : 0.0f;
  dequantize_lsf(q, lsf);
}

int dequantize_frame(QuantIndices* q, FrameParams* f) {
  dequantize_values(q, &f->pitch, &f->pv, &f->resEnergy, f->amplitudes, f->lsf);
  if (q->postUnquanProbe != nullptr) probe_fire(q->postUnquanProbe);
  return 0;
}

std::int16_t harmonic_count(float pitch) {
  // Exact in double: a float times 0.5 times 0.99609375 (255/256).
  return static_cast<std::int16_t>(std::floor(static_cast<double>(pitch) * 0.5 * 0.99609375));
}

int capped_harmonics(float pitch) {
  const int n = harmonic_count(pitch);
  return n > kMaxHarmonics ? kMaxHarmonics : n;
}

std::int16_t scaled_harmonic_count(float pitch, float fraction) {
  return static_cast<std::int16_t>(std::floor(static_cast<float>(harmonic_count(pitch)) * fraction + 0.5f));
}

int nearest_level(float value, const float* table, int count) {
#if NB57_USE_SSE2
  if (use_sse()) {
    const int index = nearest_level_sse(value, table, count);
    if (index >= 0) return index;
  }
#endif
  return nearest_level_plain(value, table, count);
}

int lsf_step_search(float d, const float* book, int maxIndex, float previous, float next) {
#if NB57_USE_SSE2
  if (use_sse()) {
    const int index = lsf_step_search_sse(d, book, maxIndex, previous, next);
    if (index >= 0) return index;
  }
#endif
  return lsf_step_search_plain(d, book, maxIndex, previous, next);
}

float level_lookup(const float* table, int count, int index) {
  return index >= count ? table[0] : table[index];
}

int round_half_up(float x) {
  const float r = std::floor(x + 0.5f);
  // Not a number, or beyond int: no defined conversion. NaN maps to 0 and
  // out-of-range values saturate.
  if (std::isnan(r)) return 0;
  if (r >= 2147483648.0f) return INT_MAX;
  if (r < -2147483648.0f) return INT_MIN;
  return static_cast<int>(r);
}

std::uint16_t quantize_pitch(float pitch) {
  // A period that is not a number rounds to 0 in round_half_up, which codes
  // as index 0: the 125-sample period of an unvoiced frame.
  int k = round_half_up((pitch - kMaxPitch) / kPitchStep);
  if (k >= kPitchLevels) {
    // Below about 15.78 samples: try the octave below.
    const float doubled = 2.0f * pitch;
    k = round_half_up((doubled - kMaxPitch) / kPitchStep);
    if (k >= kPitchLevels) k = kPitchLevels - 1;
  }
  if (k < 0) k = 0;
  return static_cast<std::uint16_t>(k);
}

float dequantize_pitch(std::uint16_t index) {
  float p = static_cast<float>(static_cast<double>(kMaxPitch) + static_cast<double>(index) * kPitchStepDecode);
  if (p > kMaxPitch) p = kMaxPitch;
  if (p < kMinPitch) p = kMinPitch;
  return p;
}

std::uint16_t quantize_voicing(const float* table, float pv) {
  // Thresholds sit a quarter step above each level.
  int k = nearest_level(pv, table, kVoicingLevels);
  if (table[k] + 0.25f * table[1] <= pv) k = k + 1;
  return static_cast<std::uint16_t>(k);
}

std::uint16_t quantize_energy(const float* table, float energy) {
  const float e = energy == 0.0f ? kEnergyFloor : energy;
  const float root = std::sqrt(e * kEnergyScale);
  const float level = static_cast<float>(std::log10(static_cast<double>(root * kRootScale)));
  return static_cast<std::uint16_t>(nearest_level(level, table, kEnergyLevels));
}

namespace {

float energy_of_level(float level) {
  const float power = static_cast<float>(std::pow(10.0, static_cast<double>(level)));
  const float root = power * kRootUnscale;
  return root * root * kEnergyUnscale;
}

// The energies of the 64 levels of the codec's own table, worked out once
// per process by the same steps.
struct LevelEnergies {
  float values[kEnergyLevels];
};

const LevelEnergies& table_energies() {
  static const LevelEnergies energies = [] {
    LevelEnergies e{};
    for (int i = 0; i < kEnergyLevels; ++i) e.values[i] = energy_of_level(kEnergyTable[i]);
    return e;
  }();
  return energies;
}

}  // namespace

float dequantize_energy(const float* table, std::uint16_t index) {
  if (table == kEnergyTable) return table_energies().values[index < kEnergyLevels ? index : 0];
  return energy_of_level(level_lookup(table, kEnergyLevels, index));
}

void dequantize_lsf(const QuantIndices* q, float* lsf) {
  float f = 0.0f;
  for (int i = 0; i < kLsfCount; ++i) {
    f = i == 0 ? q->lsfCodebooks[0][q->lsfIndex[0]] : f + q->lsfCodebooks[i][q->lsfIndex[i]];
    lsf[i] = f;
  }
  // Keep the top of the envelope inside the band, pushing clamped
  // neighbours down to keep them 40 Hz apart.
  if (lsf[kLsfCount - 1] > kLsfClamp) {
    lsf[kLsfCount - 1] = kLsfClamp;
    for (int i = kLsfCount - 2; i >= 0; --i) {
      const float limit = lsf[i + 1] - kLsfTopSpacing;
      if (!(lsf[i] > limit)) break;
      lsf[i] = limit;
    }
  }
}

}  // namespace nb57
