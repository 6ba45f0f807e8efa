// SPDX-License-Identifier: Apache-2.0
// The allocation seam of the codec copy inside the testing plug-in, reached
// through the symbols that plug-in exports (it holds its own copy of the
// codec, separate from the one linked into the test).
#pragma once

#include <dlfcn.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace nb57::test {

struct PluginCodecHooks {
  void (*fail_nth)(std::uint64_t) = nullptr;
  std::int64_t (*live_blocks)() = nullptr;

  // The plug-in must be loaded already (by the host stand-in).
  static PluginCodecHooks find() {
    PluginCodecHooks h;
    void* module = dlopen(NB57_PROVIDER_TESTING_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << "testing plug-in not loaded";
    if (module == nullptr) return h;
    h.fail_nth = reinterpret_cast<void (*)(std::uint64_t)>(dlsym(module, "nb57_provider_testing_codec_fail_nth"));
    h.live_blocks = reinterpret_cast<std::int64_t (*)()>(dlsym(module, "nb57_provider_testing_codec_live_blocks"));
    dlclose(module);  // the host's load keeps it open
    EXPECT_NE(h.fail_nth, nullptr);
    EXPECT_NE(h.live_blocks, nullptr);
    return h;
  }
};

}  // namespace nb57::test
