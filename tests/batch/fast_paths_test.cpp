// SPDX-License-Identifier: Apache-2.0
// The batch's lane kernels against their plain forms, bit for bit, at every
// register width the machine has, for every lane count up to the width's
// (the unused lanes must not leak into the used ones), on inputs with
// states carried over from frame to frame.
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_kernels.h"
#include "decoder/decoder_state.h"
#include "decoder/spectral_envelope.h"
#include "encoder/encoder_state.h"
#include "nb57/codec.h"
#include "support/register_widths.h"
#include "support/test_support.h"

namespace nb57::test {
namespace {

struct Streams {
  std::vector<CodecHandle*> handles;
  std::vector<EncoderState*> enc;
  explicit Streams(int n) : handles(static_cast<std::size_t>(n), nullptr) {
    for (auto& h : handles) {
      EXPECT_EQ(codec_encoder_create(&h), CODEC_OK);
      enc.push_back(static_cast<EncoderState*>(h->state));
    }
  }
  ~Streams() {
    for (auto& h : handles) codec_encoder_destroy(&h);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;
};

TEST(BatchFastPaths, EncoderInputEqualsPlainForm) {
  std::mt19937 rng = seeded_rng(5711);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  at_every_register_width([&] {
    BatchKernels k{};
    batch_kernels_fill(&k, simd_level());
    for (int count = 1; count <= k.lanes; ++count) {
      SCOPED_TRACE(std::to_string(count) + " lanes");
      Streams fast(count);
      Streams plain(count);
      std::vector<std::int16_t> pcm(static_cast<std::size_t>(count * kLaneFrame));
      std::vector<float> out(static_cast<std::size_t>(4 * count * kLaneFrame));
      for (int frame = 0; frame < 4; ++frame) {
        // Loud noise, speech, then a frame of digital silence (the
        // blocker's flush of a decayed output) and a step.
        for (int l = 0; l < count; ++l) {
          const std::int16_t* speech = nullptr;
          static const std::vector<std::int16_t> fixture = load_pcm("speech_low.raw");
          speech = fixture.data() + 1000 * l + 180 * frame;
          for (int n = 0; n < kLaneFrame; ++n) {
            std::int16_t v = speech[n];
            if (frame == 0) v = static_cast<std::int16_t>(sample(rng));
            if (frame == 2) v = 0;
            if (frame == 3) v = static_cast<std::int16_t>(n < 90 ? 0 : 20000 - 100 * l);
            pcm[static_cast<std::size_t>(l * kLaneFrame + n)] = v;
          }
        }
        InputLane a[kMaxLanes];
        InputLane b[kMaxLanes];
        for (int l = 0; l < count; ++l) {
          const std::size_t at = static_cast<std::size_t>(l * kLaneFrame);
          float* o = out.data() + 4 * at;
          a[l] = {pcm.data() + at, fast.enc[l]->dcBlocker, fast.enc[l]->pitchTracker, o, o + kLaneFrame, 0.0f};
          b[l] = {pcm.data() + at, plain.enc[l]->dcBlocker, plain.enc[l]->pitchTracker, o + 2 * kLaneFrame,
                  o + 3 * kLaneFrame, 0.0f};
        }
        k.encoderInput(count, a);
        encoder_input_plain(count, b);
        for (int l = 0; l < count; ++l) {
          SCOPED_TRACE("frame " + std::to_string(frame) + " lane " + std::to_string(l));
          EXPECT_EQ(bits(a[l].energy), bits(b[l].energy));
          EXPECT_EQ(std::memcmp(a[l].blocked, b[l].blocked, sizeof(float) * kLaneFrame), 0);
          EXPECT_EQ(std::memcmp(a[l].highPassed, b[l].highPassed, sizeof(float) * kLaneFrame), 0);
          EXPECT_EQ(std::memcmp(fast.enc[l]->dcBlocker, plain.enc[l]->dcBlocker, sizeof(DcBlocker)), 0);
          EXPECT_EQ(std::memcmp(fast.enc[l]->pitchTracker->highPassMemory, plain.enc[l]->pitchTracker->highPassMemory,
                                sizeof(float) * 4),
                    0);
        }
      }
    }
  });
}

// The flattening cascade on real frames: each lane's own speech through the
// input stage and its own plan, over several frames so that the memories
// carry over.
TEST(BatchFastPaths, FlattenRunEqualsPlainForm) {
  static const std::vector<std::int16_t> speech = load_pcm("speech_low.raw");
  at_every_register_width([&] {
    BatchKernels k{};
    batch_kernels_fill(&k, simd_level());
    for (int count = 1; count <= k.lanes; ++count) {
      SCOPED_TRACE(std::to_string(count) + " lanes");
      Streams fast(count);
      Streams plain(count);
      std::vector<float> buffers(static_cast<std::size_t>(4 * count * kLaneFrame));
      for (int frame = 0; frame < 5; ++frame) {
        FlattenPlan plans[kMaxLanes];
        FlattenLane a[kMaxLanes];
        FlattenLane b[kMaxLanes];
        for (int l = 0; l < count; ++l) {
          float* buf = buffers.data() + 4 * l * kLaneFrame;
          const std::int16_t* pcm = speech.data() + 1700 * l + kLaneFrame * frame;
          ASSERT_LE(static_cast<std::size_t>(1700 * l + kLaneFrame * (frame + 1)), speech.size());
          // Both streams' states step through the same input stage.
          dc_block_high_pass(fast.enc[l]->dcBlocker, pcm, kLaneFrame, buf, fast.enc[l]->pitchTracker,
                             buf + kLaneFrame);
          dc_block_high_pass(plain.enc[l]->dcBlocker, pcm, kLaneFrame, buf + 2 * kLaneFrame,
                             plain.enc[l]->pitchTracker, buf + 3 * kLaneFrame);
          flatten_plan(buf + kLaneFrame, fast.enc[l]->pitchTracker, &plans[l]);
          FlattenPlan other;
          flatten_plan(buf + 3 * kLaneFrame, plain.enc[l]->pitchTracker, &other);
          a[l] = {&plans[l], fast.enc[l]->pitchTracker, buf + kLaneFrame};
          b[l] = {&plans[l], plain.enc[l]->pitchTracker, buf + 3 * kLaneFrame};
        }
        k.flattenRun(count, a);
        flatten_run_plain(count, b);
        for (int l = 0; l < count; ++l) {
          SCOPED_TRACE("frame " + std::to_string(frame) + " lane " + std::to_string(l));
          const PitchTrackerState* x = fast.enc[l]->pitchTracker;
          const PitchTrackerState* y = plain.enc[l]->pitchTracker;
          EXPECT_EQ(std::memcmp(a[l].f, b[l].f, sizeof(float) * kLaneFrame), 0);
          EXPECT_EQ(std::memcmp(x->whiteningMemory, y->whiteningMemory, sizeof x->whiteningMemory), 0);
          EXPECT_EQ(std::memcmp(x->lowPassMemory, y->lowPassMemory, sizeof x->lowPassMemory), 0);
        }
      }
    }
  });
}

// Segments of every analysis length and the flattening fit's, with each
// lane's own samples (a loud one, a tiny one, zeros), against the plain form.
TEST(BatchFastPaths, AutocorrelationEqualsPlainForm) {
  std::mt19937 rng = seeded_rng(4409);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  at_every_register_width([&] {
    BatchKernels k{};
    batch_kernels_fill(&k, simd_level());
    for (const int n : {180, 221, 241, 261, 11}) {
      for (int count = 1; count <= k.lanes; ++count) {
        SCOPED_TRACE(std::to_string(n) + " samples, " + std::to_string(count) + " lanes");
        std::vector<std::vector<float>> x(static_cast<std::size_t>(count), std::vector<float>(kLaneSegment));
        std::vector<std::array<float, kLaneLags>> fast(static_cast<std::size_t>(count));
        std::vector<std::array<float, kLaneLags>> plain(static_cast<std::size_t>(count));
        std::vector<const float*> xs;
        std::vector<float*> fs;
        std::vector<float*> ps;
        for (int l = 0; l < count; ++l) {
          const float scale = l % 3 == 0 ? 30000.0f : l % 3 == 1 ? 1e-20f : 0.0f;
          for (float& v : x[static_cast<std::size_t>(l)]) v = scale * sample(rng);
          xs.push_back(x[static_cast<std::size_t>(l)].data());
          fs.push_back(fast[static_cast<std::size_t>(l)].data());
          ps.push_back(plain[static_cast<std::size_t>(l)].data());
        }
        DspKernels plainDsp;
        dsp_kernels_fill(&plainDsp, SimdLevel::kPlain);
        k.autocorrelate11(k.dsp, count, n, xs.data(), fs.data());
        autocorrelate11_plain(plainDsp, count, n, xs.data(), ps.data());
        for (int l = 0; l < count; ++l) {
          for (int j = 0; j < kLaneLags; ++j) {
            EXPECT_EQ(bits(fast[static_cast<std::size_t>(l)][static_cast<std::size_t>(j)]),
                      bits(plain[static_cast<std::size_t>(l)][static_cast<std::size_t>(j)]))
                << "lane " << l << " lag " << j;
          }
        }
      }
    }
  });
}

// Plans as the decoder makes them (block lengths from the step length),
// with feedback of each lane's own: mild, ringing, and one lane that
// diverges to infinity and NaN, which must come out as the plain form's.
TEST(BatchFastPaths, SynthesisRunEqualsPlainForm) {
  std::mt19937 rng = seeded_rng(9173);
  std::uniform_real_distribution<double> coefficient(-0.3, 0.3);
  std::uniform_real_distribution<float> excitation(-3000.0f, 3000.0f);
  at_every_register_width([&] {
    BatchKernels k{};
    batch_kernels_fill(&k, simd_level());
    for (const int length : {180, 57, 9, 1}) {
      for (int count = 1; count <= k.lanes; ++count) {
        SCOPED_TRACE(std::to_string(length) + " samples, " + std::to_string(count) + " lanes");
        std::vector<SynthesisPlan> plans(static_cast<std::size_t>(count));
        std::vector<std::vector<float>> fast(static_cast<std::size_t>(count));
        std::vector<std::vector<float>> plain(static_cast<std::size_t>(count));
        std::vector<const SynthesisPlan*> planPointers;
        std::vector<float*> fastPointers;
        std::vector<float*> plainPointers;
        for (int l = 0; l < count; ++l) {
          // The plan of a real step of this length, then feedback of our own.
          CodecHandle* dec = nullptr;
          ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
          auto* d = static_cast<DecoderState*>(dec->state);
          SynthesisPlan& plan = plans[static_cast<std::size_t>(l)];
          std::vector<float> work(kLpcOrder + kLaneFrame);
          synthesis_filter_plan(d->step->lsf, work.data(), d->synthesisFilter, length, &plan);
          ASSERT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
          for (auto& block : plan.feedback) {
            for (double& f : block) f = coefficient(rng);
            if (l % 4 == 1) block[kLpcOrder - 1] = 1.9;   // rings
            if (l % 4 == 3) block[kLpcOrder - 1] = 40.0;  // diverges
          }
          for (float& v : work) v = excitation(rng);
          fast[static_cast<std::size_t>(l)] = work;
          plain[static_cast<std::size_t>(l)] = work;
          planPointers.push_back(&plan);
          fastPointers.push_back(fast[static_cast<std::size_t>(l)].data());
          plainPointers.push_back(plain[static_cast<std::size_t>(l)].data());
        }
        k.synthesisRun(count, planPointers.data(), fastPointers.data());
        synthesis_run_plain(count, planPointers.data(), plainPointers.data());
        for (int l = 0; l < count; ++l) {
          EXPECT_EQ(std::memcmp(fast[static_cast<std::size_t>(l)].data(), plain[static_cast<std::size_t>(l)].data(),
                                sizeof(float) * static_cast<std::size_t>(kLpcOrder + length)),
                    0)
              << "lane " << l;
        }
      }
    }
  });
}

// The lane cosines: sorted sets across the band (every quadrant the codec
// reaches), negative frequencies (quadrant 3 and below), sets around the
// fast range's edge of |w f| = 8 and past it, infinities and NaN, each set
// with its lanes mixed so that a lane's fallback must not disturb the
// others; cosines that straddle a float rounding boundary and take
// cos_to_float itself; and many random sets.
TEST(BatchFastPaths, LsfToLpc10EqualsPlainForm) {
  std::mt19937 rng = seeded_rng(4409);
  std::uniform_real_distribution<float> band(-11000.0f, 11000.0f);
  const float edge = 8.0f / (6.2831855f * 0.000125f);  // |w f| = 8
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::array<float, kLpcOrder>> sets = {
      {200, 400, 700, 1000, 1400, 1800, 2300, 2800, 3300, 3800},
      {-3900, -3000, -2000, -1000, -1, 0, 1, 1000, 2000, 3999},
      {edge, -edge, std::nextafter(edge, inf), -std::nextafter(edge, inf), 12000, 3000, 500, 2.5e9f, 1e30f, 250},
      {inf, 100, -inf, 2000, nan, 3000, 400, 600, -nan, 3500},
      // Cosines whose interval straddles a float rounding boundary, where
      // the low end is not the library's float.
      {0x1.07edb8p+0f, 0x1.ac1d64p+10f, 0x1.e419aep+10f, 0x1.3b3974p+11f, 0x1.7b0734p+11f, 0x1.d4280ap+11f,
       0x1.e71846p+11f, 0x1.6797c2p+12f, -0x1.577232p+12f, 0x1.1eebaep+0f},
  };
  for (int i = 0; i < 30000; ++i) {
    std::array<float, kLpcOrder> f{};
    for (float& v : f) v = band(rng);
    sets.push_back(f);
  }
  at_every_register_width([&] {
    BatchKernels k{};
    batch_kernels_fill(&k, simd_level());
    for (std::size_t s = 0; s < sets.size(); ++s) {
      float fast[kLpcOrder + 1];
      float plain[kLpcOrder + 1];
      k.lsfToLpc10(sets[s].data(), 0.000125f, fast);
      lsf_to_lpc10_plain(sets[s].data(), 0.000125f, plain);
      for (int i = 0; i <= kLpcOrder; ++i) {
        ASSERT_EQ(bits(fast[i]), bits(plain[i])) << "set " << s << " coefficient " << i;
      }
    }
  });
}

}  // namespace
}  // namespace nb57::test
