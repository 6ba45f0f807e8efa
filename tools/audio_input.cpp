#include "audio_input.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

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

class AudioSource final : public ByteSource {
 public:
  explicit AudioSource(const std::string& path) : name_(display_name(path, false)) {
    check_input_path(path);
    SF_INFO info{};
    file_ = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0) : sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
      std::string reason = sf_strerror(nullptr);
      while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
      const std::string hint = path == "-" ? "; for headerless 16-bit 8000 Hz mono give --raw" : "";
      fail_io(name_, "not an audio file that can be read (" + reason + ")" + hint);
    }
    if (info.channels < 1 || info.samplerate < 1) {
      sf_close(file_);
      fail_io(name_, "the audio file has no channels or no sample rate");
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    if (path != "-" && info.frames > 0) {
      const double out = std::ceil(static_cast<double>(info.frames) * kCodecRate / rate_);
      total_ = static_cast<std::uint64_t>(out) * 2;
    }
    if (rate_ != kCodecRate) {
      soxr_error_t err = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      resampler_ = soxr_create(rate_, kCodecRate, 1, &err, &io, &quality, nullptr);
      if (resampler_ == nullptr || err != nullptr) {
        sf_close(file_);
        fail_io(name_, std::string("cannot resample from ") + std::to_string(rate_) + " Hz: " +
                           (err != nullptr ? err : "libsoxr refused"));
      }
    }
    frames_.resize(kBlockFrames * static_cast<std::size_t>(channels_));
    mono_.resize(kBlockFrames);
    resampled_.resize(kBlockFrames);
  }
  ~AudioSource() override {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    sf_close(file_);
  }
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override {
    try {
      while (pending_.size() - pending_read_ < n && !finished_) refill();
    } catch (const std::exception& e) {
      error_ = name_ + ": " + e.what();
      finished_ = true;
    }
    const std::size_t k = std::min(n, pending_.size() - pending_read_);
    std::memcpy(dst, pending_.data() + pending_read_, k);
    pending_read_ += k;
    delivered_ += k;
    return k;
  }
  std::uint64_t total_bytes() const override { return total_; }

 private:
  static constexpr std::size_t kBlockFrames = 4096;

  // Decodes one block of the file into pending bytes (8 kHz mono s16le).
  void refill() {
    if (pending_read_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_read_));
      pending_read_ = 0;
    }
    const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(kBlockFrames));
    if (got <= 0) {
      if (sf_error(file_) != SF_ERR_NO_ERROR) {
        error_ = name_ + ": read error: " + sf_strerror(file_);
        finished_ = true;
        return;
      }
      flush_resampler();
      finished_ = true;
      return;
    }
    const auto count = static_cast<std::size_t>(got);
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
      const soxr_error_t err = soxr_process(resampler_, mono_.data() + used, count - used, &in_done,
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
          soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &out_done);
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
      const float scaled = std::nearbyint(samples[i] * 32768.0f);
      const float clipped = std::clamp(scaled, -32768.0f, 32767.0f);
      const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(clipped));
      pending_[at + 2 * i] = static_cast<std::uint8_t>(value & 0xFF);
      pending_[at + 2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }

  std::string name_;
  SNDFILE* file_ = nullptr;
  soxr_t resampler_ = nullptr;
  int channels_ = 1;
  int rate_ = kCodecRate;
  std::uint64_t total_ = 0;
  std::vector<float> frames_;
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_read_ = 0;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> open_byte_source(const std::string& path) { return std::make_unique<FileSource>(path); }

std::unique_ptr<ByteSource> open_audio_source(const std::string& path) {
  return std::make_unique<AudioSource>(path);
}

std::unique_ptr<ByteSource> open_pcm_input(const std::string& path, bool raw) {
  if (raw || has_raw_extension(path)) return open_byte_source(path);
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
