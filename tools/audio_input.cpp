// SPDX-License-Identifier: Apache-2.0
#include "audio_input.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sound_libs.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

// Fails with the system's reason when `path` cannot be an input file.
void check_input_path(const std::string& path) {
  if (path == "-") return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_io(path, errno_text(errno));
  if (S_ISDIR(st.st_mode)) fail_io(path, "is a directory, not a file");
}

// Reads up to n bytes, fewer only at the end of the input; -1 on error.
ssize_t read_fully(int fd, std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, dst + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool write_fully(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Hands `prefix` and then everything `in` delivers to a new pipe, on a
// thread of its own, and returns the pipe's reading end: how bytes already
// read from a pipe are put back in front of it for libsndfile, which reads
// a pipe as it comes. The thread ends at the end of the input or when the
// reader closes its end.
int replay_through_pipe(int in, bool owns_in, std::vector<std::uint8_t> prefix) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const int out = fds[1];
  std::thread([in, owns_in, out, prefix = std::move(prefix)] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a closed reader gives EPIPE here
    bool ok = write_fully(out, prefix.data(), prefix.size());
    std::vector<std::uint8_t> block(1 << 16);
    while (ok) {
      const ssize_t got = ::read(in, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      ok = write_fully(out, block.data(), static_cast<std::size_t>(got));
    }
    ::close(out);
    if (owns_in) ::close(in);
  }).detach();
  return fds[0];
}

// Copies `prefix` and the rest of `in` into an unnamed temporary file and
// returns it rewound, or nullptr with errno set.
std::FILE* spool(int in, const std::vector<std::uint8_t>& prefix) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  const int fd = fileno(file);
  bool ok = write_fully(fd, prefix.data(), prefix.size());
  std::vector<std::uint8_t> block(1 << 16);
  while (ok) {
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = write_fully(fd, block.data(), static_cast<std::size_t>(got));
  }
  if (!ok || ::lseek(fd, 0, SEEK_SET) != 0) {
    const int e = errno;
    std::fclose(file);
    errno = e;
    return nullptr;
  }
  return file;
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : name_(display_name(path, false)) {
    check_input_path(path);
    if (path == "-") {
      file_ = stdin;
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (file_ == nullptr) fail_io(path, errno_text(errno));
      owned_ = true;
      struct stat st {};
      if (::fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) total_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  ~FileSource() override {
    if (owned_) std::fclose(file_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override {
    if (n == 0 || !error_.empty()) return 0;
    const std::size_t got = std::fread(dst, 1, n, file_);
    if (got < n && std::ferror(file_)) error_ = name_ + ": read error: " + errno_text(errno);
    delivered_ += got;
    return got;
  }
  std::uint64_t total_bytes() const override { return total_; }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::uint64_t total_ = 0;
};

// What an audio source holds open; a base class, so that a constructor
// that fails half-way still closes all of it.
struct AudioHandles {
  SNDFILE* file_ = nullptr;
  soxr_t resampler_ = nullptr;
  int fd_ = -1;                 // the input file, when opened here
  std::FILE* spool_ = nullptr;  // a pipe's FLAC, spooled
  AudioHandles() = default;
  AudioHandles(const AudioHandles&) = delete;
  AudioHandles& operator=(const AudioHandles&) = delete;
  ~AudioHandles() {
    if (resampler_ != nullptr) soxr().destroy(resampler_);
    if (file_ != nullptr) sndfile().close(file_);
    if (spool_ != nullptr) std::fclose(spool_);
    if (fd_ >= 0) ::close(fd_);
  }
};

class AudioSource final : public ByteSource, private AudioHandles {
 public:
  explicit AudioSource(const std::string& path, const RawFormat* raw = nullptr) : name_(display_name(path, false)) {
    check_input_path(path);
    sndfile();  // before anything is opened: a missing library is the first error
    SF_INFO info{};
    if (raw != nullptr) {
      // libsndfile reads headerless samples as the caller describes them.
      info.samplerate = raw->rate;
      info.channels = raw->channels;
      info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (raw->float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    }
    open_input(path, info);
    if (file_ == nullptr) {
      std::string reason = sndfile().strerror(nullptr);
      while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
      const std::string hint = path == "-" ? "; for headerless 16-bit 8000 Hz mono give --raw" : "";
      fail_io(name_, "not an audio file that can be read (" + reason + ")" + hint);
    }
    if (info.channels < 1 || info.samplerate < 1) {
      fail_io(name_, "the audio file has no channels or no sample rate");
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    SF_FORMAT_INFO format{};
    format.format = info.format & SF_FORMAT_TYPEMASK;
    if (sndfile().command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name != nullptr) {
      format_ = format.name;
    }
    if (seekable_ && info.frames > 0) {
      const double out = std::ceil(static_cast<double>(info.frames) * kCodecRate / rate_);
      total_ = static_cast<std::uint64_t>(out) * 2;
    }
    if (rate_ != kCodecRate) {
      soxr_error_t err = nullptr;
      const soxr_io_spec_t io = soxr().io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr().quality_spec(SOXR_HQ, 0);
      resampler_ = soxr().create(rate_, kCodecRate, 1, &err, &io, &quality, nullptr);
      if (resampler_ == nullptr || err != nullptr) {
        fail_io(name_, std::string("cannot resample from ") + std::to_string(rate_) + " Hz: " +
                           (err != nullptr ? err : "libsoxr refused"));
      }
    }
    // From a pipe, read about one codec frame's worth at a time, so that
    // coding starts as soon as the first samples arrive.
    block_frames_ = seekable_ ? kBlockFrames
                              : std::min<std::size_t>(kBlockFrames, (static_cast<std::size_t>(rate_) * kFrameSamples + kCodecRate - 1) / kCodecRate);
    frames_.resize(block_frames_ * static_cast<std::size_t>(channels_));
    mono_.resize(block_frames_);
    resampled_.resize(kBlockFrames);
  }

  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override {
    try {
      while (pending_.size() - pending_read_ < n && !finished_) refill();
    } catch (const std::exception& e) {
      error_ = name_ + ": " + e.what();
      finished_ = true;
    }
    const std::size_t k = std::min(n, pending_.size() - pending_read_);
    if (k > 0) std::memcpy(dst, pending_.data() + pending_read_, k);
    pending_read_ += k;
    delivered_ += k;
    return k;
  }
  std::uint64_t total_bytes() const override { return total_; }
  std::string description() const override {
    std::string text = std::to_string(rate_) + " Hz, " + std::to_string(channels_) +
                       (channels_ == 1 ? " channel" : " channels");
    if (!format_.empty()) text += ", " + format_;
    if (spooled_) text += ", spooled from a pipe";
    if (resampler_ != nullptr) text += "; resampled to 8000 Hz by libsoxr (high quality)";
    if (channels_ > 1) text += "; channels averaged to mono";
    return text;
  }
  std::uint64_t replaced_samples() const override { return replaced_; }

 private:
  static constexpr std::size_t kBlockFrames = 4096;

  // Opens the input for libsndfile. A file that can seek is handed over as
  // it is. A pipe (standard input, a FIFO, a terminal) is read as it comes,
  // except FLAC, which libsndfile reads only from a file that can seek: it
  // is spooled into an unnamed temporary file first.
  void open_input(const std::string& path, SF_INFO& info) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_io(path, errno_text(errno));
    const bool owned = path != "-";
    struct stat st {};
    seekable_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
    if (seekable_) {
      fd_ = owned ? fd : -1;
      file_ = sndfile().open_fd(fd, SFM_READ, &info, 0);
      return;
    }
    std::vector<std::uint8_t> prefix(4);
    const ssize_t got = read_fully(fd, prefix.data(), prefix.size());
    if (got < 0) {
      const int e = errno;
      if (owned) ::close(fd);
      fail_io(name_, "read error: " + errno_text(e));
    }
    prefix.resize(static_cast<std::size_t>(got));
    if (prefix.size() == 4 && std::memcmp(prefix.data(), "fLaC", 4) == 0) {
      spool_ = spool(fd, prefix);
      const int e = errno;
      if (owned) ::close(fd);
      if (spool_ == nullptr) fail_io(name_, "cannot spool the input: " + errno_text(e));
      spooled_ = true;
      seekable_ = true;
      file_ = sndfile().open_fd(fileno(spool_), SFM_READ, &info, 0);
      return;
    }
    const int replay = replay_through_pipe(fd, owned, std::move(prefix));
    if (replay < 0) {
      const int e = errno;
      if (owned) ::close(fd);
      fail_io(name_, "cannot read: " + errno_text(e));
    }
    file_ = sndfile().open_fd(replay, SFM_READ, &info, 1);
  }

  // Samples that are not numbers or are infinite carry no sound: they
  // become 0 (and are counted) before anything computes with them.
  void replace_nonfinite(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isfinite(samples[i])) {
        samples[i] = 0.0f;
        ++replaced_;
      }
    }
  }

  // Decodes one block of the file into pending bytes (8 kHz mono s16le).
  void refill() {
    if (pending_read_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_read_));
      pending_read_ = 0;
    }
    const sf_count_t got = sndfile().readf_float(file_, frames_.data(), static_cast<sf_count_t>(block_frames_));
    if (got <= 0) {
      if (sndfile().error(file_) != SF_ERR_NO_ERROR) {
        error_ = name_ + ": read error: " + sndfile().strerror(file_);
        finished_ = true;
        return;
      }
      flush_resampler();
      finished_ = true;
      return;
    }
    const auto count = static_cast<std::size_t>(got);
    replace_nonfinite(frames_.data(), count * static_cast<std::size_t>(channels_));
    for (std::size_t i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels_; ++c) sum += frames_[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)];
      mono_[i] = sum / static_cast<float>(channels_);
    }
    if (resampler_ == nullptr) {
      append(mono_.data(), count);
      return;
    }
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      const soxr_error_t err = soxr().process(resampler_, mono_.data() + used, count - used, &in_done,
                                            resampled_.data(), resampled_.size(), &out_done);
      if (err != nullptr) throw std::runtime_error(std::string("resampling failed: ") + err);
      append(resampled_.data(), out_done);
      used += in_done;
      if (used >= count && out_done < resampled_.size()) break;
    }
  }

  void flush_resampler() {
    if (resampler_ == nullptr) return;
    for (;;) {
      std::size_t out_done = 0;
      const soxr_error_t err =
          soxr().process(resampler_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &out_done);
      if (err != nullptr) throw std::runtime_error(std::string("resampling failed: ") + err);
      if (out_done == 0) break;
      append(resampled_.data(), out_done);
    }
  }

  // Float samples (full scale 1.0) to 16-bit little-endian, rounded and clipped.
  void append(const float* samples, std::size_t count) {
    const std::size_t at = pending_.size();
    pending_.resize(at + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const float scaled = std::isfinite(samples[i]) ? std::nearbyint(samples[i] * 32768.0f) : 0.0f;
      const float clipped = std::clamp(scaled, -32768.0f, 32767.0f);
      const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(clipped));
      pending_[at + 2 * i] = static_cast<std::uint8_t>(value & 0xFF);
      pending_[at + 2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }

  std::string name_;
  int channels_ = 1;
  int rate_ = kCodecRate;
  std::string format_;  // libsndfile's name of the input's format
  std::uint64_t total_ = 0;
  std::vector<float> frames_;
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_read_ = 0;
  bool finished_ = false;
  bool seekable_ = true;
  bool spooled_ = false;
  std::size_t block_frames_ = kBlockFrames;
  std::uint64_t replaced_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> open_byte_source(const std::string& path) { return std::make_unique<FileSource>(path); }

namespace {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override {
    const std::size_t k = std::min(n, data_.size() - static_cast<std::size_t>(delivered_));
    if (k > 0) std::memcpy(dst, data_.data() + delivered_, k);
    delivered_ += k;
    return k;
  }
  std::uint64_t total_bytes() const override { return data_.size(); }

 private:
  std::string data_;
};

}  // namespace

std::unique_ptr<ByteSource> open_memory_source(std::string data) {
  return std::make_unique<MemorySource>(std::move(data));
}

std::unique_ptr<ByteSource> open_audio_source(const std::string& path) {
  return std::make_unique<AudioSource>(path);
}

std::unique_ptr<ByteSource> open_raw_audio_source(const std::string& path, const RawFormat& format) {
  return std::make_unique<AudioSource>(path, &format);
}

std::unique_ptr<ByteSource> open_pcm_input(const std::string& path, bool raw, const RawFormat& format) {
  if (raw || has_raw_extension(path)) {
    return format.is_codec_format() ? open_byte_source(path) : open_raw_audio_source(path, format);
  }
  return open_audio_source(path);
}

std::string read_all(ByteSource& source) {
  std::string data;
  std::uint8_t block[65536];
  for (;;) {
    const std::size_t got = source.read(block, sizeof block);
    data.append(reinterpret_cast<const char*>(block), got);
    if (got < sizeof block) break;
  }
  if (!source.error().empty()) throw ToolError(kExitIo, source.error());
  return data;
}

}  // namespace nb57::tool
