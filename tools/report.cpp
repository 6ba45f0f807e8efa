// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_input.h"
#include "coded_input.h"
#include "nb57/codec.h"
#include "nb57/frame.h"
#include "signals.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

// Builds two reports on standard output. print_info reads a coded file's frames from their bits
// alone, without a decoder, and sums them up as text or JSON. inspect runs the codec frame by
// frame instead, the decoder over coded input or the encoder over audio; after a frame is worked
// on, row_of copies the codec's frame report into a Row, and RowWriter prints it as CSV, JSON or a
// table. The report describes the last frame, so the row has to be taken before the next one goes
// in. Failures leave as exceptions, some after rows have been printed.
constexpr int kLsfCount = NB57_LSF_COUNT;

// A JSON string through the JSON library; bytes that are not UTF-8 (a file
// name is any bytes) become U+FFFD, so that the output is always valid.
std::string json_string(const std::string& text) {
  // The library's default handler would throw on a byte that is not UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_stdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    if (errno == EPIPE) note_broken_pipe();
    fail_io("standard output", "write error: " + errno_text(errno));
  }
}

// ---- info --------------------------------------------------------------

// The parameters one frame carries, from its bits alone.
FrameValues decode_frame_bits(const std::uint8_t* frame) {
  // Each frame is read by itself: unpacking gives the indices, dequantizing turns them into
  // values, and nothing is carried over from the frame before.
  FrameIndices indices{};
  FrameValues values{};
  if (codec_frame_unpack(frame, &indices) != CODEC_OK || codec_frame_dequantize(&indices, &values) != CODEC_OK) {
    // Unpacked indices always fit their fields.
    throw ToolError(kExitIo, "the codec cannot read a frame's bits");
  }
  return values;
}

}  // namespace

namespace {

// A number to 6 significant digits, as the text prints it; null when not finite.
nlohmann::ordered_json json_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  // Going through text drops digits beyond the sixth: 0.10000000149, a float's 0.1, comes back as
  // 0.1.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return std::strtod(buf, nullptr);
}

}  // namespace

// The figures are gathered before anything goes to standard output, so a read error leaves no
// partial report.
void print_info(const std::string& path, const InfoOptions& options) {
  const std::string name = display_name(path, false);
  auto source = open_coded_source(path, options.force);
  // A whole number of frames, so that no frame straddles two full reads.
  std::vector<std::uint8_t> block(kFrameBytes * 4096);
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t voiced = 0;
  // The frames with the extreme values: the text prints their levels and pitches in Hz.
  FrameValues min_pitch{};
  FrameValues max_pitch{};
  FrameValues min_energy{};
  FrameValues max_energy{};
  for (;;) {
    const std::size_t got = source->read(block.data(), block.size());
    bytes += got;
    for (std::size_t at = 0; at + kFrameBytes <= got; at += kFrameBytes) {
      const FrameValues d = decode_frame_bits(&block[at]);
      // The first frame seeds both extremes. The whole frame is kept, so its level in dBFS stays
      // matched to the energy that was compared.
      if (frames == 0 || d.resEnergy < min_energy.resEnergy) min_energy = d;
      if (frames == 0 || d.resEnergy > max_energy.resEnergy) max_energy = d;
      ++frames;
      // Pitch counts only in voiced frames, so the first voiced frame seeds these extremes, not
      // the first frame.
      if (d.voiced != 0) {
        // pitch is a period in samples, so the smallest is the highest tone: 20 samples are 400
        // Hz, 160 samples 50 Hz.
        if (voiced == 0 || d.pitch < min_pitch.pitch) min_pitch = d;
        if (voiced == 0 || d.pitch > max_pitch.pitch) max_pitch = d;
        ++voiced;
      }
    }
    // A short read means the end or an error; the check after the loop tells them apart.
    if (got < block.size()) break;
  }
  if (!source->error().empty()) throw ToolError(kExitIo, source->error());
  // 100 bytes at 7 per frame are 14 frames and 2 bytes over.
  const std::uint64_t trailing = bytes % kFrameBytes;
  const std::uint64_t spare = source->check().spare_frames();
  if (!options.quiet && !source->trailing_note().empty()) {
    print_error_line("nb57: warning: " + name + ": " + source->trailing_note());
  }

  const HeaderInfo* header = source->header();
  const bool counted = header != nullptr && header->fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES;
  // The exact length where the header gives it and the file holds every
  // frame it counts, else the frames' length.
  const bool exact = counted && source->complete();
  // 8000 counted samples give 1.000 s, while the 45 frames that hold them would give 45 * 0.0225 =
  // 1.0125 s.
  const double duration = exact ? static_cast<double>(header->fixed.sampleCount) / kCodecRate
                                : static_cast<double>(frames) * kFrameSeconds;

  if (options.json) {
    nlohmann::ordered_json j;
    j["file"] = name;
    j["form"] = header != nullptr ? "nb57" : "n57";
    j["frames"] = frames;
    j["duration_s"] = json_number(duration);
    if (counted) {
      j["samples"] = header->fixed.sampleCount;
    } else {
      // An unknown count is written as null, so the key is there in either case.
      j["samples"] = nullptr;
    }
    j["header_bytes"] = header != nullptr ? header->fixed.headerBytes : 0;
    j["bytes"] = bytes;
    // With a header, the bytes after the counted frames and a left-over part of a frame are added
    // together.
    j["trailing_bytes"] = header != nullptr ? source->extra_bytes() + trailing : trailing;
    j["spare_bit_frames"] = spare;
    j["frame_bytes"] = kFrameBytes;
    j["sample_rate"] = kCodecRate;
    // 54 used bits per 22.5 ms frame; the 7 bytes stored, with the 2 spare bits, come to about
    // 2489 bit/s.
    j["bit_rate"] = 2400;
    j["voiced_frames"] = voiced;
    if (voiced > 0) {
      j["pitch_hz"] = {{"min", json_number(max_pitch.pitchHz)}, {"max", json_number(min_pitch.pitchHz)}};
      j["pitch_period"] = {{"min", json_number(min_pitch.pitch)}, {"max", json_number(max_pitch.pitch)}};
    } else {
      j["pitch_hz"] = nullptr;
      j["pitch_period"] = nullptr;
    }
    if (frames > 0) {
      j["level_dbfs"] = {{"min", json_number(min_energy.levelDbfs)}, {"max", json_number(max_energy.levelDbfs)}};
    } else {
      j["level_dbfs"] = nullptr;
    }
    // Set before the header is looked at, so a file without one gets an empty list and not a
    // missing key.
    j["comments"] = nlohmann::ordered_json::array();
    if (header != nullptr) {
      for (const std::string& c : header->comments) j["comments"].push_back(c);
    }
    write_stdout(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    return;
  }

  char line[512];
  std::string text = "File:            " + name + "\n";
  text += header != nullptr ? "Form:            nb57 (file header, version " + std::to_string(header->fixed.version) +
                                  ", " + std::to_string(header->fixed.headerBytes) + " bytes)\n"
                            : std::string("Form:            n57 (frames only, no header)\n");
  std::snprintf(line, sizeof line, "Frames:          %llu\n", static_cast<unsigned long long>(frames));
  text += line;
  if (exact) {
    std::snprintf(line, sizeof line, "Duration:        %.3f s (%llu samples at %d Hz, as the header counts)\n", duration,
                  static_cast<unsigned long long>(header->fixed.sampleCount), kCodecRate);
  } else if (counted) {
    // The header's count is shown but not used for the duration here, because the file does not
    // hold all the frames it counts.
    std::snprintf(line, sizeof line,
                  "Duration:        %.3f s (%d samples at %d Hz per frame; the header counts %llu samples)\n",
                  duration, kFrameSamples, kCodecRate, static_cast<unsigned long long>(header->fixed.sampleCount));
  } else {
    std::snprintf(line, sizeof line, "Duration:        %.3f s (%d samples at %d Hz per frame)\n", duration,
                  kFrameSamples, kCodecRate);
  }
  text += line;
  std::snprintf(line, sizeof line, "Bytes:           %llu (%d per frame, 2400 bit/s)\n",
                static_cast<unsigned long long>(bytes), kFrameBytes);
  text += line;
  if (header != nullptr && source->extra_bytes() > 0) {
    std::snprintf(line, sizeof line, "Trailing bytes:  %llu (after the frames the header counts; not decoded)\n",
                  static_cast<unsigned long long>(source->extra_bytes()));
    text += line;
  } else if (trailing == 0) {
    text += "Trailing bytes:  0\n";
  } else {
    std::snprintf(line, sizeof line, "Trailing bytes:  %llu (not a whole frame; they are not decoded)\n",
                  static_cast<unsigned long long>(trailing));
    text += line;
  }
  std::snprintf(line, sizeof line, "Spare bits set:  %llu frames (bits 54-55; the encoder writes 0)\n",
                static_cast<unsigned long long>(spare));
  text += line;
  if (frames == 0) {
    text += "Content:         none (no whole frame)\n";
  } else {
    std::snprintf(line, sizeof line, "Voiced frames:   %.1f %% (%llu of %llu)\n",
                  100.0 * static_cast<double>(voiced) / static_cast<double>(frames),
                  static_cast<unsigned long long>(voiced), static_cast<unsigned long long>(frames));
    text += line;
    if (voiced > 0) {
      // Both ranges run from the lowest tone to the highest, so the periods are printed from long
      // to short.
      std::snprintf(line, sizeof line, "Pitch range:     %.1f to %.1f Hz (periods of %.1f to %.1f samples), voiced frames\n",
                    max_pitch.pitchHz, min_pitch.pitchHz, static_cast<double>(max_pitch.pitch),
                    static_cast<double>(min_pitch.pitch));
    } else {
      std::snprintf(line, sizeof line, "Pitch range:     none (no voiced frame)\n");
    }
    text += line;
    std::snprintf(line, sizeof line, "Level range:     %.1f to %.1f dBFS (residual energy per sample)\n",
                  min_energy.levelDbfs, max_energy.levelDbfs);
    text += line;
  }
  if (header != nullptr) {
    // Comments are shown as stored; a control character would act on the terminal.
    for (const std::string& c : header->comments) {
      std::string shown;
      // unsigned char keeps bytes from 0x80 up out of the < 0x20 test, so UTF-8 text passes
      // unchanged; a line feed becomes '?' and the comment stays on one line.
      for (const unsigned char ch : c) shown += ch < 0x20 || ch == 0x7F ? '?' : static_cast<char>(ch);
      text += "Comment:         " + shown + "\n";
    }
  }
  write_stdout(text);
}

// ---- inspect -----------------------------------------------------------

namespace {

// One frame's values in the same form for encoder and decoder. row_of fills lpc for the encoder
// and amplitudes for the decoder; the other stays empty, and only the JSON form prints either.
struct Row {
  std::uint64_t frame = 0;
  float pv = 0.0f;
  float pitch = 0.0f;
  double pitchHz = 0.0;
  float resEnergy = 0.0f;
  double levelDbfs = 0.0;
  std::array<float, kLsfCount> lsf{};
  std::uint16_t voicingIndex = 0;
  std::uint16_t pitchIndex = 0;
  std::uint16_t energyIndex = 0;
  std::array<std::uint16_t, kLsfCount> lsfIndex{};
  std::vector<float> lpc;         // encoder: predictor coefficients before quantization
  std::vector<float> amplitudes;  // decoder: the flat harmonic amplitudes of the frame
};

// Prints rows in one of three forms. begin comes first, then row for each frame, then end, without
// which the JSON is left open and buffered output is not checked for errors. Rows are written as
// they come, so memory does not grow with the length of the input.
class RowWriter {
 public:
  RowWriter(InspectFormat format, std::string file, bool decoded)
      : format_(format), file_(std::move(file)), decoded_(decoded) {}

  void begin() {
    if (format_ == InspectFormat::Csv) {
      // The columns must stay in the order in which row prints its fields.
      std::string h = "frame,time_s,voiced,pv,pitch,pitch_hz,res_energy,level_dbfs";
      for (int i = 1; i <= kLsfCount; ++i) h += ",lsf" + std::to_string(i);
      h += ",voicing_index,pitch_index,energy_index";
      for (int i = 1; i <= kLsfCount; ++i) h += ",lsf_index" + std::to_string(i);
      write_stdout(h + "\n");
    } else if (format_ == InspectFormat::Json) {
      write_stdout("{\"file\": " + json_string(file_) + ", \"values\": \"" + (decoded_ ? "decoder" : "encoder") +
                   "\", \"frames\": [");
    } else {
      write_stdout(std::string("# ") + (decoded_ ? "decoded" : "encoder") + " parameters of " + file_ +
                   "; pitch in samples at 8000 Hz, LSFs in Hz, indices voicing/pitch/energy/LSF 1-10\n");
      // The column names are the CSV's and the JSON's; lsf_index holds the ten LSF indices.
      write_stdout(" frame  time_s voiced    pv   pitch pitch_hz   res_energy level_dbfs"
                   "  lsf1  lsf2  lsf3  lsf4  lsf5  lsf6  lsf7  lsf8  lsf9 lsf10"
                   " voicing_index pitch_index energy_index lsf_index\n");
    }
  }

  void row(const Row& r) {
    // Counted from the frame number alone: frame 40 is at 40 * 0.0225 = 0.9 s.
    const double time = static_cast<double>(r.frame) * kFrameSeconds;
    const int voiced = r.pv > 0.0f ? 1 : 0;
    const double hz = r.pitchHz;
    const double level = r.levelDbfs;
    char buf[256];
    std::string s;
    if (format_ == InspectFormat::Csv) {
      std::snprintf(buf, sizeof buf, "%llu,%.4f,%d,%.6g,%.6g,%.6g,%.6g,%.3f", static_cast<unsigned long long>(r.frame),
                    time, voiced, static_cast<double>(r.pv), static_cast<double>(r.pitch), hz,
                    static_cast<double>(r.resEnergy), level);
      s = buf;
      for (float f : r.lsf) {
        std::snprintf(buf, sizeof buf, ",%.6g", static_cast<double>(f));
        s += buf;
      }
      std::snprintf(buf, sizeof buf, ",%u,%u,%u", r.voicingIndex, r.pitchIndex, r.energyIndex);
      s += buf;
      for (auto i : r.lsfIndex) s += "," + std::to_string(i);
      s += "\n";
    } else if (format_ == InspectFormat::Json) {
      // The comma comes before each row but the first, so no comma is left hanging before the
      // closing bracket.
      std::snprintf(buf, sizeof buf,
                    "%s\n  {\"frame\": %llu, \"time_s\": %.4f, \"voiced\": %s, \"pv\": %.6g, \"pitch\": %.6g, "
                    "\"pitch_hz\": %.6g, \"res_energy\": %.6g, \"level_dbfs\": %.3f, ",
                    rows_ == 0 ? "" : ",", static_cast<unsigned long long>(r.frame), time,
                    voiced ? "true" : "false", static_cast<double>(r.pv), static_cast<double>(r.pitch), hz,
                    static_cast<double>(r.resEnergy), level);
      s = buf;
      s += "\"lsf\": " + float_array(r.lsf.data(), r.lsf.size());
      std::snprintf(buf, sizeof buf, ", \"voicing_index\": %u, \"pitch_index\": %u, \"energy_index\": %u, \"lsf_index\": [",
                    r.voicingIndex, r.pitchIndex, r.energyIndex);
      s += buf;
      for (std::size_t i = 0; i < r.lsfIndex.size(); ++i) s += (i ? ", " : "") + std::to_string(r.lsfIndex[i]);
      s += "]";
      // An empty list is left out with its key, so encoder rows have no amplitudes key and decoder
      // rows no lpc key.
      if (!r.lpc.empty()) s += ", \"lpc\": " + float_array(r.lpc.data(), r.lpc.size());
      if (!r.amplitudes.empty()) s += ", \"amplitudes\": " + float_array(r.amplitudes.data(), r.amplitudes.size());
      s += "}";
    } else {
      // The field widths line up with the heading printed by begin; change both together.
      std::snprintf(buf, sizeof buf, "%6llu %7.3f %6d %5.3f %7.2f %8.1f %12.2f %10.1f",
                    static_cast<unsigned long long>(r.frame), time, voiced, static_cast<double>(r.pv),
                    static_cast<double>(r.pitch), hz, static_cast<double>(r.resEnergy), level);
      s = buf;
      for (float f : r.lsf) {
        std::snprintf(buf, sizeof buf, " %5.0f", static_cast<double>(f));
        s += buf;
      }
      std::snprintf(buf, sizeof buf, " %13u %11u %12u ", r.voicingIndex, r.pitchIndex, r.energyIndex);
      s += buf;
      for (std::size_t k = 0; k < r.lsfIndex.size(); ++k) {
        std::snprintf(buf, sizeof buf, k == 0 ? "%u" : " %u", r.lsfIndex[k]);
        s += buf;
      }
      s += "\n";
    }
    write_stdout(s);
    ++rows_;
  }

  void end() {
    if (format_ == InspectFormat::Json) write_stdout(rows_ == 0 ? "]}\n" : "\n]}\n");
    // Flushing here brings out a write error, such as a full disk, that buffering would otherwise
    // hide until exit.
    if (std::fflush(stdout) != 0) fail_io("standard output", "write error: " + errno_text(errno));
  }

 private:
  static std::string float_array(const float* values, std::size_t count) {
    std::string s = "[";
    char buf[32];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(buf, sizeof buf, "%s%.6g", i ? ", " : "", static_cast<double>(values[i]));
      s += buf;
    }
    return s + "]";
  }

  InspectFormat format_;
  std::string file_;
  bool decoded_;
  std::uint64_t rows_ = 0;
};

// Deletes the codec instance on scope exit.
struct CodecInstance {
  CodecHandle* handle = nullptr;
  // Selects the destroy function, so it has to be set before an encoder is created.
  bool encoder = false;
  // Runs on exceptions too, which check_status and the writer throw while frames are being worked
  // on.
  ~CodecInstance() {
    if (handle == nullptr) return;
    if (encoder) {
      codec_encoder_destroy(&handle);
    } else {
      codec_decoder_destroy(&handle);
    }
  }
};

// The row of the frame an instance has just worked on, from its frame
// report: the encoder's analysed voicing, pitch and energy with the
// frequencies and indices it codes, or the decoder's decoded values.
Row row_of(CodecHandle* handle, bool encoder, std::uint64_t frame) {
  FrameReport report{};
  const CodecStatus status = codec_get_last_frame(handle, &report);
  if (status != CODEC_OK) throw ToolError(kExitIo, std::string("cannot read the codec's frame: ") + codec_status_text(status));
  Row r;
  r.frame = frame;
  const FrameValues& v = report.values;
  r.pv = v.pv;
  r.pitch = v.pitch;
  r.pitchHz = v.pitchHz;
  r.resEnergy = v.resEnergy;
  r.levelDbfs = v.levelDbfs;
  // The encoder's quantized frequencies are taken so that the lsf columns agree with the indices
  // beside them.
  const float* lsf = encoder ? report.quantized.lsf : v.lsf;
  std::copy(lsf, lsf + kLsfCount, r.lsf.begin());
  r.voicingIndex = report.indices.voicing;
  r.pitchIndex = report.indices.pitch;
  r.energyIndex = report.indices.energy;
  std::copy(report.indices.lsf, report.indices.lsf + kLsfCount, r.lsfIndex.begin());
  if (encoder) {
    r.lpc.assign(report.lpc, report.lpc + kLsfCount);
  } else {
    // Caps the count so that the copy takes at most NB57_MAX_HARMONICS values.
    const std::size_t n = std::min<std::size_t>(report.harmonicCount, NB57_MAX_HARMONICS);
    r.amplitudes.assign(report.amplitudes, report.amplitudes + n);
  }
  return r;
}

void check_status(CodecStatus status, const std::string& what) {
  if (status != CODEC_OK) throw ToolError(kExitIo, what + ": " + codec_status_text(status));
}

void inspect_compressed(const std::string& path, const InspectOptions& options) {
  const std::string name = display_name(path, false);
  auto source = open_coded_source(path, options.force);
  CodecInstance codec;
  check_status(codec_decoder_create(&codec.handle), name + ": cannot create a decoder");
  RowWriter writer(options.format, name, true);

  std::uint8_t bits[kFrameBytes];
  std::int16_t pcm[kFrameSamples];
  std::uint64_t frame = 0;
  // The first frame is read before anything is printed, so that an input
  // refused at its start prints nothing.
  std::size_t got = source->read(bits, sizeof bits);
  if (!source->error().empty()) throw ToolError(kExitIo, source->error());
  writer.begin();
  // Runs on whole frames only; a part of a frame at the end stops the loop and is not decoded.
  for (; got == sizeof bits; ++frame) {
    FrameIO io{};
    // The decoder needs somewhere to put its speech; the samples are not used, as the report is
    // what gets printed.
    io.pcm = pcm;
    io.bytes = bits;
    io.size = kFrameBytes;
    check_status(codec_decode_frame(codec.handle, &io), name + ": decoding frame " + std::to_string(frame));
    // Taken before the extra calls below, so the row shows the state after the frame's first call.
    writer.row(row_of(codec.handle, false, frame));
    // Above warp 1 a frame would take several calls; at the default warp
    // the decoder asks for the next frame after every call.
    std::uint8_t need = 1;
    check_status(codec_get_need_frame(codec.handle, &need), name);
    // The limit of 64 ends the loop even if the decoder does not ask for a frame.
    for (int extra = 0; need == 0 && extra < 64; ++extra) {
      check_status(codec_decode_frame(codec.handle, &io), name);
      check_status(codec_get_need_frame(codec.handle, &need), name);
    }
    got = source->read(bits, sizeof bits);
  }
  if (!source->error().empty()) {
    // Pushes out the rows already printed before the error is reported; the JSON form stays
    // without its closing brackets.
    std::fflush(stdout);
    throw ToolError(kExitIo, source->error());
  }
  writer.end();
  // end has flushed the rows, so the warning follows them when both go to one terminal.
  if (!options.quiet && !source->trailing_note().empty()) {
    print_error_line("nb57: warning: " + name + ": " + source->trailing_note());
  }
}

void inspect_audio(const std::string& path, const InspectOptions& options) {
  const std::string name = display_name(path, false);
  auto source = open_pcm_input(path, options.raw);
  CodecInstance codec;
  codec.encoder = true;
  check_status(codec_encoder_create(&codec.handle), name + ": cannot create an encoder");
  RowWriter writer(options.format, name, false);
  // Unlike with coded input, the heading is printed before the first block is read, so an empty
  // input gives a report without rows.
  writer.begin();

  std::uint8_t block[kPcmFrameBytes];
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bits[kFrameBytes];
  for (std::uint64_t frame = 0;; ++frame) {
    const std::size_t got = source->read(block, sizeof block);
    // Input that ends on a block boundary stops here, without an extra frame of silence.
    if (got == 0) break;
    // As the encoding stream does: a short last block is padded with silence.
    std::memset(block + got, 0, sizeof block - got);
    for (int i = 0; i < kFrameSamples; ++i) {
      // Joins the two bytes low one first whatever the machine's byte order: 0xFE 0xFF becomes
      // 0xFFFE, which is -2.
      pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)));
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bits;
    io.size = kFrameBytes;
    check_status(codec_encode_frame(codec.handle, &io), name + ": encoding frame " + std::to_string(frame));
    writer.row(row_of(codec.handle, true, frame));
    if (got < sizeof block) break;
  }
  // A failed read also ends the loop, so this check comes after it; the JSON is not closed then.
  if (!source->error().empty()) throw ToolError(kExitIo, source->error());
  writer.end();
}

}  // namespace

void inspect(const std::string& path, const InspectOptions& options) {
  // Standard input counts as coded unless raw is set, since it has no extension to go by; other
  // names fall to the audio side.
  const bool compressed =
      !options.raw && (path == "-" || extension_of(path) == ".n57" || extension_of(path) == ".nb57");
  if (compressed) {
    inspect_compressed(path, options);
  } else {
    inspect_audio(path, options);
  }
}

}  // namespace nb57::tool
