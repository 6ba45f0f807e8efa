// SPDX-License-Identifier: Apache-2.0
// PCM outputs of the nb57 command: headerless samples, WAV, or any other
// format libsndfile writes, chosen by the output's extension or by -t TYPE,
// optionally through a libsoxr resampler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace nb57::tool {

struct OutputFormat {
  enum class Kind { Raw, Wav, Sndfile };
  Kind kind = Kind::Wav;
  int sndfileFormat = 0;  // libsndfile major | subtype, for Kind::Sndfile
  std::string name;       // "WAV", "FLAC", "OGG (Vorbis)", ... for messages
  std::string extension;  // ".wav", ".flac", ...: for names made with -o DIR
};

// The format for `path` at `rate` Hz: `type` (-t TYPE, an extension without
// the dot such as "flac") when given, else "raw" when `raw` is set, else the
// name's extension; standard output and names without an extension get WAV.
// Throws ToolError (exit code 1) for a type libsndfile cannot write.
OutputFormat choose_output_format(const std::string& type, bool raw, const std::string& path, int rate);

// The types -t accepts, for the help text ("wav, flac, ogg, ...").
std::string writable_types();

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

inline constexpr std::uint64_t kUnknownLength = UINT64_MAX;

// A sink of `format` at `rate` Hz writing into `file`. WAV on an output that
// cannot be rewound (a pipe) gets a header with the sizes of
// `known_samples` when the caller knows in advance how many it will write,
// else sizes that say "unknown" (0xFFFFFFFF, as stream writers do), and its
// samples follow as they come.
// Other libsndfile formats need to rewind: on such an output they are made
// in a temporary file and copied out at the end.
// --quality of the lossy formats: 0 (smallest) to 10 (best).
inline constexpr int kDefaultQuality = 5;
// True for the lossy formats (Ogg Vorbis, Ogg Opus, MP3), which --quality sets.
bool is_lossy(const OutputFormat& format);
// libsndfile's compression level for `quality`, 0..10.
double compression_level(const OutputFormat& format, int quality);

std::unique_ptr<PcmSink> make_pcm_sink(OutputFile& file, const OutputFormat& format, int rate,
                                       std::uint64_t known_samples = kUnknownLength, int quality = kDefaultQuality);
// Resamples 8000 Hz input to `rate` Hz (libsoxr, high quality) into `next`.
std::unique_ptr<PcmSink> make_resampling_sink(std::unique_ptr<PcmSink> next, int rate);

}  // namespace nb57::tool
