// Outputs of the nb57 command. An output file is written under a temporary
// name in its own directory and renamed into place only when the command
// succeeds, so that a failure never leaves a partial file; "-" writes to
// standard output. PCM sinks write headerless samples or WAV, optionally
// through a libsoxr resampler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace nb57::tool {

// Records the process's file-creation mask (it can only be read by setting
// it) and makes an interrupt remove the temporary files of unfinished
// outputs. Call once at start-up, before any thread starts.
void prepare_outputs();

class OutputFile {
 public:
  // Creates the temporary file beside `path` (or uses standard output for
  // "-"). Throws ToolError (exit code 2) when that is not possible.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t bytes);  // throws ToolError
  // Rewrites the first bytes of a file (not standard output); throws ToolError.
  void overwrite_start(const void* data, std::size_t bytes);
  // Flushes, closes and renames into place; throws ToolError.
  void commit();
  bool is_stdout() const { return stdout_; }
  const std::string& name() const { return name_; }  // for messages
  std::uint64_t bytes_written() const { return written_; }

 private:
  std::string path_;
  std::string temp_;
  std::string name_;
  std::FILE* file_ = nullptr;
  bool stdout_ = false;
  bool committed_ = false;
  std::uint64_t written_ = 0;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNoSlot;  // registration of temp_ for the interrupt handler
};

// Receives 16-bit mono samples.
class PcmSink {
 public:
  virtual ~PcmSink() = default;
  virtual void write(const std::int16_t* samples, std::size_t count) = 0;
  // Completes the output (headers, resampler tail); no writes afterwards.
  virtual void finish() = 0;
  // Samples written so far at the output's own rate.
  virtual std::uint64_t samples_out() const = 0;
};

// Headerless signed 16-bit little-endian samples.
std::unique_ptr<PcmSink> make_raw_sink(OutputFile& file);
// A WAV file (PCM, 16-bit, mono) at `rate` Hz. Standard output cannot be
// rewound, so there the samples are kept until finish() writes the file.
std::unique_ptr<PcmSink> make_wav_sink(OutputFile& file, int rate);
// Resamples 8000 Hz input to `rate` Hz (libsoxr, high quality) into `next`.
std::unique_ptr<PcmSink> make_resampling_sink(std::unique_ptr<PcmSink> next, int rate);

}  // namespace nb57::tool
