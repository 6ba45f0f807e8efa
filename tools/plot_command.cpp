// SPDX-License-Identifier: Apache-2.0
#include "plot_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <sstream>

#include "audio_output.h"
#include "plot_render.h"
#include "plot_source.h"
#include "plot_spectrum.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

using plot::ImageFormat;
using plot::PanelKind;

constexpr int kDefaultWidth = 1200;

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
  auto number = [](const std::string& s) -> int {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(s);
  };
  const int w = x == std::string::npos ? -1 : number(text.substr(0, x));
  const int h = x == std::string::npos ? -1 : number(text.substr(x + 1));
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
  const std::string ext = type.empty() ? extension_of(path) : "." + type;
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".svg") return ImageFormat::Svg;
  if (ext == ".pdf") return ImageFormat::Pdf;
  if (!type.empty()) fail_usage("-t " + type + ": the picture's type is png, svg or pdf");
  if (path == "-") fail_usage("-o -: name the picture's type for standard output with -t png, -t svg or -t pdf");
  fail_usage("-o " + path + ": the picture's name must end in .png, .svg or .pdf (or give -t png|svg|pdf)");
}

}  // namespace

CLI::App* add_plot_command(CLI::App& app, PlotArgs& args) {
  CLI::App* cmd = app.add_subcommand(
      "plot", "Draw a file's spectrogram, pitch, LSF, voicing and level tracks (PNG, SVG or PDF)");
  cmd->add_option("IN", args.input, "Audio (the encoder's view) or .n57 (the decoder's view); - is .n57 unless --raw")
      ->required()
      ->type_name("");
  cmd->add_option("IN2", args.second, "A second input, drawn below the first on the same scales (e.g. IN's .n57)")
      ->type_name("");
  cmd->add_option("-o,--output", args.output,
                  "The picture to write: a name ending in .png, .svg or .pdf, or - (standard output) with -t")
      ->required()
      ->type_name("OUT");
  cmd->add_option("-t,--type", args.type, "The picture's format, for standard output or another name: png, svg, pdf")
      ->type_name("TYPE");
  cmd->add_option("--from", args.from, "Start of the time range, seconds of input (default: the start)")
      ->type_name("SEC");
  cmd->add_option("--to", args.to, "End of the time range, seconds of input (default: the end of the longest input); only the\n"
                 "inputs up to it are read")
      ->type_name("SEC");
  cmd->add_option("--size", args.size,
                  "Size in pixels (PNG) or points (SVG, PDF); default 1200 wide, as high as the panels need")
      ->type_name("WxH");
  cmd->add_flag("--force", args.force,
                "Draw a .n57 input that does not look like coded speech (another format's signature, or\n"
                "frames with their padding bits set), as decode --force does");

  cmd->add_option("--panels", args.panels,
                  "Panels to draw, top to bottom: waveform,spectrogram,pitch,lsf,voicing,level")
      ->type_name("LIST")
      ->capture_default_str();
  cmd->add_flag("--raw", args.raw, "Audio inputs are headerless 16-bit 8000 Hz mono PCM (implied by .raw/.pcm)");
  cmd->add_flag("--print-layout", args.printLayout,
                "Print each panel's plot area and value range to standard output, one line per panel");
  cmd->footer(
      "\nAll panels share one time axis, the time of the input speech; each has its title and legend\n"
      "above it. The waveform panel draws the speech itself (input, or decoded), full scale at its\n"
      "edges. For audio the codec's encoder\n"
      "runs on it: the spectrogram shows the input and the tracks the encoder's analysis before\n"
      "quantization. For a .n57 file the tracks are the values the decoder starts from and the\n"
      "spectrogram shows the decoded speech, drawn 271 samples (33.9 ms) earlier than it comes out\n"
      "of the decoder, so that it lines up with the input it came from. The spectrogram (0-4 kHz,\n"
      "32 ms Hann windows, dB relative to a full-scale sine) uses the viridis colour map; the pitch\n"
      "track is drawn over voiced frames only; voiced frames are shaded in the voicing panel; the\n"
      "level panel shows the speech's mean square per frame and the coded residual energy.\n\n"
      "Examples:\n  nb57 plot talk.wav -o talk.png\n  nb57 plot talk.wav talk.n57 -o compare.png\n"
      "  nb57 plot --from 1.5 --to 3 --panels spectrogram,pitch --size 1600x600 talk.n57 -o part.svg\n"
      "  nb57 plot talk.n57 -o - -t png | display");
  return cmd;
}

int run_plot(const PlotArgs& args) {
  // Everything about the command line is checked before any input is read.
  const ImageFormat format = format_of(args.output, args.type);
  if (args.output == "-" && args.printLayout) {
    fail_usage("--print-layout writes to standard output: the picture needs another -o than -");
  }
  std::optional<double> from;
  std::optional<double> to;
  if (!args.from.empty()) from = parse_time("--from", args.from);
  if (!args.to.empty()) to = parse_time("--to", args.to);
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
    duration = std::max(duration, drawn.back().duration);
  }
  const double start = from.value_or(0.0);
  const double end = to.value_or(duration);
  if (start >= duration) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", duration);
    fail_usage("--from " + args.from + ": the input" + std::string(sources > 1 ? "s end" : " ends") + " at " + buf +
               " s");
  }
  if (!(end > start)) fail_usage("--to " + args.to + ": the end must come after the start");

  lay_out(start, end);
  // The inputs are independent: each runs its codec on its own thread. The
  // spectrogram of an audio input is made beside the encoder; a decoded
  // one must wait for the decoder.
  std::vector<plot::Spectrogram> spectrograms(drawn.size());
  auto work = [&](std::size_t index) {
    plot::PlotSource& s = drawn[index];
    const plot::PlotBox* box = nullptr;
    for (const plot::PlotBox& b : layout.boxes) {
      if (b.kind == PanelKind::Spectrogram && b.source == static_cast<int>(index)) box = &b;
    }
    auto spectrogram = [&, box]() {
      spectrograms[index] = plot::compute_spectrogram(s.pcm, s.pcmStart, start, end, box->w, box->h);
    };
    std::future<void> beside;
    if (box != nullptr && !s.decoded) beside = std::async(std::launch::async, spectrogram);
    plot::run_codec(s, end);
    if (beside.valid()) {
      beside.get();
    } else if (box != nullptr) {
      spectrogram();
    }
  };
  std::vector<std::future<void>> jobs;
  for (std::size_t i = 1; i < drawn.size(); ++i) jobs.push_back(std::async(std::launch::async, work, i));
  work(0);
  for (auto& job : jobs) job.get();

  OutputFile file(args.output);
  plot::render(layout, drawn, spectrograms, format, file);
  file.commit();
  if (args.printLayout) {
    const std::string text = plot::describe_layout(layout);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      fail_io("standard output", "write error: " + errno_text(errno));
    }
  }
  return kExitOk;
}

}  // namespace nb57::tool
