// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the nb57 command: exit codes, the error type that carries
// one, and the serialised standard-error channel (messages and the progress
// line share it, also when several files run on several threads).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "nb57/codec.h"

namespace nb57::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;  // bad command line
inline constexpr int kExitIo = 2;     // an input or output could not be read or written

inline constexpr int kFrameSamples = NB57_FRAME_SAMPLES;  // PCM samples per frame
inline constexpr int kFrameBytes = NB57_FRAME_BYTES;      // one compressed frame
inline constexpr int kPcmFrameBytes = kFrameSamples * 2;
inline constexpr int kCodecRate = NB57_SAMPLE_RATE;       // Hz
inline constexpr double kFrameSeconds = static_cast<double>(kFrameSamples) / kCodecRate;  // 0.0225 s

// A failure with the exit code it stands for; the message is complete
// ("talk.wav: No such file or directory") and is printed after "nb57: ".
class ToolError : public std::runtime_error {
 public:
  ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] inline void fail_io(const std::string& file, const std::string& problem) {
  throw ToolError(kExitIo, file + ": " + problem);
}
[[noreturn]] inline void fail_usage(const std::string& message) { throw ToolError(kExitUsage, message); }

// "standard input" / "standard output" for "-", else the path itself.
std::string display_name(const std::string& path, bool output);

// The text of errno, without a trailing period.
std::string errno_text(int error_number);

// Lower-case extension with its dot (".wav"), or "" when there is none.
std::string extension_of(const std::string& path);
bool has_raw_extension(const std::string& path);  // ".raw" or ".pcm"

// Writes one whole line to standard error, clearing a progress line first.
// `text` with every control character (C0, DEL, the C1 range and bytes that
// are not UTF-8) written as \xHH, so that a file name cannot send escape
// sequences to the terminal. Other UTF-8 text passes as it is.
std::string quote_controls(const std::string& text);
// Prints one line on standard error, its control characters quoted.
void print_error_line(const std::string& line);
// Replaces the progress line on standard error (no newline).
void print_progress_line(const std::string& line);
// Clears the progress line, if one is shown.
void clear_progress_line();
// True when standard error is a terminal.
bool stderr_is_terminal();
// --progress: the progress reports and the summary go to standard error
// also when it is not a terminal, each report then on a line of its own.
void force_progress(bool on);
// True when progress is shown: standard error is a terminal, or forced.
bool progress_wanted();
// True when progress is forced onto something that is not a terminal.
bool progress_in_lines();

}  // namespace nb57::tool
