// nb57: encode, decode and look into 2400 bit/s speech files.
//
// Encoding and decoding run through the provider plug-in, loaded by the
// host library exactly as a host program would use it; info and inspect use
// the codec library directly.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio_output.h"
#include "nb57/codec.h"
#include "plot_command.h"
#include "plugin_host.h"
#include "report.h"
#include "tool_common.h"
#include "transcode.h"

#ifndef NB57_TOOL_VERSION
#define NB57_TOOL_VERSION "0"
#endif

namespace {

using namespace nb57::tool;

constexpr const char* kDescription =
    "nb57 - encode, decode and look into 2400 bit/s speech files (.n57: 7-byte frames of 22.5 ms, no header)";

constexpr const char* kExamples = R"(
Examples:
  nb57 encode talk.wav talk.n57             any libsndfile format, any rate and channel count
  nb57 encode --raw - out.n57 < in.s16      headerless 16-bit 8 kHz mono from a pipe
  nb57 decode talk.n57 talk.wav             8000 Hz mono 16-bit WAV
  nb57 decode --rate 48000 talk.n57 - | aplay
  nb57 decode --warp 2.0 talk.n57 slow.wav  twice as long, same pitch
  nb57 decode --comfort-noise 40:3 talk.n57 out.wav
  nb57 encode -j 4 -o coded/ *.wav          several files, four at a time
  nb57 info talk.n57
  nb57 inspect --csv talk.n57 > frames.csv
  nb57 plot talk.wav talk.n57 -o cmp.png    the input above its decoded speech

Encode and decode load the plug-in libnb57_provider.so from beside this
program, or from --plugin PATH or the NB57_PLUGIN environment variable.
Exit status: 0 success, 1 usage error, 2 input or output error.)";

std::string version_text() {
  CodecInfo info{};
  codec_get_info(&info);
  return std::string("nb57 ") + NB57_TOOL_VERSION + " (codec " + info.version + ", 2400 bit/s, " +
         std::to_string(info.frameSamples) + " samples per frame at " + std::to_string(info.sampleRate) + " Hz)";
}

struct Settings {
  std::string plugin;
  bool quiet = false;
};

struct BatchArgs {
  std::vector<std::string> files;
  std::string outputDir;
  int jobs = 1;
};

void add_batch_options(CLI::App* cmd, BatchArgs& args, const char* in_help) {
  cmd->add_option("FILES", args.files, in_help)->required()->type_name("");
  cmd->add_option("-o,--output-dir", args.outputDir, "Write one output per input into DIR (several inputs)")
      ->type_name("DIR");
  cmd->add_option("-j,--jobs", args.jobs, "Work on N files at once, each on its own thread")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
}

void add_common_options(CLI::App* cmd, Settings& settings) {
  cmd->add_option("--plugin", settings.plugin, "The plug-in to load (default: beside nb57, or $NB57_PLUGIN)")
      ->type_name("PATH");
  cmd->add_flag("-q,--quiet", settings.quiet, "No progress line or summary on standard error");
}

// IN OUT, or inputs with -o DIR; output names take the input's stem and `ext`.
std::vector<Job> plan_jobs(const BatchArgs& args, const std::string& ext) {
  std::vector<Job> jobs;
  if (args.outputDir.empty()) {
    if (args.files.size() != 2) {
      fail_usage("give IN and OUT, or several inputs with -o DIR (got " +
                 std::to_string(args.files.size()) + (args.files.size() == 1 ? " file name)" : " file names)"));
    }
    jobs.push_back({args.files[0], args.files[1]});
    return jobs;
  }
  namespace fs = std::filesystem;
  std::set<std::string> seen;
  for (const std::string& in : args.files) {
    if (in == "-") fail_usage("standard input (-) cannot be used with -o DIR");
    const std::string out = (fs::path(args.outputDir) / (fs::path(in).stem().string() + ext)).string();
    if (!seen.insert(out).second) {
      fail_usage("two inputs would both be written to " + out);
    }
    jobs.push_back({in, out});
  }
  std::error_code ec;
  fs::create_directories(args.outputDir, ec);
  if (!fs::is_directory(args.outputDir)) {
    fail_io(args.outputDir, "cannot create the output directory" + (ec ? ": " + ec.message() : std::string()));
  }
  return jobs;
}

float parse_warp(const std::string& text) {
  std::size_t used = 0;
  double value = std::nan("");
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const auto warp = static_cast<float>(value);
  if (used != text.size() || !(warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX)) {
    fail_usage("--warp " + text +
               ": the warp factor must be a number from 0.2 to 5.0 (2.0 doubles the duration, 0.5 halves it)");
  }
  return warp;
}

std::optional<std::uint64_t> parse_count(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::uint64_t v = std::stoull(text);
  if (v > max) return std::nullopt;
  return v;
}

std::vector<ComfortNoiseRequest> parse_comfort_noise(const std::vector<std::string>& specs) {
  std::vector<ComfortNoiseRequest> requests;
  for (const std::string& spec : specs) {
    const std::size_t colon = spec.find(':');
    std::optional<std::uint64_t> at;
    std::optional<std::uint64_t> count;
    if (colon != std::string::npos) {
      at = parse_count(spec.substr(0, colon), UINT64_MAX / 2);
      count = parse_count(spec.substr(colon + 1), INT32_MAX);
    }
    if (!at || !count) {
      fail_usage("--comfort-noise " + spec +
                 ": expected AT:COUNT, two whole numbers: the output frame to start at and the number of frames");
    }
    requests.push_back({*at, static_cast<std::int32_t>(*count)});
  }
  std::stable_sort(requests.begin(), requests.end(),
                   [](const ComfortNoiseRequest& a, const ComfortNoiseRequest& b) { return a.at < b.at; });
  return requests;
}

int run(int argc, char** argv) {
  CLI::App app(kDescription, "nb57");
  app.footer(kExamples);
  app.set_version_flag("--version", version_text());
  app.require_subcommand(1);
  app.fallthrough();
  Settings settings;
  add_common_options(&app, settings);

  EncodeOptions encode_options;
  BatchArgs encode_args;
  CLI::App* encode = app.add_subcommand("encode", "Encode audio to .n57 (IN OUT, or IN... -o DIR)");
  add_batch_options(encode, encode_args, "IN OUT, or inputs with -o DIR; - is standard input or output");
  encode->add_flag("--raw", encode_options.raw,
                   "Input is headerless signed 16-bit little-endian mono at 8000 Hz (implied by .raw/.pcm)");
  encode->footer(
      "\nIN is any file libsndfile reads (WAV, FLAC, AIFF, Ogg, ...); it is mixed down to mono and\n"
      "resampled to 8000 Hz. OUT is a headerless file of 7-byte frames; a short last block is\n"
      "padded with silence.\n\n"
      "Examples:\n  nb57 encode talk.flac talk.n57\n  nb57 encode --raw - - < in.s16 > out.n57\n"
      "  nb57 encode -j 4 -o coded/ *.wav");

  DecodeOptions decode_options;
  BatchArgs decode_args;
  std::string warp_text = "1.0";
  std::vector<std::string> comfort_specs;
  CLI::App* decode = app.add_subcommand("decode", "Decode .n57 to WAV or raw PCM (IN OUT, or IN... -o DIR)");
  add_batch_options(decode, decode_args, "IN OUT, or inputs with -o DIR; - is standard input or output");
  decode->add_flag("--raw", decode_options.raw, "Write headerless 16-bit little-endian samples (implied by .raw/.pcm)");
  decode->add_option("--rate", decode_options.rate, "Resample the output to HZ for playback")
      ->type_name("HZ")
      ->capture_default_str()
      ->check(CLI::Range(1000, 384000));
  decode->add_option("--warp", warp_text, "Time warp factor, 0.2 to 5.0 (2.0 = twice as long, same pitch)")
      ->type_name("F")
      ->capture_default_str();
  decode->add_option("--comfort-noise", comfort_specs,
                     "At output frame AT set the stream's comfort-noise frames to COUNT (repeatable)")
      ->type_name("AT:COUNT")
      ->take_all()
      ->allow_extra_args(false);
  decode->footer(
      "\nOutput is 8000 Hz mono 16-bit WAV unless --raw or a .raw/.pcm name. Trailing bytes that\n"
      "are not a whole frame are not decoded. With --comfort-noise AT:COUNT the last frame before\n"
      "AT is repeated COUNT times, then one comfort-noise frame replaces the next input frame.\n\n"
      "Examples:\n  nb57 decode talk.n57 talk.wav\n  nb57 decode --raw --rate 16000 talk.n57 - | aplay -f S16_LE -r 16000\n"
      "  nb57 decode --warp 0.5 -o fast/ *.n57");

  std::vector<std::string> info_files;
  CLI::App* info = app.add_subcommand("info", "Describe .n57 files: frames, duration, bytes, content");
  info->add_option("FILES", info_files, ".n57 files; - is standard input")->required()->type_name("");
  info->footer("\nExample:\n  nb57 info talk.n57");

  InspectOptions inspect_options;
  std::string inspect_file;
  bool csv = false;
  bool json = false;
  CLI::App* inspect_cmd = app.add_subcommand("inspect", "Print the codec's parameters, one row per frame");
  inspect_cmd->add_option("IN", inspect_file, ".n57 file (decoder values) or audio (encoder values); - is .n57")
      ->required()
      ->type_name("");
  auto* csv_flag = inspect_cmd->add_flag("--csv", csv, "Comma-separated values with a header row");
  auto* json_flag = inspect_cmd->add_flag("--json", json, "One JSON document");
  csv_flag->excludes(json_flag);
  inspect_cmd->add_flag("--raw", inspect_options.raw,
                        "Input is headerless 16-bit 8000 Hz mono PCM (encoder values)");
  inspect_cmd->footer(
      "\nColumns: frame, time, voiced, voicing probability, pitch period (samples at 8 kHz) and Hz,\n"
      "residual energy and its level, the ten line spectral frequencies in Hz, and the frame's\n"
      "indices (voicing, pitch, energy, LSF 1-10).\n\n"
      "Examples:\n  nb57 inspect talk.n57\n  nb57 inspect --json talk.wav > talk.json");

  PlotArgs plot_args;
  CLI::App* plot_cmd = add_plot_command(app, plot_args);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string where = "nb57";
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    if (argc < 2) {
      std::fputs(app.help().c_str(), stderr);
      return kExitUsage;
    }
    if (app.get_subcommands().empty() && argv[1][0] != '-') {
      std::fprintf(stderr, "nb57: '%s' is not a command (encode, decode, info, inspect, plot)\n", argv[1]);
    } else {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
    }
    std::fprintf(stderr, "Run '%s --help' for usage.\n", where.c_str());
    return kExitUsage;
  }
  std::string command = "nb57";
  for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();

  try {
    prepare_outputs();
    if (encode->parsed()) {
      const std::vector<Job> jobs = plan_jobs(encode_args, ".n57");
      PluginHost host(locate_plugin(settings.plugin));
      return run_jobs(jobs, encode_args.jobs, settings.quiet,
                      [&](const Job& job, bool progress, const std::string& prefix) {
                        return encode_file(host, job.input, job.output, encode_options, progress, prefix);
                      });
    }
    if (decode->parsed()) {
      decode_options.warp = parse_warp(warp_text);
      decode_options.comfortNoise = parse_comfort_noise(comfort_specs);
      const std::vector<Job> jobs = plan_jobs(decode_args, decode_options.raw ? ".raw" : ".wav");
      PluginHost host(locate_plugin(settings.plugin));
      return run_jobs(jobs, decode_args.jobs, settings.quiet,
                      [&](const Job& job, bool progress, const std::string& prefix) {
                        return decode_file(host, job.input, job.output, decode_options, progress, prefix);
                      });
    }
    if (info->parsed()) {
      int code = kExitOk;
      for (std::size_t i = 0; i < info_files.size(); ++i) {
        try {
          if (i > 0) std::fputs("\n", stdout);
          print_info(info_files[i]);
        } catch (const ToolError& e) {
          std::fflush(stdout);
          print_error_line(std::string("nb57: ") + e.what());
          code = std::max(code, e.code());
        }
      }
      return code;
    }
    if (plot_cmd->parsed()) return run_plot(plot_args);
    if (inspect_cmd->parsed()) {
      inspect_options.format = csv ? InspectFormat::Csv : json ? InspectFormat::Json : InspectFormat::Text;
      inspect_options.quiet = settings.quiet;
      inspect(inspect_file, inspect_options);
      return kExitOk;
    }
  } catch (const ToolError& e) {
    std::fflush(stdout);
    if (e.code() == kExitUsage) {
      print_error_line(command + ": " + e.what());
      print_error_line("Run '" + command + " --help' for usage.");
    } else {
      print_error_line(std::string("nb57: ") + e.what());
    }
    return e.code();
  } catch (const std::exception& e) {
    print_error_line(std::string("nb57: ") + e.what());
    return kExitIo;
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
