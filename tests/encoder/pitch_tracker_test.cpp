// SPDX-License-Identifier: Apache-2.0
#include "encoder/pitch_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "encoder/pitch_decision.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

constexpr int kFrame = 180;

struct Tracker {
  PitchTrackerState* st = nullptr;
  Tracker() { EXPECT_EQ(pitch_tracker_create(&st, test::kept_encoder_kernels()), 0); }
  ~Tracker() { pitch_tracker_destroy(&st); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
};

struct FrameResult {
  float p0;
  float delay;
  std::int16_t active;
  std::int16_t voiced;
  float lagScore;
  int lag;
  int previousLag;
};

// Runs whole 180-sample frames of `signal` through the tracker.
std::vector<FrameResult> run(PitchTrackerState* st, const std::vector<float>& signal) {
  std::vector<FrameResult> out;
  for (std::size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
    float frame[kFrame];
    std::copy(signal.begin() + static_cast<long>(start), signal.begin() + static_cast<long>(start + kFrame), frame);
    FrameResult r{};
    r.active = -1;
    r.voiced = -1;
    r.p0 = estimate_pitch(frame, st, &r.delay, &r.active, &r.voiced);
    r.lagScore = st->lagScore;
    r.lag = st->lag;
    r.previousLag = st->previousLag;
    out.push_back(r);
  }
  return out;
}

// Every frame's output is finite and in range, whatever the input.
void expect_sane(const std::vector<FrameResult>& results, const std::string& what) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const FrameResult& r = results[i];
    ASSERT_TRUE(std::isfinite(r.p0)) << what << " frame " << i;
    // 2 x lags 5..90; the parabolic offset is at most half a lag step
    // inside the searched range, so the ends stay exact.
    ASSERT_GE(r.p0, 10.0f) << what << " frame " << i;
    ASSERT_LE(r.p0, 180.0f) << what << " frame " << i;
    ASSERT_EQ(r.delay, 270.0f);
    ASSERT_TRUE(r.active == 0 || r.active == 1) << what << " frame " << i;
    ASSERT_TRUE(r.voiced == 0 || r.voiced == 1) << what << " frame " << i;
    ASSERT_TRUE(std::isfinite(r.lagScore)) << what << " frame " << i;
    ASSERT_GE(r.lag, 5);
    ASSERT_LE(r.lag, 90);
    ASSERT_GE(r.previousLag, 5);
    ASSERT_LE(r.previousLag, 90);
  }
}

// A voiced-speech stand-in: a pulse train of the given period through two
// resonances (about 500 Hz and 1500 Hz), computed in double.
std::vector<float> pulse_train_vowel(int period, int frames, double amplitude = 4000.0) {
  const int n = frames * kFrame;
  std::vector<float> out(static_cast<std::size_t>(n));
  struct Resonator {
    double a1, a2, y1 = 0.0, y2 = 0.0;
    double step(double x) {
      const double y = x - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  auto make = [](double freq, double bandwidth) {
    const double r = std::exp(-M_PI * bandwidth / 8000.0);
    return Resonator{-2.0 * r * std::cos(2.0 * M_PI * freq / 8000.0), r * r};
  };
  Resonator f1 = make(500.0, 80.0);
  Resonator f2 = make(1500.0, 120.0);
  for (int i = 0; i < n; ++i) {
    const double x = (i % period == 0) ? amplitude : 0.0;
    const double y = f1.step(x);
    out[static_cast<std::size_t>(i)] = static_cast<float>(0.05 * f2.step(y) + 0.2 * y);
  }
  return out;
}

double median(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? static_cast<double>(v[m]) : 0.5 * (static_cast<double>(v[m - 1]) + static_cast<double>(v[m]));
}

TEST(PitchTracker, CreateBuildsTablesAndStartingState) {
  Tracker t;
  PitchTrackerState* st = t.st;
  ASSERT_NE(st, nullptr);
  ASSERT_NE(st->activity, nullptr);
  EXPECT_EQ(st->lag, 40);
  EXPECT_EQ(st->previousLag, 40);
  EXPECT_EQ(st->lagScore, -1.0f);
  EXPECT_EQ(st->previousLagScore, -1.0f);
  for (int s = 0; s < kLagCount; ++s) EXPECT_EQ(st->previousScores[s], -1.0f);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(st->previousLsf[i], 363.6 * (i + 1), 1e-3);

  // Windows against the textbook Hamming formulas.
  for (int n = 0; n < 135; ++n) {
    EXPECT_NEAR(st->lpcWindow[n], 0.54 - 0.46 * std::cos(2.0 * M_PI * n / 269.0), 1e-6) << n;
  }
  for (int m = 45; m < 90; ++m) {
    EXPECT_NEAR(st->lpcWindow[90 + m], 0.54 - 0.46 * std::cos(2.0 * M_PI * m / 89.0), 1e-6) << m;
  }
  // Lag weights (5 / lag)^(5/18): 1 at lag 5, falling monotonically.
  for (int s = 0; s < kLagCount; ++s) {
    EXPECT_NEAR(st->lagWeights[s], std::pow(5.0 / (s + 5), 5.0 / 18.0), 2e-7) << s;
    if (s > 0) {
      EXPECT_LT(st->lagWeights[s], st->lagWeights[s - 1]);
    }
  }
  EXPECT_EQ(st->lagWeights[0], 1.0f);

  // Ranges: every lag index within round(lag * f) of s, clipped to the table.
  for (int s = 0; s < kLagCount; ++s) {
    const double lag = s + 5;
    for (const auto& [fraction, start, count] : {std::tuple{0.25, st->wideRangeStart, st->wideRangeCount},
                                                 std::tuple{0.155, st->narrowRangeStart, st->narrowRangeCount}}) {
      const int g = static_cast<int>(std::floor(lag * fraction + 0.5));
      EXPECT_EQ(start[s], std::max(0, s - g)) << s;
      EXPECT_EQ(start[s] + count[s] - 1, std::min(85, s + g)) << s;
    }
  }
  EXPECT_EQ(st->wideRangeStart[35], 25);  // lag 40: lags 30..50
  EXPECT_EQ(st->wideRangeCount[35], 21);
}

TEST(PitchTracker, AllocationFailuresAreReportedAndLeaveNothing) {
  PitchTrackerState* st = nullptr;
  const int made = test::sweep_allocation_failures(
      [&] {
        const int rc = pitch_tracker_create(&st, test::kept_encoder_kernels());
        if (rc == 0) return true;
        EXPECT_EQ(rc, 1);
        pitch_tracker_destroy(&st);
        EXPECT_EQ(st, nullptr);
        return false;
      },
      [&] { pitch_tracker_destroy(&st); });
  EXPECT_EQ(made, 3);  // the record and the activity detector
  EXPECT_EQ(st, nullptr);
  pitch_tracker_destroy(&st);  // an empty slot is fine
  pitch_tracker_destroy(nullptr);
}

// ---- the integer lag decision, on constructed scores ----

struct DecisionCase {
  const char* name;
  std::vector<std::pair<int, float>> peaks;  // (lag, score) over a 0.1 background
  int expected;
};

class LagDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(LagDecision, ShortLagNeedsSupportAtTwiceAndThreeTimes) {
  const DecisionCase c = GetParam();
  Tracker t;
  PitchTrackerState* st = t.st;
  float scores[kLagCount];
  for (float& s : scores) s = 0.1f;
  for (const auto& [lag, value] : c.peaks) scores[lag - 5] = value;
  // Steady state: the previous frame looked the same; the tracker sits at
  // lag 20 with a weak score, so the backward candidate does not decide.
  std::copy(scores, scores + kLagCount, st->previousScores);
  st->lag = st->previousLag = 20;
  st->lagScore = st->previousLagScore = 0.1f;

  const int d = decide_integer_lag(st, scores);
  EXPECT_EQ(d, c.expected) << c.name;
  EXPECT_EQ(st->lag, d);
  EXPECT_EQ(st->previousLag, 20);
  EXPECT_EQ(st->previousLagScore, 0.1f);
  EXPECT_EQ(st->lagScore, scores[d - 5]);
  for (int s = 0; s < kLagCount; ++s) EXPECT_EQ(st->previousScores[s], scores[s]);
}

INSTANTIATE_TEST_SUITE_P(Table, LagDecision,
                         ::testing::Values(
                             // Lag 8 is the best, but lags 16 and 24 are flat: taken for a
                             // harmonic and replaced by the best lag above 24.
                             DecisionCase{"unsupported", {{8, 0.9f}, {40, 0.6f}}, 40},
                             // Support at both 16 and 24 keeps lag 8.
                             DecisionCase{"supported", {{8, 0.9f}, {16, 0.8f}, {24, 0.8f}, {40, 0.6f}}, 8},
                             // Support at twice the lag alone is not enough.
                             DecisionCase{"double only", {{8, 0.9f}, {16, 0.8f}, {40, 0.6f}}, 40},
                             // Lags above 10 are never replaced.
                             DecisionCase{"long lag", {{12, 0.9f}, {60, 0.6f}}, 12}),
                         [](const ::testing::TestParamInfo<DecisionCase>& param_info) {
                           std::string n = param_info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

TEST(PitchTracker, DecisionIsAValidLagWhenNoCombValueExceedsMinusOne) {
  // Fresh state (previous scores all -1) and current scores all -1: every
  // comb value is exactly -1.0.
  Tracker t;
  float scores[kLagCount];
  for (float& s : scores) s = -1.0f;
  const int d = decide_integer_lag(t.st, scores);
  EXPECT_GE(d, 5);
  EXPECT_LE(d, 90);
  EXPECT_EQ(t.st->lagScore, -1.0f);
}

TEST(PitchTracker, BackwardCandidateHoldsAnEstablishedLag) {
  // The previous frame was strongly periodic at lag 40 and the tracker
  // decided 40 twice; the current frame peaks at lag 60, and its comb value
  // alone would win (the forward candidate is lag 48, the first lag whose
  // wide range reaches 60): the backward candidate keeps 40.
  Tracker t;
  PitchTrackerState* st = t.st;
  float scores[kLagCount];
  for (int s = 0; s < kLagCount; ++s) {
    st->previousScores[s] = 0.1f;
    scores[s] = 0.1f;
  }
  st->previousScores[35] = 0.9f;
  scores[55] = 0.95f;
  st->lag = st->previousLag = 40;
  st->lagScore = st->previousLagScore = 0.9f;
  EXPECT_EQ(decide_integer_lag(st, scores), 40);
}

// ---- each threshold of the decision, just inside and just outside ----

// A decision scene over a zero background: (lag, score) peaks of the current
// and of the previous frame's scores, and the tracker's lags and scores.
struct Scene {
  std::vector<std::pair<int, float>> current;
  std::vector<std::pair<int, float>> previous;
  int lag;
  int previousLag;
  float lagScore;
  float previousLagScore;
};

int decide(const Scene& scene) {
  Tracker t;
  PitchTrackerState* st = t.st;
  float scores[kLagCount] = {};
  for (float& s : st->previousScores) s = 0.0f;
  for (const auto& [lag, value] : scene.current) scores[lag - 5] = value;
  for (const auto& [lag, value] : scene.previous) st->previousScores[lag - 5] = value;
  st->lag = scene.lag;
  st->previousLag = scene.previousLag;
  st->lagScore = scene.lagScore;
  st->previousLagScore = scene.previousLagScore;
  return decide_integer_lag(st, scores);
}

constexpr double kMargin = 0.01;  // 1 % either side of a threshold
float below(double threshold) { return static_cast<float>(threshold * (1.0 - kMargin)); }
float above(double threshold) { return static_cast<float>(threshold * (1.0 + kMargin)); }

struct BoundaryCase {
  std::string name;
  Scene scene;
  int expected;
};

// Scenes where the forward candidate is lag 30 with comb value x (a peak in
// both frames) and the backward one lag 60 with VB = 0.5 (v + lagScore), or
// the three-frame path when `previousLag` puts lag 60 inside its range: the
// longer lag wins when 0.98 VB >= VA.
Scene longer_backward(float x, float v, float lagScore, float previousLagScore, int previousLag) {
  return Scene{{{30, x}}, {{30, x}, {60, v}}, 60, previousLag, lagScore, previousLagScore};
}

std::vector<BoundaryCase> decision_boundaries() {
  std::vector<BoundaryCase> cases;
  auto add = [&](std::string name, Scene scene, int expected) {
    cases.push_back({std::move(name), std::move(scene), expected});
  };
  // Lag 60 backward against lag 30 forward, VB = 0.8 (lag 60 is outside the
  // range of previousLag 20, so no three-frame path): 60 when 0.98 VB >= VA.
  const double longer = 0.98 * 0.8;
  add("longer backward lag, VA just below 0.98 VB", longer_backward(below(longer), 0.8f, 0.8f, 0.0f, 20), 60);
  add("longer backward lag, VA just above 0.98 VB", longer_backward(above(longer), 0.8f, 0.8f, 0.0f, 20), 30);

  // Lag 60 forward with VA = x against lag 30 backward with VB = 0.7: 60
  // when 0.93 VA > VB.
  const auto shorter = [](float x) { return Scene{{{60, x}}, {{60, x}, {30, 0.7f}}, 30, 80, 0.7f, 0.0f}; };
  add("shorter backward lag, 0.93 VA just above VB", shorter(above(0.7 / 0.93)), 60);
  add("shorter backward lag, 0.93 VA just below VB", shorter(below(0.7 / 0.93)), 30);

  // The three-frame path 0.25 previousLagScore + 0.35 lagScore + 0.4 v
  // replaces VB = 0.5 (v + lagScore) when larger; each triple leans on a
  // different weight.
  const struct {
    float v, lagScore, previousLagScore;
  } paths[] = {{0.6f, 0.6f, 1.0f}, {0.9f, 0.3f, 0.9f}, {0.5f, 0.9f, 0.9f}};
  for (const auto& p : paths) {
    const double path = 0.25 * p.previousLagScore + 0.35 * p.lagScore + 0.4 * p.v;
    const double plain = 0.5 * (p.v + p.lagScore);
    const std::string name = "three-frame path " + std::to_string(path);
    EXPECT_GT(path, plain * 1.05) << name;  // the path decides
    add(name + ", VA just below 0.98 path",
        longer_backward(below(0.98 * path), p.v, p.lagScore, p.previousLagScore, 60), 60);
    add(name + ", VA just above 0.98 path",
        longer_backward(above(0.98 * path), p.v, p.lagScore, p.previousLagScore, 60), 30);
  }
  // The path counts only when the current lag lies inside the wide range of
  // the previous one (lag 40: lags 30..50). Forward: lag 20 at
  // x = 0.98 x 0.65, between 0.98 VB = 0.588 and 0.98 path = 0.686.
  const auto edge = [](int lag) {
    return Scene{{{20, static_cast<float>(0.98 * 0.65)}},
                 {{20, static_cast<float>(0.98 * 0.65)}, {lag, 0.6f}},
                 lag,
                 40,
                 0.6f,
                 1.0f};
  };
  add("three-frame path, lag 50 inside the range of lag 40", edge(50), 50);
  add("three-frame path, lag 51 outside the range of lag 40", edge(51), 20);

  // Short forward lags: lag 8 (comb 0.9) keeps only with comb values of at
  // least half of it at lags 16 and 24; otherwise lag 40 (0.6) replaces it.
  const auto support = [](float at16, float at24) {
    const std::vector<std::pair<int, float>> peaks = {{8, 0.9f}, {16, at16}, {24, at24}, {40, 0.6f}};
    return Scene{peaks, peaks, 20, 20, 0.1f, 0.1f};
  };
  add("short lag, support just above half at 2x and 3x", support(above(0.45), above(0.45)), 8);
  add("short lag, support just below half at 2x", support(below(0.45), above(0.45)), 40);
  add("short lag, support just below half at 3x", support(above(0.45), below(0.45)), 40);
  // Only lags up to 10 need support.
  const auto unsupported = [](int lag) {
    const std::vector<std::pair<int, float>> peaks = {{lag, 0.9f}, {40, 0.6f}};
    return Scene{peaks, peaks, 20, 20, 0.1f, 0.1f};
  };
  add("short lag 10 without support is replaced", unsupported(10), 40);
  add("lag 11 without support is kept", unsupported(11), 11);

  // After a replaced short lag (8 by 40, VA 0.45), a short backward lag (8,
  // v 0.9) with VB below 0.5 is dropped; with VB just above 0.5 it beats
  // 0.93 VA = 0.42.
  const auto floor = [](float vb) {
    const std::vector<std::pair<int, float>> peaks = {{8, 0.9f}, {40, 0.45f}};
    return Scene{peaks, peaks, 8, 60, 2.0f * vb - 0.9f, 0.0f};
  };
  add("replaced short lag, short backward VB just below 0.5", floor(below(0.5)), 40);
  add("replaced short lag, short backward VB just above 0.5", floor(above(0.5)), 8);
  // Exactly 0.5 (0.75 + 0.25, halved, is exact) is not below it.
  const std::vector<std::pair<int, float>> exact = {{8, 0.75f}, {40, 0.45f}};
  add("replaced short lag, short backward VB exactly 0.5", Scene{exact, exact, 8, 60, 0.25f, 0.0f}, 8);
  return cases;
}

TEST(PitchTracker, DecisionThresholdsAtTheirEdges) {
  for (const BoundaryCase& c : decision_boundaries()) EXPECT_EQ(decide(c.scene), c.expected) << c.name;
}

// The vertex of the parabola through (-1, a), (0, p), (1, b), in double.
double vertex(double a, double p, double b) { return p - (a - b) * (a - b) / (8.0 * (a - 2.0 * p + b)); }

TEST(PitchTracker, ShortLagPeaksAboveTheFloorAreSharpened) {
  struct Case {
    int index;
    double peak;
    bool sharpened;
  };
  const Case cases[] = {
      {5, above(0.15), true}, {5, below(0.15), false},  // the score floor
      {1, 0.5, true},         {15, 0.5, true},          // lags 6 and 20
      {16, 0.5, false},                                 // lag 21: fine enough
  };
  for (const Case& c : cases) {
    float scores[kLagCount] = {};
    const float p = static_cast<float>(c.peak);
    const float a = 0.6f * p;  // unequal neighbours move the vertex up
    const float b = 0.2f * p;
    scores[c.index - 1] = a;
    scores[c.index] = p;
    scores[c.index + 1] = b;
    sharpen_short_lag_peaks(scores);
    if (c.sharpened) {
      EXPECT_NEAR(scores[c.index], vertex(a, p, b), 1e-6) << "index " << c.index << " peak " << c.peak;
      EXPECT_GT(scores[c.index], p);
    } else {
      EXPECT_EQ(scores[c.index], p) << "index " << c.index << " peak " << c.peak;
    }
    EXPECT_EQ(scores[c.index - 1], a);
    EXPECT_EQ(scores[c.index + 1], b);
  }
  // A score that is not above both neighbours stays.
  float flat[kLagCount] = {};
  flat[4] = flat[5] = 0.5f;
  flat[6] = 0.1f;
  sharpen_short_lag_peaks(flat);
  EXPECT_EQ(flat[5], 0.5f);
}

// ---- whole frames ----

TEST(PitchTracker, PulseTrainPeriodIsFound) {
  // Tolerance: 2 % of the period, on frames 6 onward (the tracker needs two
  // frames of history and its filters a few frames to settle).
  for (const int period : {24, 50, 80, 100, 130}) {
    Tracker t;
    const auto results = run(t.st, pulse_train_vowel(period, 30));
    expect_sane(results, "period " + std::to_string(period));
    for (std::size_t i = 6; i < results.size(); ++i) {
      EXPECT_NEAR(results[i].p0, static_cast<float>(period), 0.02f * static_cast<float>(period))
          << "period " << period << " frame " << i;
      EXPECT_EQ(results[i].active, 1);
      EXPECT_EQ(results[i].voiced, 1);
      // Scores carry the lag weight; unweighted, a clean pulse train is
      // close to perfectly periodic.
      EXPECT_GT(results[i].lagScore, 0.8f * t.st->lagWeights[results[i].lag - 5]);
    }
  }
}

TEST(PitchTracker, SilenceKeepsThePreviousDecision) {
  Tracker t;
  // Digital silence from the start. The first frame has no look-ahead
  // history (lag 40, period 80); the +0.1 offset is a step whose high-pass
  // response is all the second frame sees; after that nothing correlates,
  // so every frame keeps the previous decision with score -1.
  const std::vector<float> silence(40 * kFrame, 0.0f);
  const auto quiet = run(t.st, silence);
  expect_sane(quiet, "silence");
  EXPECT_EQ(quiet[0].p0, 80.0f);
  for (std::size_t i = 2; i < quiet.size(); ++i) {
    EXPECT_EQ(quiet[i].lagScore, -1.0f) << i;
    EXPECT_EQ(quiet[i].lag, quiet[i].previousLag) << i;
    EXPECT_EQ(quiet[i].lag, quiet[1].lag) << i;
    EXPECT_EQ(quiet[i].p0, 2.0f * static_cast<float>(quiet[i].lag)) << i;
  }
  // Speech hangover (31 frames at the initial 20 dB SNR) and the voiced
  // hangover have run out.
  EXPECT_EQ(quiet.back().active, 0);
  EXPECT_EQ(quiet.back().voiced, 0);

  // After a voiced stretch at period 100 (lag 50), silence holds lag 50.
  const auto voiced = run(t.st, pulse_train_vowel(100, 15));
  ASSERT_EQ(voiced.back().lag, 50);
  const auto after = run(t.st, silence);
  expect_sane(after, "silence after voicing");
  int kept = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].lagScore != -1.0f) continue;
    ++kept;
    EXPECT_EQ(after[i].lag, after[i].previousLag) << i;
    EXPECT_EQ(after[i].p0, 2.0f * static_cast<float>(after[i].lag)) << i;
  }
  EXPECT_GE(kept, 35);
  // The first silent call still describes the last voiced frame (one frame
  // of look-ahead).
  EXPECT_NEAR(after[0].p0, 100.0f, 2.0f);
}

TEST(PitchTracker, ExtremeInputsGiveFiniteInRangeResults) {
  std::vector<std::pair<std::string, std::vector<float>>> inputs;
  const int frames = 40;
  const int n = frames * kFrame;
  auto make = [&](const std::string& name, auto sample) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(sample(i));
    inputs.emplace_back(name, std::move(v));
  };
  make("alternating full scale", [](int i) { return i % 2 ? -32767.0 : 32767.0; });
  make("constant full scale", [](int) { return 32767.0; });
  for (const int half : {1, 2, 3, 5, 9, 20, 45, 90, 200}) {
    make("square half-period " + std::to_string(half), [half](int i) { return (i / half) % 2 ? -32768.0 : 32767.0; });
  }
  make("single full-scale click", [](int i) { return i == 1000 ? 32767.0 : 0.0; });
  make("clicks every frame", [](int i) { return i % 180 == 7 ? -32768.0 : 0.0; });
  make("silence then full scale", [](int i) { return i >= 3000 ? ((i / 4) % 2 ? -32768.0 : 32767.0) : 0.0; });
  make("tone 3999 Hz", [](int i) { return 32767.0 * std::sin(2.0 * M_PI * 3999.0 * i / 8000.0); });
  make("chirp", [](int i) { return 32767.0 * std::sin(2.0 * M_PI * (20.0 + 0.25 * i) * i / 8000.0); });
  make("tiny dither", [](int i) { return i % 3 == 0 ? 1.0 : 0.0; });
  {
    std::mt19937 rng = test::seeded_rng(5702u);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::bernoulli_distribution sign(0.5);
    make("random full scale", [&](int) { return static_cast<double>(full(rng)); });
    make("random rail to rail", [&](int) { return sign(rng) ? 32767.0 : -32768.0; });
  }
  for (const auto& [name, signal] : inputs) {
    Tracker t;
    const auto results = run(t.st, signal);
    expect_sane(results, name);
    for (int s = 0; s < kLagCount; ++s) ASSERT_TRUE(std::isfinite(t.st->previousScores[s])) << name;
    for (float h : t.st->history) ASSERT_TRUE(std::isfinite(h)) << name;
  }
}

// The fixtures are the same espeak-ng text at two voice pitches.
std::vector<FrameResult> run_fixture(const std::string& name) {
  const std::vector<std::int16_t> pcm = test::load_pcm(name);
  std::vector<float> signal(pcm.size());
  // The encoder hands the tracker DC-blocked samples.
  float x1 = 0.0f, y1 = 0.0f;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const float x = static_cast<float>(pcm[i]);
    const float y = x - x1 + 0.99f * y1;
    x1 = x;
    y1 = y;
    signal[i] = y;
  }
  Tracker t;
  return run(t.st, signal);
}

TEST(PitchTracker, SpeechFixturesGivePlausiblePeriods) {
  std::vector<float> voiced[2];
  const char* names[2] = {"speech_low.raw", "speech_high.raw"};
  for (int k = 0; k < 2; ++k) {
    const auto results = run_fixture(names[k]);
    ASSERT_GT(results.size(), 100u);
    expect_sane(results, names[k]);
    int active = 0;
    for (const FrameResult& r : results) {
      active += r.active;
      // Strongly periodic: the unweighted score at the decided lag.
      if (r.lagScore / std::pow(5.0f / static_cast<float>(r.lag), 5.0f / 18.0f) > 0.8f) voiced[k].push_back(r.p0);
    }
    EXPECT_GT(active, static_cast<int>(results.size()) / 3) << names[k];
    ASSERT_GT(voiced[k].size(), 30u) << names[k];
    std::printf("[ info     ] %s: %zu frames, %d active, %zu strongly periodic, median period %.1f samples\n", names[k],
                results.size(), active, voiced[k].size(), median(voiced[k]));
  }
  const double low = median(voiced[0]);
  const double high = median(voiced[1]);
  // Voice pitch 50..400 Hz is 20..160 samples at 8 kHz.
  EXPECT_GT(low, 20.0);
  EXPECT_LT(low, 160.0);
  EXPECT_GT(high, 20.0);
  EXPECT_LT(high, 160.0);
  EXPECT_LT(high, 0.85 * low) << "the higher voice must have a clearly shorter period";
}

TEST(PitchTracker, FollowsAGlideAcrossTheWholeRange) {
  // pitch_glide.raw: a buzz from 55 Hz up to 440 Hz over 1.2 s and back
  // (sox sweeps the frequency linearly), periods of about 145 down to 18 samples. Each
  // call describes the frame before it (the 270-sample delay), so call i is
  // compared with the period at the centre of frame i - 1, within 5 %. Octave and
  // harmonic errors would miss by a factor of 2 or more.
  const auto results = run_fixture("pitch_glide.raw");
  ASSERT_EQ(results.size(), 106u);
  expect_sane(results, "glide");
  const double sweep = 1.2 * 8000.0;  // samples per sweep
  auto period_at = [&](double n) {
    const double t = n < sweep ? n / sweep : 2.0 - n / sweep;  // 0 at 55 Hz, 1 at 440 Hz
    return 8000.0 / (55.0 + 385.0 * t);
  };
  int close = 0;
  int compared = 0;
  float shortest = 1000.0f;
  float longest = 0.0f;
  for (std::size_t i = 3; i < results.size(); ++i) {
    const double expected = period_at((static_cast<double>(i) - 0.5) * kFrame);
    const double got = results[i].p0;
    ++compared;
    if (std::fabs(got / expected - 1.0) < 0.05) ++close;
    shortest = std::min(shortest, results[i].p0);
    longest = std::max(longest, results[i].p0);
  }
  std::printf("[ info     ] glide: %d of %d calls within 5 %% of the period, periods %.1f..%.1f\n", close, compared,
              static_cast<double>(shortest), static_cast<double>(longest));
  EXPECT_GE(close, compared * 9 / 10);
  EXPECT_LT(shortest, 21.0f);
  EXPECT_GT(longest, 105.0f);
}

}  // namespace
}  // namespace nb57
