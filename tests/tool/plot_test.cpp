// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of "nb57 plot": pictures of a synthetic voice of known
// pitch, read back with cairo and checked pixel by pixel against the curve
// the voice follows; SVG and PDF parsed back by xmllint and pdfinfo; bad
// command lines refused before anything is written.
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tool_runner.h"

namespace nb57::test {
namespace {

constexpr double kRate = 8000.0;

// The parts of the test voice, in seconds: silence, a voiced glide from
// 100 to 200 Hz, silence, white noise (unvoiced), silence.
constexpr double kGlideStart = 0.5;
constexpr double kGlideEnd = 2.5;
constexpr double kNoiseStart = 2.8;
constexpr double kNoiseEnd = 3.2;
constexpr double kTotal = 3.5;

double glide_hz(double t) { return 100.0 + 100.0 * (t - kGlideStart) / (kGlideEnd - kGlideStart); }

std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(v & 0xFF);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

// A buzz of every harmonic below 3.8 kHz at falling amplitude (a crude
// glottal source) whose fundamental glides linearly, and a noise burst.
std::vector<std::int16_t> glide_voice() {
  std::mt19937 rng = seeded_rng(1857);
  std::uniform_real_distribution<double> noise(-2500.0, 2500.0);
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(kTotal * kRate), 0);
  double phase = 0.0;  // cycles of the fundamental
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    if (t >= kGlideStart && t < kGlideEnd) {
      const double f0 = glide_hz(t);
      for (int h = 1; h * f0 < 3800.0; ++h) v += std::sin(2.0 * std::numbers::pi * h * phase) / h;
      v *= 5000.0;
      phase += f0 / kRate;
    } else if (t >= kNoiseStart && t < kNoiseEnd) {
      v = noise(rng);
    }
    pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32000.0, 32000.0)));
  }
  return pcm;
}

// One panel's plot area as --print-layout gives it.
struct Box {
  std::string kind;
  int source = 0;
  int x = 0, y = 0, w = 0, h = 0;
  double from = 0, to = 0, low = 0, high = 0;
  bool log = false;

  double time_at(int px) const { return from + (px - x + 0.5) / w * (to - from); }
  double y_of(double v) const {
    const double u = log ? std::log(v / low) / std::log(high / low) : (v - low) / (high - low);
    return y + h - u * h;
  }
};

std::vector<Box> parse_layout(const std::string& text) {
  std::vector<Box> boxes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Box b;
    char kind[32] = {};
    char scale[16] = {};
    if (std::sscanf(line.c_str(), "%31s %d x=%d y=%d w=%d h=%d from=%lf to=%lf low=%lf high=%lf scale=%15s", kind,
                    &b.source, &b.x, &b.y, &b.w, &b.h, &b.from, &b.to, &b.low, &b.high, scale) != 11) {
      ADD_FAILURE() << "layout line not understood: " << line;
      continue;
    }
    b.kind = kind;
    b.log = std::string(scale) == "log";
    boxes.push_back(b);
  }
  return boxes;
}

const Box* find_box(const std::vector<Box>& boxes, const std::string& kind, int source) {
  for (const Box& b : boxes) {
    if (b.kind == kind && b.source == source) return &b;
  }
  return nullptr;
}

// A PNG read back through cairo.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy) {}
  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  // 0xRRGGBB
  std::uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x) &
           0xFFFFFF;
  }
  // The pitch track's red: strong red, little green and blue.
  bool is_track(int x, int y) const {
    const std::uint32_t c = at(x, y);
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 150 && g < 110 && b < 110;
  }
  double luminance(int x, int y) const {
    const std::uint32_t c = at(x, y);
    return 0.2126 * ((c >> 16) & 0xFF) + 0.7152 * ((c >> 8) & 0xFF) + 0.0722 * (c & 0xFF);
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

// Rows of track pixels in a column of a panel, from row `skip` of the panel
// down. The legend, with its red swatch, sits above the panel: every red
// pixel inside is the track's.
std::vector<int> track_rows(const Picture& pic, const Box& b, int x, int skip = 0) {
  std::vector<int> rows;
  for (int y = b.y + skip; y < b.y + b.h; ++y) {
    if (pic.is_track(x, y)) rows.push_back(y);
  }
  return rows;
}

constexpr int kLegendRows = 0;  // rows the legend takes inside a panel: none

// Checks that the pitch track of panel b follows the glide within
// `tolerance` pixels while the voice sounds, and that no column of the
// silent and noisy stretches carries any of it.
void expect_track_on_glide(const Picture& pic, const Box& b, double tolerance) {
  int on_curve = 0;
  int silent = 0;
  for (int x = b.x; x < b.x + b.w; ++x) {
    const double t = b.time_at(x);
    const std::vector<int> rows = track_rows(pic, b, x, kLegendRows);
    const bool voiced_part = t > kGlideStart + 0.15 && t < kGlideEnd - 0.1;
    const bool unvoiced_part = t < kGlideStart - 0.1 || (t > kGlideEnd + 0.1 && t < kTotal - 0.05);
    if (voiced_part) {
      ASSERT_FALSE(rows.empty()) << "no pitch track at " << t << " s";
      const double expected = b.y_of(glide_hz(t));
      const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
      EXPECT_LE(std::max(std::abs(*lo - expected), std::abs(*hi - expected)), tolerance)
          << "at " << t << " s the track spans rows " << *lo << ".." << *hi << ", the glide of "
          << glide_hz(t) << " Hz is at row " << expected;
      ++on_curve;
    } else if (unvoiced_part) {
      EXPECT_TRUE(rows.empty()) << "a pitch track at " << t << " s, where the input is silent or noise";
      ++silent;
    }
  }
  EXPECT_GT(on_curve, b.w / 3);
  EXPECT_GT(silent, b.w / 5);
  // The voice's frames start and end where the voice does.
  int first = -1;
  int last = -1;
  for (int x = b.x; x < b.x + b.w; ++x) {
    if (track_rows(pic, b, x, kLegendRows).empty()) continue;
    if (first < 0) first = x;
    last = x;
  }
  ASSERT_GE(first, 0);
  // Frame values stand for the middle of the encoder's analysis window; the
  // run of voiced frames spans the voice to within half a frame.
  EXPECT_NEAR(b.time_at(first), kGlideStart, 0.012);
  EXPECT_NEAR(b.time_at(last), kGlideEnd, 0.012);
}

class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voice_ = dir_ / "glide.raw";
    write_file(voice_, pcm_bytes(glide_voice()));
  }

  ToolRun plot(std::vector<std::string> args) {
    args.insert(args.begin(), "plot");
    return run_tool(args);
  }

  TempDir dir_;
  std::string voice_;
};

TEST_F(PlotTest, PitchTrackFollowsTheGlideAndLeavesUnvoicedStretchesEmpty) {
  const std::string out = dir_ / "glide.png";
  const ToolRun r = plot({voice_, "-o", out, "--print-layout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Box> boxes = parse_layout(r.out);
  const Box* pitch = find_box(boxes, "pitch", 1);
  ASSERT_NE(pitch, nullptr) << r.out;
  EXPECT_NEAR(pitch->to, kTotal, 1e-3);
  const Picture pic(out);
  ASSERT_TRUE(pic.ok());
  expect_track_on_glide(pic, *pitch, 3.0);
}

// The decoder's view of the same voice and the side-by-side view: the
// decoded pitch is on the same curve, and the decoded speech, which leaves
// the decoder 271 samples after the input entered, is drawn where the input is.
TEST_F(PlotTest, ComparisonLinesUpDecodedSpeechWithTheInput) {
  const std::string coded = dir_ / "glide.n57";
  ASSERT_EQ(run_tool({"encode", voice_, coded}).exitCode, 0);
  const std::string out = dir_ / "cmp.png";
  const ToolRun r = plot({voice_, coded, "-o", out, "--size", "2400x1400", "--panels", "spectrogram,pitch",
                          "--print-layout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Box> boxes = parse_layout(r.out);
  ASSERT_EQ(boxes.size(), 4u) << r.out;
  const Picture pic(out);
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(pic.width(), 2400);
  EXPECT_EQ(pic.height(), 1400);
  for (int source : {1, 2}) {
    SCOPED_TRACE("source " + std::to_string(source));
    const Box* pitch = find_box(boxes, "pitch", source);
    ASSERT_NE(pitch, nullptr);
    expect_track_on_glide(pic, *pitch, 3.0);
  }

  // The spectrograms' brightness, column by column, rises and falls with the
  // voice and the noise burst; the shift that best lines up the decoded
  // speech's profile with the input's is what is left of the codec's delay.
  const Box* input = find_box(boxes, "spectrogram", 1);
  const Box* decoded = find_box(boxes, "spectrogram", 2);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(input->w, decoded->w);
  auto profile = [&](const Box& b) {
    std::vector<double> p(static_cast<std::size_t>(b.w));
    double mean = 0.0;
    for (int x = 0; x < b.w; ++x) {
      for (int y = b.y; y < b.y + b.h; ++y) p[static_cast<std::size_t>(x)] += pic.luminance(b.x + x, y) / b.h;
      mean += p[static_cast<std::size_t>(x)] / b.w;
    }
    for (double& v : p) v -= mean;
    return p;
  };
  const std::vector<double> a = profile(*input);
  const std::vector<double> d = profile(*decoded);
  const double seconds_per_px = (input->to - input->from) / input->w;
  const int reach = static_cast<int>(0.1 / seconds_per_px);  // shifts up to 100 ms either way
  int best = 0;
  double best_score = -1e300;
  for (int lag = -reach; lag <= reach; ++lag) {
    double score = 0.0;
    for (int x = std::max(0, -lag); x < input->w && x + lag < input->w; ++x) {
      score += a[static_cast<std::size_t>(x)] * d[static_cast<std::size_t>(x + lag)];
    }
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  // Uncompensated, the decoded speech would lie 34 ms late.
  EXPECT_LE(std::abs(best * seconds_per_px), 0.006)
      << "the decoded speech is drawn " << 1000.0 * best * seconds_per_px << " ms after the input";
}

TEST_F(PlotTest, RangeSizeAndPanelsAreTheOnesAskedFor) {
  const std::string out = dir_ / "part.png";
  const ToolRun r = plot({"--from", "1", "--to", "2", "--size", "700x420", "--panels", "pitch,voicing", voice_,
                          "-o", out, "--print-layout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Box> boxes = parse_layout(r.out);
  ASSERT_EQ(boxes.size(), 2u) << r.out;
  EXPECT_EQ(boxes[0].kind, "pitch");
  EXPECT_EQ(boxes[1].kind, "voicing");
  EXPECT_LT(boxes[0].y + boxes[0].h, boxes[1].y);
  const Picture pic(out);
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(pic.width(), 700);
  EXPECT_EQ(pic.height(), 420);
  for (const Box& b : boxes) {
    EXPECT_DOUBLE_EQ(b.from, 1.0);
    EXPECT_DOUBLE_EQ(b.to, 2.0);
    EXPECT_GE(b.x, 0);
    EXPECT_LE(b.x + b.w, 700);
    EXPECT_LE(b.y + b.h, 420);
  }
  // The whole width is voiced: the track reaches both edges, on the curve.
  const Box& pitch = boxes[0];
  for (int x : {pitch.x + 1, pitch.x + pitch.w / 2, pitch.x + pitch.w - 2}) {
    const std::vector<int> rows = track_rows(pic, pitch, x);
    ASSERT_FALSE(rows.empty()) << "column " << x;
    EXPECT_NEAR(0.5 * (rows.front() + rows.back()), pitch.y_of(glide_hz(pitch.time_at(x))), 3.0);
  }
}

int run_command(const std::string& command, std::string* output) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PlotTest, SvgAndPdfParseBack) {
  const std::string coded = dir_ / "glide.n57";
  ASSERT_EQ(run_tool({"encode", voice_, coded}).exitCode, 0);

  const std::string svg = dir_ / "glide.svg";
  ASSERT_EQ(plot({voice_, coded, "-o", svg, "--size", "900x1400"}).exitCode, 0);
  std::string lint;
  EXPECT_EQ(run_command("xmllint --noout '" + svg + "' 2>&1", &lint), 0) << lint;
  EXPECT_TRUE(lint.empty()) << lint;
  const std::string text = read_file(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("width=\"900"), std::string::npos);
  EXPECT_NE(text.find("height=\"1400"), std::string::npos);

  const std::string pdf = dir_ / "glide.pdf";
  ASSERT_EQ(plot({coded, "-o", pdf, "--size", "800x900"}).exitCode, 0);
  std::string info;
  ASSERT_EQ(run_command("pdfinfo '" + pdf + "' 2>&1", &info), 0) << info;
  auto field = [&](const std::string& name) {
    const std::size_t at = info.find("\n" + name + ":");
    if (at == std::string::npos) return std::string();
    const std::size_t start = info.find_first_not_of(' ', at + name.size() + 2);
    return info.substr(start, info.find('\n', start) - start);
  };
  EXPECT_EQ(field("Pages"), "1") << info;
  EXPECT_EQ(field("Page size"), "800 x 900 pts") << info;
}

// The waveform panel draws the samples: a column of the loud glide spans
// about its peak level on both sides of the middle, one of the silence the
// middle line alone; the picture also goes to standard output, as it would
// to a file.
TEST_F(PlotTest, WaveformPanelAndStandardOutput) {
  const std::string out = dir_ / "wave.png";
  const ToolRun r = plot({voice_, "-o", out, "--panels", "waveform", "--print-layout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Box> boxes = parse_layout(r.out);
  const Box* wave = find_box(boxes, "waveform", 1);
  ASSERT_NE(wave, nullptr) << r.out;
  const Picture pic(out);
  ASSERT_TRUE(pic.ok());
  const std::vector<std::int16_t> pcm = glide_voice();
  auto dark_rows = [&](int x) {
    std::vector<int> rows;
    for (int y = wave->y; y < wave->y + wave->h; ++y) {
      if (pic.luminance(x, y) < 120) rows.push_back(y);
    }
    return rows;
  };
  int checked = 0;
  int good = 0;
  for (int x = wave->x + 1; x < wave->x + wave->w - 1; x += 7) {
    const double t0 = wave->time_at(x) - 0.5 * (wave->to - wave->from) / wave->w;
    const double t1 = t0 + (wave->to - wave->from) / wave->w;
    // The column's samples, give or take one at each end (rounding of the
    // column's edges): its extent lies between the inner and outer ranges.
    auto extent = [&](double widen) {
      int lo = 0;
      int hi = 0;
      const double first = std::max(0.0, std::floor(t0 * kRate) - widen);
      const double last = std::min(static_cast<double>(pcm.size()), std::floor(t1 * kRate) + widen);
      for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) {
        lo = std::min<int>(lo, pcm[i]);
        hi = std::max<int>(hi, pcm[i]);
      }
      return std::pair<int, int>(lo, hi);
    };
    const auto [inner_lo, inner_hi] = extent(-1.0);
    const auto [outer_lo, outer_hi] = extent(1.0);
    const std::vector<int> rows = dark_rows(x);
    ASSERT_FALSE(rows.empty()) << "column " << x;
    // Edge pixels are partly covered: a pixel or two of slack, and a few
    // columns more where the clipped peaks meet the panel's edge.
    const bool top = rows.front() >= wave->y_of(outer_hi / 32768.0) - 2.0 &&
                     rows.front() <= wave->y_of(inner_hi / 32768.0) + 2.0;
    const bool bottom = rows.back() <= wave->y_of(outer_lo / 32768.0) + 2.0 &&
                        rows.back() >= wave->y_of(inner_lo / 32768.0) - 2.0;
    if (top && bottom) ++good;
    if (inner_hi == 0 && inner_lo == 0 && outer_hi == 0 && outer_lo == 0) {
      // Silence: the middle line alone.
      EXPECT_LE(rows.back() - rows.front(), 2) << "column " << x << " of silence";
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_GE(good, checked * 9 / 10) << good << " of " << checked << " columns span their samples";

  const ToolRun piped = plot({voice_, "-o", "-", "-t", "png", "--panels", "waveform"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(piped.out == read_file(out)) << "standard output holds another picture";
}

TEST_F(PlotTest, BadCommandLinesAreUsageErrorsAndWriteNothing) {
  const std::string out = dir_ / "out.png";
  const std::vector<std::vector<std::string>> cases = {
      {voice_, "-o", dir_ / "out.jpg"},
      {voice_, "-o", dir_ / "out"},
      {voice_, "-o", out, "--from", "2", "--to", "1"},
      {voice_, "-o", out, "--from", "1", "--to", "1"},
      {voice_, "-o", out, "--from", "-1"},
      {voice_, "-o", out, "--to", "soon"},
      {voice_, "-o", out, "--from", "3.5"},  // the input ends at 3.5 s
      {voice_, "-o", out, "--size", "100x100"},
      {voice_, "-o", out, "--size", "800"},
      {voice_, "-o", out, "--size", "900x150"},  // six panels do not fit
      {voice_, "-o", "-"},                       // standard output needs -t
      {voice_, "-o", out, "-t", "jpg"},
      {voice_, "-o", "-", "-t", "png", "--print-layout"},
      {voice_, "-o", out, "--panels", "pitch,formants"},
      {voice_, "-o", out, "--panels", "pitch,pitch"},
      {voice_, voice_, voice_, "-o", out},
      {voice_},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    SCOPED_TRACE(line);
    const ToolRun r = plot(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("nb57 plot"), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"glide.raw"});
  }
}

TEST_F(PlotTest, UnreadableInputIsAnInputErrorAndWritesNothing) {
  const std::string out = dir_ / "out.png";
  for (const std::string& input : {dir_ / "missing.wav", dir_ / "empty.n57"}) {
    if (input.ends_with(".n57")) write_file(input, "123456");  // less than a frame
    const ToolRun r = plot({input, "-o", out});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(out));
  }
}

// A .n57 input gets the checks decode makes: random bytes and a WAV file
// named .n57 are refused (and draw nothing) unless --force.
TEST_F(PlotTest, ForeignCodedInputIsRefusedAsDecodeRefusesIt) {
  const std::string out = dir_ / "out.png";
  std::mt19937 rng(3);
  std::string noise(7 * 200, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  write_file(dir_ / "noise.n57", noise);
  const std::string wav = dir_ / "voice.wav";
  ASSERT_EQ(run_tool({"encode", "-q", voice_, dir_ / "voice.n57"}).exitCode, 0);
  ASSERT_EQ(run_tool({"decode", "-q", dir_ / "voice.n57", wav}).exitCode, 0);
  write_file(dir_ / "wave.n57", read_file(wav));
  for (const std::string& input : {dir_ / "noise.n57", dir_ / "wave.n57"}) {
    SCOPED_TRACE(input);
    const ToolRun decode = run_tool({"decode", input, dir_ / "x.raw"});
    EXPECT_EQ(decode.exitCode, 2);
    ToolRun r = plot({input, "-o", out});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(out));
    r = plot({"--force", input, "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(file_exists(out));
    std::remove(out.c_str());
  }
}

// With --to only the start of an input is read: from a pipe that holds far
// more, the plot reads little more than the range and finishes; the rest is
// left in the pipe.
TEST_F(PlotTest, OnlyTheRangeIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string out = dir_ / "start.png";
  const int pid = start_tool({"plot", "--to", "1", "-", "-o", out}, fds[0]);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  // 4 MB of silent frames (about three and a half hours): all-zero frames are coded speech.
  const std::string block(7 * 4096, '\0');
  std::size_t written = 0;
  for (int i = 0; i < 146; ++i) {
    const ssize_t n = ::write(fds[1], block.data(), block.size());
    if (n <= 0) break;  // the tool has gone
    written += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(file_exists(out));
  // The tool took about one second of frames (311 bytes) and a pipe's worth
  // of buffering; the writer could not place the rest.
  EXPECT_LT(written, 146 * block.size() / 2) << written;
}

}  // namespace
}  // namespace nb57::test
