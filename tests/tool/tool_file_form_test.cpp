// SPDX-License-Identifier: Apache-2.0
// The headed file form (.nb57) through the nb57 command: what encode writes,
// the exact length decode gives back at every warp, and what info, inspect
// and decode make of damaged, cut or lengthened files. Raw .n57 stays as
// it was: the frames are the same bytes in both forms.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/file.h"
#include "support/test_support.h"
#include "tool_reference.h"
#include "tool_runner.h"

namespace nb57::test {
namespace {

constexpr std::size_t kFrameBytes = 7;
constexpr std::size_t kFrameSamples = 180;

std::uint64_t le64(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

class FileFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = load_pcm("speech_low.raw");
    // A length that leaves a part-filled last frame.
    ASSERT_NE(speech_.size() % kFrameSamples, 0u);
    raw_ = dir_ / "speech.raw";
    write_file(raw_, pcm_bytes(speech_));
    n57_ = dir_ / "speech.n57";
    nb57_ = dir_ / "speech.nb57";
    ToolRun r = run_tool({"encode", raw_, n57_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run_tool({"encode", raw_, nb57_, "--comment", "TITLE=Test speech", "--comment", "ARTIST=Zw\xC3\xB6lf"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::size_t padding() const { return kFrameSamples - speech_.size() % kFrameSamples; }

  std::string decode_raw(const std::string& in, const std::string& warp = "1") {
    const std::string out = dir_ / "out.raw";
    const ToolRun r = run_tool({"decode", "--warp", warp, in, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return read_file(out);
  }

  TempDir dir_;
  std::vector<std::int16_t> speech_;
  std::string raw_, n57_, nb57_;
};

TEST_F(FileFormTest, HeaderThenTheSameFramesAsRaw) {
  const std::string headed = read_file(nb57_);
  const std::string raw = read_file(n57_);
  ASSERT_GE(headed.size(), static_cast<std::size_t>(CODEC_FILE_FIXED_BYTES));
  EXPECT_EQ(headed.substr(0, 8), std::string(CODEC_FILE_MAGIC, 8));
  const std::uint32_t header_bytes = le32(headed, 20);
  EXPECT_TRUE(headed.substr(header_bytes) == raw) << "the frames differ from the raw form's";
  // The output could be rewound: the count is patched in.
  EXPECT_EQ(le64(headed, CODEC_FILE_COUNT_OFFSET), speech_.size());
  EXPECT_NE(headed.find("TITLE=Test speech"), std::string::npos);

  // To a pipe the count stays unknown; the rest is the same.
  const std::string piped = dir_ / "unknown.nb57";
  const std::string command = std::string(NB57_TOOL_PATH) + " encode --form nb57 --comment 'TITLE=Test speech' " +
                              "--comment 'ARTIST=Zw\xC3\xB6lf' " + raw_ + " - | cat > " + piped;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = read_file(piped);
  ASSERT_EQ(out.size(), headed.size());
  EXPECT_EQ(le64(out, CODEC_FILE_COUNT_OFFSET), CODEC_FILE_UNKNOWN_SAMPLES);
  EXPECT_EQ(out.substr(0, CODEC_FILE_COUNT_OFFSET), headed.substr(0, CODEC_FILE_COUNT_OFFSET));
  EXPECT_TRUE(out.substr(CODEC_FILE_COUNT_OFFSET + 8) == headed.substr(CODEC_FILE_COUNT_OFFSET + 8));
  EXPECT_TRUE(decode_raw(piped) == decode_raw(n57_)) << "an unknown count cuts nothing";
}

// The padding of the last frame is dropped, scaled by the warp; the rest is
// the raw file's decoding sample for sample.
TEST_F(FileFormTest, DecodeDropsThePaddingAtEveryWarp) {
  for (const char* warp : {"1", "2", "0.5", "3.3"}) {
    SCOPED_TRACE(warp);
    const std::string full = decode_raw(n57_, warp);
    const std::string cut = decode_raw(nb57_, warp);
    const auto drop = static_cast<std::size_t>(std::floor(static_cast<double>(padding()) * std::stod(warp) + 0.5));
    ASSERT_EQ(cut.size(), full.size() - 2 * drop);
    EXPECT_TRUE(cut == full.substr(0, cut.size())) << "samples differ from the raw form's";
    if (std::string(warp) == "1") {
      EXPECT_EQ(cut.size(), 2 * speech_.size());
    }
  }
  // From a pipe, and to a WAV: the same samples.
  const ToolRun r = run_tool({"decode", "-t", "raw", "-", "-"}, ToolRunOptions().feed(read_file(nb57_)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == decode_raw(nb57_)) << "from a pipe: other samples";
}

TEST_F(FileFormTest, InfoAndInspectReadTheHeader) {
  ToolRun r = run_tool({"info", nb57_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Form:            nb57"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::to_string(speech_.size()) + " samples"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Comment:         ARTIST=Zw\xC3\xB6lf"), std::string::npos) << r.out;
  r = run_tool({"info", "--json", nb57_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"form\":\"nb57\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"samples\":" + std::to_string(speech_.size())), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"comments\":[\"TITLE=Test speech\",\"ARTIST=Zw\xC3\xB6lf\"]"), std::string::npos) << r.out;
  r = run_tool({"info", "--json", n57_});
  EXPECT_NE(r.out.find("\"form\":\"n57\""), std::string::npos) << r.out;
  // inspect: one row per frame, the same rows as the raw file's.
  const ToolRun headed = run_tool({"inspect", "--csv", nb57_});
  const ToolRun raw = run_tool({"inspect", "--csv", n57_});
  ASSERT_EQ(headed.exitCode, 0) << headed.err;
  EXPECT_EQ(headed.out.substr(headed.out.find('\n')), raw.out.substr(raw.out.find('\n')));
}

TEST_F(FileFormTest, DamagedCutAndLengthenedFiles) {
  const std::string headed = read_file(nb57_);
  const std::uint32_t header_bytes = le32(headed, 20);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string newer = headed;
  newer[8] = 2;
  std::string bad_length = headed;
  bad_length[36] = 100;
  const Case cases[] = {
      {"cut in the header", headed.substr(0, 30), "cut short"},
      {"newer version", newer, "version 2"},
      {"comment lengths", bad_length, "damaged file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / "bad.nb57", c.bytes);
    for (const char* command : {"decode", "info"}) {
      std::vector<std::string> args = {command, "--force", dir_ / "bad.nb57"};
      if (std::string(command) == "decode") args.push_back(dir_ / "bad.wav");
      const ToolRun r = run_tool(args);
      EXPECT_EQ(r.exitCode, 2) << command;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(file_exists(dir_ / "bad.wav"));
  }

  // A frame short: nothing is cut (the last frame there is no padding).
  const std::string full = decode_raw(n57_);
  write_file(dir_ / "cut.nb57", headed.substr(0, headed.size() - kFrameBytes));
  EXPECT_TRUE(decode_raw(dir_ / "cut.nb57") == full.substr(0, full.size() - 2 * kFrameSamples)) << "a frame short";
  // Frames past the count are not decoded, and a warning says so.
  write_file(dir_ / "long.nb57", headed + read_file(n57_).substr(0, 3 * kFrameBytes));
  const ToolRun r = run_tool({"decode", dir_ / "long.nb57", dir_ / "long.raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(read_file(dir_ / "long.raw") == decode_raw(nb57_)) << "frames past the count were decoded";
  EXPECT_NE(r.err.find("21 bytes after the " + std::to_string((headed.size() - header_bytes) / kFrameBytes)),
            std::string::npos)
      << r.err;
}

TEST_F(FileFormTest, CommentsAreCheckedAndNeedTheHeadedForm) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"encode", "--comment", "TITLE=x", "--no-clobber", "x.raw", "y.n57"}, "needs the form with a file header"},
      {{"encode", "--comment", "NOKEY", "x.raw", "y.nb57"}, "expected KEY=value"},
      {{"encode", "--comment", "K=\xFF", "x.raw", "y.nb57"}, "expected KEY=value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args[args.size() - 2] = raw_;
    args.back() = dir_ / args.back();
    const ToolRun r = run_tool(args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace nb57::test
