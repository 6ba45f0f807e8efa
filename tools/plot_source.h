// SPDX-License-Identifier: Apache-2.0
// The inputs of "nb57 plot": an audio file seen through the encoder, or a
// .n57 file seen through the decoder, with every time in the time of the
// original speech (the input of the encoder).
//
// Frame k describes the analysis window centred 270 samples behind the newest
// of the 180 (k + 1) samples the encoder had read, so its values belong to
// input sample 180 k - 91. The decoder at warp 1 moves from frame k - 1 to
// frame k during output samples 180 k .. 180 k + 179 and has reached frame k
// at output sample 180 (k + 1); decoded sample n therefore shows input sample
// n - 271, and decoded speech is drawn 271 samples earlier than it comes out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nb57::tool::plot {

inline constexpr int kAnalysisDelay = 270;  // samples from the newest input sample to the window centre
inline constexpr int kDecoderDelay = 271;   // samples from an input sample to its decoded sample, warp 1
inline constexpr int kLsfTracks = 10;

// Input time of the values of frame k, in seconds.
double frame_time(std::uint64_t k);

struct FramePoint {
  double time = 0.0;        // seconds, input time
  bool voiced = false;      // pv > 0
  float pv = 0.0f;          // voicing probability 0..1
  float pitchHz = 0.0f;     // 8000 / period
  float codedDbfs = 0.0f;   // the frame's residual energy as a level (what the bits carry)
  float signalDbfs = 0.0f;  // mean square of the drawn speech over the frame's 180 samples, as a level
  std::array<float, kLsfTracks> lsf{};  // Hz
};

struct PlotSource {
  std::string name;           // for titles and messages
  bool decoded = false;       // a .n57 file: the decoder's values and speech
  std::vector<std::int16_t> pcm;  // the speech drawn: the input, or (after run_codec) the decoded speech
  double pcmStart = 0.0;      // input time of pcm[0], seconds
  double duration = 0.0;      // seconds of input the source covers
  std::vector<std::uint8_t> bytes;  // a .n57 file's whole frames
  std::vector<FramePoint> frames;   // filled by run_codec
};

// Reads a file; the codec has not run yet. A .n57 name (or "-" without raw)
// is compressed, anything else audio (headerless 16-bit 8 kHz PCM when raw
// or named .raw/.pcm). With `until` (seconds of input) only what a plot up
// to that time needs is read; `duration` is then the input's length when
// the source knows it, else what was read. A compressed input goes through
// the checks `nb57 decode` makes (no other format's signature, padding bits
// clear), which `force` skips. Throws ToolError (2) when the file cannot be
// read, is refused, or holds nothing to draw.
PlotSource load_source(const std::string& path, bool raw, std::optional<double> until = std::nullopt,
                       bool force = false);

// Runs the codec over the input up to input time `until` (seconds; a little
// beyond it so that every frame drawn is there) and fills the frames; for a
// .n57 file also the decoded speech. Audio samples are only read, so that
// other threads may read them meanwhile. Throws ToolError (2) when the codec
// fails.
void run_codec(PlotSource& source, double until);

}  // namespace nb57::tool::plot
