// SPDX-License-Identifier: Apache-2.0
// Parameter quantizers: FrameParams <-> the indices of one 54-bit frame.
#include "quant/quantizer.h"

#include <climits>
#include <cmath>

#include "base/alloc.h"
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "quant/quant_kernels.h"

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

}  // namespace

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

namespace {

// Sequential closed-loop search: each frequency is coded as a step from the
// previous reconstructed one, and a step may not reach the next input
// frequency (or the top of the band for the last one).
void quantize_lsf(const QuantKernels& k, const QuantIndices* q, const float* lsf) {
  float rec[kLsfCount + 2];
  rec[0] = 0.0f;
  for (int i = 1; i <= kLsfCount; ++i) rec[i] = lsf[i - 1];
  rec[kLsfCount + 1] = kLsfTop;
  for (int i = 1; i <= kLsfCount; ++i) {
    const float* book = q->lsfCodebooks[i - 1];
    const float d = rec[i] - rec[i - 1];
    const int index = k.lsfStepSearch(d, book, q->lsfMaxIndex[i - 1], rec[i - 1], rec[i + 1]);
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

int quantize_frame(const QuantKernels& k, QuantIndices* q, FrameParams* f) {
  lpc_to_lsf(f->lpcPoly, kLpcOrder, kSampleRate, f->lsf);
  quantize_lsf(k, q, f->lsf);
  // Continue with exactly the envelope the decoder will rebuild.
  dequantize_lsf(q, f->lsf);
  static_assert(kLpcOrder == 10, "the kernel's order");
  k.lsfToLpc10(f->lsf, 0.000125f, f->lpcPoly);
  q->pitchIndex = quantize_pitch(f->pitch);
  q->voicingIndex = quantize_voicing(k, q->voicingTable, f->pv);
  f->pv = level_lookup(q->voicingTable, kVoicingLevels, q->voicingIndex);
  q->energyIndex = quantize_energy(k, q->energyTable, f->resEnergy);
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

void quant_kernels_fill_plain(QuantKernels* kernels) {
  kernels->nearestLevel = nearest_level_plain;
  kernels->lsfStepSearch = lsf_step_search_plain;
  kernels->lsfToLpc10 = lsf_to_lpc10_plain;
}

int nearest_level(const QuantKernels& k, float value, const float* table, int count) {
  return k.nearestLevel(value, table, count);
}

int lsf_step_search(const QuantKernels& k, float d, const float* book, int maxIndex, float previous, float next) {
  return k.lsfStepSearch(d, book, maxIndex, previous, next);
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

std::uint16_t quantize_voicing(const QuantKernels& kernels, const float* table, float pv) {
  // Thresholds sit a quarter step above each level.
  int k = kernels.nearestLevel(pv, table, kVoicingLevels);
  if (table[k] + 0.25f * table[1] <= pv) k = k + 1;
  return static_cast<std::uint16_t>(k);
}

std::uint16_t quantize_energy(const QuantKernels& k, const float* table, float energy) {
  const float e = energy == 0.0f ? kEnergyFloor : energy;
  const float root = std::sqrt(e * kEnergyScale);
  const float level = static_cast<float>(std::log10(static_cast<double>(root * kRootScale)));
  return static_cast<std::uint16_t>(k.nearestLevel(level, table, kEnergyLevels));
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
