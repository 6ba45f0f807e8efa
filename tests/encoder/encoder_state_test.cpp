// SPDX-License-Identifier: Apache-2.0
// Input conditioning, the sample ring, the encoder state's creation and
// destruction, and the driver on simple inputs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "dsp/fft.h"
#include "encoder/encoder_state.h"
#include "encoder/spectral_analysis.h"
#include "nb57/probe.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Feeds small signals with known answers through the DC blocker and the sample ring, then checks a
// whole encoder state and the per-frame analysis that runs on it. The first tests use bare
// DcBlocker and SampleRing values over their own storage. The later ones go through
// encoder_state_create, encoder_analyze_frame and encoder_state_destroy, and read the results from
// the state's fields. A ProbeRegistry is made before the state, which keeps a pointer to it, and
// is destroyed after it. Two tests count allocations by comparing readings of alloc_hooks::calls.
TEST(DcBlocker, StepGivesItsHeightThenDecaysBy099PerSample) {
  DcBlocker dc{0.0f, 0.0f, kDcPole};
  std::vector<std::int16_t> step(360, 1000);
  std::vector<float> out(360);
  dc_block(&dc, step.data(), 180, out.data());
  dc_block(&dc, step.data() + 180, 180, out.data() + 180);  // across a frame boundary
  EXPECT_EQ(out[0], 1000.0f);
  for (int n = 0; n < 360; ++n) {
    // After the first sample the input no longer changes, so each output is just the last one
    // times the pole: 1000, 990, 980.1 and so on, down to about 27 at n = 359. The fixed 1e-3 in
    // the tolerance leaves room for rounding once the relative part has shrunk.
    const double expected = 1000.0 * std::pow(0.99, n);
    EXPECT_NEAR(out[static_cast<std::size_t>(n)], expected, 1e-3 + expected * 1e-4) << "n=" << n;
  }
  EXPECT_EQ(dc.previousInput, 1000.0f);
  EXPECT_EQ(dc.previousOutput, out[359]);
}

TEST(DcBlocker, SilenceStaysExactlyZeroAndTinyOutputsAreFlushed) {
  DcBlocker dc{0.0f, 0.0f, kDcPole};
  std::vector<std::int16_t> zeros(180, 0);
  // Starting from 1 makes an output that dc_block left unwritten fail the zero check.
  std::vector<float> out(180, 1.0f);
  dc_block(&dc, zeros.data(), 180, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(dc.previousOutput, 0.0f);
  EXPECT_EQ(dc.previousInput, 0.0f);
  // A decayed output below 1e-5 is cleared before the next frame.
  dc.previousOutput = 9e-6f;
  // previousInput is still 0, so only the carried 9e-6 could give a nonzero output; if it were
  // kept, out[0] would be about 8.9e-6.
  dc_block(&dc, zeros.data(), 180, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // One at 1e-5 or above keeps decaying.
  dc.previousOutput = 2e-5f;
  dc_block(&dc, zeros.data(), 180, out.data());
  EXPECT_FLOAT_EQ(out[0], 0.99f * 2e-5f);
}

TEST(SampleRing, WrapHandlesAnySign) {
  struct Case {
    std::int32_t offset, base, expected;
  };
  // The result is offset + base brought into 0..400 by adding or taking away multiples of 401: 180
  // + 300 = 480 gives 79, and -1000 + 3 * 401 gives 203. A bare % would leave negative sums
  // negative, which is no ring index.
  const Case cases[] = {{0, 0, 0}, {180, 300, 79}, {-1, 0, 400}, {-401, 5, 5}, {-802, 7, 7}, {-270 - 131, 180, 180},
                        {401, 400, 400}, {-1000, 0, 203}};
  for (const Case& c : cases) EXPECT_EQ(ring_wrap(c.offset, c.base, kRingCapacity), c.expected) << c.offset << " " << c.base;
}

// Sample i of the input carries the value i, so every read shows where it
// came from.
TEST(SampleRing, CentredReadIsDelayedBy270WhateverTheLengthAndPosition) {
  std::vector<float> storage(kRingCapacity, 0.0f);
  SampleRing ring{kRingCapacity, 0, storage.data()};
  std::vector<float> frame(180);
  int written = 0;
  for (int f = 0; f < 12; ++f) {
    for (int n = 0; n < 180; ++n) frame[static_cast<std::size_t>(n)] = static_cast<float>(written + n);
    ring_write(&ring, frame.data(), 180);
    written += 180;
    EXPECT_EQ(ring.writeIndex, written % kRingCapacity);
    const int newest = written - 1;
    // The longest window sets the ring's size: with L = 261 the oldest sample read is 270 + 130 =
    // 400 behind the newest, so all 401 slots are in use. A longer delay or window would read
    // samples that have already been overwritten.
    for (int L : {221, 241, 261}) {
      std::vector<float> out(static_cast<std::size_t>(L), -1.0f);
      ring_read_centred(&ring, kAnalysisDelay, L, out.data());
      for (int n = 0; n < L; ++n) {
        const int source = newest - kAnalysisDelay - (L - 1) / 2 + n;
        // Negative sources lie before the first write, where the ring still holds the zeros its
        // storage was filled with.
        const float expected = source < 0 ? 0.0f : static_cast<float>(source);
        ASSERT_EQ(out[static_cast<std::size_t>(n)], expected) << "frame " << f << " L " << L << " n " << n;
      }
    }
  }
  EXPECT_EQ(ring.writeIndex, ring_wrap(12 * 180, 0, kRingCapacity));
}

// After one frame the newest sample is number 179, so the 261-sample window starts at 179 - 270 -
// 130 = -221. Its first 221 values are the ring's initial zeros and its last 40 are samples 0 to
// 39 of the frame.
TEST(SampleRing, FirstFrameFollows221Zeros) {
  std::vector<float> storage(kRingCapacity, 0.0f);
  SampleRing ring{kRingCapacity, 0, storage.data()};
  std::vector<float> frame(180, 7.0f);
  ring_write(&ring, frame.data(), 180);
  std::vector<float> out(261);
  ring_read_centred(&ring, kAnalysisDelay, 261, out.data());
  for (int n = 0; n < 261; ++n) EXPECT_EQ(out[static_cast<std::size_t>(n)], n < 221 ? 0.0f : 7.0f) << n;
}

// Ties a registry's lifetime to a scope. Creation can yield null, so a test checks r before
// relying on it.
struct Registry {
  ProbeRegistry* r = probe_registry_create();
  ~Registry() { probe_registry_destroy(r); }
};

TEST(EncoderState, CreatedState) {
  Registry reg;
  ASSERT_NE(reg.r, nullptr);
  EncoderState* s = nullptr;
  ASSERT_EQ(encoder_state_create(&s, reg.r), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ring->capacity, 401);
  EXPECT_EQ(s->ring->writeIndex, 0);
  for (int i = 0; i < 401; ++i) EXPECT_EQ(s->ring->samples[i], 0.0f);
  EXPECT_EQ(s->dcBlocker->pole, 0.99f);
  EXPECT_EQ(s->dcBlocker->previousInput, 0.0f);
  EXPECT_EQ(s->voicing->powerLevel, 1000000.0f);
  EXPECT_EQ(s->lastPv, 0.0f);
  EXPECT_EQ(s->registry, reg.r);
  // Each half-window is the normalised Kaiser window of its length.
  const struct {
    const float* w;
    int L;
  } windows[] = {{s->window221, 221}, {s->window241, 241}, {s->window261, 261}};
  // Only (L + 1) / 2 values are stored per window, the centre included: 111, 121 and 131. The
  // comparison is exact, so the state has to go through the same two steps in the same order as
  // here.
  for (const auto& w : windows) {
    std::vector<float> ref(static_cast<std::size_t>((w.L + 1) / 2));
    kaiser_half_window(ref.data(), w.L, kKaiserBeta);
    normalise_window(ref.data(), w.L);
    for (std::size_t n = 0; n < ref.size(); ++n) EXPECT_EQ(w.w[n], ref[n]) << w.L << " " << n;
  }
  // Announcements.
  EXPECT_NE(probe_point_find(reg.r, "post encode"), nullptr);
  EXPECT_NE(probe_point_find(reg.r, "post calc res amps rt"), nullptr);
  const struct {
    const char* name;
    std::int16_t value;
  } constants[] = {{"rate", 8000}, {"max harmonics", 90}, {"frame length", 180}, {"lpc order", 10}};
  for (const auto& c : constants) {
    ProbeNode* node = probe_variable_find(reg.r, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    std::int16_t v = 0;
    EXPECT_EQ(probe_variable_read(node, &v), 0);
    EXPECT_EQ(v, c.value) << c.name;
  }
  ProbeNode* energy = probe_variable_find(reg.r, "energy");
  ASSERT_NE(energy, nullptr);
  // Writing the field after creation and reading it back through the probe shows that "energy" is
  // bound to autocorr[0] itself, not to a copy taken when it was announced.
  s->autocorr[0] = 42.5f;
  float e = 0.0f;
  EXPECT_EQ(probe_variable_read(energy, &e), 0);
  EXPECT_EQ(e, 42.5f);
  EXPECT_EQ(encoder_state_destroy(&s), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(encoder_state_destroy(&s), 0);  // already empty
}

// True as soon as one of the ten variables the encoder state announces can't be found. A variable
// newly announced by the state belongs in this list too, or the sweep below would take its failed
// allocation for an error.
bool missing_an_announcement(ProbeRegistry* registry) {
  static constexpr const char* kAnnounced[] = {"amplitudes", "lpc order", "lpc",          "pv",    "pitch",
                                               "resEnergy",  "rate",      "max harmonics", "frame length", "energy"};
  for (const char* name : kAnnounced) {
    if (probe_variable_find(registry, name) == nullptr) return true;
  }
  return false;
}

TEST(EncoderState, EveryFailedAllocationIsReportedAndLeavesNothing) {
  // The registry is made inside each attempt so that what the state
  // announced goes with it. Destroy empties the FFT table caches, so they
  // start empty too, whatever tests ran before in the same process.
  fft_release_tables();
  ProbeRegistry* kept_registry = nullptr;
  EncoderState* kept = nullptr;
  int attempt = 0;
  int absorbed = 0;
  // Each attempt builds a registry and a state from nothing. It returns false when an allocation
  // failed, after releasing what it made, and true once everything succeeded; that last pair is
  // kept for the second lambda to release.
  const int allocations = test::sweep_allocation_failures(
      [&] {
        ++attempt;
        const std::uint64_t before = alloc_hooks::calls();
        ProbeRegistry* reg = probe_registry_create();
        if (reg == nullptr) return false;
        EncoderState* s = nullptr;
        const int status = encoder_state_create(&s, reg);
        // Attempt n is meant to fail the nth allocation, so a run that made at least n calls met
        // the failure even if create returned 0. The count starts before the registry is made,
        // because its allocations are part of the sweep, and is read here before later work can
        // add to it.
        const bool reached = alloc_hooks::calls() - before >= static_cast<std::uint64_t>(attempt);
        if (status != 0) {
          EXPECT_EQ(status, 1);
          // A failed create must leave s in a form destroy accepts, and the slot must be null
          // afterwards.
          EXPECT_EQ(encoder_state_destroy(&s), 0);
          EXPECT_EQ(s, nullptr);
          probe_registry_destroy(reg);
          return false;
        }
        if (reached) {
          // The failure hit a best-effort announcement: the state lacks that
          // variable but works.
          ++absorbed;
          EXPECT_TRUE(missing_an_announcement(reg)) << "allocation " << attempt;
          // A missing probe variable must not stop the analysis, so one frame is run on the
          // incomplete state.
          std::vector<std::int16_t> pcm(180, 1000);
          EXPECT_EQ(encoder_analyze_frame(pcm.data(), s), 0);
          encoder_state_destroy(&s);
          probe_registry_destroy(reg);
          return false;
        }
        kept = s;
        kept_registry = reg;
        return true;
      },
      [&] {
        // The state goes first because it still points to the registry.
        encoder_state_destroy(&kept);
        probe_registry_destroy(kept_registry);
      });
  std::printf("[ info     ] registry + encoder_state_create make %d allocations, %d in unchecked announcements\n",
              allocations - 1, absorbed);
  EXPECT_GT(allocations, 15);
}

TEST(EncoderState, DestroyAcceptsNullAndAnEmptySlot) {
  EXPECT_EQ(encoder_state_destroy(nullptr), 0);
  EncoderState* s = nullptr;
  EXPECT_EQ(encoder_state_destroy(&s), 0);
}

// A state together with the registry it needs. The destructor body destroys the state before the
// member reg is destroyed, which keeps the registry alive for as long as the state points to it.
struct Encoder {
  Registry reg;
  EncoderState* s = nullptr;
  Encoder() { EXPECT_EQ(encoder_state_create(&s, reg.r), 0); }
  ~Encoder() { encoder_state_destroy(&s); }
  void frame(const std::int16_t* pcm) { EXPECT_EQ(encoder_analyze_frame(pcm, s), 0); }
};

TEST(EncoderDriver, SilenceIsUnvoicedAtPeriod125WithFlatEnvelope) {
  Encoder enc;
  std::vector<std::int16_t> zeros(180, 0);
  for (int f = 0; f < 20; ++f) {
    enc.frame(zeros.data());
    const FrameParams* p = enc.s->frame;
    EXPECT_EQ(p->pv, 0.0f) << f;
    EXPECT_EQ(p->pitch, 125.0f) << f;
    EXPECT_EQ(enc.s->dcBlocker->previousOutput, 0.0f);
    EXPECT_EQ(p->lpcPoly[0], 1.0f);
    for (int i = 0; i < 10; ++i) {
      // lpc holds the negated polynomial, so a zero here may be -0.0; EXPECT_EQ on floats takes
      // that as equal to 0.0, where a comparison of bits would not.
      EXPECT_EQ(p->lpc[i], 0.0f);
      EXPECT_EQ(p->lpcPoly[i + 1], 0.0f);
    }
    // Silence leaves a tiny positive residual energy, not zero. For a window of 221 it is about
    // 4.5e-40, below the smallest normal float, hence the comparison within a few units in the
    // last place.
    EXPECT_FLOAT_EQ(p->resEnergy, 1e-37f / static_cast<float>(enc.s->windowLength));
    for (int k = 0; k < 256; ++k) ASSERT_EQ(enc.s->spectrumRe[k], 0.0f);
  }
}

TEST(EncoderDriver, LpcIsTheNegatedPolynomialAndAmplitudesStayZero) {
  Encoder enc;
  std::mt19937 rng = test::seeded_rng(4101);
  std::uniform_int_distribution<int> dist(-8000, 8000);
  std::vector<std::int16_t> pcm(180);
  for (int f = 0; f < 10; ++f) {
    for (auto& v : pcm) v = static_cast<std::int16_t>(dist(rng));
    enc.frame(pcm.data());
    const FrameParams* p = enc.s->frame;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p->lpc[i], -p->lpcPoly[i + 1]);
    for (int h = 0; h < 90; ++h) EXPECT_EQ(p->amplitudes[h], 0.0f);
    // A 241-sample window exists in the state as well, but the driver is expected to settle on one
    // of the outer two lengths after each frame.
    EXPECT_TRUE(enc.s->windowLength == 221 || enc.s->windowLength == 261);
    EXPECT_GE(p->pitch, 8.0f);
    EXPECT_LE(p->pitch, 182.0f);
    // The state keeps the frame's pv for use after this call, so it has to match what the frame
    // reports.
    EXPECT_EQ(enc.s->lastPv, p->pv);
  }
}

// The analysis of a frame sees a click 270 samples after it arrived: the
// autocorrelation energy of the windowed frame peaks for the frame whose
// window centre is nearest to the click.
TEST(EncoderDriver, AnalysisWindowIsCentred270SamplesBack) {
  Encoder enc;
  // The click is sample 940 and arrives in frame 5, whose window centre is 5 * 180 - 91 = 809.
  // Even 130 samples to either side reach only 939, so that frame misses it. Frame 6 is centred on
  // 989, 49 samples away, and is the one expected to win.
  const int click = 180 * 5 + 40;  // sample index of the click
  std::vector<std::int16_t> pcm(180 * 12, 0);
  pcm[static_cast<std::size_t>(click)] = 20000;
  int best_frame = -1;
  // Starting below zero lets frame 0 win with an energy of 0; the strict comparison then keeps the
  // earliest frame on a tie.
  float best = -1.0f;
  for (int f = 0; f < 12; ++f) {
    enc.frame(pcm.data() + 180 * f);
    if (enc.s->autocorr[0] > best) {
      best = enc.s->autocorr[0];
      best_frame = f;
    }
  }
  // Frame f's window centre is sample 180 f + 179 - 270.
  int nearest = 0;
  for (int f = 0; f < 12; ++f) {
    if (std::abs(180 * f + 179 - 270 - click) < std::abs(180 * nearest + 179 - 270 - click)) nearest = f;
  }
  EXPECT_EQ(best_frame, nearest);
}

TEST(EncoderDriver, AllocatesNothingPerFrame) {
  Encoder enc;
  std::mt19937 rng = test::seeded_rng(4102);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<std::int16_t> pcm(180);
  for (auto& v : pcm) v = static_cast<std::int16_t>(dist(rng));
  enc.frame(pcm.data());  // the first transform builds the shared FFT tables
  const std::uint64_t before = alloc_hooks::calls();
  for (int f = 0; f < 30; ++f) {
    // New noise for each frame keeps the check from resting on a single path through the analysis.
    for (auto& v : pcm) v = static_cast<std::int16_t>(dist(rng));
    enc.frame(pcm.data());
  }
  EXPECT_EQ(alloc_hooks::calls(), before);
}

}  // namespace
}  // namespace nb57
