// SPDX-License-Identifier: Apache-2.0
// Every create path under allocation failure, in one table: for k = 1, 2, ...
// the k-th allocation of the path fails, until the creation succeeds. Each
// failure must give the path's documented result (6000 and a null handle
// for the codec, a null registry, status 1 for the quantizer record, a 0
// stream and "Out of memory" for the providers) and leave no block behind,
// in the codec's memory or the host's.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/codec.h"
#include "nb57/host.h"
#include "nb57/probe.h"
#include "plugin_hooks.h"
#include "provider/plugin_fixture.h"
#include "quant/quantizer.h"

namespace nb57::test {
namespace {

// An allocator that a test can make fail: the codec's seam (linked into this
// test), the host's, or the seam of the codec copy inside the plug-in.
struct Seam {
  const char* name;
  std::function<void(std::uint64_t)> fail_nth;
  std::function<std::int64_t()> live_blocks;
};

struct CreatePath {
  const char* name;
  int seam;  // index into the seams
  // Tries the creation; on failure checks the documented result (EXPECTs)
  // and returns false; on success returns true and keeps what it made.
  std::function<bool()> attempt;
  std::function<void()> cleanup;
};

class AllocationSweep : public ::testing::Test {
 protected:
  LoadedPlugin plugin{NB57_PROVIDER_TESTING_PLUGIN};
  PluginCodecHooks hooks = PluginCodecHooks::find();
  MemorySource source;

  // Runs the sweep of one path; returns the number of failing allocations
  // that made the creation fail. A failure that hits an announcement the
  // codec does not check lets the creation succeed with one variable less:
  // it is told apart from the end of the sweep by the blocks the made
  // instance holds, fewer than those of an undisturbed creation.
  int sweep(const CreatePath& path, const std::vector<Seam>& seams, int* absorbed) {
    const Seam& seam = seams[static_cast<std::size_t>(path.seam)];
    std::int64_t full = 0;
    {
      const std::int64_t before = seam.live_blocks();
      EXPECT_TRUE(path.attempt()) << path.name << " fails without an injected failure";
      full = seam.live_blocks() - before;
      path.cleanup();
    }
    int failures = 0;
    *absorbed = 0;
    for (int k = 1; k < 2000; ++k) {
      std::vector<std::int64_t> live;
      for (const Seam& s : seams) live.push_back(s.live_blocks());
      seam.fail_nth(static_cast<std::uint64_t>(k));
      const bool ok = path.attempt();
      seam.fail_nth(0);
      const std::int64_t held = seam.live_blocks() - live[static_cast<std::size_t>(path.seam)];
      if (ok) path.cleanup();
      for (std::size_t i = 0; i < seams.size(); ++i) {
        EXPECT_EQ(seams[i].live_blocks(), live[i]) << path.name << ": " << seams[i].name << " blocks left after "
                                                   << (ok ? "success" : "failure") << " at allocation " << k;
      }
      if (HasFailure()) return failures;
      if (!ok) {
        ++failures;
      } else if (held < full) {
        ++*absorbed;
      } else {
        return failures;
      }
    }
    ADD_FAILURE() << path.name << " never succeeded";
    return failures;
  }
};

TEST_F(AllocationSweep, EveryCreatePathFailsCleanlyAtEachOfItsAllocations) {
  ASSERT_NE(hooks.fail_nth, nullptr);
  const auto decoding_error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.decoding(), "ASI codec", "ASI_error"));
  const auto encoding_error = reinterpret_cast<AsiErrorFn>(zeph_find_function(plugin.encoding(), "ASI codec", "ASI_error"));
  ASSERT_NE(decoding_error, nullptr);
  ASSERT_NE(encoding_error, nullptr);
  source.data.assign(7 * 360, 0x5A);

  const std::vector<Seam> seams = {
      {"codec", [](std::uint64_t n) { alloc_hooks::fail_nth(n); }, [] { return alloc_hooks::live_blocks(); }},
      {"host", [](std::uint64_t n) { zeph_mem_fail_nth(n); }, [] { return zeph_mem_live_blocks(); }},
      {"plug-in codec", hooks.fail_nth, hooks.live_blocks},
  };
  enum { kCodec, kHost, kPluginCodec };

  CodecHandle* handle = nullptr;
  ProbeRegistry* registry = nullptr;
  ProbeRegistry* owner = nullptr;  // for the quantizer record
  QuantIndices* quant = nullptr;
  HostWord stream = 0;

  const auto codec_create = [&](CodecStatus (*create)(CodecHandle**)) {
    handle = reinterpret_cast<CodecHandle*>(&handle);  // not null before the call
    const CodecStatus s = create(&handle);
    if (s == CODEC_OK) return true;
    EXPECT_EQ(s, CODEC_ERR_NO_MEMORY);
    EXPECT_EQ(handle, nullptr) << "a failed create leaves the caller's pointer null";
    return false;
  };
  const auto stream_open = [&](HostWord provider, AsiErrorFn error, AsiErrorFn other_error) {
    const auto text = [](AsiErrorFn fn) {
      const HostWord t = fn();
      return t != 0 ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    const std::string other_before = text(other_error);
    stream = zeph_stream_open(provider, source.user(), &MemorySource::fetch, source.data.size());
    if (stream != 0) return true;
    EXPECT_EQ(text(error), "Out of memory");
    EXPECT_EQ(text(other_error), other_before) << "the other provider's text is not touched";
    EXPECT_EQ(source.fetches(), 0u) << "a failed open fetches nothing";
    return false;
  };
  const auto stream_close = [&](HostWord provider) {
    // A stream that opened works: it delivers output.
    std::uint8_t out[400];
    EXPECT_GT(zeph_stream_process(provider, stream, out, sizeof out), 0u);
    zeph_stream_close(provider, stream);
    stream = 0;
    source.pos = 0;
    source.requests.clear();
    source.offsets.clear();
  };

  const std::vector<CreatePath> paths = {
      {"encoder handle", kCodec, [&] { return codec_create(codec_encoder_create); },
       [&] { EXPECT_EQ(codec_encoder_destroy(&handle), CODEC_OK); }},
      {"decoder handle", kCodec, [&] { return codec_create(codec_decoder_create); },
       [&] { EXPECT_EQ(codec_decoder_destroy(&handle), CODEC_OK); }},
      {"probe registry", kCodec, [&] { return (registry = probe_registry_create()) != nullptr; },
       [&] { probe_registry_destroy(registry); }},
      {"quantizer record", kCodec,
       [&] {
         // With the registry it announces in; its probe points belong to
         // that registry and go with it.
         owner = probe_registry_create();
         if (owner == nullptr) return false;
         if (quant_indices_create(&quant, owner) == 0) return true;
         quant_indices_destroy(&quant);  // what was made stays for the owner's destroy
         EXPECT_EQ(quant, nullptr);
         probe_registry_destroy(owner);
         return false;
       },
       [&] {
         quant_indices_destroy(&quant);
         probe_registry_destroy(owner);
       }},
      {"decoding stream, host memory", kHost,
       [&] { return stream_open(plugin.decoding(), decoding_error, encoding_error); },
       [&] { stream_close(plugin.decoding()); }},
      {"encoding stream, host memory", kHost,
       [&] { return stream_open(plugin.encoding(), encoding_error, decoding_error); },
       [&] { stream_close(plugin.encoding()); }},
      {"decoding stream, codec memory", kPluginCodec,
       [&] { return stream_open(plugin.decoding(), decoding_error, encoding_error); },
       [&] { stream_close(plugin.decoding()); }},
      {"encoding stream, codec memory", kPluginCodec,
       [&] { return stream_open(plugin.encoding(), encoding_error, decoding_error); },
       [&] { stream_close(plugin.encoding()); }},
  };

  std::printf("%-32s %-14s %s\n", "create path", "allocator", "failing allocations (unchecked announcements)");
  for (const CreatePath& path : paths) {
    int absorbed = 0;
    const int failures = sweep(path, seams, &absorbed);
    std::printf("%-32s %-14s %d (%d)\n", path.name, seams[static_cast<std::size_t>(path.seam)].name, failures,
                absorbed);
    EXPECT_GT(failures, 0) << path.name << " allocates nothing?";
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace nb57::test
