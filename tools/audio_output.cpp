#include "audio_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tool_common.h"

namespace nb57::tool {
namespace {

mode_t file_mask = 022;

// Temporary files being written, so that an interrupt (Ctrl-C, SIGTERM,
// SIGHUP) removes them too: the handler may only use what is safe in a
// signal handler, hence plain slots of C strings.
constexpr std::size_t kTempSlots = 512;
std::array<std::atomic<char*>, kTempSlots> temp_slots{};

extern "C" void remove_temporaries_and_die(int sig) {
  for (auto& slot : temp_slots) {
    if (char* path = slot.load()) ::unlink(path);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Returns the slot index, or kTempSlots when all are taken (then an
// interrupt leaves this one file's temporary behind, nothing worse).
std::size_t register_temporary(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return kTempSlots;
  for (std::size_t i = 0; i < kTempSlots; ++i) {
    char* expected = nullptr;
    if (temp_slots[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return kTempSlots;
}

void unregister_temporary(std::size_t slot) {
  if (slot >= kTempSlots) return;
  std::free(temp_slots[slot].exchange(nullptr));
}

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

void samples_to_le(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
  out.resize(2 * count);
  for (std::size_t i = 0; i < count; ++i) put_u16(&out[2 * i], static_cast<std::uint16_t>(samples[i]));
}

class RawSink final : public PcmSink {
 public:
  explicit RawSink(OutputFile& file) : file_(file) {}
  void write(const std::int16_t* samples, std::size_t count) override {
    samples_to_le(samples, count, bytes_);
    file_.write(bytes_.data(), bytes_.size());
    count_ += count;
  }
  void finish() override {}
  std::uint64_t samples_out() const override { return count_; }

 private:
  OutputFile& file_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t count_ = 0;
};

// PCM WAV, 16-bit mono, with the 44-byte canonical header. Its sizes are
// known only at the end: a file gets a placeholder that finish() rewrites;
// standard output cannot be rewound, so there the samples wait in memory.
class WavSink final : public PcmSink {
 public:
  WavSink(OutputFile& file, int rate) : file_(file), rate_(rate) {
    if (!file_.is_stdout()) write_header(0);
  }
  void write(const std::int16_t* samples, std::size_t count) override {
    if ((count_ + count) * 2 > kMaxDataBytes) fail_io(file_.name(), "too long for a WAV file (4 GiB at most)");
    samples_to_le(samples, count, bytes_);
    if (file_.is_stdout()) {
      held_.insert(held_.end(), bytes_.begin(), bytes_.end());
    } else {
      file_.write(bytes_.data(), bytes_.size());
    }
    count_ += count;
  }
  void finish() override {
    const auto data_bytes = static_cast<std::uint32_t>(count_ * 2);
    if (file_.is_stdout()) {
      write_header(data_bytes);
      file_.write(held_.data(), held_.size());
    } else {
      std::uint8_t h[44];
      header(h, data_bytes);
      file_.overwrite_start(h, sizeof h);
    }
  }
  std::uint64_t samples_out() const override { return count_; }

 private:
  static constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

  void header(std::uint8_t* h, std::uint32_t data_bytes) const {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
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
  void write_header(std::uint32_t data_bytes) {
    std::uint8_t h[44];
    header(h, data_bytes);
    file_.write(h, sizeof h);
  }

  OutputFile& file_;
  int rate_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> held_;
  std::uint64_t count_ = 0;
};

class ResamplingSink final : public PcmSink {
 public:
  ResamplingSink(std::unique_ptr<PcmSink> next, int rate) : next_(std::move(next)) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(kCodecRate, rate, 1, &err, &io, &quality, nullptr);
    if (soxr_ == nullptr || err != nullptr) {
      throw ToolError(kExitIo, std::string("cannot resample to ") + std::to_string(rate) +
                                   " Hz: " + (err != nullptr ? err : "libsoxr refused"));
    }
    out_.resize(8192);
  }
  ~ResamplingSink() override { soxr_delete(soxr_); }
  ResamplingSink(const ResamplingSink&) = delete;
  ResamplingSink& operator=(const ResamplingSink&) = delete;

  void write(const std::int16_t* samples, std::size_t count) override {
    in_.resize(count);
    for (std::size_t i = 0; i < count; ++i) in_[i] = static_cast<float>(samples[i]) / 32768.0f;
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      check(soxr_process(soxr_, in_.data() + used, count - used, &in_done, out_.data(), out_.size(), &out_done));
      emit(out_done);
      used += in_done;
      if (used >= count && out_done < out_.size()) break;
    }
  }
  void finish() override {
    for (;;) {
      std::size_t out_done = 0;
      check(soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &out_done));
      if (out_done == 0) break;
      emit(out_done);
    }
    next_->finish();
  }
  std::uint64_t samples_out() const override { return next_->samples_out(); }

 private:
  static void check(soxr_error_t err) {
    if (err != nullptr) throw ToolError(kExitIo, std::string("resampling failed: ") + err);
  }
  void emit(std::size_t count) {
    pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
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

}  // namespace

void prepare_outputs() {
  file_mask = ::umask(022);
  ::umask(file_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

OutputFile::OutputFile(const std::string& path) : path_(path), name_(display_name(path, true)) {
  if (path == "-") {
    file_ = stdout;
    stdout_ = true;
    return;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) fail_io(path, "is a directory; give a file name (or -o DIR for several inputs)");
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".nb57-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // The file exists from mkstemp on: hold interrupts off until the handler
  // knows about it.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const int fd = ::mkstemp(buffer.data());
  const int mkstemp_errno = errno;
  if (fd >= 0) slot_ = register_temporary(buffer.data());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) fail_io(path, "cannot create the file: " + errno_text(mkstemp_errno));
  temp_ = buffer.data();
  ::fchmod(fd, 0666 & ~file_mask);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int e = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    unregister_temporary(slot_);
    fail_io(path, "cannot create the file: " + errno_text(e));
  }
}

OutputFile::~OutputFile() {
  if (stdout_) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  unregister_temporary(slot_);
}

void OutputFile::write(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  if (std::fwrite(data, 1, bytes, file_) != bytes) fail_io(name_, "write error: " + errno_text(errno));
  written_ += bytes;
  // Standard output is often a pipe into a player: hand data on promptly.
  if (stdout_ && std::fflush(file_) != 0) fail_io(name_, "write error: " + errno_text(errno));
}

void OutputFile::overwrite_start(const void* data, std::size_t bytes) {
  if (stdout_) fail_io(name_, "cannot rewind standard output");
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(data, 1, bytes, file_) != bytes ||
      std::fseek(file_, 0, SEEK_END) != 0) {
    fail_io(name_, "write error: " + errno_text(errno));
  }
}

void OutputFile::commit() {
  if (stdout_) {
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail_io(name_, "write error: " + errno_text(errno));
    committed_ = true;
    return;
  }
  std::FILE* f = file_;
  file_ = nullptr;
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  const int flush_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) fail_io(name_, "write error: " + errno_text(flushed ? errno : flush_errno));
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail_io(name_, "cannot replace the file: " + errno_text(errno));
  committed_ = true;
  unregister_temporary(slot_);
  slot_ = kNoSlot;
}

std::unique_ptr<PcmSink> make_raw_sink(OutputFile& file) { return std::make_unique<RawSink>(file); }
std::unique_ptr<PcmSink> make_wav_sink(OutputFile& file, int rate) { return std::make_unique<WavSink>(file, rate); }
std::unique_ptr<PcmSink> make_resampling_sink(std::unique_ptr<PcmSink> next, int rate) {
  return std::make_unique<ResamplingSink>(std::move(next), rate);
}

}  // namespace nb57::tool
