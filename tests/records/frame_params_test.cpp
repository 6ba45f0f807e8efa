// SPDX-License-Identifier: Apache-2.0
#include "records/frame_params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nb57/probe.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Exercises the life cycle of a FrameParams record: creation with and without a probe registry,
// the link between probe variables and record fields, and creation while an allocation is made to
// fail. Each test holds the record through a local pointer that the create call fills and the
// destroy call sets back to null. Where a registry takes part, it is created before the record and
// destroyed after it.
bool all_zero(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0.0f) return false;
  return true;
}

TEST(FrameParams, CreatedZeroWithoutRegistry) {
  FrameParams* f = nullptr;
  ASSERT_EQ(frame_params_create(&f, nullptr), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pv, 0.0f);
  EXPECT_EQ(f->pitch, 0.0f);
  EXPECT_EQ(f->resEnergy, 0.0f);
  EXPECT_EQ(f->speechActive, 0);
  EXPECT_TRUE(all_zero(f->amplitudes, kMaxHarmonics));
  EXPECT_TRUE(all_zero(f->lsf, kLpcOrder));
  EXPECT_TRUE(all_zero(f->lpcPoly, kLpcOrder + 1));
  EXPECT_TRUE(all_zero(f->lpc, kLpcOrder));
  EXPECT_EQ(frame_params_destroy(&f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(frame_params_destroy(&f), 0);  // the second destroy finds the slot empty
}

TEST(FrameParams, AnnouncesItsVariablesBoundToTheFields) {
  ProbeRegistry* reg = probe_registry_create();
  ASSERT_NE(reg, nullptr);
  FrameParams* f = nullptr;
  ASSERT_EQ(frame_params_create(&f, reg), 0);

  const float pitch = 61.5f;
  ProbeNode* v = probe_variable_find(reg, "pitch");
  ASSERT_NE(v, nullptr);
  // The binding is checked in both directions: a write through the variable must show in the field
  // here, and a field change must show in a variable read below.
  EXPECT_EQ(probe_variable_write(v, &pitch), 0);
  EXPECT_EQ(f->pitch, pitch);

  f->amplitudes[89] = 3.0f;
  float amps[kMaxHarmonics];
  ASSERT_EQ(probe_variable_read(probe_variable_find(reg, "amplitudes"), amps), 0);
  EXPECT_EQ(amps[89], 3.0f);

  std::int16_t order = 0;
  ASSERT_EQ(probe_variable_read(probe_variable_find(reg, "lpc order"), &order), 0);
  EXPECT_EQ(order, 10);
  for (const char* name : {"lpc", "pv", "resEnergy"}) EXPECT_NE(probe_variable_find(reg, name), nullptr) << name;

  frame_params_destroy(&f);
  probe_registry_destroy(reg);
}

TEST(FrameParams, EveryFailedAllocationReportsOneAndLeaksNothing) {
  FrameParams* f = nullptr;
  // Registry announcements are best effort, so only the five record
  // allocations can fail the creation; the sweep stops at the first success.
  const int cases = test::sweep_allocation_failures(
      [&] {
        const int status = frame_params_create(&f, nullptr);
        if (status != 0) {
          EXPECT_EQ(status, 1);
          // Destroy also runs after a failed create, so it must accept whatever that create left
          // behind; the next attempt then starts from null again.
          frame_params_destroy(&f);
          EXPECT_EQ(f, nullptr);
          return false;
        }
        return true;
      },
      [&] { frame_params_destroy(&f); });
  // The count includes the attempt that succeeds: allocations 1 to 5 fail the creation, and
  // attempt 6 gets through.
  EXPECT_EQ(cases, 6);
}

TEST(FrameParams, FailedAnnouncementsDoNotFailTheCreation) {
  // Starts at 6 because failures 1 to 5 would hit the record itself and make the creation return
  // 1.
  for (int k = 6; k < 40; ++k) {
    const std::int64_t live = alloc_hooks::live_blocks();
    ProbeRegistry* reg = probe_registry_create();
    ASSERT_NE(reg, nullptr);
    FrameParams* f = nullptr;
    {
      // The registry already exists here, so its own creation is not what fails; the inner scope
      // ends the injection before the cleanup.
      test::FailNthAlloc fail(static_cast<std::uint64_t>(k));
      EXPECT_EQ(frame_params_create(&f, reg), 0) << "allocation " << k;
    }
    frame_params_destroy(&f);
    probe_registry_destroy(reg);
    EXPECT_EQ(alloc_hooks::live_blocks(), live) << "allocation " << k;
  }
}

}  // namespace
}  // namespace nb57
