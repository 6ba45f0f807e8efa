// SPDX-License-Identifier: Apache-2.0
#include "encoder/encoder_tables.h"

#include <cmath>

#include "base/math_constants.h"
#include "dsp/kernels.h"
#include "encoder/spectral_analysis.h"

namespace nb57 {
namespace {

constexpr int kMinLag = 5;  // lag of index 0 (decimated samples)
constexpr double kLagWeightExponent = static_cast<double>(0.27777779f);  // the float nearest 5/18
constexpr float kWideRangeFraction = 0.25f;     // the wide lag ranges: +-25 %
constexpr float kNarrowRangeFraction = 0.155f;  // the narrow ones: +-15.5 %

void half_window(float* dst, int length) {
  kaiser_half_window(dst, length, kKaiserBeta);
  normalise_window(dst, length);
}

void fill_ranges(float fraction, std::int32_t* start, std::int32_t* count) {
  for (int s = 0; s < kLagCount; ++s) {
    const int g = static_cast<int>(static_cast<float>(s + kMinLag) * fraction + 0.5f);
    const int lo = s - g > 0 ? s - g : 0;
    const int hi = s + g < kLagCount - 1 ? s + g : kLagCount - 1;
    start[s] = lo;
    count[s] = hi + 1 - lo;
  }
}

}  // namespace

void encoder_tables_compute(EncoderTables* t) {
  half_window(t->halfWindow221, 221);
  half_window(t->halfWindow241, 241);
  half_window(t->halfWindow261, 261);

  // Each fine window made by raised_cosine_window itself on a buffer of
  // ones, so that multiplying by an entry is multiplying by the factor the
  // kernel would use.
  int at = 0;
  for (int slot = 0; slot < kFineWindowSlots; ++slot) {
    const int n = fine_window_length(slot);
    t->fineOffset[slot] = at;
    for (int i = 0; i < n; ++i) t->fineWindow[at + i] = 1.0f;
    raised_cosine_window(t->fineWindow + at, n, 0.75f, 0.25f);
    at += n;
  }

  // The LPC window leans toward the newest samples.
  constexpr double kTwoPi = 2.0 * kPi;
  for (int n = 0; n < 135; ++n) {
    t->lpcWindow[n] = 0.54f - 0.46f * static_cast<float>(std::cos(kTwoPi * n / 269.0));
  }
  for (int m = 45; m < 90; ++m) {
    t->lpcWindow[135 + m - 45] = 0.54f - 0.46f * static_cast<float>(std::cos(kTwoPi * m / 89.0));
  }

  const double base = std::pow(5.0, kLagWeightExponent);
  for (int s = 0; s < kLagCount; ++s) {
    t->lagWeights[s] = static_cast<float>(base / std::pow(static_cast<double>(s + kMinLag), kLagWeightExponent));
  }
  t->lagWeights[0] = 1.0f;

  fill_ranges(kNarrowRangeFraction, t->narrowRangeStart, t->narrowRangeCount);
  fill_ranges(kWideRangeFraction, t->wideRangeStart, t->wideRangeCount);
}

}  // namespace nb57
