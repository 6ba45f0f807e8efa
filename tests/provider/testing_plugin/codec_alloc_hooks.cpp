// SPDX-License-Identifier: Apache-2.0
// Test-only exports of the plug-in variant used by the tests: reach the
// allocation seam of the codec copy inside the plug-in, so that a failed
// codec creation can be provoked through the host. Not part of the release
// plug-in.
#include <cstdint>

#include "base/alloc.h"

extern "C" __attribute__((visibility("default"))) void nb57_provider_testing_codec_fail_nth(std::uint64_t n) {
  nb57::alloc_hooks::fail_nth(n);
}

extern "C" __attribute__((visibility("default"))) std::int64_t nb57_provider_testing_codec_live_blocks() {
  return nb57::alloc_hooks::live_blocks();
}
