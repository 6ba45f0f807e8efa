// SPDX-License-Identifier: Apache-2.0
#include "audio_output.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sound_libs.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

// Turns 16-bit mono samples into an output file: bare samples, a WAV built here, or a format
// encoded by libsndfile. choose_output_format settles the format for a given rate, make_pcm_sink
// builds the matching sink, and make_resampling_sink can put a rate converter in front of it.
// Samples travel down this chain through write(), and finish() has to follow the last write, since
// it drains the resampler, closes the encoder and fills in the WAV sizes. The format sinks refer
// to an OutputFile they do not own, which must outlive them.
void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Low half first, so that the bytes come out little-endian on a host of either byte order: 16000
// (0x3E80) is stored as 80 3E 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// Replaces the contents of `out`, so a sink can pass the same vector on each write and reuse its
// memory.
void samples_to_le(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
  out.resize(2 * count);
  if constexpr (std::endian::native == std::endian::little) {
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(out.data(), samples, 2 * count);  // already in file order
  } else {
    // The cast to unsigned keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FE
    // FF.
    for (std::size_t i = 0; i < count; ++i) put_u16(&out[2 * i], static_cast<std::uint16_t>(samples[i]));
  }
}

}  // namespace

// sndfileFormat has a meaning for Kind::Sndfile alone, hence the early return. Vorbis and Opus are
// told by their subtype, MP3 by its major type.
bool is_lossy(const OutputFormat& format) {
  if (format.kind != OutputFormat::Kind::Sndfile) return false;
  const int sub = format.sndfileFormat & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || (format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

// libsndfile's compression level (0 = largest, best) for --quality 0..10.
// Decoded speech has nothing above 4 kHz: the levels put quality 5 at about
// 16 kbit/s for Opus and near the encoders' floor at 8 kHz for Vorbis (~24)
// and MP3 (~22 kbit/s); libsndfile's own default for Opus, 0.5, gives some
// 130 kbit/s, more than the 16-bit PCM it stands for.
double compression_level(const OutputFormat& format, int quality) {
  // The clamp also keeps the index inside the eleven entries of the Opus table.
  const int q = std::clamp(quality, 0, 10);
  if ((format.sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
    static constexpr double kOpus[11] = {0.99, 0.985, 0.98, 0.975, 0.97, 0.965, 0.955, 0.945, 0.93, 0.915, 0.9};
    return kOpus[q];
  }
  // Quality 5 gives 0.8 and quality 10 gives 0.6. The cap matters at quality 0, where the formula
  // would reach 1.0.
  return std::min(0.98, 1.0 - 0.04 * q);
}

namespace {

class RawSink final : public PcmSink {
 public:
  explicit RawSink(OutputFile& file) : file_(file) {}
  void write(const std::int16_t* samples, std::size_t count) override {
    samples_to_le(samples, count, bytes_);
    file_.write(bytes_.data(), bytes_.size());
    count_ += count;
  }
  // Nothing is left to do: there is no header, and write() has already handed over each block.
  void finish() override {}
  std::uint64_t samples_out() const override { return count_; }

 private:
  OutputFile& file_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t count_ = 0;
};

// PCM WAV, 16-bit mono, with the 44-byte canonical header. A file we can
// rewind gets its sizes at the end. On a pipe the header goes first: with
// the sizes when the caller knows the length in advance, else saying
// "unknown" (0xFFFFFFFF, as stream writers do), and the samples follow at once.
class WavSink final : public PcmSink {
 public:
  WavSink(OutputFile& file, int rate, std::uint64_t known_samples) : file_(file), rate_(rate) {
    std::uint8_t h[44];
    // A length too large for the 32-bit size fields is treated like an unknown one.
    const bool known = known_samples != kUnknownLength && known_samples * 2 <= kMaxDataBytes;
    // The zero sizes in a rewindable file are placeholders that finish() replaces. On a pipe, 8000
    // known samples give a data size of 16000.
    header(h, file_.rewindable() ? 0 : known ? static_cast<std::uint32_t>(known_samples * 2) : kUnknownSize);
    file_.write(h, sizeof h);
  }
  void write(const std::int16_t* samples, std::size_t count) override {
    // Checked before anything is written, so that count_ * 2 still fits the 32-bit field when
    // finish() casts it. A pipe has no such limit here, because its header has already gone out
    // and is not revised.
    if (file_.rewindable() && (count_ + count) * 2 > kMaxDataBytes) {
      fail_io(file_.name(), "too long for a WAV file (4 GiB at most)");
    }
    samples_to_le(samples, count, bytes_);
    file_.write(bytes_.data(), bytes_.size());
    count_ += count;
  }
  void finish() override {
    if (!file_.rewindable()) return;
    std::uint8_t h[44];
    header(h, static_cast<std::uint32_t>(count_ * 2));
    // The new header has the same 44 bytes as the one from the constructor, so the samples behind
    // it stay untouched.
    file_.overwrite_start(h, sizeof h);
  }
  std::uint64_t samples_out() const override { return count_; }

 private:
  // The RIFF size counts the 36 header bytes that follow it as well as the data, so the data must
  // leave room for them. The limit is also below kUnknownSize, so a real length cannot be mistaken
  // for the marker.
  static constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;
  static constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

  void header(std::uint8_t* h, std::uint32_t data_bytes) const {
    std::memcpy(h, "RIFF", 4);
    // The marker is passed through as it is: adding 36 to 0xFFFFFFFF would wrap round to 35. For
    // 16000 data bytes the field holds 16036.
    put_u32(h + 4, data_bytes == kUnknownSize ? kUnknownSize : 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // Length of the format chunk's body, which is bytes 20 to 35 of the header.
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 1);  // mono
    put_u32(h + 24, static_cast<std::uint32_t>(rate_));
    put_u32(h + 28, static_cast<std::uint32_t>(rate_) * 2);  // bytes per second
    put_u16(h + 32, 2);                                       // bytes per sample frame
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
  }

  OutputFile& file_;
  int rate_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t count_ = 0;
};

// Any format libsndfile writes. libsndfile writes into a file of its own
// that it may rewind: the output's temporary file when there is one, else
// an unnamed spool file that finish() copies into the output.
class SndfileSink final : public PcmSink {
 public:
  SndfileSink(OutputFile& file, const OutputFormat& format, int rate, int quality) : file_(file) {
    std::FILE* spool = std::tmpfile();
    // A throw from the constructor means that the destructor does not run, so each failure here
    // has to release what was opened before it.
    if (spool == nullptr) fail_io(file_.name(), "cannot make a spool file: " + errno_text(errno));
    spool_ = spool;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format.sndfileFormat;
    // The last argument, 0, leaves the descriptor open when libsndfile closes its handle. spool_
    // goes on owning it, and finish() reads the encoded bytes back through it.
    sf_ = sndfile().open_fd(fileno(spool_), SFM_WRITE, &info, 0);
    if (sf_ == nullptr) {
      std::fclose(spool_);
      fail_io(file_.name(), "cannot write " + format.name + ": " + sndfile().strerror(nullptr));
    }
    if (is_lossy(format)) {
      double level = compression_level(format, quality);
      sndfile().command(sf_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
  }
  ~SndfileSink() override {
    // The encoder goes first: closing it may still write to the descriptor that spool_ owns. After
    // a completed finish() sf_ is null and only the spool file is left to close.
    if (sf_ != nullptr) sndfile().close(sf_);
    if (spool_ != nullptr) std::fclose(spool_);
  }
  // A copy would close the same encoder and spool file a second time.
  SndfileSink(const SndfileSink&) = delete;
  SndfileSink& operator=(const SndfileSink&) = delete;

  void write(const std::int16_t* samples, std::size_t count) override {
    const auto n = static_cast<sf_count_t>(count);
    // Fewer samples taken than offered counts as a failure; there is no retry.
    if (sndfile().write_short(sf_, samples, n) != n) fail_io(file_.name(), std::string("write error: ") + sndfile().strerror(sf_));
    count_ += count;
  }
  void finish() override {
    // libsndfile writes some headers (FLAC's) only with the first samples:
    // without this an empty input would leave an empty file that no
    // reader takes for FLAC.
    if (count_ == 0) sndfile().command(sf_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Closing flushes the encoder and completes its headers, so the spool file must not be copied
    // before this.
    const int rc = sndfile().close(sf_);
    // Cleared before the result is looked at, so that the destructor does not close the handle
    // again if fail_io throws.
    sf_ = nullptr;
    if (rc != 0) fail_io(file_.name(), std::string("write error: ") + sndfile().error_number(rc));
    // libsndfile moved the file offset through the shared descriptor, so the stream has to be put
    // back at byte 0 before reading.
    if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
      fail_io(file_.name(), "spool file: " + errno_text(errno));
    }
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
      const std::size_t got = std::fread(block.data(), 1, block.size(), spool_);
      file_.write(block.data(), got);
      // A short block means the end of the file or a read error; ferror() after the loop tells
      // which.
      if (got < block.size()) break;
    }
    if (std::ferror(spool_)) fail_io(file_.name(), "spool file: " + errno_text(errno));
  }
  std::uint64_t samples_out() const override { return count_; }

 private:
  OutputFile& file_;
  std::FILE* spool_ = nullptr;
  SNDFILE* sf_ = nullptr;
  std::uint64_t count_ = 0;
};

// Converts from kCodecRate to the rate of the sink behind it, which it owns. The filter holds
// samples back, so the output of one write() may appear in a later one or in finish().
class ResamplingSink final : public PcmSink {
 public:
  ResamplingSink(std::unique_ptr<PcmSink> next, int rate) : next_(std::move(next)) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr().io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr().quality_spec(SOXR_HQ, 0);
    soxr_ = soxr().create(kCodecRate, rate, 1, &err, &io, &quality, nullptr);
    if (soxr_ == nullptr || err != nullptr) {
      throw ToolError(kExitIo, std::string("cannot resample to ") + std::to_string(rate) +
                                   " Hz: " + (err != nullptr ? err : "libsoxr refused"));
    }
    out_.resize(8192);
  }
  ~ResamplingSink() override { soxr().destroy(soxr_); }
  ResamplingSink(const ResamplingSink&) = delete;
  ResamplingSink& operator=(const ResamplingSink&) = delete;

  void write(const std::int16_t* samples, std::size_t count) override {
    in_.resize(count);
    // Scales to the range -1.0 to just below 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (std::size_t i = 0; i < count; ++i) in_[i] = static_cast<float>(samples[i]) / 32768.0f;
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      check(soxr().process(soxr_, in_.data() + used, count - used, &in_done, out_.data(), out_.size(), &out_done));
      emit(out_done);
      used += in_done;
      // Using up the input is not enough to stop: a full output buffer may mean that more is
      // waiting. A block of 8000 samples raised to 48000 Hz yields about 48000, so it takes
      // several rounds of 8192.
      if (used >= count && out_done < out_.size()) break;
    }
  }
  void finish() override {
    for (;;) {
      std::size_t out_done = 0;
      // A null input tells libsoxr that no more samples will come, and it then releases the tail
      // it was holding, until a call yields nothing.
      check(soxr().process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &out_done));
      if (out_done == 0) break;
      emit(out_done);
    }
    // Last, because the tail above still goes through next_->write().
    next_->finish();
  }
  // Asks the sink behind, so the count is in samples at the new rate, not at the rate of the
  // input.
  std::uint64_t samples_out() const override { return next_->samples_out(); }

 private:
  static void check(soxr_error_t err) {
    if (err != nullptr) throw ToolError(kExitIo, std::string("resampling failed: ") + err);
  }
  void emit(std::size_t count) {
    pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The filter can overshoot full scale, and 1.0 itself would become 32768, one more than 16
      // bits hold. Clamping before the cast turns that into 32767 instead of an undefined
      // conversion.
      const float v = std::clamp(std::nearbyint(out_[i] * 32768.0f), -32768.0f, 32767.0f);
      pcm_[i] = static_cast<std::int16_t>(v);
    }
    if (count > 0) next_->write(pcm_.data(), count);
  }

  std::unique_ptr<PcmSink> next_;
  soxr_t soxr_ = nullptr;
  std::vector<float> in_;
  std::vector<float> out_;
  std::vector<std::int16_t> pcm_;
};

struct TypeEntry {
  std::string type;  // extension without the dot
  // May already include a subtype, as for Vorbis, Opus and MP3; writable_format then keeps that
  // subtype and does not search for one.
  int major;
  std::string name;
};

// libsndfile's own list of formats and their extensions, with the common
// other names (ogg, opus, mp3, aif, snd) added.
const std::vector<TypeEntry>& sndfile_types() {
  // Built on the first call and kept for the rest of the run, so the references handed out stay
  // valid.
  static const std::vector<TypeEntry> types = [] {
    std::vector<TypeEntry> t = {{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
                                {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
                                {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus"},
                                {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MPEG Layer III"},
                                {"aif", SF_FORMAT_AIFF, "AIFF"},
                                {"snd", SF_FORMAT_AU, "AU"}};
    int count = 0;
    sndfile().command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO f{};
      f.format = i;
      if (sndfile().command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) != 0 || f.extension == nullptr) continue;
      const std::string ext = f.extension;
      if (ext == "raw" || ext == "wav" || ext == "oga") continue;  // ours, or named above
      bool known = false;
      // The first entry for an extension wins, so the names given above keep their format whatever
      // libsndfile lists.
      for (const auto& e : t) known = known || e.type == ext;
      if (!known) t.push_back({ext, f.format, f.name != nullptr ? f.name : ext});
    }
    return t;
  }();
  return types;
}

// A subtype libsndfile accepts for `major` at `rate` Hz mono: 16-bit PCM
// when it can, else the first it offers.
int writable_format(int major, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  if ((major & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && rate != 8000 && rate != 12000 && rate != 16000 &&
      rate != 24000 && rate != 48000) {
    return 0;  // Opus codes only these rates; libsndfile's check lets others pass
  }
  if ((major & SF_FORMAT_SUBMASK) != 0) {
    info.format = major;
    // 0 can stand for "not writable", since a real format has a nonzero major type.
    return sndfile().format_check(&info) ? major : 0;
  }
  info.format = major | SF_FORMAT_PCM_16;
  if (sndfile().format_check(&info)) return info.format;
  int count = 0;
  sndfile().command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO f{};
    f.format = i;
    if (sndfile().command(nullptr, SFC_GET_FORMAT_SUBTYPE, &f, sizeof f) != 0) continue;
    // libsndfile's order decides: the first subtype that passes the check is taken.
    info.format = major | f.format;
    if (sndfile().format_check(&info)) return info.format;
  }
  return 0;
}

// A file in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::string data;
  sf_count_t pos = 0;

  static sf_count_t size(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<sf_count_t>(m->data.size());
    // A seek before the start stops at 0. One beyond the end is allowed: read() then returns 0
    // bytes and write() fills the gap.
    m->pos = std::max<sf_count_t>(0, base + offset);
    return m->pos;
  }
  static sf_count_t read(void* dst, sf_count_t n, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto have = static_cast<sf_count_t>(m->data.size());
    // Near the end only the rest is given: with 100 bytes, a position of 90 and n = 32, k is 10.
    // The lower bound covers a position beyond the end.
    const sf_count_t k = std::max<sf_count_t>(0, std::min(n, have - m->pos));
    if (k > 0) std::memcpy(dst, m->data.data() + m->pos, static_cast<std::size_t>(k));
    m->pos += k;
    return k;
  }
  static sf_count_t write(const void* src, sf_count_t n, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(m->pos + n);
    // Grows the data but does not shrink it, so a header can be rewritten in place. Writing 4
    // bytes at position 120 of a 100-byte file resizes it to 124, with zeros in between.
    if (m->data.size() < end) m->data.resize(end);
    std::memcpy(m->data.data() + m->pos, src, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
  }
  static sf_count_t tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }
};

// The rate a file of `format` written at `rate` reads back at, or `rate`
// when libsndfile cannot read the type back. Some headers cannot hold every
// rate (one keeps the sample period in units of 100 ns, another a fixed
// rate): a file that plays at another speed is refused before it is written.
int rate_read_back(int format, int rate) {
  SF_VIRTUAL_IO io{MemoryFile::size, MemoryFile::seek, MemoryFile::read, MemoryFile::write, MemoryFile::tell};
  MemoryFile file;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* out = sndfile().open_virtual(&io, SFM_WRITE, &info, &file);
  // A failed trial is not taken as an objection to the rate; the real open in SndfileSink reports
  // its own error.
  if (out == nullptr) return rate;
  const short silence[kFrameSamples] = {};
  sndfile().write_short(out, silence, kFrameSamples);
  // Closing completes the header, which has to be in memory before the data is opened for reading.
  sndfile().close(out);
  // Writing left the position somewhere in the data, and the reader has to start at the first
  // byte.
  file.pos = 0;
  SF_INFO back{};
  SNDFILE* in = sndfile().open_virtual(&io, SFM_READ, &back, &file);
  if (in == nullptr) return rate;
  sndfile().close(in);
  // For a header that counts 100 ns units, 8000 Hz is exactly 1250 of them, but 44100 Hz is about
  // 226.8, which no whole count gives, so another rate comes back.
  return back.samplerate;
}

}  // namespace

// The list does not depend on a rate: choose_output_format may still refuse a type named here at
// the rate asked for.
std::string writable_types() {
  std::string text = "wav, raw";
  for (const auto& e : sndfile_types()) text += ", " + e.type;
  return text;
}

OutputFormat choose_output_format(const std::string& type, bool raw, const std::string& path, int rate) {
  std::string t = type;
  if (t.empty() && raw) t = "raw";
  // Taken after `raw` has been applied, so it is true only when the path decides. The messages
  // below use it to name either the path or the -t option.
  const bool from_name = t.empty();
  if (from_name) {
    t = extension_of(path);
    if (!t.empty()) t.erase(0, 1);
  }
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  // Lets "-t .flac" mean the same as "-t flac".
  if (!t.empty() && t.front() == '.') t.erase(0, 1);
  OutputFormat format;
  if (t.empty() || t == "wav" || t == "wave") {
    format.kind = OutputFormat::Kind::Wav;
    format.name = "WAV";
    format.extension = ".wav";
    return format;
  }
  if (t == "raw" || t == "pcm") {
    format.kind = OutputFormat::Kind::Raw;
    format.name = "headerless 16-bit PCM";
    format.extension = ".raw";
    return format;
  }
  for (const auto& e : sndfile_types()) {
    if (e.type != t) continue;
    const int f = writable_format(e.major, rate);
    if (f == 0) {
      fail_usage((from_name ? path + ": " : "-t " + t + ": ") + "libsndfile cannot write " + e.name + " at " +
                 std::to_string(rate) + " Hz mono");
    }
    // Tried in memory here, before a sink exists, so a type that would change the speed is refused
    // without any samples being written.
    if (const int back = rate_read_back(f, rate); back != rate) {
      fail_usage((from_name ? path + ": " : "-t " + t + ": ") + e.name + " cannot hold " + std::to_string(rate) +
                 " Hz exactly (the file would play at " + std::to_string(back) + " Hz); choose another type or --rate");
    }
    format.kind = OutputFormat::Kind::Sndfile;
    format.sndfileFormat = f;
    format.name = e.name;
    format.extension = "." + e.type;
    return format;
  }
  if (from_name) {
    fail_usage(path + ": no audio format is known for the extension ." + t +
               "; give -t TYPE (one of " + writable_types() + ") or another name");
  }
  // fail_usage must not return here, as there is no format left to return.
  fail_usage("-t " + t + ": not a type that can be written (" + writable_types() + ")");
}

// `known_samples` matters to WAV alone and `quality` to the libsndfile formats alone. `rate` is
// the rate of the samples this sink will receive, so behind a resampler it must be the resampler's
// output rate.
std::unique_ptr<PcmSink> make_pcm_sink(OutputFile& file, const OutputFormat& format, int rate,
                                       std::uint64_t known_samples, int quality) {
  switch (format.kind) {
    case OutputFormat::Kind::Raw:
      return std::make_unique<RawSink>(file);
    case OutputFormat::Kind::Wav:
      return std::make_unique<WavSink>(file, rate, known_samples);
    case OutputFormat::Kind::Sndfile:
      break;
  }
  return std::make_unique<SndfileSink>(file, format, rate, quality);
}

// Takes over `next` and finishes it from its own finish(), so the caller should write to and
// finish the returned sink only.
std::unique_ptr<PcmSink> make_resampling_sink(std::unique_ptr<PcmSink> next, int rate) {
  return std::make_unique<ResamplingSink>(std::move(next), rate);
}

}  // namespace nb57::tool
