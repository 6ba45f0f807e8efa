// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding of whole files through the plug-in's streams, and
// the runner that takes several files on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_input.h"
#include "audio_output.h"
#include "channel.h"
#include "output_file.h"
#include "plugin_host.h"

namespace nb57::tool {

// What every job shares.
struct CommonOptions {
  OutputPolicy output;   // --no-clobber
  bool verbose = false;  // -v: what was detected and used, on standard error
  bool quiet = false;    // -q: no warnings about the input, no channel summary
};

struct EncodeOptions {
  CommonOptions common;
  bool raw = false;  // input is headerless samples as rawFormat says
  RawFormat rawFormat;
  bool headed = false;                // write the self-describing form (.nb57)
  std::vector<std::string> comments;  // KEY=value, in the header of the headed form
};

// At output frame `at` (counted from 0, in frames of 180 samples at 8 kHz),
// set the stream's "Comfort noise frames" preference to `count`.
struct ComfortNoiseRequest {
  std::uint64_t at = 0;
  std::int32_t count = 0;
};

struct DecodeOptions {
  CommonOptions common;
  bool raw = false;          // headerless output instead of WAV
  std::string type;          // -t TYPE: the output format, else from the name
  bool force = false;        // decode input that does not look like coded speech
  ChannelRate bitErrors;     // --bit-errors RATE[:SEED]
  ChannelRate frameLoss;     // --frame-loss RATE[:SEED]
  ChannelModel channel;      // --burst-loss, --error-bits, --error-pattern
  bool concealRepeat = false;  // --conceal repeat: lost frames repeat the last one, fading
  int rate = 8000;           // output sample rate; other than 8000 resamples
  int quality = -1;          // --quality 0..10 of a lossy output, -1 for the default
  float warp = 1.0f;         // 0.2 .. 5.0
  std::vector<ComfortNoiseRequest> comfortNoise;  // sorted by `at`
};

struct JobResult {
  std::string output;         // display name of what was written
  std::uint64_t frames = 0;   // compressed frames written (encode) or read (decode)
  std::uint64_t bytes = 0;    // bytes written
  double seconds = 0.0;       // duration of the audio written (decode) or read (encode)
  double wallSeconds = 0.0;
};

JobResult encode_file(const PluginHost& host, const std::string& input, const std::string& output,
                      const EncodeOptions& options, bool show_progress, const std::string& label_prefix);
JobResult decode_file(const PluginHost& host, const std::string& input, const std::string& output,
                      const DecodeOptions& options, bool show_progress, const std::string& label_prefix);

struct Job {
  std::string input;
  std::string output;
};

// Runs `work` for every job on up to `threads` threads. Each failure is
// printed ("nb57: talk.wav: ...") and the others go on. With a terminal on
// standard error and not quiet, shows progress and a line per file written.
// Returns the exit code: 0, or 2 when any job failed.
using JobWork = std::function<JobResult(const Job&, bool show_progress, const std::string& label_prefix)>;
int run_jobs(const std::vector<Job>& jobs, int threads, bool quiet, const JobWork& work);

}  // namespace nb57::tool
