// SPDX-License-Identifier: Apache-2.0
// The quantizer record and the encoder/decoder frame flows.
#include "quant/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "records/frame_params.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// One registry with a quantizer record and a frame, released on scope exit.
struct Rig {
  ProbeRegistry* registry = nullptr;
  QuantIndices* q = nullptr;
  FrameParams* f = nullptr;
  // Gtest's fatal ASSERT macros can't be used in a constructor, so a failed creation is reported
  // here but the test body still runs.
  Rig() {
    registry = probe_registry_create();
    EXPECT_NE(registry, nullptr);
    EXPECT_EQ(quant_indices_create(&q, registry), 0);
    EXPECT_EQ(frame_params_create(&f, nullptr), 0);
  }
  // The record goes before the registry, because its probe points were created in that registry.
  // The other tests that create both keep the same order.
  ~Rig() {
    frame_params_destroy(&f);
    quant_indices_destroy(&q);
    probe_registry_destroy(registry);
  }
  // A copy would hold the same three pointers, and the second destructor would release them again.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
};

// Overwrites all ten entries, so no index from an earlier trial survives. Nothing is range checked
// here; callers draw their values from 0 to the book's maximum.
void set_indices(QuantIndices* q, const std::array<int, kLsfCount>& idx) {
  for (int i = 0; i < kLsfCount; ++i) q->lsfIndex[i] = static_cast<std::uint16_t>(idx[i]);
}

// Stable polynomial from reflection coefficients (step-up in double).
void poly_from_reflection(std::mt19937& rng, double bound, float* poly) {
  // With a bound below 1 every coefficient has magnitude under 1, which is the condition for the
  // resulting polynomial to be stable.
  std::uniform_real_distribution<double> refl(-bound, bound);
  double a[kLpcOrder + 1] = {1.0};
  for (int m = 1; m <= kLpcOrder; ++m) {
    const double k = refl(rng);
    // Order m needs the untouched coefficients of order m - 1: a[i] and a[m - i] each use the
    // other's old value, so updating in place would mix orders. With k = 0.5 and then 0.2, a[1]
    // becomes 0.5 + 0.2 * 0.5 = 0.6 and a[2] becomes 0.2.
    double prev[kLpcOrder + 1];
    std::copy(a, a + kLpcOrder + 1, prev);
    for (int i = 1; i < m; ++i) a[i] = prev[i] + k * prev[m - i];
    a[m] = k;
  }
  for (int i = 0; i <= kLpcOrder; ++i) poly[i] = static_cast<float>(a[i]);
}

TEST(QuantIndicesRecord, CreationFillsTablesAndAnnounces) {
  Rig rig;
  ASSERT_NE(rig.q, nullptr);
  const QuantIndices* q = rig.q;
  // Tables are compared by address: the record must refer to the shared tables themselves, and an
  // equal copy would not pass.
  EXPECT_EQ(q->voicingTable, kVoicingTable);
  EXPECT_EQ(q->voicingLevels, 16);
  EXPECT_EQ(q->pitchLevels, 256);
  EXPECT_EQ(q->energyTable, kEnergyTable);
  EXPECT_EQ(q->energyLevels, 64);
  EXPECT_EQ(q->voicingIndex, 0);
  EXPECT_EQ(q->pitchIndex, 0);
  EXPECT_EQ(q->energyIndex, 0);
  EXPECT_EQ(q->lsfCodebooks[0], kLsfBook1);
  EXPECT_EQ(q->lsfCodebooks[9], kLsfBook10);
  for (int i = 0; i < kLsfCount; ++i) {
    EXPECT_EQ(q->lsfCodebooks[i], kLsfBooks[i]);
    EXPECT_EQ(q->lsfIndex[i], 0);
  }
  // The highest index is the book size minus one, so 7 means eight entries and 15 means sixteen.
  const int max_index[kLsfCount] = {7, 15, 15, 15, 15, 15, 7, 7, 7, 7};
  for (int i = 0; i < kLsfCount; ++i) EXPECT_EQ(q->lsfMaxIndex[i], max_index[i]);
  EXPECT_EQ(q->registry, rig.registry);
  EXPECT_EQ(probe_point_find(rig.registry, "post quan"), q->postQuanProbe);
  EXPECT_EQ(probe_point_find(rig.registry, "post unquan"), q->postUnquanProbe);
  // Needed next to the lookups above, since a missing node and a null member would compare equal
  // there.
  ASSERT_NE(q->postQuanProbe, nullptr);
  ASSERT_NE(q->postUnquanProbe, nullptr);

  const struct {
    const char* name;
    std::int16_t value;
  } constants[] = {{"max pitch", 125}, {"min pitch", 16}};
  for (const auto& c : constants) {
    ProbeNode* node = probe_variable_find(rig.registry, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    // Starts at a value neither constant has, so a read that reports success without storing
    // anything is still caught.
    std::int16_t value = 0;
    EXPECT_EQ(probe_variable_read(node, &value), 0);
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(QuantIndicesRecord, EveryFailedAllocationGivesStatusOneAndLeaksNothing) {
  // Fail each allocation of the creation in turn. Up to the second probe
  // point every failure is status 1; the constant announcements that follow
  // are best effort, so a failure there still gives status 0 (with the
  // constant missing). Either way destroying the record and the registry
  // frees everything.
  const std::int64_t baseline = alloc_hooks::live_blocks();
  int failures = 0;
  bool in_announcements = false;
  // The header sets no limit; the loop ends at the first k beyond the number of allocations
  // creation makes. If creation made 8, k = 1 to 8 would each fail one and k = 9 would complete
  // and break.
  for (std::uint64_t k = 1;; ++k) {
    ProbeRegistry* registry = probe_registry_create();
    ASSERT_NE(registry, nullptr);
    QuantIndices* q = nullptr;
    // Sampled after the registry exists, so its own allocations don't count towards k.
    const std::uint64_t before = alloc_hooks::calls();
    int status;
    {
      // The inner block ends this object's lifetime before the lookups and the destruction below,
      // which is why status is declared outside it.
      test::FailNthAlloc fail(k);
      status = quant_indices_create(&q, registry);
    }
    const std::uint64_t made = alloc_hooks::calls() - before;
    // Looked up while the registry still exists; the result is judged only after both objects are
    // gone.
    const bool constants_present = probe_variable_find(registry, "max pitch") != nullptr &&
                                   probe_variable_find(registry, "min pitch") != nullptr;
    quant_indices_destroy(&q);
    EXPECT_EQ(q, nullptr);
    probe_registry_destroy(registry);
    EXPECT_EQ(alloc_hooks::live_blocks(), baseline) << "allocation " << k << " failed";
    // Relies on the call counter including the failed attempt. Otherwise a creation that stops at
    // allocation k would look like a complete one.
    if (made < k) {  // nothing failed: the full creation
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(constants_present);
      break;
    }
    if (status == 1) {
      // Pins the order inside creation: the allocations it can't do without come first, so status
      // 1 can't reappear once a later failure has been tolerated.
      EXPECT_FALSE(in_announcements) << "allocation " << k << ": status 1 after an announcement";
      ++failures;
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_FALSE(constants_present) << "allocation " << k;
      in_announcements = true;
    }
    ASSERT_LT(k, 1000u);
  }
  EXPECT_GE(failures, 5);  // record, two arrays, at least one per probe point
}

TEST(QuantIndicesRecord, DestroyToleratesEmptyAndRepeatedCalls) {
  QuantIndices* q = nullptr;
  EXPECT_EQ(quant_indices_destroy(&q), 0);
  ProbeRegistry* registry = probe_registry_create();
  ASSERT_NE(registry, nullptr);
  // Taken with the registry alive. After the registry is destroyed as well, the count must be
  // strictly lower, not merely equal.
  const std::int64_t live = alloc_hooks::live_blocks();
  ASSERT_EQ(quant_indices_create(&q, registry), 0);
  EXPECT_EQ(quant_indices_destroy(&q), 0);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(quant_indices_destroy(&q), 0);
  probe_registry_destroy(registry);
  EXPECT_LT(alloc_hooks::live_blocks(), live);
}

TEST(QuantIndicesRecord, WithoutRegistryCreationFailsAndCleansUp) {
  const std::int64_t live = alloc_hooks::live_blocks();
  QuantIndices* q = nullptr;
  EXPECT_EQ(quant_indices_create(&q, nullptr), 1);
  // Called after a failed creation on purpose: whatever creation left in q, destroying it must
  // bring the block count back to its starting value.
  quant_indices_destroy(&q);
  EXPECT_EQ(alloc_hooks::live_blocks(), live);
}

// The user word carries the address of an int, so one callback can serve several listeners with
// separate counters. The int must outlive every event that can reach the listener.
void count_fire(std::uintptr_t user, ProbeNode*) { ++*reinterpret_cast<int*>(user); }

TEST(QuantizeFrame, FiresPostQuanAndDequantizeFiresPostUnquan) {
  Rig rig;
  int quan = 0, unquan = 0;
  ProbeNode* lq = probe_listener_create(rig.registry, "q", count_fire, nullptr, reinterpret_cast<std::uintptr_t>(&quan));
  ProbeNode* lu =
      probe_listener_create(rig.registry, "u", count_fire, nullptr, reinterpret_cast<std::uintptr_t>(&unquan));
  ASSERT_EQ(probe_connect(rig.q->postQuanProbe, lq, 1), 0);
  ASSERT_EQ(probe_connect(rig.q->postUnquanProbe, lu, 1), 0);
  rig.f->lpcPoly[0] = 1.0f;
  rig.f->pitch = 60.0f;
  EXPECT_EQ(quantize_frame(test::quant(), rig.q, rig.f), 0);
  EXPECT_EQ(quan, 1);
  EXPECT_EQ(unquan, 0);
  EXPECT_EQ(dequantize_frame(rig.q, rig.f), 0);
  // The second decode shows that the event fires once per call, and that decoding leaves the
  // encoder's count at 1.
  EXPECT_EQ(dequantize_frame(rig.q, rig.f), 0);
  EXPECT_EQ(quan, 1);
  EXPECT_EQ(unquan, 2);
}

TEST(LsfDequantizer, AllZeroAndAllMaximumIndices) {
  Rig rig;
  float lsf[kLsfCount];
  set_indices(rig.q, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  dequantize_lsf(rig.q, lsf);
  // Each book holds steps above the previous frequency, so these are running sums of the first
  // entries: book 2 contributes 123.23 - 80.81 = 42.42. The values have two decimals, hence the
  // tolerance of 0.006.
  const double zero[kLsfCount] = {80.81, 123.23, 203.57, 306.90, 402.69, 495.55, 660.21, 783.19, 955.63, 1064.30};
  for (int i = 0; i < kLsfCount; ++i) EXPECT_NEAR(lsf[i], zero[i], 0.006) << "i=" << i;

  set_indices(rig.q, {7, 15, 15, 15, 15, 15, 7, 7, 7, 7});
  dequantize_lsf(rig.q, lsf);
  // From i = 4 the running sum is replaced by a ceiling that rises 40 per position, from 3700 to
  // 3900. This keeps the frequencies ascending even when several are limited.
  const double top[kLsfCount] = {566.94, 1271.88, 2249.69, 3285.64, 3700, 3740, 3780, 3820, 3860, 3900};
  for (int i = 0; i < kLsfCount; ++i) EXPECT_NEAR(lsf[i], top[i], 0.006) << "i=" << i;
  for (int i = 4; i < kLsfCount; ++i) EXPECT_EQ(lsf[i], 3700.0f + 40.0f * static_cast<float>(i - 4));
}

TEST(LsfDequantizer, RandomIndicesGiveAscendingFrequenciesInBand) {
  Rig rig;
  std::mt19937 rng = test::seeded_rng(5201);
  for (int trial = 0; trial < 5000; ++trial) {
    std::array<int, kLsfCount> idx;
    double sum = 0.0;
    for (int i = 0; i < kLsfCount; ++i) {
      idx[i] = std::uniform_int_distribution<int>(0, kLsfMaxIndex[i])(rng);
      sum += kLsfBooks[i][idx[i]];
    }
    set_indices(rig.q, idx);
    float lsf[kLsfCount];
    dequantize_lsf(rig.q, lsf);
    EXPECT_GE(lsf[0], 80.8f);
    EXPECT_LE(lsf[9], 3900.0f);
    // Below the last ceiling the result is the plain sum. No earlier ceiling can have acted
    // either: the steps after it are at least 92 each, more than the 40 by which the ceiling
    // rises, so the total would exceed 3900.
    if (sum <= 3900.0) {
      EXPECT_NEAR(lsf[9], sum, 1e-3);
    }
    for (int i = 1; i < kLsfCount; ++i) ASSERT_LT(lsf[i - 1], lsf[i]) << "trial " << trial << " i=" << i;
  }
}

TEST(QuantizeFrame, DecodableEnvelopeGetsItsOwnIndicesBack) {
  // An envelope whose frequencies lie on a codebook path must be coded with
  // that path whenever the conversion in between recovers them to within
  // 5 Hz (well under half the smallest codebook spacing).
  Rig rig;
  std::mt19937 rng = test::seeded_rng(5202);
  int checked = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<int, kLsfCount> idx;
    // Drawing from the lower half (0 to 3 or 0 to 7) keeps most sums away from the ceiling, where
    // different indices can give the same frequency.
    for (int i = 0; i < kLsfCount; ++i) idx[i] = std::uniform_int_distribution<int>(0, kLsfMaxIndex[i] / 2)(rng);
    set_indices(rig.q, idx);
    float lsf[kLsfCount];
    dequantize_lsf(rig.q, lsf);
    if (lsf[9] >= 3800.0f) continue;  // keep clear of the top clamp
    // 0.000125 is 1/8000, the sample period matching the 8000 Hz rate passed to the inverse
    // conversion below.
    lsf_to_lpc(lsf, kLpcOrder, 0.000125f, rig.f->lpcPoly);
    float recovered[kLsfCount];
    if (lpc_to_lsf(rig.f->lpcPoly, kLpcOrder, 8000.0f, recovered) != 0) continue;
    bool accurate = true;
    for (int i = 0; i < kLsfCount; ++i) accurate = accurate && std::fabs(recovered[i] - lsf[i]) < 5.0f;
    if (!accurate) continue;
    ++checked;
    // Cleared so that a match below has to come from quantize_frame and not from the indices set
    // earlier in the trial.
    set_indices(rig.q, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    quantize_frame(test::quant(), rig.q, rig.f);
    for (int i = 0; i < kLsfCount; ++i) ASSERT_EQ(rig.q->lsfIndex[i], idx[i]) << "trial " << trial << " i=" << i;
    // Exact equality holds because the frame receives the frequencies decoded from the chosen
    // indices, not the ones recovered from the polynomial.
    for (int i = 0; i < kLsfCount; ++i) EXPECT_EQ(rig.f->lsf[i], lsf[i]);
  }
  std::printf("[ measure  ] %d codebook paths checked\n", checked);
  // Trials can be skipped at three places, so this guards against a pass in which hardly anything
  // was compared.
  EXPECT_GT(checked, 1000);
}

TEST(QuantizeFrame, EncoderEnvelopeEqualsDecoderEnvelope) {
  Rig enc;
  Rig dec;
  std::mt19937 rng = test::seeded_rng(5203);
  // Pitch reaches beyond both ends of the coded range, 16 to 125, so limited values are exercised
  // as well.
  std::uniform_real_distribution<float> pitch(10.0f, 140.0f), pv(0.0f, 1.0f), energy(0.0f, 1e6f);
  for (int trial = 0; trial < 2000; ++trial) {
    poly_from_reflection(rng, 0.95, enc.f->lpcPoly);
    // Kept in locals because quantize_frame replaces pv with its table level, while pitch and
    // resEnergy must come back unchanged.
    const float p = pitch(rng), v = pv(rng), e = energy(rng);
    enc.f->pitch = p;
    enc.f->pv = v;
    enc.f->resEnergy = e;
    ASSERT_EQ(quantize_frame(test::quant(), enc.q, enc.f), 0);
    EXPECT_EQ(enc.f->pitch, p);
    EXPECT_EQ(enc.f->resEnergy, e);
    EXPECT_EQ(enc.f->pv, kVoicingTable[enc.q->voicingIndex]);
    for (int i = 0; i < kLsfCount; ++i) {
      ASSERT_LE(enc.q->lsfIndex[i], enc.q->lsfMaxIndex[i]);
      if (i > 0) {
        ASSERT_LT(enc.f->lsf[i - 1], enc.f->lsf[i]);
      }
    }
    EXPECT_GE(enc.f->lsf[0], 80.8f);
    EXPECT_LE(enc.f->lsf[9], 3900.0f);

    // What travels in the frame.
    dec.q->pitchIndex = enc.q->pitchIndex;
    dec.q->voicingIndex = enc.q->voicingIndex;
    dec.q->energyIndex = enc.q->energyIndex;
    for (int i = 0; i < kLsfCount; ++i) dec.q->lsfIndex[i] = enc.q->lsfIndex[i];
    ASSERT_EQ(dequantize_frame(dec.q, dec.f), 0);

    float rebuilt[kLpcOrder + 1];
    lsf_to_lpc(dec.f->lsf, kLpcOrder, 0.000125f, rebuilt);
    // Compared bit for bit: the encoder must continue with exactly the envelope a decoder derives
    // from the indices, so even a rounding difference counts as a failure.
    for (int k = 0; k <= kLpcOrder; ++k) ASSERT_EQ(enc.f->lpcPoly[k], rebuilt[k]) << "trial " << trial << " k=" << k;
    for (int i = 0; i < kLsfCount; ++i) ASSERT_EQ(enc.f->lsf[i], dec.f->lsf[i]);
    EXPECT_EQ(dec.f->pv, enc.f->pv);
    // Outside this range the index is limited and the error can exceed half a step. Inside it the
    // step is 109/255, about 0.427: a pitch of 60 gets index 152 and decodes to about 60.027.
    if (p >= 16.0f && p <= 125.0f) {
      EXPECT_NEAR(dec.f->pitch, p, 109.0f / 255.0f / 2.0f + 1e-4f) << "pitch " << p;
    }
  }
}

TEST(DequantizeFrame, FlatAmplitudesCarryTwiceTheEnergy) {
  Rig rig;
  for (int pitch_index : {0, 37, 151, 219, 255}) {
    for (int energy_index : {0, 20, 41, 63}) {
      rig.q->pitchIndex = static_cast<std::uint16_t>(pitch_index);
      rig.q->energyIndex = static_cast<std::uint16_t>(energy_index);
      rig.q->voicingIndex = 7;
      std::fill(rig.f->amplitudes, rig.f->amplitudes + kMaxHarmonics, 99.0f);  // stale values from a last frame
      ASSERT_EQ(dequantize_frame(rig.q, rig.f), 0);
      EXPECT_EQ(rig.f->pitch, dequantize_pitch(static_cast<std::uint16_t>(pitch_index)));
      EXPECT_EQ(rig.f->pv, kVoicingTable[7]);
      const float e = rig.f->resEnergy;
      EXPECT_EQ(e, dequantize_energy(kEnergyTable, static_cast<std::uint16_t>(energy_index)));
      // The factor slightly below 1 matters at whole halves: pitch 16 gives 7.97 and so 7
      // harmonics, not 8. Pitch 125 gives 62.
      const int n = static_cast<int>(std::floor(rig.f->pitch * 0.5 * 0.99609375));
      double sum = 0.0;
      // Runs over the whole array, since entries from n up must be cleared. A single leftover 99
      // would add 9801 to the sum.
      for (int h = 0; h < kMaxHarmonics; ++h) {
        if (h < n) {
          EXPECT_NEAR(rig.f->amplitudes[h], std::sqrt(2.0 * e / n), std::sqrt(2.0 * e / n) * 1e-6);
        } else {
          EXPECT_EQ(rig.f->amplitudes[h], 0.0f) << "h=" << h;
        }
        sum += static_cast<double>(rig.f->amplitudes[h]) * rig.f->amplitudes[h];
      }
      EXPECT_NEAR(sum, 2.0 * e, 2.0 * e * 1e-5) << "pitch index " << pitch_index << " energy index " << energy_index;
    }
  }
}

}  // namespace
}  // namespace nb57
