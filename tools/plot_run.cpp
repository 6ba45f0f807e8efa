// SPDX-License-Identifier: Apache-2.0
// "nb57 plot" itself: the arguments checked, the inputs read and the
// picture drawn. Linked into the plot program only (it needs cairo).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <sstream>

#include "output_file.h"
#include "plot_command.h"
#include "plot_render.h"
#include "plot_source.h"
#include "plot_spectrum.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

using plot::ImageFormat;
using plot::PanelKind;

// Takes "nb57 plot" from its arguments to a written picture. The helpers turn option text into
// values and end in fail_usage on bad text, so a value they return can be used as it stands.
// run_plot first settles format, range, panels and size, then loads the inputs, because the
// default end of the range is the longest input's duration. The layout is therefore made twice:
// with a placeholder range to test the size, and again with the real one. Codec and spectrogram
// work then runs in parallel and is joined before rendering starts.
constexpr int kDefaultWidth = 1200;

// The whole text must be consumed: "1.5s" stops std::stod after 3 of 4 characters and gives
// nullopt. An exception leaves `used` at 0, which can't equal the size of a non-empty text. The
// isfinite test is needed because stod also accepts "inf" and "nan".
std::optional<double> parse_seconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  double v = std::nan("");
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double parse_time(const std::string& option, const std::string& text) {
  const std::optional<double> v = parse_seconds(text);
  if (!v || *v < 0.0) fail_usage(option + " " + text + ": expected a time in seconds, 0 or more (e.g. 1.5)");
  return *v;
}

void parse_size(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  // Returns -1 for anything but one to five digits, which the range test below then refuses. Five
  // digits are at most 99999, so std::stoi can't overflow. In "800x600x2" the second part is
  // "600x2", and its 'x' makes it invalid.
  auto number = [](const std::string& s) -> int {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(s);
  };
  const int w = x == std::string::npos ? -1 : number(text.substr(0, x));
  const int h = x == std::string::npos ? -1 : number(text.substr(x + 1));
  // Height is only held to 1 or more here, as the least usable height depends on the number of
  // panels; make_layout decides that.
  if (w < plot::kMinWidth || w > plot::kMaxSide || h < 1 || h > plot::kMaxSide) {
    fail_usage("--size " + text + ": expected WIDTHxHEIGHT in pixels, width " + std::to_string(plot::kMinWidth) +
               " to " + std::to_string(plot::kMaxSide) + ", height up to " + std::to_string(plot::kMaxSide) +
               " (e.g. 1600x1000)");
  }
  width = w;
  height = h;
}

std::vector<PanelKind> parse_panels(const std::string& text) {
  constexpr PanelKind kAll[] = {PanelKind::Waveform, PanelKind::Spectrogram, PanelKind::Pitch, PanelKind::Lsf,
                                PanelKind::Voicing, PanelKind::Level};
  std::vector<PanelKind> panels;
  std::stringstream in(text);
  std::string name;
  // std::getline yields no empty name after a trailing comma: "pitch," gives just "pitch". The
  // test after the loop catches that case, and also an empty text, for which the loop never runs.
  while (std::getline(in, name, ',')) {
    const auto* it = std::find_if(std::begin(kAll), std::end(kAll),
                                  [&](PanelKind k) { return name == plot::panel_name(k); });
    if (it == std::end(kAll)) {
      fail_usage("--panels " + text + ": '" + name +
                 "' is not a panel (waveform, spectrogram, pitch, lsf, voicing, level, separated by commas)");
    }
    if (std::find(panels.begin(), panels.end(), *it) != panels.end()) {
      fail_usage("--panels " + text + ": '" + name + "' is given twice");
    }
    panels.push_back(*it);
  }
  if (panels.empty() || (!text.empty() && text.back() == ',')) {
    fail_usage("--panels " + text + ": name one or more of waveform, spectrogram, pitch, lsf, voicing, level");
  }
  return panels;
}

// The picture's format: -t TYPE when given, else the name's extension.
ImageFormat format_of(const std::string& path, const std::string& type) {
  // The dot put before TYPE lets one set of comparisons serve both -t and the file name's
  // extension.
  const std::string ext = type.empty() ? extension_of(path) : "." + type;
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".svg") return ImageFormat::Svg;
  if (ext == ".pdf") return ImageFormat::Pdf;
  if (!type.empty()) fail_usage("-t " + type + ": the picture's type is png, svg or pdf");
  if (path == "-") fail_usage("-o -: name the picture's type for standard output with -t png, -t svg or -t pdf");
  fail_usage("-o " + path + ": the picture's name must end in .png, .svg or .pdf (or give -t png|svg|pdf)");
}

}  // namespace

int run_plot(const PlotArgs& args) {
  // Everything about the command line is checked before any input is read.
  const ImageFormat format = format_of(args.output, args.type);
  // Picture bytes and layout text would otherwise be mixed in one stream.
  if (args.output == "-" && args.printLayout) {
    fail_usage("--print-layout writes to standard output: the picture needs another -o than -");
  }
  std::optional<double> from;
  std::optional<double> to;
  if (!args.from.empty()) from = parse_time("--from", args.from);
  if (!args.to.empty()) to = parse_time("--to", args.to);
  // Needs both ends. When one is missing, the range is tested after loading, once the duration is
  // known. Equal times are refused too, since Layout::x_of divides by their difference.
  if (from && to && !(*to > *from)) {
    fail_usage("--from " + args.from + " --to " + args.to + ": the end must come after the start");
  }
  const std::vector<PanelKind> panels = parse_panels(args.panels);
  std::vector<std::string> inputs{args.input};
  if (!args.second.empty()) inputs.push_back(args.second);
  const int sources = static_cast<int>(inputs.size());
  int width = kDefaultWidth;
  int height = plot::default_height(panels, sources);
  if (!args.size.empty()) parse_size(args.size, width, height);
  if (inputs.size() == 2 && inputs[0] == "-" && inputs[1] == "-") {
    fail_usage("standard input (-) can be only one of the inputs");
  }
  plot::Layout layout;
  // Works on the shared `layout` by reference. The message counts a panel once per input, so 3
  // panels with two inputs are reported as 6.
  auto lay_out = [&](double from_s, double to_s) {
    if (!plot::make_layout(width, height, from_s, to_s, panels, sources, layout)) {
      fail_usage("--size " + args.size + ": too small for " + std::to_string(panels.size() * inputs.size()) +
                 " panels (each needs " + std::to_string(plot::kMinPlotHeight) + " pixels of height)");
    }
  };
  lay_out(0.0, 1.0);  // the size is checked before any input is read

  std::vector<plot::PlotSource> drawn;
  double duration = 0.0;
  for (const std::string& path : inputs) {
    // Only what the range needs is read: up to --to, or the whole input.
    drawn.push_back(plot::load_source(path, args.raw, to, args.force));
    // The longest input sets the time axis, so a shorter one may end before the right edge.
    duration = std::max(duration, drawn.back().duration);
  }
  const double start = from.value_or(0.0);
  // A --to beyond the duration is kept, not clipped, and the axis then runs on past the end of the
  // input.
  const double end = to.value_or(duration);
  if (start >= duration) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", duration);
    fail_usage("--from " + args.from + ": the input" + std::string(sources > 1 ? "s end" : " ends") + " at " + buf +
               " s");
  }
  // This catches --to 0 without --from, which passes the earlier checks because start is only now
  // taken as 0.
  if (!(end > start)) fail_usage("--to " + args.to + ": the end must come after the start");

  lay_out(start, end);
  // The inputs are independent: each runs its codec on its own thread. The
  // spectrogram of an audio input is made beside the encoder; a decoded
  // one must wait for the decoder.
  std::vector<plot::Spectrogram> spectrograms(drawn.size());
  // Runs on several threads at once. Each call touches just the elements at its own index, and
  // both vectors keep their size meanwhile. `box` points into layout.boxes, so the layout must not
  // change until the jobs are joined.
  auto work = [&](std::size_t index) {
    plot::PlotSource& s = drawn[index];
    const plot::PlotBox* box = nullptr;
    for (const plot::PlotBox& b : layout.boxes) {
      if (b.kind == PanelKind::Spectrogram && b.source == static_cast<int>(index)) box = &b;
    }
    auto spectrogram = [&, box]() {
      spectrograms[index] = plot::compute_spectrogram(s.pcm, s.pcmStart, start, end, box->w, box->h);
    };
    // Declared after the lambda it runs, so it is destroyed first. If run_codec throws, the
    // destructor of a std::async future waits for the task while its captures still exist.
    std::future<void> beside;
    // For audio, the samples are complete and the encoder only reads them. For a coded input,
    // run_codec is still appending to s.pcm, so the spectrogram has to follow it.
    if (box != nullptr && !s.decoded) beside = std::async(std::launch::async, spectrogram);
    plot::run_codec(s, end);
    if (beside.valid()) {
      beside.get();
    } else if (box != nullptr) {
      spectrogram();
    }
  };
  std::vector<std::future<void>> jobs;
  // Input 0 is left to the calling thread, so a plot of one input starts no job here.
  for (std::size_t i = 1; i < drawn.size(); ++i) jobs.push_back(std::async(std::launch::async, work, i));
  work(0);
  // get() also rethrows what a job threw, so a failed input stops the run before the output is
  // opened.
  for (auto& job : jobs) job.get();

  OutputFile file(args.output);
  plot::render(layout, drawn, spectrograms, format, file);
  file.commit();
  if (args.printLayout) {
    const std::string text = plot::describe_layout(layout);
    // fwrite may only fill the buffer; the flush brings a write error to light while it can still
    // be reported.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      fail_io("standard output", "write error: " + errno_text(errno));
    }
  }
  return kExitOk;
}

}  // namespace nb57::tool
