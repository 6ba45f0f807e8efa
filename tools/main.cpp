// SPDX-License-Identifier: Apache-2.0
// nb57: encode, decode and look into 2400 bit/s speech files.
//
// Encoding and decoding run through the provider plug-in, loaded by the
// host library exactly as a host program would use it; info and inspect use
// the codec library directly.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_output.h"
#include "channel.h"
#include "nb57/codec.h"
#include "nb57/file.h"
#include "nb57/version.h"
#include "plot_command.h"
#include "plugin_host.h"
#include "report.h"
#include "signals.h"
#include "tool_common.h"
#include "transcode.h"

namespace {

using namespace nb57::tool;

// A frame carries 54 bits every 22.5 ms, which gives the 2400 bit/s. Stored in 7 bytes (56 bits)
// it takes about 2489 bit/s of file, because the top two bits of the last byte are spare.
constexpr const char* kDescription =
    "nb57 - encode, decode and look into 2400 bit/s speech files (.n57: 7-byte frames of 22.5 ms, no header;\n"
    ".nb57: the same frames after a header with the exact length and KEY=value comments)";

constexpr const char* kExamples = R"(
Examples:
  nb57 encode talk.wav talk.n57             any libsndfile format, any rate and channel count
  nb57 encode talk.wav talk.nb57 --comment TITLE=Talk   with a header: exact length, comments
  nb57 encode --raw - out.n57 < in.s16      headerless 16-bit 8 kHz mono from a pipe
  nb57 decode talk.n57 talk.wav             8000 Hz mono 16-bit WAV
  nb57 decode --rate 48000 talk.n57 - | aplay
  nb57 decode --warp 2.0 talk.n57 slow.wav  twice as long, same pitch
  nb57 decode --comfort-noise 40:3 talk.n57 out.wav
  nb57 decode talk.n57 talk.flac            the output's extension picks the format
  nb57 decode --frame-loss 0.05:7 talk.n57 lossy.wav
  nb57 encode -j 4 -o coded/ *.wav          several files, four at a time
  nb57 info talk.n57
  nb57 inspect --csv talk.n57 > frames.csv
  nb57 plot talk.wav talk.n57 -o cmp.png    the input above its decoded speech

Outputs: an existing file is replaced (its permissions kept) only once the
command has succeeded; a link is followed; standard output, pipes, FIFOs and
devices are written to as they are. -n/--no-clobber refuses to replace a
file, and an output that is the input itself is always refused.
Encode and decode load the plug-in libnb57_provider.so from --plugin PATH,
else from the NB57_PLUGIN environment variable, else from beside this
program or from its installed folder, ../lib/nb57 relative to this program.
NB57_PROGRESS_INTERVAL_MS sets the progress line's redraw interval in
milliseconds (100 by default; tests set 0).
Exit status: 0 success, 1 usage error, 2 input or output error.)";

// The tool's version (the headers it was built with) and the codec
// library's, as the library itself reports it.
std::string version_text() {
  // parse_and_run hands this function itself to the version flag, so the library is asked only
  // when --version is given. The first version is fixed when the tool is built and the others come
  // from the loaded library, so the two lines can differ when only the library is replaced.
  CodecInfo info{};
  codec_get_info(&info);
  return std::string("nb57 ") + NB57_VERSION_STRING + "\nlibnb57 " + nb57_version_string() + " (codec " +
         info.version + ", 2400 bit/s, " + std::to_string(info.frameSamples) + " samples per frame at " +
         std::to_string(info.sampleRate) + " Hz)";
}

// Options of nb57 itself, valid before or after the subcommand's name. The commands' run functions
// hold a reference to one instance and read it only after parsing has filled it, so it must
// outlive them.
struct Settings {
  std::string plugin;
  bool quiet = false;
  bool verbose = false;
  // Not copied by common_options: run_command passes it to force_progress before the command
  // starts.
  bool progress = false;
};

// An empty outputDir means that files holds IN or IN OUT; otherwise every entry of files is an
// input. plan_jobs turns this into pairs.
struct BatchArgs {
  std::vector<std::string> files;
  std::string outputDir;
  int jobs = 1;
};

// The parser keeps references to the fields of args and writes them during parsing, so args must
// stay alive and in place until then. The callers hold it in a shared_ptr for that reason.
void add_batch_options(CLI::App* cmd, BatchArgs& args, const char* in_help) {
  cmd->add_option("FILES", args.files, in_help)->required()->type_name("");
  cmd->add_option("-o,--output-dir", args.outputDir, "Write one output per input into DIR (several inputs)")
      ->type_name("DIR");
  cmd->add_option("-j,--jobs", args.jobs, "Work on N files at once, each on its own thread")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
}

// These go on the top-level app rather than on each subcommand; the fallthrough set in
// parse_and_run is what makes them work after the subcommand's name as well.
void add_common_options(CLI::App* cmd, Settings& settings) {
  cmd->add_option("--plugin", settings.plugin, "The plug-in to load (default: $NB57_PLUGIN, else found from nb57's own folder)")
      ->type_name("PATH");
  auto* quiet = cmd->add_flag("-q,--quiet", settings.quiet, "No progress line, summary or warnings on standard error");
  cmd->add_flag("--progress", settings.progress,
                "Show the progress and the summary also when standard error is not a terminal (a log, a pipe): "
                "a report line a second")
      ->excludes(quiet);
  cmd->add_flag("-v,--verbose", settings.verbose,
                "Say on standard error what was detected and used (formats, resampler, plug-in)");
}

void add_no_clobber(CLI::App* cmd, CommonOptions& options) {
  cmd->add_flag("-n,--no-clobber", options.output.noClobber,
                "Do not replace an existing file (the default replaces it once the command succeeds)");
}

// Starts from a copy of the command's own options, so that what its parser set there, such as
// noClobber, is kept; only quiet and verbose are taken from the settings.
CommonOptions common_options(const CommonOptions& base, const Settings& settings) {
  CommonOptions c = base;
  c.quiet = settings.quiet;
  c.verbose = settings.verbose;
  return c;
}

// IN OUT; IN alone, written beside it as IN with `ext` in place of its
// extension; or inputs with -o DIR, named by their stem and `ext`.
std::vector<Job> plan_jobs(const BatchArgs& args, const std::string& ext) {
  std::vector<Job> jobs;
  if (args.outputDir.empty()) {
    if (args.files.size() == 1) {
      const std::string& in = args.files[0];
      if (in == "-") fail_usage("standard input (-) needs an output name (- for standard output)");
      // Only the last extension changes and the folder stays: with ".n57", in/talk.wav becomes
      // in/talk.n57, and a name without an extension gets one.
      const std::string out = std::filesystem::path(in).replace_extension(ext).string();
      // Happens when the input already has the target extension, such as encoding talk.n57 with
      // ext ".n57". Without this check the job would name one file as both input and output.
      if (out == in) fail_usage(in + ": the output would have the input's own name; give OUT");
      jobs.push_back({in, out});
      return jobs;
    }
    if (args.files.size() != 2) {
      fail_usage("give IN and OUT, IN alone (OUT is IN with " + ext + "), or several inputs with -o DIR (got " +
                 std::to_string(args.files.size()) + " file names)");
    }
    jobs.push_back({args.files[0], args.files[1]});
    return jobs;
  }
  namespace fs = std::filesystem;
  // Only the stem of an input survives in its output name, so a/talk.wav and b/talk.flac both map
  // to DIR/talk.n57. Such a clash is refused here, before any job runs, because one result would
  // replace the other.
  std::set<std::string> seen;
  for (const std::string& in : args.files) {
    if (in == "-") fail_usage("standard input (-) cannot be used with -o DIR");
    const std::string out = (fs::path(args.outputDir) / (fs::path(in).stem().string() + ext)).string();
    if (!seen.insert(out).second) {
      fail_usage("two inputs would both be written to " + out);
    }
    jobs.push_back({in, out});
  }
  // Made only after every name has passed, so a usage error leaves no new folder behind.
  // create_directories also returns false when the folder already exists, so success is judged by
  // is_directory, and ec serves only to explain a failure.
  std::error_code ec;
  fs::create_directories(args.outputDir, ec);
  if (!fs::is_directory(args.outputDir)) {
    fail_io(args.outputDir, "cannot create the output directory" + (ec ? ": " + ec.message() : std::string()));
  }
  return jobs;
}

// Takes the whole text or nothing: "2.0x" fails because stod stops after 3 of 4 characters. Text
// that is no number leaves value as NaN and used as 0. For an empty text used then equals the
// size, and it is the NaN that gets it refused.
float parse_warp(const std::string& text) {
  std::size_t used = 0;
  double value = std::nan("");
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const auto warp = static_cast<float>(value);
  // The range test is written as a negated "inside" so that NaN, for which every comparison is
  // false, is refused too; stod accepts the word "nan" as a number.
  if (used != text.size() || !(warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX)) {
    fail_usage("--warp " + text +
               ": the warp factor must be a number from 0.2 to 5.0 (2.0 doubles the duration, 0.5 halves it)");
  }
  return warp;
}

// Accepts plain decimal digits only. stoull by itself would also take leading blanks and a sign,
// and would turn "-1" into a huge value. At most 19 digits are allowed, and the largest such
// number, 9999999999999999999, is below 2^64, so stoull cannot throw for overflow.
std::optional<std::uint64_t> parse_count(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::uint64_t v = std::stoull(text);
  if (v > max) return std::nullopt;
  return v;
}

// Splits at the first colon: "40:3" gives at 40 and count 3. "40" has no colon, so both stay
// empty, and "1:2:3" leaves "2:3" as the count, which parse_count refuses. A count of 0 is
// accepted.
std::vector<ComfortNoiseRequest> parse_comfort_noise(const std::vector<std::string>& specs) {
  std::vector<ComfortNoiseRequest> requests;
  for (const std::string& spec : specs) {
    const std::size_t colon = spec.find(':');
    std::optional<std::uint64_t> at;
    std::optional<std::uint64_t> count;
    if (colon != std::string::npos) {
      // With at limited to half the 64-bit range and count to INT32_MAX, at + count cannot wrap
      // around, and the cast of count to 32 bits below loses nothing.
      at = parse_count(spec.substr(0, colon), UINT64_MAX / 2);
      count = parse_count(spec.substr(colon + 1), INT32_MAX);
    }
    if (!at || !count) {
      fail_usage("--comfort-noise " + spec +
                 ": expected AT:COUNT, two whole numbers: the output frame to start at and the number of frames");
    }
    requests.push_back({*at, static_cast<std::int32_t>(*count)});
  }
  // Puts the requests in order of output frame, whatever their order on the command line. The sort
  // is stable, so several requests for the same frame keep the order in which they were given.
  std::stable_sort(requests.begin(), requests.end(),
                   [](const ComfortNoiseRequest& a, const ComfortNoiseRequest& b) { return a.at < b.at; });
  return requests;
}

// One subcommand: its parser and what it does once parsed. Each add_*
// function below declares one; a new subcommand is one more function and
// one more entry in run()'s list.
struct Command {
  // Owned by the top-level CLI::App, so the pointer is good only as long as that app lives.
  CLI::App* app = nullptr;
  // Empty when the subcommand was declared by name only (full false). parse_and_run tests for this
  // before it calls it.
  std::function<int()> run;
};

// What encode is given: filled in by its parser, or by fast_encode_args
// for the common short forms.
struct EncodeArgs {
  EncodeOptions options;
  BatchArgs batch;
  // Empty when --form is not given: each output's extension then decides whether it gets a header.
  std::string form;
  // The text of --raw-format, empty when not given; run_encode translates it into
  // options.rawFormat.float32.
  std::string rawFormat;
};

// Shared by the fast path and the full parser, so both give the same result. Everything that can
// be judged from the arguments alone is checked before the plug-in is loaded.
int run_encode(EncodeArgs& args, const Settings& settings) {
  args.options.common = common_options(args.options.common, settings);
  RawFormat& raw = args.options.rawFormat;
  raw.float32 = args.rawFormat == "f32le";
  if (raw.rate != kCodecRate || raw.channels != 1 || raw.float32) args.options.raw = true;
  for (const std::string& c : args.options.comments) {
    if (codec_file_check_comment(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()) != CODEC_OK) {
      fail_usage("--comment " + c +
                 ": expected KEY=value: a key of printable ASCII characters other than '=' and '~', "
                 "then '=', then UTF-8 text");
    }
  }
  // Without --form, names made up by plan_jobs end in .n57; an output given by name keeps it. The
  // form is looked at again for each job below.
  const std::vector<Job> jobs = plan_jobs(args.batch, args.form == "nb57" ? ".nb57" : ".n57");
  // One host serves all the jobs, which use it by reference, possibly from several threads with
  // -j. It has to be created before run_jobs and outlive it.
  PluginHost host(locate_plugin(settings.plugin));
  return run_jobs(jobs, args.batch.jobs, settings.quiet, [&](const Job& job, bool progress, const std::string& prefix) {
    // A copy for each job, because headed depends on that job's output name and args.options is
    // shared by jobs that may run at the same time.
    EncodeOptions o = args.options;
    // An explicit --form wins over the name: --form n57 with OUT talk.nb57 writes headerless
    // frames, while without --form the same name gets a header.
    o.headed = args.form.empty() ? extension_of(job.output) == ".nb57" : args.form == "nb57";
    // Can be judged only here, once the job's form is known. Headerless output has no place for
    // comments, so they are refused rather than dropped.
    if (!o.comments.empty() && !o.headed) {
      fail_usage(display_name(job.output, true) +
                 ": --comment needs the form with a file header (a .nb57 name or --form nb57)");
    }
    return encode_file(host, job.input, job.output, o, progress, prefix);
  });
}

Command add_encode(CLI::App& app, const Settings& settings, bool full) {
  // Shared with the returned function: the parser writes into this object after add_encode has
  // returned, and run reads it later still.
  auto args = std::make_shared<EncodeArgs>();
  CLI::App* cmd = app.add_subcommand("encode", "Encode audio to .n57 or .nb57 (IN [OUT], or IN... -o DIR)");
  // Name and description are enough for the parser to recognise the subcommand. The empty run
  // function marks it as not filled in.
  if (!full) return {cmd, nullptr};
  add_batch_options(cmd, args->batch,
                    "IN OUT, IN alone (OUT is IN.n57), or inputs with -o DIR; - is standard input or output");
  cmd->add_flag("--raw", args->options.raw,
                "Input is headerless samples: signed 16-bit little-endian mono at 8000 Hz unless --raw-rate, "
                "--raw-channels or --raw-format say otherwise (implied by .raw/.pcm)");
  cmd->add_option("--raw-rate", args->options.rawFormat.rate, "Sample rate of headerless input, Hz (implies --raw)")
      ->type_name("HZ")
      ->check(CLI::Range(1000, 384000));
  cmd->add_option("--raw-channels", args->options.rawFormat.channels,
                  "Interleaved channels of headerless input, averaged to mono (implies --raw)")
      ->type_name("N")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--raw-format", args->rawFormat, "Sample format of headerless input (implies --raw)")
      ->type_name("s16le|f32le")
      ->check(CLI::IsMember({"s16le", "f32le"}));
  // take_all gathers the values of repeated options, and allow_extra_args(false) limits each
  // --comment to one value. Without the latter, in "--comment TITLE=Talk talk.wav" the input name
  // would be taken as a second comment.
  cmd->add_option("--comment", args->options.comments,
                  "KEY=value to store in the file header (repeatable; the .nb57 form only)")
      ->type_name("KEY=VALUE")
      ->take_all()
      ->allow_extra_args(false);
  cmd->add_option("--form", args->form,
                  "n57: headerless frames (the default, and what the plug-in reads); nb57: with a file header "
                  "(the default for a .nb57 name)")
      ->type_name("n57|nb57")
      ->check(CLI::IsMember({"n57", "nb57"}));
  add_no_clobber(cmd, args->options.common);
  cmd->footer(
      "\nIN is any file libsndfile reads (WAV, FLAC, AIFF, Ogg, ...); it is mixed down to mono and\n"
      "resampled to 8000 Hz; from a pipe it is read as it comes (FLAC, which needs to seek, is\n"
      "spooled first). Samples that are not numbers, or infinite, are read as 0 with a warning.\n"
      "OUT is a headerless file of 7-byte frames, ceil(samples / 180) of them: a short last block\n"
      "is padded with silence.\n\n"
      "Examples:\n  nb57 encode talk.flac talk.n57\n  nb57 encode --raw - - < in.s16 > out.n57\n"
      "  nb57 encode -j 4 -o coded/ *.wav");
  return {cmd, [args, &settings] { return run_encode(*args, settings); }};
}

// Help texts made only when help is shown: the list of output types asks
// libsndfile, which a command that does not need it never loads.
class ToolFormatter : public CLI::Formatter {
 public:
  // The option is recognised by its address, so it must be the pointer that add_option returned.
  // The text function runs each time that option's help is built, and not at all otherwise.
  void describe_later(const CLI::Option* option, std::function<std::string()> text) {
    later_.emplace_back(option, std::move(text));
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    for (const auto& [o, text] : later_) {
      if (o == option) return text();
    }
    return CLI::Formatter::make_option_desc(option);
  }

 private:
  std::vector<std::pair<const CLI::Option*, std::function<std::string()>>> later_;
};

Command add_decode(CLI::App& app, const Settings& settings, ToolFormatter& formatter, bool full) {
  struct Args {
    DecodeOptions options;
    BatchArgs batch;
    std::string warp = "1.0";
    std::vector<std::string> comfort;
    std::string bitErrors;
    std::string frameLoss;
    std::string burstLoss;
    std::string errorBits;
    std::string errorPattern;
    std::string conceal = "comfort";
  };
  auto args = std::make_shared<Args>();
  // Refers into the shared object, not to a copy, since the options registered through o are
  // written during parsing, after this function has returned.
  DecodeOptions& o = args->options;
  CLI::App* cmd =
      app.add_subcommand("decode", "Decode .n57 or .nb57 to WAV, FLAC, Ogg, ... or raw PCM (IN [OUT], or IN... -o DIR)");
  if (!full) return {cmd, nullptr};
  add_batch_options(cmd, args->batch,
                    "IN OUT, IN alone (OUT is IN.wav, or the -t type), or inputs with -o DIR; - is standard input or "
                    "output");
  cmd->add_flag("--raw", o.raw, "Write headerless 16-bit little-endian samples (same as -t raw)");
  CLI::Option* type = cmd->add_option("-t,--type", o.type, "Output format, for standard output or a name without its "
                                                           "usual extension")
                          ->type_name("TYPE");
  // writable_types can throw a ToolError, and help must still be printable then: the reason is
  // worked into the text, and only wav and raw are listed.
  formatter.describe_later(type, [] {
    std::string types;
    try {
      types = writable_types();
    } catch (const ToolError& e) {
      types = "wav, raw (the others need " + std::string(e.what()) + ")";
    }
    return "Output format, for standard output or a name without its usual extension: " + types;
  });
  add_no_clobber(cmd, o.common);
  cmd->add_flag("--force", o.force,
                "Decode input that does not look like coded speech (another format's signature, spare bits set)");
  cmd->add_option("--bit-errors", args->bitErrors,
                  "Channel simulation: flip each of a frame's 54 bits with probability RATE (seeded by SEED, 1)")
      ->type_name("RATE[:SEED]");
  cmd->add_option("--frame-loss", args->frameLoss,
                  "Channel simulation: lose each frame with probability RATE (seeded by SEED, 1), concealed with "
                  "comfort noise")
      ->type_name("RATE[:SEED]");
  cmd->add_option("--burst-loss", args->burstLoss,
                  "Channel simulation: lose frames in bursts, RATE of them in the long run, LENGTH frames a burst "
                  "on average (a two-state channel, seeded by SEED, 1)")
      ->type_name("RATE:LENGTH[:SEED]");
  cmd->add_option("--error-bits", args->errorBits,
                  "With --bit-errors, flip only bits FIRST..LAST of each frame (0-53), or a field's: voicing, "
                  "pitch, energy, lsf, lsf1 .. lsf10")
      ->type_name("FIRST-LAST|FIELD");
  cmd->add_option("--error-pattern", args->errorPattern,
                  "Channel simulation: XOR each frame with the next 7 bytes of FILE (repeated when it ends; bits "
                  "54-55 ignored)")
      ->type_name("FILE");
  cmd->add_option("--conceal", args->conceal,
                  "How lost frames are concealed: comfort (comfort noise, as the plug-in's stream does) or "
                  "repeat (the last frame again, fading, then comfort noise)")
      ->type_name("MODE")
      ->capture_default_str()
      ->check(CLI::IsMember({"comfort", "repeat"}));
  cmd->add_option("--rate", o.rate, "Resample the output to HZ for playback")
      ->type_name("HZ")
      ->capture_default_str()
      ->check(CLI::Range(1000, 384000));
  cmd->add_option("--quality", o.quality,
                  "Quality of a lossy output (.opus, .ogg, .mp3), 0 smallest to 10 best; 5, the default, is about "
                  "16 kbit/s for Opus, enough for 8 kHz speech")
      ->type_name("Q")
      ->check(CLI::Range(0, 10));
  cmd->add_option("--warp", args->warp, "Time warp factor, 0.2 to 5.0 (2.0 = twice as long, same pitch)")
      ->type_name("F")
      ->capture_default_str();
  // As with encode's --comment, each use takes exactly one value, so a file name that follows is
  // not swallowed.
  cmd->add_option("--comfort-noise", args->comfort,
                  "At output frame AT set the stream's comfort-noise frames to COUNT (repeatable)")
      ->type_name("AT:COUNT")
      ->take_all()
      ->allow_extra_args(false);
  cmd->footer(
      "\nThe output's extension picks its format (.wav, .flac, .ogg, .opus, .mp3, .aiff, .au, .caf,\n"
      "...; .raw/.pcm headerless); -t TYPE names it for standard output or another name; a name\n"
      "without an extension gets WAV. To a pipe, WAV goes out frame by frame with a header whose\n"
      "sizes say unknown; other formats are written at the end. Input that starts with another\n"
      "format's signature, or whose frames have the spare bits 54-55 set (more than 1 in 16), is\n"
      "refused unless --force. Trailing bytes that are not a whole frame are not decoded (a warning\n"
      "names them). With --comfort-noise AT:COUNT the last frame before AT is repeated COUNT times,\n"
      "then one comfort-noise frame replaces the next input frame. --bit-errors, --frame-loss,\n"
      "--burst-loss and --error-pattern simulate a radio or IP channel, reproducibly by seed, and\n"
      "report what they did.\n\n"
      "Examples:\n  nb57 decode talk.n57 talk.wav\n  nb57 decode -t flac talk.n57 - > talk.flac\n"
      "  nb57 decode --raw --rate 16000 talk.n57 - | aplay -f S16_LE -r 16000\n"
      "  nb57 decode --warp 0.5 -o fast/ *.n57");
  // The texts are interpreted here rather than by the parser, so a bad value is thrown as a
  // ToolError and run_command reports it with the hint to --help. All of this happens before the
  // plug-in is loaded.
  return {cmd, [args, &settings] {
            DecodeOptions& d = args->options;
            d.warp = parse_warp(args->warp);
            d.comfortNoise = parse_comfort_noise(args->comfort);
            d.common = common_options(d.common, settings);
            // An empty text means the option was not given. The rate then keeps its default with
            // enabled false, and the same holds for the loss options below.
            if (!args->bitErrors.empty()) d.bitErrors = parse_channel_rate("--bit-errors", args->bitErrors);
            if (!args->frameLoss.empty()) d.frameLoss = parse_channel_rate("--frame-loss", args->frameLoss);
            d.concealRepeat = args->conceal == "repeat";
            if (!args->burstLoss.empty()) d.channel.burst = parse_burst_loss("--burst-loss", args->burstLoss);
            if (!args->errorBits.empty()) {
              // The range only limits which bits --bit-errors may flip, so alone it would have no
              // effect; it is refused instead of being ignored.
              if (args->bitErrors.empty()) fail_usage("--error-bits " + args->errorBits + " needs --bit-errors");
              d.channel.bits = parse_bit_range("--error-bits", args->errorBits);
            }
            if (!args->errorPattern.empty()) {
              // Read once, ahead of all jobs: a pattern file that is refused stops the command
              // before any output is begun, and every input gets the same pattern.
              d.channel.pattern = read_error_pattern(args->errorPattern);
              d.channel.patternName = args->errorPattern;
            }
            // The type named by -t or --raw (WAV when none) gives -o DIR's names their extension.
            const OutputFormat format = choose_output_format(d.type, d.raw, "-", d.rate);
            const std::vector<Job> jobs = plan_jobs(args->batch, format.extension);
            PluginHost host(locate_plugin(settings.plugin));
            // Unlike encode, the jobs share one options object without a copy, as nothing in it is
            // changed per job.
            return run_jobs(jobs, args->batch.jobs, settings.quiet,
                            [&](const Job& job, bool progress, const std::string& prefix) {
                              return decode_file(host, job.input, job.output, d, progress, prefix);
                            });
          }};
}

Command add_info(CLI::App& app, const Settings& settings, bool full) {
  struct Args {
    std::vector<std::string> files;
    InfoOptions options;
  };
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand("info", "Describe .n57 files: frames, duration, bytes, content");
  if (!full) return {cmd, nullptr};
  cmd->add_option("FILES", args->files, ".n57 files; - is standard input")->required()->type_name("");
  cmd->add_flag("--force", args->options.force,
                "Describe input that does not look like coded speech (another format's signature, spare bits set)");
  cmd->add_flag("--json", args->options.json, "One JSON object per file, each on one line");
  cmd->footer("\nExamples:\n  nb57 info talk.n57\n  nb57 info --json coded/*.n57");
  return {cmd, [args, &settings] {
            args->options.quiet = settings.quiet;
            // Ends as the highest exit code among the files: one that fails is reported and the
            // rest are still described, and a later success does not reset the code.
            int code = kExitOk;
            for (std::size_t i = 0; i < args->files.size(); ++i) {
              try {
                if (i > 0 && !args->options.json) std::fputs("\n", stdout);
                print_info(args->files[i], args->options);
                // Flushed after each file so that a write error shows up here, while errno still
                // tells its cause, and not unnoticed at exit.
                if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                  // A reader that has gone away is recorded before fail_io throws, so that the
                  // handler below sees it and prints no message for it.
                  if (errno == EPIPE) note_broken_pipe();
                  fail_io("standard output", "write error: " + errno_text(errno));
                }
              } catch (const ToolError& e) {
                // Pushes out what was already printed, so that on a terminal the error line comes
                // after the output that preceded it.
                std::fflush(stdout);
                if (!broken_pipe_seen()) print_error_line(std::string("nb57: ") + e.what());
                code = std::max(code, e.code());
                // The stream's error flag stays set once a write has failed, so every further file
                // would fail in the same way.
                if (std::ferror(stdout)) break;  // nothing more can be written
              }
            }
            return code;
          }};
}

Command add_inspect(CLI::App& app, const Settings& settings, bool full) {
  struct Args {
    std::string file;
    InspectOptions options;
    bool csv = false;
    bool json = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* cmd = app.add_subcommand("inspect", "Print the codec's parameters, one row per frame");
  if (!full) return {cmd, nullptr};
  cmd->add_option("IN", args->file, ".n57 file (decoder values) or audio (encoder values); - is .n57")
      ->required()
      ->type_name("");
  auto* csv_flag = cmd->add_flag("--csv", args->csv, "Comma-separated values with a header row");
  auto* json_flag = cmd->add_flag("--json", args->json, "One JSON document");
  // The parser refuses the two together, so the order in which run tests csv and json below does
  // not matter.
  csv_flag->excludes(json_flag);
  cmd->add_flag("--force", args->options.force,
                "Read coded input that does not look like coded speech (another format's signature, spare bits set)");
  cmd->add_flag("--raw", args->options.raw, "Input is headerless 16-bit 8000 Hz mono PCM (encoder values)");
  cmd->footer(
      "\nColumns: frame, time_s, voiced, pv (voicing probability), pitch (period in samples at 8 kHz),\n"
      "pitch_hz, res_energy (residual energy) and level_dbfs, the ten line spectral frequencies in Hz\n"
      "(lsf1..lsf10), and the frame's indices (voicing_index, pitch_index, energy_index, and the ten\n"
      "lsf_index). The names are the same in text, CSV and JSON; JSON holds lsf and lsf_index as\n"
      "arrays, CSV numbers them (lsf1, lsf_index1, ...).\n\n"
      "Examples:\n  nb57 inspect talk.n57\n  nb57 inspect --json talk.wav > talk.json");
  return {cmd, [args, &settings] {
            InspectOptions& o = args->options;
            o.format = args->csv ? InspectFormat::Csv : args->json ? InspectFormat::Json : InspectFormat::Text;
            o.quiet = settings.quiet;
            inspect(args->file, o);
            return kExitOk;
          }};
}

// The plot command draws with cairo, whose libraries take longer to load
// than a short encode takes to run: nb57 itself parses the command line
// (help and usage errors are its own), and then becomes the plot program,
// which parses the same arguments again and draws.
Command add_plot(CLI::App& app, int argc, char** argv, bool full) {
  auto args = std::make_shared<PlotArgs>();
  CLI::App* cmd = add_plot_command(app, *args, full);
  if (!full) return {cmd, nullptr};
#ifdef NB57_PLOT_PROGRAM
  (void)argc;
  (void)argv;
  // Compiled this way, the program draws the plot itself; compiled the other way, it passes its
  // unchanged arguments on to the program that does.
  return {cmd, [args] { return run_plot(*args); }};
#else
  // The function promises an int but has no return statement, so run_plot_program must either not
  // come back or throw.
  return {cmd, [args, argc, argv]() -> int {
            (void)args;  // held for the parser's sake
            run_plot_program(argc, argv);
          }};
#endif
}

// The subcommand a command line names: its first word that is neither an
// option of nb57's own nor the value of --plugin; "" when there is none.
std::string named_command(int argc, char** argv) {
  // For "-q decode x.n57" the result is "decode"; for "--plugin p.so encode" the value p.so is
  // stepped over. "--plugin=p.so" is a single word starting with '-' and is skipped as such. The
  // word need not be a real command: a wrong guess only makes the first parser give up and the
  // full one run.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return "";
    if (word == "--plugin") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] != '-') return word;
  }
  return "";
}

// Runs a parsed command: a ToolError is its message and exit status.
int run_command(const std::string& command, const Settings& settings, const std::function<int()>& run) {
  // Must come before run, since the progress line is decided on while the command works.
  force_progress(settings.progress);
  try {
    return run();
  } catch (const ToolError& e) {
    std::fflush(stdout);
    // A usage error names the subcommand and points to its help. Other errors carry only the
    // program's name, and stay silent when the reader of the output has gone. The exit code is
    // returned in every case.
    if (e.code() == kExitUsage) {
      print_error_line(command + ": " + e.what());
      print_error_line("Run '" + command + " --help' for usage.");
    } else if (!broken_pipe_seen()) {
      print_error_line(std::string("nb57: ") + e.what());
    }
    return e.code();
  } catch (const std::exception& e) {
    // Anything that is not a ToolError, such as running out of memory or a failed file system
    // call, ends here with the input/output status instead of terminating the program.
    print_error_line(std::string("nb57: ") + e.what());
    return kExitIo;
  }
}

// The common short forms of encode, read without building the parser (a
// good part of a short encode's start): `nb57 [FLAG]... encode [FLAG]... IN
// [OUT]`, FLAG being -q/--quiet, -v/--verbose, and after encode also --raw
// and -n/--no-clobber, each at most once; IN and OUT are - or words that
// are neither options nor a command's name. For anything else this returns
// false and the parser runs, which gives these forms the same meaning.
bool fast_encode_args(int argc, char** argv, EncodeArgs& args, Settings& settings) {
  // A file with one of these names is left to the parser, which could read the word as a
  // subcommand. The list has to match the commands declared in parse_and_run.
  static constexpr const char* kCommands[] = {"encode", "decode", "info", "inspect", "plot"};
  bool quiet = false;
  bool verbose = false;
  bool raw = false;
  bool noClobber = false;
  bool inEncode = false;
  std::vector<std::string> files;
  // Sets the flag and returns true only if it was unset before, so a repeated flag sends the
  // command line to the full parser.
  const auto once = [](bool& seen) { return !std::exchange(seen, true); };
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-q" || word == "--quiet") {
      if (!once(quiet)) return false;
    } else if (word == "-v" || word == "--verbose") {
      if (!once(verbose)) return false;
    } else if (!inEncode) {
      if (word != "encode") return false;
      inEncode = true;
    } else if (word == "--raw") {
      if (!once(raw)) return false;
    } else if (word == "-n" || word == "--no-clobber") {
      if (!once(noClobber)) return false;
    } else {
      // "-" alone stands for a standard stream and counts as a file name. An empty word, a
      // combined "-qv" or an option with a value, such as "-j 4", goes to the parser.
      if (word.empty() || (word[0] == '-' && word != "-")) return false;
      for (const char* name : kCommands) {
        if (word == name) return false;
      }
      if (files.size() == 2) return false;
      files.emplace_back(word);
    }
  }
  if (!inEncode || files.empty()) return false;
  // Written only once the whole line has been accepted: after a false return, args and settings
  // are as they were. Fields not set here keep their defaults, among them one job, no forced
  // progress and the form chosen by the output's name.
  settings.quiet = quiet;
  settings.verbose = verbose;
  args.options.raw = raw;
  args.options.common.output.noClobber = noClobber;
  args.batch.files = std::move(files);
  return true;
}

// Parses the command line and runs the command. Each subcommand has dozens
// of options, and building them all is a good part of a short command's
// start: with `only` set, the subcommands are declared by name and
// description, but only the one named `only` (none when it is "") gets its
// options. That parser gives up (nullopt) on anything but a successful parse
// of the subcommand it filled in, or --version; the full parser then runs
// instead, so that help, usage errors and anything unusual come out as they
// always do.
std::optional<int> parse_and_run(int argc, char** argv, const std::optional<std::string>& only) {
  // No value in only means that all subcommands are filled in; an empty string matches none of
  // them.
  const auto full = [&](const char* name) { return !only || *only == name; };
  CLI::App app(kDescription, "nb57");
  auto formatter = std::make_shared<ToolFormatter>();
  // Set before the subcommands are added, because each takes over its parent's formatter and
  // fallthrough setting when it is created. Added earlier, decode would not show its late help
  // text, nor would options such as -q work after a subcommand's name.
  app.formatter(formatter);
  app.footer(kExamples);
  app.set_version_flag("--version", version_text);
  app.require_subcommand(1);
  app.fallthrough();
  Settings settings;
  add_common_options(&app, settings);
  const std::vector<Command> commands = {
      add_encode(app, settings, full("encode")),
      add_decode(app, settings, *formatter, full("decode")),
      add_info(app, settings, full("info")),
      add_inspect(app, settings, full("inspect")),
      add_plot(app, argc, argv, full("plot")),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Nothing may be printed before this point: the partly filled parser would report valid
    // options as unknown and show incomplete help.
    if (only) return std::nullopt;
    if (dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr || dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr) {
      return app.exit(e);
    }
    std::string where = "nb57";
    // Builds the prefix from the subcommands recognised before the error, such as "nb57 decode",
    // so that the hint leads to the right help.
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    // A bare "nb57" gets the full help, but on standard error and with the usage status, since no
    // command was given.
    if (argc < 2) {
      std::fputs(app.help().c_str(), stderr);
      return kExitUsage;
    }
    // argc is at least 2 here, so argv[1] exists. A first word that is no option and matched no
    // subcommand is taken for a mistyped command, and the known names are listed.
    if (app.get_subcommands().empty() && argv[1][0] != '-') {
      std::string names;
      for (const Command& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
      std::fprintf(stderr, "nb57: '%s' is not a command (%s)\n", quote_controls(argv[1]).c_str(), names.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), quote_controls(e.what()).c_str());
    }
    std::fprintf(stderr, "Run '%s --help' for usage.\n", where.c_str());
    return kExitUsage;
  }
  const Command* chosen = nullptr;
  for (const Command& c : commands) {
    if (c.app->parsed()) chosen = &c;
  }
  // The run function is empty when the word found by named_command was not the subcommand that the
  // parser recognised; the full parser then takes over.
  if (chosen == nullptr || !chosen->run) {
    if (only) return std::nullopt;
    return kExitUsage;
  }
  return run_command("nb57 " + chosen->app->get_name(), settings, chosen->run);
}

int run(int argc, char** argv) {
  {
    // Three attempts, cheapest first: the fast scan for short encodes, a parser with one
    // subcommand filled in, then the full parser. Each gives up without output or side effects, so
    // the next starts afresh.
    EncodeArgs args;
    Settings settings;
    if (fast_encode_args(argc, argv, args, settings)) {
      return run_command("nb57 encode", settings, [&] { return run_encode(args, settings); });
    }
  }
  if (const std::optional<int> code = parse_and_run(argc, argv, named_command(argc, argv))) return *code;
  // With no value in only, parse_and_run has no path that returns nullopt, so the result can be
  // dereferenced without a test.
  return *parse_and_run(argc, argv, std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  // Done before any argument is looked at, so that it covers all the work of every command.
  install_signal_handling();
  const int code = run(argc, argv);
  // Writes out what is still buffered first, so that end_after_broken_pipe runs after the last
  // write to standard output.
  std::fflush(stdout);
  end_after_broken_pipe();
  return code;
}
