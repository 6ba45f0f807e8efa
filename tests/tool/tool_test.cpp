// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the nb57 command: each runs the built program on
// files made here from the speech fixtures and checks what it wrote.
#include <sndfile.h>
#include <soxr.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "support/test_support.h"
#include "tool_reference.h"
#include "tool_runner.h"

namespace nb57::test {
namespace {

constexpr int kFrameSamples = 180;
constexpr std::size_t kFrameBytes = 7;
constexpr std::size_t kPcmFrameBytes = 360;

// The codec library's decoding of whole 7-byte frames at `warp`, as 16-bit
// little-endian samples: calls go on while the decoder has a frame to read
// or is still rendering the last one.
std::string library_decode(const std::string& bits, float warp) {
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
  EXPECT_EQ(codec_set_warp_factor(dec, warp), CODEC_OK);
  std::vector<std::int16_t> samples;
  std::size_t at = 0;
  for (;;) {
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
    std::uint8_t frame[kFrameBytes] = {};
    if (need != 0) {
      if (bits.size() - at < kFrameBytes) break;
      std::memcpy(frame, bits.data() + at, kFrameBytes);
      at += kFrameBytes;
    }
    std::int16_t pcm[kFrameSamples];
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = kFrameBytes;
    EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
    samples.insert(samples.end(), pcm, pcm + io.sampleCount);
  }
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  return pcm_bytes(samples);
}

// Writes interleaved float frames with libsndfile.
void write_audio(const std::string& path, int format, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  EXPECT_EQ(sf_writef_float(f, interleaved.data(), frames), frames);
  sf_close(f);
}

struct AudioFileInfo {
  SF_INFO info{};
  std::vector<short> samples;
};

AudioFileInfo read_audio(const std::string& path) {
  AudioFileInfo r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (f == nullptr) return r;
  r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
  sf_readf_short(f, r.samples.data(), r.info.frames);
  sf_close(f);
  return r;
}

// The lines that are not empty.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

std::string frame_of(const std::string& pcm, std::size_t index) {
  return pcm.substr(index * kPcmFrameBytes, kPcmFrameBytes);
}

double rms(const std::vector<std::int16_t>& s) {
  double sum = 0.0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// No temporary output files ("...nb57-XXXXXX") are left in a directory.
void expect_no_temporaries(const std::string& dir) {
  for (const auto& name : list_dir(dir)) EXPECT_EQ(name.find(".nb57-"), std::string::npos) << "left behind: " << name;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = load_pcm("speech_high.raw");
    ASSERT_GT(speech_.size(), 16110u);
    raw_path_ = dir_ / "speech.raw";
    write_file(raw_path_, pcm_bytes(speech_));
  }

  // Encodes the fixture once (from its .raw file) and returns the .n57 path.
  std::string encoded() {
    const std::string path = dir_ / "speech.n57";
    if (!file_exists(path)) {
      const ToolRun r = run_tool({"encode", raw_path_, path});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return path;
  }
  std::size_t speech_frames() const { return (speech_.size() + kFrameSamples - 1) / kFrameSamples; }

  TempDir dir_;
  std::vector<std::int16_t> speech_;
  std::string raw_path_;
};

// A 44.1 kHz stereo WAV is mixed down, resampled to 8 kHz and encoded to the
// frames its duration predicts; the decoded WAV has the right format and length.
TEST_F(ToolTest, StereoWavAt44kEncodesAndDecodesToPredictedLengths) {
  // 16110 samples at 8 kHz = 89.5 frames: far from a frame boundary, so the
  // resampler's rounding cannot change the count.
  std::vector<float> mono8k(16110);
  for (std::size_t i = 0; i < mono8k.size(); ++i) mono8k[i] = static_cast<float>(speech_[i]) / 32768.0f;
  std::vector<float> mono44k(static_cast<std::size_t>(std::ceil(mono8k.size() * 44100.0 / 8000.0)) + 16);
  std::size_t done = 0;
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  ASSERT_EQ(soxr_oneshot(8000, 44100, 1, mono8k.data(), mono8k.size(), nullptr, mono44k.data(), mono44k.size(),
                         &done, nullptr, &q, nullptr),
            nullptr);
  mono44k.resize(done);
  std::vector<float> stereo(2 * done);
  for (std::size_t i = 0; i < done; ++i) {
    stereo[2 * i] = mono44k[i];
    stereo[2 * i + 1] = 0.5f * mono44k[i];
  }
  const std::string wav = dir_ / "stereo44k.wav";
  write_audio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);

  const double duration = static_cast<double>(done) / 44100.0;
  const auto predicted = static_cast<std::size_t>(std::ceil(duration * 8000.0 / kFrameSamples));
  ASSERT_EQ(predicted, 90u);

  const std::string n57 = dir_ / "stereo.n57";
  ToolRun r = run_tool({"encode", wav, n57});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(n57).size(), predicted * kFrameBytes);

  const std::string out = dir_ / "stereo.wav";
  r = run_tool({"decode", n57, out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const AudioFileInfo decoded = read_audio(out);
  EXPECT_EQ(decoded.info.samplerate, 8000);
  EXPECT_EQ(decoded.info.channels, 1);
  EXPECT_EQ(decoded.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(decoded.info.frames, static_cast<sf_count_t>(predicted * kFrameSamples));
  // Speech went through, not silence.
  EXPECT_GT(rms(std::vector<std::int16_t>(decoded.samples.begin(), decoded.samples.end())), 100.0);
  expect_no_temporaries(dir_.path());
}

// Headerless input (by --raw or by name) and an 8 kHz mono WAV of the same
// samples give the same frames; raw output is 360 bytes per frame.
TEST_F(ToolTest, RawInputAndOutput) {
  const std::string by_name = encoded();
  const std::string bin = dir_ / "speech.bin";
  write_file(bin, pcm_bytes(speech_));
  const std::string by_flag = dir_ / "flag.n57";
  ToolRun r = run_tool({"encode", "--raw", bin, by_flag});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::vector<float> f(speech_.size());
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(speech_[i]) / 32768.0f;
  const std::string wav8k = dir_ / "speech8k.wav";
  write_audio(wav8k, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, f);
  const std::string from_wav = dir_ / "wav.n57";
  r = run_tool({"encode", wav8k, from_wav});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string coded = read_file(by_name);
  EXPECT_EQ(coded.size(), speech_frames() * kFrameBytes);
  EXPECT_EQ(read_file(by_flag), coded);
  EXPECT_EQ(read_file(from_wav), coded);

  const std::string raw_by_name = dir_ / "out.pcm";
  const std::string raw_by_flag = dir_ / "out.wav";  // --raw wins over the name
  r = run_tool({"decode", by_name, raw_by_name});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = run_tool({"decode", "--raw", by_name, raw_by_flag});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string pcm = read_file(raw_by_name);
  EXPECT_EQ(pcm.size(), speech_frames() * kPcmFrameBytes);
  EXPECT_EQ(read_file(raw_by_flag), pcm);
  // The WAV output holds the same samples behind a 44-byte header.
  const std::string wav_out = dir_ / "out2.wav";
  r = run_tool({"decode", by_name, wav_out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(wav_out).substr(44), pcm);
}

// "-" reads standard input and writes standard output, with the same bytes
// as files (the WAV on standard output carries its final sizes).
TEST_F(ToolTest, StandardInputAndOutput) {
  const std::string coded = read_file(encoded());
  ToolRun r = run_tool({"encode", "--raw", "-", "-"}, ToolRunOptions().feed(pcm_bytes(speech_)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, coded);

  const std::string wav = dir_ / "speech.wav";
  ASSERT_EQ(run_tool({"decode", encoded(), wav}).exitCode, 0);
  r = run_tool({"decode", "-", "-"}, ToolRunOptions().feed(coded));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, read_file(wav));

  r = run_tool({"decode", "--raw", "-", "-"}, ToolRunOptions().feed(coded));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, read_file(wav).substr(44));

  // A WAV through a pipe is read by libsndfile too.
  r = run_tool({"encode", "-", "-"}, ToolRunOptions().feed(read_file(wav)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(), speech_frames() * kFrameBytes);
}

// What the tool writes for 8 kHz mono input is exactly what the codec library
// makes of it, frame for frame and sample for sample, at any warp.
TEST_F(ToolTest, OutputsAreTheCodecLibrarysOwn) {
  const std::string coded = read_file(encoded());
  ASSERT_EQ(coded, library_encode(speech_));
  for (const char* warp : {"1.0", "2.0", "0.5"}) {
    SCOPED_TRACE(warp);
    const std::string out = dir_ / (std::string("lib") + warp + ".raw");
    const ToolRun r = run_tool({"decode", "--warp", warp, encoded(), out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected = library_decode(coded, std::stof(warp));
    const std::string got = read_file(out);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "decoded samples differ from the codec library's";
  }
}

TEST_F(ToolTest, WarpStretchesAndCompressesTime) {
  const std::string n57 = encoded();
  const std::size_t frames = speech_frames();
  struct Case {
    const char* warp;
    double factor;
  };
  for (const Case c : {Case{"2.0", 2.0}, Case{"0.5", 0.5}, Case{"1", 1.0}}) {
    SCOPED_TRACE(c.warp);
    const std::string out = dir_ / (std::string("warp") + c.warp + ".raw");
    const ToolRun r = run_tool({"decode", "--warp", c.warp, n57, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double out_frames = static_cast<double>(read_file(out).size()) / kPcmFrameBytes;
    EXPECT_NEAR(out_frames, c.factor * static_cast<double>(frames), 1.0);
  }
}

// The stream repeats the last frame COUNT times, then plays one
// comfort-noise frame in place of the next input frame.
TEST_F(ToolTest, ComfortNoiseRepeatsThenReplacesAFrame) {
  const std::string n57 = encoded();
  const std::size_t frames = speech_frames();
  const std::string plain_path = dir_ / "plain.raw";
  const std::string cn_path = dir_ / "cn.raw";
  ASSERT_EQ(run_tool({"decode", n57, plain_path}).exitCode, 0);
  ToolRun r = run_tool({"decode", "--comfort-noise", "40:2", n57, cn_path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string plain = read_file(plain_path);
  const std::string cn = read_file(cn_path);

  ASSERT_EQ(cn.size(), (frames + 2) * kPcmFrameBytes);
  EXPECT_EQ(cn.substr(0, 40 * kPcmFrameBytes), plain.substr(0, 40 * kPcmFrameBytes));
  EXPECT_EQ(frame_of(cn, 40), frame_of(plain, 39));
  EXPECT_EQ(frame_of(cn, 41), frame_of(plain, 39));
  // Frame 42 is comfort noise where input frame 40 would have played.
  EXPECT_NE(frame_of(cn, 42), frame_of(plain, 40));
  EXPECT_NE(frame_of(cn, 42), frame_of(plain, 39));

  // Two requests add their repeats; one past the end is reported, not applied.
  const std::string two_path = dir_ / "two.raw";
  r = run_tool({"decode", "--comfort-noise", "60:3", "--comfort-noise", "10:1", "--comfort-noise", "100000:1", n57,
                two_path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(two_path).size(), (frames + 4) * kPcmFrameBytes);
  EXPECT_NE(r.err.find("100000:1"), std::string::npos) << r.err;
}

TEST_F(ToolTest, InfoReportsTrailingBytesAndContent) {
  const std::string coded = read_file(encoded());
  const std::string with_tail = dir_ / "tail.n57";
  write_file(with_tail, coded + std::string("\x01\x02\x03", 3));
  const ToolRun r = run_tool({"info", with_tail});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Frames:          " + std::to_string(speech_frames()) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bytes:           " + std::to_string(coded.size() + 3)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Trailing bytes:  3 (not a whole frame; they are not decoded)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Voiced frames:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Pitch range:"), std::string::npos) << r.out;

  const ToolRun whole = run_tool({"info", encoded()});
  EXPECT_NE(whole.out.find("Trailing bytes:  0\n"), std::string::npos) << whole.out;

  // The trailing bytes are not decoded: the output is as without them.
  const std::string a = dir_ / "a.raw";
  const std::string b = dir_ / "b.raw";
  ASSERT_EQ(run_tool({"decode", encoded(), a}).exitCode, 0);
  ASSERT_EQ(run_tool({"decode", with_tail, b}).exitCode, 0);
  EXPECT_EQ(read_file(a), read_file(b));
}

// Decoded rows carry periods inside 16..125 that match their pitch index;
// the encoder's rows for the audio carry the very indices the decoder reads.
TEST_F(ToolTest, InspectCsvGivesOneRowPerFrame) {
  const std::string n57 = encoded();
  const ToolRun dec = run_tool({"inspect", "--csv", n57});
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  const auto rows = lines_of(dec.out);
  ASSERT_EQ(rows.size(), speech_frames() + 1);
  const auto header = split_csv(rows[0]);
  const auto col = [&](const char* name) {
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    return static_cast<std::size_t>(it - header.begin());
  };
  const std::size_t c_frame = col("frame"), c_pitch = col("pitch"), c_pitch_index = col("pitch_index"),
                    c_voiced = col("voiced"), c_lsf1 = col("lsf1"), c_lsf10 = col("lsf10");
  std::size_t voiced = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto cells = split_csv(rows[i]);
    ASSERT_EQ(cells.size(), header.size()) << rows[i];
    EXPECT_EQ(std::stoul(cells[c_frame]), i - 1);
    const double pitch = std::stod(cells[c_pitch]);
    EXPECT_GE(pitch, 16.0);
    EXPECT_LE(pitch, 125.0);
    EXPECT_NEAR(pitch, 125.0 - std::stod(cells[c_pitch_index]) * 109.0 / 255.0, 1e-3);
    EXPECT_LT(std::stod(cells[c_lsf1]), std::stod(cells[c_lsf10]));
    voiced += cells[c_voiced] == "1" ? 1 : 0;
  }
  EXPECT_GT(voiced, 0u);
  EXPECT_LT(voiced, rows.size() - 1);

  const ToolRun enc = run_tool({"inspect", "--csv", raw_path_});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  const auto enc_rows = lines_of(enc.out);
  ASSERT_EQ(enc_rows.size(), rows.size());
  const std::size_t c_index = col("voicing_index");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto d = split_csv(rows[i]);
    const auto e = split_csv(enc_rows[i]);
    ASSERT_EQ(e.size(), d.size());
    EXPECT_EQ(std::vector<std::string>(e.begin() + static_cast<std::ptrdiff_t>(c_index), e.end()),
              std::vector<std::string>(d.begin() + static_cast<std::ptrdiff_t>(c_index), d.end()))
        << "frame " << i - 1;
  }
}

TEST_F(ToolTest, InspectTextAndJson) {
  const std::string n57 = encoded();
  const ToolRun text = run_tool({"inspect", n57});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(lines_of(text.out).size(), speech_frames() + 2);  // a comment and a heading
  const ToolRun json = run_tool({"inspect", "--json", n57});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"file\": ", 0), 0u) << json.out.substr(0, 80);
  std::size_t count = 0;
  for (std::size_t at = json.out.find("\"frame\": "); at != std::string::npos; at = json.out.find("\"frame\": ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, speech_frames());
  EXPECT_EQ(json.out.substr(json.out.size() - 3), "]}\n");
  EXPECT_EQ(run_tool({"inspect", "--csv", "--json", n57}).exitCode, 1);
}

// Each failure: its exit code, a message naming the file and the problem,
// and no output file (nor a temporary) left behind.
TEST_F(ToolTest, FailuresGiveExitCodeMessageAndNoOutput) {
  const std::string n57 = encoded();
  const std::string bad = dir_ / "notaudio.wav";
  write_file(bad, "this is not audio\n");
  const std::string out = dir_ / "out.wav";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> message;
  };
  const std::vector<Case> cases = {
      {{"encode", dir_ / "missing.wav", out}, 2, {"missing.wav", "No such file"}},
      {{"decode", dir_ / "missing.n57", out}, 2, {"missing.n57", "No such file"}},
      {{"encode", bad, out}, 2, {"notaudio.wav", "not an audio file"}},
      {{"encode", dir_.path(), out}, 2, {"is a directory"}},
      {{"decode", "--warp", "7", n57, out}, 1, {"--warp 7", "0.2 to 5.0"}},
      {{"decode", "--warp", "0.1", n57, out}, 1, {"--warp 0.1"}},
      {{"decode", "--warp", "nan", n57, out}, 1, {"--warp nan"}},
      {{"decode", "--warp", "2x", n57, out}, 1, {"--warp 2x"}},
      {{"decode", "--comfort-noise", "3", n57, out}, 1, {"--comfort-noise 3", "AT:COUNT"}},
      {{"decode", "--comfort-noise", "-1:2", n57, out}, 1, {"--comfort-noise"}},
      {{"decode", "--rate", "5", n57, out}, 1, {"--rate"}},
      {{"encode", "-"}, 1, {"standard input", "needs an output name"}},  // IN alone names OUT after it
      {{"encode", raw_path_, out, "extra"}, 1, {"IN and OUT"}},
      {{"frobnicate"}, 1, {"frobnicate", "not a command"}},
      {{"decode", "--plugin", dir_ / "none.so", n57, out}, 2, {"none.so", "plug-in"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    for (const auto& m : c.message) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(out));
  }
  // An output in a directory that does not exist.
  const std::string unwritable = dir_ / "no/such/dir/out.n57";
  const ToolRun r = run_tool({"encode", raw_path_, unwritable});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(unwritable), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(unwritable));
  expect_no_temporaries(dir_.path());
}

// A failed command leaves an existing output file as it was.
TEST_F(ToolTest, FailureKeepsAnExistingOutput) {
  const std::string out = dir_ / "keep.n57";
  write_file(out, "previous contents");
  const std::string bad = dir_ / "bad.flac";
  write_file(bad, "not flac either");
  EXPECT_EQ(run_tool({"encode", bad, out}).exitCode, 2);
  EXPECT_EQ(read_file(out), "previous contents");
  expect_no_temporaries(dir_.path());
}

// An interrupted command removes its temporary file and writes no output.
TEST_F(ToolTest, InterruptLeavesNoFiles) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string out = dir_ / "interrupted.n57";
  const int pid = start_tool({"encode", "--raw", "-", out}, pipe_fds[0]);
  ::close(pipe_fds[0]);
  const std::string some = pcm_bytes(speech_);
  ASSERT_EQ(::write(pipe_fds[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));

  // The input stays open, so the tool is still at work once its temporary exists.
  // However long it takes to get there; a tool that ended first fails.
  bool started = false;
  while (!started && !has_ended(pid)) {
    for (const auto& name : list_dir(dir_.path())) started = started || name.find(".nb57-") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_FALSE(file_exists(out));
  expect_no_temporaries(dir_.path());
}

// Several inputs with -o DIR on several threads give what one at a time
// gives; a bad input fails alone, with exit code 2.
TEST_F(ToolTest, BatchOnThreadsMatchesSingleRuns) {
  const auto low = load_pcm("speech_low.raw");
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir_ / ("in" + std::to_string(i) + ".raw");
    std::vector<std::int16_t> s = i % 2 == 0 ? speech_ : low;
    s.resize(s.size() - static_cast<std::size_t>(i) * 1000);
    write_file(path, pcm_bytes(s));
    inputs.push_back(path);
  }
  const std::string bad = dir_ / "bad.wav";
  write_file(bad, "nope");

  std::vector<std::string> args = {"encode", "-j", "3", "-o", dir_ / "coded"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back(bad);
  ToolRun r = run_tool(args);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("bad.wav"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir_ / "coded/bad.n57"));

  std::vector<std::string> decode_args = {"decode", "-j", "4", "-o", dir_ / "decoded"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string single = dir_ / ("single" + std::to_string(i) + ".n57");
    ASSERT_EQ(run_tool({"encode", inputs[i], single}).exitCode, 0);
    const std::string batch = dir_ / ("coded/in" + std::to_string(i) + ".n57");
    EXPECT_EQ(read_file(batch), read_file(single)) << batch;
    decode_args.push_back(batch);
  }
  r = run_tool(decode_args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string single = dir_ / ("single" + std::to_string(i) + ".wav");
    ASSERT_EQ(run_tool({"decode", dir_ / ("single" + std::to_string(i) + ".n57"), single}).exitCode, 0);
    EXPECT_EQ(read_file(dir_ / ("decoded/in" + std::to_string(i) + ".wav")), read_file(single));
  }
  // Two inputs with one name would overwrite each other's output.
  r = run_tool({"encode", "-o", dir_ / "clash", inputs[0], dir_ / "coded/../in0.raw"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("both"), std::string::npos) << r.err;
}

TEST_F(ToolTest, ResampledOutputForPlayback) {
  const std::string out = dir_ / "16k.wav";
  const ToolRun r = run_tool({"decode", "--rate", "16000", encoded(), out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const AudioFileInfo a = read_audio(out);
  EXPECT_EQ(a.info.samplerate, 16000);
  EXPECT_NEAR(static_cast<double>(a.info.frames), 2.0 * speech_frames() * kFrameSamples, 2.0);
}

// The plug-in is found beside the program, or where NB57_PLUGIN or --plugin say.
TEST_F(ToolTest, PluginIsFoundBesideTheProgramOrWhereToldTo) {
  const std::string plugin = std::string(NB57_TOOL_PATH).substr(0, std::string(NB57_TOOL_PATH).rfind('/')) +
                             "/libnb57_provider.so";
  ASSERT_TRUE(file_exists(plugin));
  const std::string lone = dir_ / "nb57";
  write_file(lone, read_file(NB57_TOOL_PATH));
  ASSERT_EQ(::chmod(lone.c_str(), 0755), 0);
  const std::string out = dir_ / "x.n57";

  ToolRun r = run_tool({"encode", raw_path_, out}, ToolRunOptions().without_env("NB57_PLUGIN").run_program(lone));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("NB57_PLUGIN"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(out));

  r = run_tool({"encode", raw_path_, out}, ToolRunOptions().with_env("NB57_PLUGIN", plugin).run_program(lone));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(out), read_file(encoded()));

  r = run_tool({"encode", "--plugin", plugin, raw_path_, out}, ToolRunOptions().with_env("NB57_PLUGIN", "/nowhere.so").run_program(lone));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// An installed tree: the plug-in is in lib/nb57/ and found from the
// program's own place (bin/), wherever the tree lies; when neither place
// has it the message names both.
TEST_F(ToolTest, PluginIsFoundInTheInstalledFolderBesideBin) {
  const std::string plugin = std::string(NB57_TOOL_PATH).substr(0, std::string(NB57_TOOL_PATH).rfind('/')) +
                             "/libnb57_provider.so";
  const std::string bin = dir_ / "tree/bin";
  const std::string plugin_dir = dir_ / "tree/lib/nb57";
  std::filesystem::create_directories(bin);
  const std::string program = bin + "/nb57";
  write_file(program, read_file(NB57_TOOL_PATH));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string out = dir_ / "x.n57";

  ToolRun r = run_tool({"encode", raw_path_, out}, ToolRunOptions().without_env("NB57_PLUGIN").run_program(program));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(bin), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(plugin_dir), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(out));

  std::filesystem::create_directories(plugin_dir);
  write_file(plugin_dir + "/libnb57_provider.so", read_file(plugin));
  r = run_tool({"encode", raw_path_, out}, ToolRunOptions().without_env("NB57_PLUGIN").run_program(program));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read_file(out), read_file(encoded()));
}

TEST_F(ToolTest, HelpAndVersion) {
  ToolRun r = run_tool({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("nb57 "), std::string::npos);
  for (const char* sub : {"encode", "decode", "info", "inspect"}) {
    r = run_tool({sub, "--help"});
    EXPECT_EQ(r.exitCode, 0) << sub;
    EXPECT_NE(r.out.find("Example"), std::string::npos) << sub;
  }
  r = run_tool({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("encode"), std::string::npos);
}

// On a terminal, long work shows a progress line and a summary; --quiet
// silences both. Nothing is shown when standard error is not a terminal.
TEST_F(ToolTest, ProgressOnTerminalOnly) {
  // A redraw interval of 0 draws a line at the first chance, so the result
  // does not hang on how fast this machine encodes the input.
  const std::string in = dir_ / "speech.raw";
  write_file(in, pcm_bytes(speech_));
  const std::string out = dir_ / "speech.n57";
  const std::pair<std::string, std::string> now{"NB57_PROGRESS_INTERVAL_MS", "0"};

  ToolRun r = run_tool({"encode", in, out}, ToolRunOptions().on_terminal().with_env(now.first, now.second));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("encoding"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find('%'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wrote " + out), std::string::npos) << r.err;

  r = run_tool({"--quiet", "encode", in, out}, ToolRunOptions().on_terminal().with_env(now.first, now.second));
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  r = run_tool({"encode", in, out}, ToolRunOptions().with_env(now.first, now.second));
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

// ---- the runner's own bounds ----

TEST(ToolRunner, AChildCannotWritePastTheFileLimit) {
  TempDir dir;
  const std::string big = dir / "big";
  const std::string script = "head -c " + std::to_string(kChildFileBytes + 4096) + " /dev/zero > " + big;
  const ToolRun r = run_tool({"-c", script}, ToolRunOptions().run_program("/bin/sh"));
  EXPECT_NE(r.exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  EXPECT_EQ(static_cast<unsigned long>(st.st_size), kChildFileBytes);
}

TEST(ToolRunner, FoldersOfDeadTestProcessesAreRemoved) {
  // A process that has been reaped stands for a test killed by a timeout.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  std::string root;
  {
    TempDir probe;
    root = probe.path().substr(0, probe.path().rfind('/'));
  }
  const std::string orphan = root + "/nb57-tool-test-" + std::to_string(dead) + "-orphan";
  const std::string live = root + "/nb57-tool-test-" + std::to_string(getpid()) + "-live";
  ASSERT_EQ(::mkdir(orphan.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(live.c_str(), 0700), 0);
  write_file(orphan + "/stdout", "left behind");
  { TempDir next; }
  EXPECT_FALSE(file_exists(orphan));
  EXPECT_TRUE(file_exists(live));
  ::rmdir(live.c_str());
}

}  // namespace
}  // namespace nb57::test
