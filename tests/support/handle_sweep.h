// SPDX-License-Identifier: Apache-2.0
// Allocation-failure sweep of a codec handle's create operation.
//
// A failed allocation makes the create return 6000 with the caller's pointer
// null, except when it hits one of the variable announcements, which are best
// effort: the instance is then made without that variable and must still
// work. Nothing leaks in either case (checked by sweep_allocation_failures).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/codec.h"
#include "nb57/probe.h"
#include "support/test_support.h"

namespace nb57::test {

struct HandleSweep {
  int allocations;  // allocations of an undisturbed create
  int absorbed;     // failures that left a working instance without a variable
};

inline bool missing_any_variable(ProbeRegistry* registry, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (probe_variable_find(registry, name) == nullptr) return true;
  }
  return false;
}

// `announced`: the variables the instance announces; `works`: runs one frame
// on an instance made despite an absorbed failure.
inline HandleSweep sweep_handle_create(CodecStatus (*create)(CodecHandle**), CodecStatus (*destroy)(CodecHandle**),
                                       std::initializer_list<const char*> announced,
                                       const std::function<void(CodecHandle*)>& works) {
  int attempt = 0;
  int absorbed = 0;
  CodecHandle* kept = nullptr;
  const int cases = sweep_allocation_failures(
      [&] {
        ++attempt;
        CodecHandle* h = reinterpret_cast<CodecHandle*>(0x1);  // must come back null on failure
        const std::uint64_t before = alloc_hooks::calls();
        const CodecStatus status = create(&h);
        const bool reached = alloc_hooks::calls() - before >= static_cast<std::uint64_t>(attempt);
        if (status != CODEC_OK) {
          EXPECT_EQ(status, CODEC_ERR_NO_MEMORY) << "allocation " << attempt;
          EXPECT_EQ(h, nullptr) << "allocation " << attempt;
          return false;
        }
        EXPECT_NE(h, nullptr);
        if (!reached) {  // every allocation succeeded: the sweep ends here
          kept = h;
          return true;
        }
        ++absorbed;
        EXPECT_TRUE(missing_any_variable(h->registry, announced)) << "allocation " << attempt;
        works(h);
        EXPECT_EQ(destroy(&h), CODEC_OK);
        return false;
      },
      [&] { EXPECT_EQ(destroy(&kept), CODEC_OK); });
  return {cases - 1, absorbed};
}

}  // namespace nb57::test
