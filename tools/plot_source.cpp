// SPDX-License-Identifier: Apache-2.0
#include "plot_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_input.h"
#include "coded_input.h"
#include "nb57/codec.h"
#include "nb57/frame.h"
#include "tool_common.h"

namespace nb57::tool::plot {
namespace {

// Loads an input and derives the per-frame values a plot draws. load_source reads just enough of
// the input, works out its duration and fills either `bytes` (coded) or `pcm` (audio). run_codec
// comes next: it encodes the audio, or decodes the bytes and so fills `pcm`, and appends a
// FramePoint per frame. Signal levels are measured last, as they need both the frames and the
// samples. Times are in seconds of input time, and pcmStart ties sample 0 of `pcm` to that scale.
constexpr double kRate = kCodecRate;
// Input sample of frame k's values is 180 k + 179 - 270: the newest sample
// of the frame, less the analysis delay.
constexpr int kFrameCentreOffset = kFrameSamples - 1 - kAnalysisDelay;  // -91
// With the offset at -91 this requires a delay of 271 samples: frame k's centre at 180 k - 91,
// plus 271, is 180 (k + 1).
static_assert(kDecoderDelay == kFrameSamples - kFrameCentreOffset,
              "the decoder reaches frame k at output sample 180 (k + 1)");

// A mean square of 32768 squared is 0 dB, and a tenth of that amplitude is -20 dB. The floor keeps
// log10 away from zero, so digital silence gives about -190 dB instead of minus infinity.
double level_dbfs(double mean_square) { return 10.0 * std::log10(std::max(mean_square, 1e-10) / (32768.0 * 32768.0)); }

// Owns one codec handle. `encoder` records which create call was used so that the matching destroy
// call is made, also when a frame fails and an exception unwinds. Copying is deleted because two
// owners would destroy the same handle.
struct Codec {
  CodecHandle* handle = nullptr;
  bool encoder = false;
  Codec(bool enc, const std::string& name) : encoder(enc) {
    const CodecStatus s = enc ? codec_encoder_create(&handle) : codec_decoder_create(&handle);
    if (s != CODEC_OK) throw ToolError(kExitIo, name + ": cannot create the codec: " + codec_status_text(s));
  }
  ~Codec() {
    if (handle == nullptr) return;
    if (encoder) {
      codec_encoder_destroy(&handle);
    } else {
      codec_decoder_destroy(&handle);
    }
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
};

void check(CodecStatus status, const std::string& what) {
  if (status != CODEC_OK) throw ToolError(kExitIo, what + ": " + codec_status_text(status));
}

// Leaves signalDbfs unset; add_signal_levels fills it once the samples are there.
FramePoint point_of(std::uint64_t k, const FrameValues& v) {
  FramePoint p;
  p.time = frame_time(k);
  p.voiced = v.voiced != 0;
  p.pv = v.pv;
  p.pitchHz = static_cast<float>(v.pitchHz);
  p.codedDbfs = static_cast<float>(v.levelDbfs);
  std::copy(std::begin(v.lsf), std::end(v.lsf), p.lsf.begin());
  return p;
}

// Frames whose values lie at or before input time `until`, plus one.
std::uint64_t frames_until(double until, std::uint64_t available) {
  // For an end at sample 1000, (1000 + 91) / 180 is 6.06, rounded up to 7, plus one is 8 frames.
  // Frame 6 lies at sample 989, and frame 7, at 1169, is the first beyond the end.
  const double k = std::ceil((until * kRate - kFrameCentreOffset) / kFrameSamples) + 1.0;
  // Written as a negation so that NaN gives 0 as well. The cap at 1e15 below keeps the conversion
  // to an integer in range for a huge `until`.
  if (!(k >= 0.0)) return 0;
  return std::min<std::uint64_t>(available, static_cast<std::uint64_t>(std::min(k, 1e15)));
}

void add_signal_levels(PlotSource& s) {
  const auto count = static_cast<std::int64_t>(s.pcm.size());
  for (FramePoint& p : s.frames) {
    // Turns input time into an index into pcm. Frame 0 of a decoded source lies at sample -91 and
    // its pcm starts at -271, so the centre is index 180 and the window covers 90 to 269. Rounding
    // removes the error left by going through seconds.
    const auto centre = static_cast<std::int64_t>(std::llround((p.time - s.pcmStart) * kRate));
    double sum = 0.0;
    for (std::int64_t i = centre - kFrameSamples / 2; i < centre + kFrameSamples / 2; ++i) {
      // Samples outside pcm count as silence, because the sum is still divided by the full frame
      // length. A steady signal filling half the window thus reads about 3 dB low.
      if (i < 0 || i >= count) continue;
      const double x = s.pcm[static_cast<std::size_t>(i)];
      sum += x * x;
    }
    p.signalDbfs = static_cast<float>(level_dbfs(sum / kFrameSamples));
  }
}

void analyse_audio(PlotSource& s, const std::vector<std::int16_t>& pcm, double until) {
  // Rounds up: 181 samples make 2 frames, the second holding 1 sample and 179 zeros. Since k stays
  // below this total, pcm.size() - at in the loop can't wrap below zero.
  const std::uint64_t total = (pcm.size() + kFrameSamples - 1) / kFrameSamples;
  const std::uint64_t frames = frames_until(until, total);
  Codec codec(true, s.name);
  std::int16_t block[kFrameSamples];
  std::uint8_t bits[kFrameBytes];
  FrameReport report{};
  s.frames.reserve(frames);
  for (std::uint64_t k = 0; k < frames; ++k) {
    // As the encoding stream does: a short last block is padded with silence.
    const std::size_t at = static_cast<std::size_t>(k) * kFrameSamples;
    const std::size_t n = std::min<std::size_t>(kFrameSamples, pcm.size() - at);
    std::memcpy(block, pcm.data() + at, n * sizeof(std::int16_t));
    std::memset(block + n, 0, (kFrameSamples - n) * sizeof(std::int16_t));
    FrameIO io{};
    io.pcm = block;
    io.bytes = bits;
    io.size = kFrameBytes;
    check(codec_encode_frame(codec.handle, &io), s.name + ": encoding frame " + std::to_string(k));
    // Must directly follow the encoding of frame k, as it reports on the last frame handled.
    check(codec_get_last_frame(codec.handle, &report), s.name + ": frame " + std::to_string(k));
    s.frames.push_back(point_of(k, report.values));
  }
}

void analyse_compressed(PlotSource& s, const std::vector<std::uint8_t>& bytes, double until) {
  const std::uint64_t total = bytes.size() / kFrameBytes;
  // Decoded sound comes out kDecoderDelay samples late, so more frames are needed than for the
  // values alone. For an end at sample 1000 this gives 9 frames, or 1620 output samples, which
  // reach input sample 1349.
  const std::uint64_t frames = frames_until(until + kDecoderDelay / kRate, total);
  Codec codec(false, s.name);
  std::int16_t block[kFrameSamples];
  std::uint8_t bits[kFrameBytes];
  s.frames.reserve(frames);
  s.pcm.reserve(frames * kFrameSamples);
  for (std::uint64_t k = 0; k < frames; ++k) {
    const std::uint8_t* frame = bytes.data() + k * kFrameBytes;
    // The values the decoder starts from, from the frame's bits alone.
    FrameIndices indices{};
    FrameValues values{};
    check(codec_frame_unpack(frame, &indices), s.name + ": frame " + std::to_string(k));
    check(codec_frame_dequantize(&indices, &values), s.name + ": frame " + std::to_string(k));
    s.frames.push_back(point_of(k, values));

    // The encoder writes through this same FrameIO field, so it needs writable memory, while the
    // input bytes are const.
    std::memcpy(bits, frame, kFrameBytes);
    FrameIO io{};
    io.pcm = block;
    io.bytes = bits;
    io.size = kFrameBytes;
    check(codec_decode_frame(codec.handle, &io), s.name + ": decoding frame " + std::to_string(k));
    // At warp 1 every call takes one frame and gives 180 samples.
    s.pcm.insert(s.pcm.end(), block, block + io.sampleCount);
  }
}

}  // namespace

double frame_time(std::uint64_t k) {
  // The conversion to double comes first because the offset is negative and k is unsigned. Frame 0
  // gets a negative time, before the input starts.
  return (static_cast<double>(k) * kFrameSamples + kFrameCentreOffset) / kRate;
}

namespace {

// Reads up to `limit` bytes; sets `whole` when the input ended within them.
std::string read_up_to(ByteSource& source, std::uint64_t limit, bool& whole) {
  std::string data;
  std::uint8_t block[65536];
  whole = false;
  while (data.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - data.size()));
    const std::size_t got = source.read(block, want);
    // Tested before the short count, so that a read error isn't taken for the end of the input.
    if (!source.error().empty()) throw ToolError(kExitIo, source.error());
    data.append(reinterpret_cast<const char*>(block), got);
    // A short block means the end. An input that ends exactly at `limit` leaves `whole` false, and
    // the caller then asks the source for its total size.
    if (got < want) {
      whole = true;
      break;
    }
  }
  return data;
}

// Bytes of input a plot up to `until` draws from, with room for the
// decoder's delay and the analysis and spectrogram windows; all without it.
std::uint64_t bytes_for(std::optional<double> until, std::uint64_t bytes_per_second) {
  if (!until) return UINT64_MAX;
  const double seconds = std::max(0.0, *until) + 0.25;
  return static_cast<std::uint64_t>(std::ceil(std::min(seconds, 1e12) * static_cast<double>(bytes_per_second)));
}

}  // namespace

PlotSource load_source(const std::string& path, bool raw, std::optional<double> until, bool force) {
  PlotSource in;
  in.name = display_name(path, false);
  // A coded name is coded whatever --raw says (it describes the audio inputs).
  in.decoded = extension_of(path) == ".n57" || extension_of(path) == ".nb57" || (!raw && path == "-");
  bool whole = false;
  if (in.decoded) {
    // Raw frames or the headed form (its header is read and left out).
    auto source = open_coded_source(path, force);
    // Called with the sample rate, bytes_for counts samples here; they are rounded up to whole
    // frames and then turned into bytes. Without `until` the result isn't used.
    const std::uint64_t frames_wanted = (bytes_for(until, kCodecRate) + kFrameSamples - 1) / kFrameSamples;
    const std::uint64_t limit = until ? frames_wanted * kFrameBytes : UINT64_MAX;
    const std::string data = read_up_to(*source, limit, whole);
    // Bytes of an incomplete last frame are dropped.
    const std::size_t frames = data.size() / kFrameBytes;
    if (frames == 0) fail_io(in.name, "no whole frame to plot (a frame is 7 bytes)");
    in.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frames * kFrameBytes));
    const HeaderInfo* header = source->header();
    const std::uint64_t offset = header != nullptr ? header->fixed.headerBytes : 0;
    const std::uint64_t total = whole ? 0 : source->total_bytes();
    // After a partial read the length comes from the total size less the header. When that gives
    // nothing, the frames read so far have to do.
    const std::uint64_t all_frames = total > offset ? (total - offset) / kFrameBytes : frames;
    in.duration = static_cast<double>(all_frames) * kFrameSeconds;
    // A header's count is the length, when the file holds every frame it counts.
    if (header != nullptr && header->fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES &&
        all_frames >= codec_file_frame_count(header->fixed.sampleCount)) {
      in.duration = static_cast<double>(header->fixed.sampleCount) / kRate;
    }
    // The first decoded sample stands for a time before the input's start, which lines the delayed
    // output up with the frame times.
    in.pcmStart = -kDecoderDelay / kRate;
  } else {
    auto source = open_pcm_input(path, raw);
    // Two bytes per sample; clearing the lowest bit keeps the limit from splitting a sample.
    const std::uint64_t limit = bytes_for(until, 2 * kCodecRate) & ~std::uint64_t{1};
    const std::string data = read_up_to(*source, limit, whole);
    in.pcm.resize(data.size() / 2);
    for (std::size_t i = 0; i < in.pcm.size(); ++i) {
      // Samples are little-endian. Going through uint8_t prevents sign extension from spoiling the
      // other byte: FF then FE gives 0xFEFF, which is -257.
      const auto lo = static_cast<std::uint8_t>(data[2 * i]);
      const auto hi = static_cast<std::uint8_t>(data[2 * i + 1]);
      in.pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    if (in.pcm.empty()) fail_io(in.name, "no audio to plot");
    const std::uint64_t total = whole ? 0 : source->total_bytes();
    in.duration = static_cast<double>(total > 0 ? total / 2 : in.pcm.size()) / kRate;
  }
  return in;
}

// Call once per source after load_source, since frames, and decoded samples too, are appended to
// what is there.
void run_codec(PlotSource& s, double until) {
  if (s.decoded) {
    analyse_compressed(s, s.bytes, until);
  } else {
    analyse_audio(s, s.pcm, until);
  }
  add_signal_levels(s);
}

}  // namespace nb57::tool::plot
