// SPDX-License-Identifier: Apache-2.0
#include "encoder/pitch_tracker.h"

#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "base/math_constants.h"
#include "dsp/kernels.h"
#include "encoder/encoder_tables.h"
#include "encoder/pitch_decision.h"
#include "quant/lsf_convert.h"
#include "records/frame_params.h"

namespace nb57 {
namespace {

constexpr int kDecimated = 90;     // decimated samples per frame (4 kHz)
constexpr int kHistory = 135;      // decimated history: 45 older + 90 previous
constexpr int kSubframe = 30;      // decimated samples per correlation subframe
constexpr int kMinLag = 5;         // lag of index 0 (decimated samples)
constexpr int kMaxLag = kMinLag + kLagCount - 1;  // 90
constexpr int kBlockEnergies = 151;

// Order-4 high-pass (blocks below about 60 Hz): b[0..4], a[1..4].
constexpr float kHighPass[9] = {
    0.8966984152793884f, -3.584562063217163f, 5.375727653503418f, -3.584562063217163f, 0.8966984152793884f,
    -3.7907721996307373f, 5.396824836730957f, -3.4197027683258057f, 0.8137243390083313f,
};
// Order-3 low-pass ahead of the decimation by two: b[0..3], a[1..3].
constexpr float kLowPass[7] = {
    0.1320963203907013f, 0.16441597044467926f, 0.16441597044467926f, 0.1320963203907013f,
    -1.0045757293701172f, 0.7539100646972656f, -0.15630969405174255f,
};

constexpr float kAnalysisDelay = 270.0f;       // input samples behind the newest one
constexpr float kLpcExpansion = 0.9921875f;
constexpr float kNumeratorExpansion = 0.9921875f;
constexpr float kNumeratorExpansionClose = 0.98828125f;  // when two LSFs are under 64 Hz apart
constexpr float kDenominatorExpansion = 0.8f;
constexpr float kThird = 0.33333334f;
constexpr float kCloseLsfHz = 64.0f;           // neighbouring LSFs closer than this narrow the numerator

// The lag scores.
constexpr float kReferenceEnergyRatio = 0.5f;  // subframe 1 is the reference when E1 >= this x E2
constexpr float kScoreFloorFraction = 0.25f;   // of the largest denominator
constexpr int kLastSharpenedIndex = 15;        // short lags whose peaks are sharpened: indices 1..15
constexpr float kSharpenAbove = 0.15f;         // a peak is sharpened only when its score exceeds this

// The integer lag decision.
constexpr int kShortLag = 10;                  // candidates up to this lag need support at 2x and 3x
constexpr float kSupportFraction = 0.5f;       // of the candidate's comb value, at 2x or 3x its lag
constexpr float kPathWeightOlder = 0.25f;      // three-frame path: previousLagScore
constexpr float kPathWeightPrevious = 0.35f;   // lagScore
constexpr float kPathWeightBackward = 0.4f;    // the backward candidate's previous score
constexpr float kShortBackwardFloor = 0.5f;    // a short backward lag below this loses to a replaced short lag
constexpr float kLongerLagMargin = 0.98f;      // the longer backward lag wins when 0.98 VB >= VA
constexpr float kShorterLagMargin = 0.93f;     // the forward lag wins when 0.93 VA > VB

// The fractional lag.
constexpr float kMinFineScore = 0.01f;         // at or below: the previous decision is kept

// Index of the largest of values[start .. start + count - 1] (first on ties).
int range_max(const float* values, std::int32_t start, std::int32_t count, float* value) {
  int index = 0;
  find_max(values + start, count, &index, value);
  return start + index;
}

// The sliding search of every_range_max, one range at a time, so that
// several searches can share a loop.
struct SlidingMax {
  const float* values;
  int best = -1;
  int next = 0;    // first value not yet compared
  float m = 0.0f;  // values[best], kept in a register from one range to the next

  void range(int from, int to, int* index, float* value) {
    if (best < from) {
      best = from;
      next = from + 1;
      m = values[best];
    }
    for (; next < to; ++next) {
      if (values[next] > m) {
        m = values[next];
        best = next;
      }
    }
    *index = best;
    *value = m;
  }
};

// range_max over the ranges of every lag (each at least one value long):
// index[s] and value[s] for the range of lag s. The ranges slide upward with
// s (neither their starts nor their ends decrease), so the maximum of one
// range carries over to the next unless it has dropped out of it; only the
// values entering are compared with it, strictly, so that the first of
// equal values stays, and a range is searched afresh only when its
// predecessor's maximum has left it.
void every_range_max(const float* values, const std::int32_t* start, const std::int32_t* count, int* index,
                     float* value) {
  SlidingMax search{values};
  for (int s = 0; s < kLagCount; ++s) search.range(start[s], start[s] + count[s], &index[s], &value[s]);
}

// The powers g^0 .. g^10 of the flattening filter's expansion factors, made
// by expand_bandwidth itself on a polynomial of ones (each power is the
// kernel's own running product), once per process, so that an expansion is
// eleven independent products rather than a chain of them.
struct ExpansionPowers {
  float lpc[kLpcOrder + 1];          // kLpcExpansion
  float numerator[kLpcOrder + 1];    // kNumeratorExpansion (the same factor)
  float close[kLpcOrder + 1];        // kNumeratorExpansionClose
  float denominator[kLpcOrder + 1];  // kDenominatorExpansion
};

const ExpansionPowers& expansion_powers() {
  static const ExpansionPowers table = [] {
    ExpansionPowers t{};
    float ones[kLpcOrder + 1];
    for (float& v : ones) v = 1.0f;
    expand_bandwidth(ones, t.lpc, kLpcOrder, kLpcExpansion);
    expand_bandwidth(ones, t.numerator, kLpcOrder, kNumeratorExpansion);
    expand_bandwidth(ones, t.close, kLpcOrder, kNumeratorExpansionClose);
    expand_bandwidth(ones, t.denominator, kLpcOrder, kDenominatorExpansion);
    return t;
  }();
  return table;
}

}  // namespace

void expand_by_powers(const float* powers, const float* src, float* dst) {
  for (int i = 0; i <= kLpcOrder; ++i) dst[i] = powers[i] * src[i];
}

// The flattening (whitening) filter: an order-10 LPC fit of the windowed
// frame, its LSFs interpolated from the previous frame's over three 60-sample
// subframes, each run as A(z/g1) / A(z/0.8); then the low-pass ahead of the
// decimation. The plan holds each subframe's coefficients.
void flatten_plan(const float* f, PitchTrackerState* st, FlattenPlan* plan) {
  // flatten_window, then autocorrelate(dsp, 11, windowed, 180, r), which
  // takes its input in double: the windowed samples go there directly.
  double windowed[kFrameSamples];
  static_assert(kFrameSamples % 4 == 0);
  for (int i = 0; i < kFrameSamples; i += 4) {
    // Four at a time, loads ahead of stores: vector code from GCC's
    // basic-block vectorizer at -O2 as well.
    const double w0 = static_cast<double>(f[i] * st->lpcWindow[i]);
    const double w1 = static_cast<double>(f[i + 1] * st->lpcWindow[i + 1]);
    const double w2 = static_cast<double>(f[i + 2] * st->lpcWindow[i + 2]);
    const double w3 = static_cast<double>(f[i + 3] * st->lpcWindow[i + 3]);
    windowed[i] = w0;
    windowed[i + 1] = w1;
    windowed[i + 2] = w2;
    windowed[i + 3] = w3;
  }
  float r[kLpcOrder + 1];
  st->kernels->dsp.autocorrelateSums(windowed, kFrameSamples, 0, kLpcOrder + 1, r);
  flatten_plan_autocorrelated(r, st, plan);
}

void flatten_window(const float* f, const PitchTrackerState* st, float* windowed) {
  for (int i = 0; i < kFrameSamples; ++i) windowed[i] = f[i] * st->lpcWindow[i];
}

void flatten_plan_autocorrelated(const float* r, PitchTrackerState* st, FlattenPlan* plan) {
  float poly[kLpcOrder + 1];
  float reflection[kLpcOrder];
  float error = 0.0f;
  levinson_durbin(r, kLpcOrder, poly, reflection, &error);
  const ExpansionPowers& powers = expansion_powers();
  expand_by_powers(powers.lpc, poly, poly);

  float lsf[kLpcOrder];
  (void)lpc_to_lsf(poly, kLpcOrder, kSampleRate, lsf);  // the fallback set is usable as it is

  const float* g1 = powers.numerator;  // the powers of g1
  for (int i = 1; i < kLpcOrder; ++i) {
    if (lsf[i] - lsf[i - 1] < kCloseLsfHz) g1 = powers.close;
  }

  float w = kThird;
  for (int k = 0; k < 3; ++k) {
    float interpolated[kLpcOrder];
    for (int i = 0; i < kLpcOrder; ++i) {
      interpolated[i] = st->previousLsf[i] + w * (lsf[i] - st->previousLsf[i]);
    }
    float a[kLpcOrder + 1];
    st->kernels->quant.lsfToLpc10(interpolated, 0.000125f, a);
    float* coeffs = plan->coeffs[k];
    expand_by_powers(g1, a, coeffs);
    float denominator[kLpcOrder + 1];
    expand_by_powers(powers.denominator, a, denominator);
    for (int i = 1; i <= kLpcOrder; ++i) coeffs[kLpcOrder + i] = denominator[i];
    w += kThird;
  }
  for (int i = 0; i < kLpcOrder; ++i) st->previousLsf[i] = lsf[i];
}

void flatten_run(const FlattenPlan& plan, PitchTrackerState* st, float* f) {
  // The decimation's low-pass runs on each subframe as it leaves the
  // flattening filter.
  for (int k = 0; k < 3; ++k) {
    iir_filter_cascade(st->kernels->dsp, f + kFlattenSubframe * k, f + kFlattenSubframe * k, kFlattenSubframe,
                       plan.coeffs[k], kLpcOrder, st->whiteningMemory, st->lowPassCoefficients, 3, st->lowPassMemory);
  }
}

namespace {

// Weighted lag scores of the current frame from the 180-sample decimated
// buffer x (previous frame, then the current one); x's older half is
// weighted in place.
// The older half's weights, 0.58 growing by 0.004666667 per sample in
// single precision: the same every frame, so the chain of adds runs once per
// process.
struct OlderHalfWeights {
  float w[kDecimated];
};

const OlderHalfWeights& older_half_weights() {
  static const OlderHalfWeights table = [] {
    OlderHalfWeights t{};
    float w = 0.58f;
    for (int n = 0; n < kDecimated; ++n) {
      t.w[n] = w;
      w += 0.004666667f;
    }
    return t;
  }();
  return table;
}

}  // namespace

void apply_fine_window(float* y, int n) {
  if (n != kFineWindowMin && (n % 3 != 0 || n < kFineWindowMin || n > kFrameSamples)) {
    raised_cosine_window(y, n, 0.75f, 0.25f);
    return;
  }
  const float* w = kEncoderTables.fineWindow + kEncoderTables.fineOffset[fine_window_slot(n)];
  for (int i = 0; i < n; ++i) y[i] *= w[i];
}

namespace {

// dot_product(a, a, n) and dot_product(b, b, n) in one loop: two
// independent sums, each in its own index order.
void two_energies(const float* a, const float* b, int n, float* ea, float* eb) {
  double sa = 0.0;
  double sb = 0.0;
  for (int i = 0; i < n; ++i) {
    sa += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    sb += static_cast<double>(b[i]) * static_cast<double>(b[i]);
  }
  *ea = static_cast<float>(sa);
  *eb = static_cast<float>(sb);
}

// The block energies e[j] of x[150 - j .. 179 - j], j = 0..150, as a running
// sum in double: the energy of x[150..179], then per step the square of the
// entering older sample added and that of the leaving newer one taken away,
// a negative sum set to 0. step() computes e[next].
struct BlockEnergies {
  const float* x;
  float* e;
  double sum = 0.0;
  int next = 1;

  BlockEnergies(const float* samples, float* energies) : x(samples), e(energies) {
    for (int i = 150; i < 180; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    e[0] = static_cast<float>(sum);
  }

  void step() {
    const double entering = static_cast<double>(x[150 - next]);
    const double leaving = static_cast<double>(x[180 - next]);
    sum += entering * entering;
    sum -= leaving * leaving;
    if (sum < 0.0) sum = 0.0;
    e[next] = static_cast<float>(sum);
    ++next;
  }
};

void score_lags(float* x, const PitchTrackerState* st, float* score) {
  const DspKernels& dsp = st->kernels->dsp;
  const float* weight = older_half_weights().w;
  for (int n = 0; n < kDecimated; ++n) x[n] *= weight[n];

  // e[j]: energy of x[150 - j .. 179 - j], a running sum; first as far as
  // the energies of subframes 1 and 2, which choose the reference subframe.
  float e[kBlockEnergies];
  BlockEnergies energies(x, e);
  while (energies.next <= kSubframe) energies.step();
  const int ref = e[30] >= kReferenceEnergyRatio * e[0] ? 1 : 2;
  // The other subframes, whose best correlations near each lag count: 0 and
  // 2 about reference 1, 1 about reference 2.
  const int otherCount = ref == 1 ? 2 : 1;
  const int other[2] = {ref == 1 ? 0 : 1, 2};

  // c[k][s]: correlation of subframe k with itself shifted back by lag s + 5
  // (subframe 0's only when it counts).
  // Each is lagged_dot_products(dsp, sub, sub - 5, 30, 86, c[k]), which
  // converts its inputs to double and runs the kernel; here the buffer is
  // converted once for all three (each subframe and its shifted copies lie
  // inside x), with one element ahead of it that only a dropped sum reads.
  float c[3][kLagCount];
  static_assert(kMaxLag <= kDecimated, "the longest lag of subframe 0 reaches back to x[0], no further");
  double xd[1 + 2 * kDecimated];
  xd[0] = 0.0;
  static_assert(2 * kDecimated % 4 == 0);
  for (int i = 0; i < 2 * kDecimated; i += 4) {
    const double d0 = static_cast<double>(x[i]);
    const double d1 = static_cast<double>(x[i + 1]);
    const double d2 = static_cast<double>(x[i + 2]);
    const double d3 = static_cast<double>(x[i + 3]);
    xd[1 + i] = d0;
    xd[2 + i] = d1;
    xd[3 + i] = d2;
    xd[4 + i] = d3;
  }
  for (int k = 2; k >= 0; --k) {
    if (k == 0 && ref != 1) continue;
    const double* sub = xd + 1 + kDecimated + kSubframe * k;
    dsp.laggedSums(sub, sub - kMinLag, kSubframe, kLagCount, c[k]);
  }

  // The best correlation of each other subframe over the narrow range of
  // every lag (every_range_max's sliding search), the two searches and the
  // rest of the running energy side by side: three serial chains that do
  // not wait for one another.
  int at[2][kLagCount];
  float best[2][kLagCount];
  SlidingMax search[2] = {SlidingMax{c[other[0]]}, SlidingMax{c[other[1]]}};
  for (int s = 0; s < kLagCount; ++s) {
    const int from = st->narrowRangeStart[s];
    const int to = from + st->narrowRangeCount[s];
    search[0].range(from, to, &at[0][s], &best[0][s]);
    if (otherCount == 2) search[1].range(from, to, &at[1][s], &best[1][s]);
    if (energies.next < kBlockEnergies) energies.step();
    if (energies.next < kBlockEnergies) energies.step();
  }
  while (energies.next < kBlockEnergies) energies.step();
  const float energy[3] = {e[60], e[30], e[0]};
  const float total = energy[0] + energy[1] + energy[2];

  float num[kLagCount];
  float den[kLagCount];
  for (int s = 0; s < kLagCount; ++s) {
    num[s] = c[ref][s];
    den[s] = e[65 - kSubframe * ref + s];
  }
  for (int o = 0; o < otherCount; ++o) {
    const int i = other[o];
    for (int s = 0; s < kLagCount; ++s) {
      num[s] += best[o][s];
      den[s] += e[65 - kSubframe * i + at[o][s]];
    }
  }

  float largest = den[0];
  for (int s = 1; s < kLagCount; ++s) {
    if (den[s] > largest) largest = den[s];
  }
  const float floor = kScoreFloorFraction * largest + 1e-6f;
  st->kernels->normalizedScores(num, den, floor, total, score);

  sharpen_short_lag_peaks(score);
  for (int s = 0; s < kLagCount; ++s) score[s] *= st->lagWeights[s];
}

}  // namespace

// Sharpen peaks at short lags, where the lag grid is coarse.
void sharpen_short_lag_peaks(float* score) {
  for (int s = 1; s <= kLastSharpenedIndex; ++s) {
    if (score[s] > kSharpenAbove && score[s] > score[s - 1] && score[s] > score[s + 1]) {
      float vertex = score[s];
      (void)parabolic_peak(score[s - 1], score[s], score[s + 1], &vertex);
      score[s] = vertex;
    }
  }
}

int decide_integer_lag(PitchTrackerState* st, const float* scores) {
  // Forward candidate: the current frame's best score near each lag,
  // combined with the previous frame's score at that lag.
  float comb[kLagCount];
  int at[kLagCount];
  float m[kLagCount];
  every_range_max(scores, st->wideRangeStart, st->wideRangeCount, at, m);
  for (int s = 0; s < kLagCount; ++s) comb[s] = 0.5f * (m[s] + st->previousScores[s]);
  int bestIndex = -1;
  float va = -1.0f;
  for (int s = 0; s < kLagCount; ++s) {
    if (comb[s] > va) {
      va = comb[s];
      bestIndex = s;
    }
  }
  if (bestIndex < 0) bestIndex = range_max(comb, 0, kLagCount, &va);  // nothing above -1.0
  int la = bestIndex + kMinLag;
  bool flagA = false;
  if (la <= kShortLag &&
      (kSupportFraction * va > comb[2 * la - kMinLag] || kSupportFraction * va > comb[3 * la - kMinLag])) {
    // A short lag without support at its double and triple is taken for a
    // harmonic: look above three times it instead.
    const int from = 3 * la - 4;  // 11..26
    la = range_max(comb, from, kLagCount - from, &va) + kMinLag;
    flagA = true;
  }

  // Backward candidate: the previous frame's best score near the current lag.
  const int lagIndex = st->lag - kMinLag;
  float v = 0.0f;
  const int lb = range_max(st->previousScores, st->wideRangeStart[lagIndex], st->wideRangeCount[lagIndex], &v) + kMinLag;
  float vb = 0.5f * (v + st->lagScore);
  const int prevIndex = st->previousLag - kMinLag;
  if (lagIndex >= st->wideRangeStart[prevIndex] && lagIndex < st->wideRangeStart[prevIndex] + st->wideRangeCount[prevIndex]) {
    const float path =
        kPathWeightOlder * st->previousLagScore + kPathWeightPrevious * st->lagScore + kPathWeightBackward * v;
    if (path > vb) vb = path;
  }
  if (flagA && lb <= kShortLag && vb < kShortBackwardFloor) vb = -1.0f;

  int decision;
  if (lb > la) {
    decision = kLongerLagMargin * vb >= va ? lb : la;
  } else {
    decision = kShorterLagMargin * va > vb ? la : lb;
  }

  st->previousLag = st->lag;
  st->lag = decision;
  st->previousLagScore = st->lagScore;
  st->lagScore = st->previousScores[decision - kMinLag];
  for (int s = 0; s < kLagCount; ++s) st->previousScores[s] = scores[s];
  return decision;
}

int pitch_tracker_create(PitchTrackerState** out, const EncoderKernels* kernels) {
  auto* st = static_cast<PitchTrackerState*>(mem_alloc(sizeof(PitchTrackerState)));
  *out = st;
  if (st == nullptr) return 1;
  st->kernels = kernels;

  for (float& s : st->previousScores) s = -1.0f;
  for (int i = 0; i < kLpcOrder; ++i) st->previousLsf[i] = 363.6f * static_cast<float>(i + 1);
  st->lag = 40;
  st->previousLag = 40;
  st->lagScore = -1.0f;
  st->previousLagScore = -1.0f;
  st->lowPassCoefficients = kLowPass;
  st->highPassCoefficients = kHighPass;

  const EncoderTables& t = kEncoderTables;
  (void)expansion_powers();
  std::memcpy(st->lpcWindow, t.lpcWindow, sizeof st->lpcWindow);
  std::memcpy(st->lagWeights, t.lagWeights, sizeof st->lagWeights);
  std::memcpy(st->narrowRangeStart, t.narrowRangeStart, sizeof st->narrowRangeStart);
  std::memcpy(st->narrowRangeCount, t.narrowRangeCount, sizeof st->narrowRangeCount);
  std::memcpy(st->wideRangeStart, t.wideRangeStart, sizeof st->wideRangeStart);
  std::memcpy(st->wideRangeCount, t.wideRangeCount, sizeof st->wideRangeCount);

  return activity_detector_create(&st->activity);
}

void pitch_tracker_destroy(PitchTrackerState** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  PitchTrackerState* st = *slot;
  mem_release(st->activity);
  mem_free(st);
  *slot = nullptr;
}

namespace {

// The plain forms of the tracker's kernels (encoder/encoder_kernels.h).
void normalized_scores_plain(const float* num, const float* den, float floor, float total, float* score) {
  for (int s = 0; s < kLagCount; ++s) {
    const float d = den[s] < floor ? floor : den[s];
    score[s] = num[s] / std::sqrt(total * d + 1e-6f);
  }
}

bool fine_correlations_none(const float*, int, int, int, float*, float*, float*) { return false; }

}  // namespace

void pitch_tracker_fill_plain(EncoderKernels* kernels) {
  kernels->normalizedScores = normalized_scores_plain;
  kernels->fineCorrelations = fine_correlations_none;
}

float estimate_pitch(float* frame, PitchTrackerState* state, float* delay, std::int16_t* speechActive,
                     std::int16_t* voicedHangover) {
  // Stage 1: conditioning. The offset keeps a digitally silent input from
  // driving the filters into denormals; the high-pass removes it again.
  for (int i = 0; i < kFrameSamples; ++i) frame[i] += kPitchInputOffset;
  const float energySum = iir_filter_energy(state->kernels->dsp, frame, frame, kFrameSamples,
                                            state->highPassCoefficients, 4, state->highPassMemory);
  return estimate_pitch_high_passed(frame, energySum, state, delay, speechActive, voicedHangover);
}

float estimate_pitch_high_passed(float* highPassed, float energySum, PitchTrackerState* state, float* delay,
                                 std::int16_t* speechActive, std::int16_t* voicedHangover) {
  PitchTrackerState* st = state;
  float* f = highPassed;
  FlattenPlan plan;
  flatten_plan(f, st, &plan);
  flatten_run(plan, st, f);  // and the low-pass ahead of the decimation
  return estimate_pitch_flattened(f, energySum, st, delay, speechActive, voicedHangover);
}

float estimate_pitch_flattened(float* flattened, float energySum, PitchTrackerState* state, float* delay,
                               std::int16_t* speechActive, std::int16_t* voicedHangover) {
  PitchTrackerState* st = state;
  float* f = flattened;
  const float frameEnergy = energySum / static_cast<float>(kFrameSamples);

  float fresh[kDecimated];  // this frame at 4 kHz
  for (int m = 0; m < kDecimated; ++m) fresh[m] = f[2 * m];
  float x[2 * kDecimated];
  for (int i = 0; i < kDecimated; ++i) x[i] = st->history[45 + i];
  for (int i = 0; i < kDecimated; ++i) x[kDecimated + i] = fresh[i];

  // Stage 2: lag scores.
  float scores[kLagCount];
  score_lags(x, st, scores);

  // Stage 3: integer lag of the previous frame.
  const int d = decide_integer_lag(st, scores);

  // Stage 4: fractional lag around d, on a segment centred on the middle of
  // the previous frame (history[90]).
  const int rounded = static_cast<int>(0.1f * static_cast<float>(d) + 0.5f);
  const int spread = rounded < 4 ? rounded : 4;
  const int lo = d - spread > kMinLag ? d - spread : kMinLag;
  const int hi = d + spread < kMaxLag ? d + spread : kMaxLag;
  int n = 3 * hi;
  if (n < 65) n = 65;
  if (n > kFrameSamples) n = kFrameSamples;
  const int h = n / 2;
  float y[kFrameSamples];
  {
    // history[90 - h .. 134], then as many of the new samples as n needs
    const int fromHistory = n < kHistory - (kDecimated - h) ? n : kHistory - (kDecimated - h);
    std::memcpy(y, st->history + kDecimated - h, sizeof(float) * static_cast<std::size_t>(fromHistory));
    std::memcpy(y + fromHistory, fresh, sizeof(float) * static_cast<std::size_t>(n - fromHistory));
  }
  apply_fine_window(y, n);

  float r[kMaxLag + 1] = {};
  float heads[kMaxLag + 1];
  float tails[kMaxLag + 1];
  // The 256-bit form has every lag's energies as well, from the same pass.
  const bool withEnergies = st->kernels->fineCorrelations(y, n, lo, hi, r, heads, tails);
  if (!withEnergies) autocorrelate_range(st->kernels->dsp, y, n, lo, hi - lo + 1, r + lo);
  int kmax = lo;
  for (int k = lo; k <= hi; ++k) {
    if (r[k] > r[kmax]) kmax = k;
  }
  float lag = static_cast<float>(kmax);
  float rho = r[kmax];
  if (kmax > lo && kmax < hi) {
    lag += parabolic_peak(r[kmax - 1], r[kmax], r[kmax + 1], &rho);
  }
  float head = 0.0f;
  float tail = 0.0f;
  if (withEnergies) {
    head = heads[kmax];
    tail = tails[kmax];
  } else {
    two_energies(y, y + kmax, n - kmax, &head, &tail);
  }
  rho = rho * st->lagWeights[kmax - kMinLag] / std::sqrt(head * tail + 1e-6f);

  // Stage 5: completion.
  if (rho > st->lagScore) st->lagScore = rho;
  if (!(rho > kMinFineScore)) {
    st->lagScore = -1.0f;
    st->lag = st->previousLag;
    lag = static_cast<float>(st->previousLag);
  }
  for (int i = 0; i < 45; ++i) st->history[i] = st->history[90 + i];
  for (int i = 0; i < kDecimated; ++i) st->history[45 + i] = fresh[i];
  *delay = kAnalysisDelay;

  const float ratio = rho / st->lagWeights[static_cast<int>(lag + 0.5f) - kMinLag];
  activity_update(st->activity, frameEnergy, ratio, speechActive, voicedHangover);
  return 2.0f * lag;
}

}  // namespace nb57
