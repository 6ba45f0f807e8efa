// SPDX-License-Identifier: Apache-2.0
// Inputs of the nb57 command, as byte sources that a stream's fetch callback
// drains: a file (or standard input) passed through unchanged, and an audio
// file of any format libsndfile reads, mixed down to mono and resampled to
// 8000 Hz, delivered as signed 16-bit little-endian samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nb57::tool {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places up to n bytes at dst; fewer only at the end of the input or after
  // a read error (then error() says what went wrong). Never throws, so that
  // it may run inside a host callback.
  virtual std::size_t read(std::uint8_t* dst, std::size_t n) noexcept = 0;
  // Bytes the whole input will deliver, or 0 when that is not known.
  virtual std::uint64_t total_bytes() const = 0;
  // Bytes delivered so far.
  std::uint64_t delivered() const { return delivered_; }
  const std::string& error() const { return error_; }
  // One line about the input ("44100 Hz, 2 channels, WAV"), or "".
  virtual std::string description() const { return ""; }
  // Input samples that were not numbers or infinite and were read as 0.
  virtual std::uint64_t replaced_samples() const { return 0; }

 protected:
  std::uint64_t delivered_ = 0;
  std::string error_;
};

// The bytes of a file, or of standard input for "-". Throws ToolError (exit
// code 2) when the file cannot be opened.
std::unique_ptr<ByteSource> open_byte_source(const std::string& path);

// An audio file (or "-") decoded by libsndfile, mixed down to mono by
// averaging the channels and resampled to 8000 Hz by libsoxr (high quality),
// as 16-bit little-endian samples. Throws ToolError (exit code 2) when the
// file is missing or not in a format libsndfile reads.
std::unique_ptr<ByteSource> open_audio_source(const std::string& path);

// The bytes of `data`, as a file would deliver them (for tests and fuzz
// targets; an audio file in memory can be opened by open_audio_source as
// /proc/self/fd/N of a memfd).
std::unique_ptr<ByteSource> open_memory_source(std::string data);

// What headerless input holds (--raw-rate, --raw-channels, --raw-format).
struct RawFormat {
  int rate = 8000;
  int channels = 1;
  bool float32 = false;  // f32le, full scale 1.0; else s16le
  bool is_codec_format() const { return rate == 8000 && channels == 1 && !float32; }
};

// A headerless file (or "-") of `format`, mixed down and resampled as
// open_audio_source does. Throws ToolError as it does.
std::unique_ptr<ByteSource> open_raw_audio_source(const std::string& path, const RawFormat& format);

// A raw source for a ".raw"/".pcm" name or when raw is forced, else an audio
// one. Raw input in the codec's own format passes through unchanged.
std::unique_ptr<ByteSource> open_pcm_input(const std::string& path, bool raw, const RawFormat& format = {});

// Reads everything a source delivers; throws ToolError when it fails.
std::string read_all(ByteSource& source);

}  // namespace nb57::tool
