// SPDX-License-Identifier: Apache-2.0
// The nb57 command's front-end options: headerless input formats, lossy
// output settings, one input without an output name, progress into a log,
// JSON that is always UTF-8, one name per field, a WAV header on a pipe, and
// the short encode forms read without the parser.
#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tool_reference.h"
#include "tool_runner.h"

namespace nb57::test {
namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// Interleaved float samples into a file of libsndfile `format`.
void write_sound(const std::string& path, int format, int rate, int channels, const std::vector<float>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const auto n = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
  EXPECT_EQ(sf_writef_float(f, frames.data(), n), n);
  sf_close(f);
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

class ToolOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = load_pcm("speech_low.raw");
    raw_ = dir_ / "speech.raw";
    write_file(raw_, pcm_bytes(speech_));
  }
  std::string encoded() {
    const std::string path = dir_ / "speech.n57";
    if (!file_exists(path)) {
      EXPECT_EQ(run_tool({"encode", raw_, path}).exitCode, 0);
    }
    return path;
  }

  TempDir dir_;
  std::vector<std::int16_t> speech_;
  std::string raw_;
};

// Headerless input at another rate, with channels, or in floats gives the
// frames a WAV of the same samples gives, from a file and from a pipe.
TEST_F(ToolOptionsTest, HeaderlessInputFormats) {
  struct Case {
    int rate;
    int channels;
    bool f32;
  };
  for (const Case c : {Case{16000, 2, false}, Case{8000, 1, true}, Case{44100, 3, true}, Case{11025, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                 (c.f32 ? "f32le" : "s16le"));
    // The speech at 8 kHz stands for samples at c.rate: what matters is
    // that both paths read the same numbers.
    std::vector<float> frames;
    for (std::size_t i = 0; i < speech_.size(); ++i) {
      for (int ch = 0; ch < c.channels; ++ch) frames.push_back(static_cast<float>(speech_[i]) / (32768.0f * (1 + ch)));
    }
    const int subtype = c.f32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    const std::string wav = dir_ / "in.wav";
    const std::string headerless = dir_ / "in.bin";
    write_sound(wav, SF_FORMAT_WAV | subtype, c.rate, c.channels, frames);
    write_sound(headerless, SF_FORMAT_RAW | SF_ENDIAN_LITTLE | subtype, c.rate, c.channels, frames);
    ASSERT_EQ(run_tool({"encode", wav, dir_ / "wav.n57"}).exitCode, 0);
    const std::vector<std::string> options = {"--raw-rate", std::to_string(c.rate), "--raw-channels",
                                              std::to_string(c.channels), "--raw-format", c.f32 ? "f32le" : "s16le"};
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(headerless);
    args.push_back(dir_ / "raw.n57");
    ToolRun r = run_tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(read_file(dir_ / "raw.n57") == read_file(dir_ / "wav.n57")) << "other frames than the WAV's";
    args[args.size() - 2] = "-";
    args.back() = "-";
    r = run_tool(args, ToolRunOptions().feed(read_file(headerless)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == read_file(dir_ / "wav.n57")) << "from a pipe: other frames";
  }
  // The codec's own format stays a plain copy of the bytes.
  ASSERT_EQ(run_tool({"encode", "--raw-rate", "8000", raw_, dir_ / "plain.n57"}).exitCode, 0);
  EXPECT_EQ(read_file(dir_ / "plain.n57"), read_file(encoded()));
  EXPECT_EQ(run_tool({"encode", "--raw-format", "u8", raw_, dir_ / "x.n57"}).exitCode, 1);
}

// Lossy outputs are sized for decoded speech, and --quality moves them.
TEST_F(ToolOptionsTest, LossyOutputsAtSpeechSettings) {
  const std::string n57 = encoded();
  const double seconds = static_cast<double>(speech_.size()) / 8000.0;
  struct Case {
    const char* ext;
    double most_kbps;  // at the default quality
  };
  for (const Case c : {Case{"opus", 20.0}, Case{"ogg", 32.0}, Case{"mp3", 32.0}}) {
    SCOPED_TRACE(c.ext);
    std::vector<double> kbps;
    for (const char* q : {"", "0", "10"}) {
      const std::string out = dir_ / (std::string("out") + q + "." + c.ext);
      std::vector<std::string> args = {"decode", n57, out};
      if (*q != '\0') args.insert(args.begin() + 1, {"--quality", q});
      const ToolRun r = run_tool(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      kbps.push_back(static_cast<double>(read_file(out).size()) * 8.0 / seconds / 1000.0);
    }
    EXPECT_LE(kbps[0], c.most_kbps) << "default quality";
    EXPECT_LT(kbps[1], kbps[0]) << "quality 0 is smaller";
    EXPECT_GT(kbps[2], kbps[0]) << "quality 10 is larger";
  }
  const ToolRun r = run_tool({"decode", "--quality", "3", n57, dir_ / "out.wav"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--quality applies to the lossy formats"), std::string::npos) << r.err;
}

TEST_F(ToolOptionsTest, OneInputNamesItsOutput) {
  const std::string wav = dir_ / "talk.wav";
  std::vector<float> f(speech_.begin(), speech_.end());
  for (float& v : f) v /= 32768.0f;
  write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, f);
  ASSERT_EQ(run_tool({"encode", wav}).exitCode, 0);
  ASSERT_EQ(run_tool({"encode", wav, dir_ / "named.n57"}).exitCode, 0);
  EXPECT_TRUE(read_file(dir_ / "talk.n57") == read_file(dir_ / "named.n57")) << "IN alone and IN OUT differ";
  ASSERT_EQ(run_tool({"encode", "--form", "nb57", wav}).exitCode, 0);
  EXPECT_TRUE(file_exists(dir_ / "talk.nb57"));
  ASSERT_EQ(run_tool({"decode", "-t", "flac", dir_ / "talk.n57"}).exitCode, 0);
  EXPECT_TRUE(file_exists(dir_ / "talk.flac"));
  // decode replaces talk.wav, as IN OUT would.
  ASSERT_EQ(run_tool({"decode", dir_ / "talk.nb57"}).exitCode, 0);
  EXPECT_EQ(read_file(wav).size(), 44 + 2 * speech_.size());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"encode", "-"}, std::vector<std::string>{"encode", "--raw", dir_ / "talk.n57"}}) {
    const ToolRun r = run_tool(args);
    EXPECT_EQ(r.exitCode, 1) << args.back();
  }
}

// The short encode forms nb57 reads without its parser mean what the parser
// reads in them: each runs as it is and with "-j 1" added (the default,
// which sends the line to the parser), in folders alike, and both give the
// same status, messages and files.
TEST_F(ToolOptionsTest, ShortEncodeFormsReadAsTheParserReadsThem) {
  const std::string pcm = pcm_bytes(speech_);
  const std::vector<std::vector<std::string>> forms = {
      {"encode", "--raw", "speech.raw", "out.n57"},
      {"encode", "speech.raw"},                               // IN alone, .raw implies --raw
      {"-q", "encode", "--raw", "-n", "speech.raw", "kept.n57"},  // refused: kept.n57 exists
      {"encode", "-v", "--raw", "speech.raw", "out.nb57", "--quiet"},
      {"encode", "--raw", "--no-clobber", "-", "-"},
      {"encode", "--raw", "speech.raw", "speech.raw"},        // the output is the input
      {"encode", "--raw", "missing.raw", "out.n57"},
      {"encode", "-"},                                        // standard input needs OUT
  };
  for (const std::vector<std::string>& form : forms) {
    std::string line;
    for (const std::string& word : form) line += " " + word;
    std::vector<std::string> parsed = form;
    parsed.insert(parsed.end(), {"-j", "1"});
    TempDir a;
    TempDir b;
    ToolRun runs[2];
    const TempDir* dirs[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      write_file(*dirs[k] / "speech.raw", pcm);
      write_file(*dirs[k] / "kept.n57", "kept");
      runs[k] = run_tool(k == 0 ? form : parsed, ToolRunOptions().feed(pcm).in_dir(dirs[k]->path()));
    }
    EXPECT_EQ(runs[0].exitCode, runs[1].exitCode) << line;
    EXPECT_EQ(runs[0].out, runs[1].out) << line;
    EXPECT_EQ(runs[0].err, runs[1].err) << line;
    const std::vector<std::string> names = list_dir(a.path());
    EXPECT_EQ(names, list_dir(b.path())) << line;
    for (const std::string& name : names) EXPECT_TRUE(read_file(a / name) == read_file(b / name)) << line << ": " << name;
  }
}

// --progress puts the summary (and report lines) into a log.
TEST_F(ToolOptionsTest, ProgressIntoALog) {
  ToolRun r = run_tool({"encode", raw_, dir_ / "a.n57"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  r = run_tool({"--progress", "encode", raw_, dir_ / "a.n57"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("nb57: wrote " + dir_ / "a.n57" + ": 194 frames"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a log gets lines, not redraws";
  r = run_tool({"decode", "--progress", encoded(), dir_ / "a.wav"});
  EXPECT_NE(r.err.find("nb57: wrote"), std::string::npos) << r.err;
  // With every report drawn, the log holds report lines, each ended.
  r = run_tool({"--progress", "encode", raw_, dir_ / "b.n57"}, ToolRunOptions().with_env("NB57_PROGRESS_INTERVAL_MS", "0"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("nb57: encoding " + raw_), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(run_tool({"--progress", "-q", "encode", raw_, dir_ / "a.n57"}).exitCode, 1);
}

// A file name that is not UTF-8 comes out of --json as valid UTF-8.
TEST_F(ToolOptionsTest, JsonIsAlwaysUtf8) {
  const std::string odd = dir_ / "x\xFF\xFE.n57";
  write_file(odd, read_file(encoded()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "--json", odd}, std::vector<std::string>{"inspect", "--json", odd}}) {
    const ToolRun r = run_tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(valid_utf8(r.out)) << args[0];
    EXPECT_NE(r.out.find("x\xEF\xBF\xBD\xEF\xBF\xBD.n57"), std::string::npos) << args[0] << ": U+FFFD for each byte";
  }
}

// Text, CSV and JSON name each field the same.
TEST_F(ToolOptionsTest, OneNamePerField) {
  const std::string n57 = encoded();
  const ToolRun text = run_tool({"inspect", n57});
  const ToolRun csv = run_tool({"inspect", "--csv", n57});
  const ToolRun json = run_tool({"inspect", "--json", n57});
  ASSERT_EQ(text.exitCode + csv.exitCode + json.exitCode, 0);
  std::set<std::string> text_names;
  {
    std::istringstream lines(text.out);
    std::string line;
    std::getline(lines, line);  // the comment
    std::getline(lines, line);
    std::istringstream words(line);
    for (std::string w; words >> w;) text_names.insert(w);
  }
  std::set<std::string> csv_names;
  {
    std::istringstream cells(csv.out.substr(0, csv.out.find('\n')));
    for (std::string c; std::getline(cells, c, ',');) {
      // CSV numbers the ten LSFs and their indices; JSON and text hold them as one field.
      if (c.rfind("lsf_index", 0) == 0) c = "lsf_index";
      csv_names.insert(c);
    }
  }
  std::set<std::string> json_names;
  const std::string row = json.out.substr(json.out.find("{\"frame\""), 4096);
  for (std::size_t at = row.find('"'); at != std::string::npos && at < row.find("\"amplitudes\"");) {
    const std::size_t end = row.find('"', at + 1);
    json_names.insert(row.substr(at + 1, end - at - 1));
    at = row.find(", \"", end);
    if (at != std::string::npos) at += 2;
  }
  json_names.erase("lsf");
  for (int i = 1; i <= 10; ++i) {
    json_names.insert("lsf" + std::to_string(i));  // the text and CSV columns of the array
  }
  EXPECT_EQ(text_names, csv_names);
  EXPECT_EQ(json_names, csv_names);
  EXPECT_TRUE(text_names.count("level_dbfs")) << text.out.substr(0, 300);
}

// A WAV on a pipe carries its real sizes when the length is known in
// advance (warp 1, an input of known length), else the "unknown" sizes.
TEST_F(ToolOptionsTest, WavHeaderOnAPipe) {
  const std::string n57 = encoded();
  const std::string frames_pcm = std::to_string(2 * 180 * ((speech_.size() + 179) / 180));
  struct Case {
    std::string args;
    std::uint32_t data_bytes;
  };
  const std::string tool = NB57_TOOL_PATH;
  ASSERT_EQ(run_tool({"encode", raw_, dir_ / "s.nb57"}).exitCode, 0);
  const Case cases[] = {
      {"decode " + n57 + " -", static_cast<std::uint32_t>(std::stoul(frames_pcm))},
      {"decode " + dir_ / "s.nb57" + " -", static_cast<std::uint32_t>(2 * speech_.size())},
      {"decode --warp 2 " + n57 + " -", 0xFFFFFFFFu},
      {"decode - - < " + n57, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir_ / "piped.wav";
    ASSERT_EQ(std::system((tool + " " + c.args + " | cat > " + out).c_str()), 0);
    const std::string wav = read_file(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), c.data_bytes);
    if (c.data_bytes != 0xFFFFFFFFu) {
      EXPECT_EQ(wav.size(), 44u + c.data_bytes);
      EXPECT_EQ(le32(wav, 4), 36u + c.data_bytes);
    }
  }
}

}  // namespace
}  // namespace nb57::test
