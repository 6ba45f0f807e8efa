// SPDX-License-Identifier: Apache-2.0
// Every committed fuzz input, replayed through the fuzz targets' own bodies
// and invariant checks: a finding stays fixed in the normal suite and in the
// 32-bit build. A broken invariant aborts with its message.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Built twice: for the codec's and the streams' targets, and (where the
// tool is built) for the tool's target alone, in a process of its own.
#if defined(NB57_FUZZ_REPLAY_TOOL)
int nb57_fuzz_tool(const std::uint8_t* data, std::size_t size);
#else
int nb57_fuzz_decoder(const std::uint8_t* data, std::size_t size);
int nb57_fuzz_encoder(const std::uint8_t* data, std::size_t size);
int nb57_fuzz_lsf(const std::uint8_t* data, std::size_t size);
int nb57_fuzz_probe(const std::uint8_t* data, std::size_t size);
int nb57_fuzz_stream(const std::uint8_t* data, std::size_t size);
int nb57_fuzz_stream_decoder(const std::uint8_t* data, std::size_t size);
#endif

namespace nb57::test {
namespace {

namespace fs = std::filesystem;
using Target = int (*)(const std::uint8_t*, std::size_t);

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replays fuzz/corpus/<name>/*; returns how many inputs there were.
int replay(const std::string& name, Target target) {
  const fs::path dir = fs::path(NB57_FUZZ_CORPUS) / name;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> data = read_file(file);
    EXPECT_EQ(target(data.data(), data.size()), 0);
  }
  return static_cast<int>(files.size());
}

struct Corpus {
  const char* name;
  Target target;
};

class FuzzCorpus : public ::testing::TestWithParam<Corpus> {};

TEST_P(FuzzCorpus, EveryCommittedInputKeepsTheInvariants) {
  EXPECT_GT(replay(GetParam().name, GetParam().target), 0) << "no seeds for " << GetParam().name;
}

const Corpus kCorpora[] = {
#if defined(NB57_FUZZ_REPLAY_TOOL)
    {"tool", nb57_fuzz_tool},
#else
    {"decoder", nb57_fuzz_decoder}, {"encoder", nb57_fuzz_encoder}, {"lsf", nb57_fuzz_lsf},
    {"probe", nb57_fuzz_probe},     {"stream", nb57_fuzz_stream}, {"stream_decoder", nb57_fuzz_stream_decoder},
#endif
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<Corpus>& p) { return std::string(p.param.name); });

// The empty input and single bytes go through every target too (for the
// tool's target: an empty audio file and an empty coded one).
TEST(FuzzCorpus, EmptyAndOneByteInputs) {
  for (const Corpus& c : kCorpora) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.target(nullptr, 0), 0);
    for (std::uint8_t b : {0x00, 0x01, 0xFF}) EXPECT_EQ(c.target(&b, 1), 0);
  }
}

}  // namespace
}  // namespace nb57::test
