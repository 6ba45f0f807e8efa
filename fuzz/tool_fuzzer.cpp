// SPDX-License-Identifier: Apache-2.0
// What a user feeds the nb57 tool, through the tool's own input and output
// paths (nb57_tool_lib) and the plug-in's streams. The first byte chooses:
//
// - bit 0 set: an audio file. The rest of the input is a file of any format
//   libsndfile may read, opened as a regular file or (bit 1) through a pipe,
//   mixed down, resampled to 8000 Hz and encoded by the encoding stream as
//   `nb57 encode` does. The open either fails with a ToolError naming the
//   input or gives a source whose reads keep their contract; the encoder
//   makes ceil(N/180) frames of the N samples it was handed, each with its
//   padding bits clear.
// - bit 0 clear: a coded (.n57) input. Three option bytes (force, output
//   type and rate, warp, comfort noise, a simulated channel) and the rest is
//   the file, decoded by decode_file into a memory file. The checked source
//   hands out only whole frames it judged, in order, and refuses with the
//   documented message exactly when the input starts with a foreign
//   signature or more than one frame in 16 has bits 54-55 set; decode_file
//   fails with that refusal or writes an output that reads back with as
//   many samples as it reports.
//
// Output is bounded: at most kMaxEncodeSamples samples are encoded and
// kMaxDrainBytes read from an audio source.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "audio_input.h"
#include "coded_input.h"
#include "fuzz_support.h"
#include "nb57/file.h"
#include "plugin_host.h"
#include "tool_common.h"
#include "transcode.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;
using namespace nb57::tool;

constexpr std::size_t kMaxEncodeSamples = 180 * 48;
constexpr std::size_t kMaxDrainBytes = 1 << 20;

PluginHost& host() {
  static PluginHost h(NB57_PROVIDER_PLUGIN);  // loaded once per process, as the tool does
  return h;
}

// A file in memory with a name the tool can open (/proc/self/fd/N).
class MemoryFile {
 public:
  explicit MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = ::memfd_create("nb57-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t w = ::write(fd_, data + done, size - done);
      FUZZ_CHECK(w > 0, "writing the memory file failed");
      done += static_cast<std::size_t>(w);
    }
    FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0, "rewinding the memory file failed");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string contents() const {
    std::string out;
    char block[4096];
    for (off_t at = 0;;) {
      const ssize_t r = ::pread(fd_, block, sizeof block, at);
      FUZZ_CHECK(r >= 0, "reading the memory file failed");
      if (r == 0) break;
      out.append(block, static_cast<std::size_t>(r));
      at += r;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// A FIFO that a thread of its own fills with `data` once the tool opens it
// for reading, then closes: what `nb57 encode - < file` or a named pipe
// gives the tool.
class FifoFeed {
 public:
  FifoFeed(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
      std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early gives EPIPE
      char name[] = "/tmp/nb57-fuzz-XXXXXX";
      FUZZ_CHECK(::mkdtemp(name) != nullptr, "mkdtemp failed");
      return std::string(name);
    }();
    path_ = dir + "/fifo";
    ::unlink(path_.c_str());
    FUZZ_CHECK(::mkfifo(path_.c_str(), 0600) == 0, "mkfifo failed");
    writer_ = std::thread([this, bytes = std::vector<std::uint8_t>(data, data + size)] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
      if (fd < 0) {
        finished_ = true;
        return;
      }
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      ::close(fd);
      finished_ = true;
    });
  }
  // Once the tool has closed the FIFO: a writer still waiting for a reader,
  // or for room in the pipe, is let go by a reader that opens and closes.
  ~FifoFeed() {
    while (!finished_) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fd >= 0) ::close(fd);
    }
    writer_.join();
    ::unlink(path_.c_str());
  }
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::atomic<bool> finished_{false};
  std::thread writer_;
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Passes on at most `cap` bytes of `inner`, then ends.
class CappedSource final : public ByteSource {
 public:
  CappedSource(ByteSource& inner, std::size_t cap) : inner_(inner), cap_(cap) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override {
    const std::size_t k = std::min<std::size_t>(n, cap_ - delivered_);
    const std::size_t got = k == 0 ? 0 : inner_.read(dst, k);
    FUZZ_CHECK(got <= k, "the audio source gave %zu bytes for a read of %zu", got, k);
    delivered_ += got;
    return got;
  }
  std::uint64_t total_bytes() const override { return 0; }

 private:
  ByteSource& inner_;
  std::size_t cap_;
};

void audio_path(std::uint8_t options, const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<MemoryFile> file;
  std::unique_ptr<FifoFeed> pipe;
  std::string path;
  if ((options & 2) != 0) {
    pipe = std::make_unique<FifoFeed>(data, size);
    path = pipe->path();
  } else {
    file = std::make_unique<MemoryFile>(data, size);
    path = file->path();
  }
  std::unique_ptr<ByteSource> source;  // closed before the feed
  try {
    source = open_audio_source(path);
  } catch (const ToolError& e) {
    FUZZ_CHECK(e.code() == kExitIo, "open failed with exit code %d: %s", e.code(), e.what());
    FUZZ_CHECK(starts_with(e.what(), path + ": "), "open failed without naming the input: %s", e.what());
    return;
  }
  FUZZ_CHECK(!source->description().empty(), "an open audio source describes nothing");

  // Encoded as `nb57 encode` does, from the first kMaxEncodeSamples.
  CappedSource capped(*source, 2 * kMaxEncodeSamples);
  std::uint64_t coded = 0;
  {
    HostStream stream(host(), host().encoding(), capped, "input");
    std::uint8_t chunk[NB57_FRAME_BYTES * 64];
    for (int calls = 0;; ++calls) {
      FUZZ_CHECK(calls < 1000, "the encoding loop does not end");
      const std::size_t got = stream.process(chunk, sizeof chunk);
      FUZZ_CHECK(got <= sizeof chunk, "process gave %zu bytes", got);
      FUZZ_CHECK(got % NB57_FRAME_BYTES == 0, "process gave %zu bytes, not whole frames", got);
      for (std::size_t at = 0; at < got; at += NB57_FRAME_BYTES) check_frame_bytes(chunk + at, "encoded");
      coded += got / NB57_FRAME_BYTES;
      if (got == 0 && stream.attribute("Actual bits encoded last frame") == 0) break;
    }
  }
  const std::uint64_t handed = capped.delivered();
  FUZZ_CHECK(handed % 2 == 0, "the audio source gave an odd %llu bytes", static_cast<unsigned long long>(handed));
  const std::uint64_t samples = handed / 2;
  FUZZ_CHECK(coded == (samples + NB57_FRAME_SAMPLES - 1) / NB57_FRAME_SAMPLES,
             "%llu samples became %llu frames", static_cast<unsigned long long>(samples),
             static_cast<unsigned long long>(coded));

  // The rest, in reads of sizes the input chooses: never more than asked,
  // short only at the end, nothing after the end.
  ByteReader sizes(data, size);
  std::uint8_t block[8192];
  std::size_t total = handed;
  bool ended = handed < 2 * kMaxEncodeSamples;
  while (!ended && total < kMaxDrainBytes) {
    const std::size_t n = 1 + sizes.u16() % sizeof block;
    const std::size_t got = source->read(block, n);
    FUZZ_CHECK(got <= n, "read of %zu gave %zu", n, got);
    total += got;
    ended = got < n;
  }
  if (ended) {
    FUZZ_CHECK(source->read(block, sizeof block) == 0, "bytes after the end of the audio");
    FUZZ_CHECK(total % 2 == 0, "the audio ended after an odd %zu bytes", total);
  }
  FUZZ_CHECK(source->delivered() == total, "delivered() says %llu, the reads gave %zu",
             static_cast<unsigned long long>(source->delivered()), total);
  if (!source->error().empty()) {
    FUZZ_CHECK(starts_with(source->error(), path + ": "), "error without the input's name: %s",
               source->error().c_str());
  }
}

// The documented judgement of a coded input, worked out on its own: how
// many whole frames pass, and whether (and how) it is refused.
struct CodedVerdict {
  std::size_t frames = 0;    // whole frames handed out
  bool refused = false;
  bool foreign = false;      // refused for a signature
  std::size_t trailing = 0;  // bytes of the piece after the last whole frame
  bool headed = false;       // starts as a .nb57 header does: judged by the header, not here
};

CodedVerdict judge(const std::uint8_t* data, std::size_t size, bool force) {
  CodedVerdict v;
  // The magic's first 7 bytes make a headed file (whose header is read and
  // checked, and refused when damaged, even with --force); its frames are
  // judged after the header, which this model leaves to the header tests.
  if (size >= NB57_FRAME_BYTES && std::memcmp(data, CODEC_FILE_MAGIC, NB57_FRAME_BYTES) == 0) {
    v.headed = true;
    return v;
  }
  if (!force && !foreign_signature(data, std::min<std::size_t>(size, 12)).empty()) {
    v.refused = v.foreign = true;
    return v;
  }
  std::size_t spare = 0;
  const std::size_t whole = size / NB57_FRAME_BYTES;
  for (std::size_t i = 0; i < whole; ++i) {
    if ((data[i * NB57_FRAME_BYTES + NB57_FRAME_BYTES - 1] & 0xC0) != 0) ++spare;  // bits 54 and 55
    if (!force && spare * 16 > i + 1) {
      v.refused = true;
      return v;
    }
    ++v.frames;
  }
  v.trailing = size - whole * NB57_FRAME_BYTES;
  return v;
}

void check_refusal(const std::string& message, const std::string& name, const CodedVerdict& v) {
  const std::string expected = v.foreign ? name + ": this looks like " : name + ": not coded speech (.n57): ";
  FUZZ_CHECK(starts_with(message, expected), "refusal \"%s\", expected it to start \"%s\"", message.c_str(),
             expected.c_str());
  FUZZ_CHECK(message.find("--force") != std::string::npos, "refusal does not name --force: %s", message.c_str());
}

// The checked source on its own, read in pieces the input chooses.
void checked_source(const std::uint8_t* data, std::size_t size, bool force, const CodedVerdict& v,
                    ByteReader& choices) {
  CheckedCodedSource source(open_memory_source(std::string(reinterpret_cast<const char*>(data), size)), "in", force);
  std::string out;
  std::uint8_t block[64];
  for (;;) {
    std::size_t n = choices.byte() % sizeof block;
    if (n == 0) {
      FUZZ_CHECK(source.read(block, 0) == 0, "a read of 0 gave bytes");
      n = NB57_FRAME_BYTES;
    }
    const std::size_t got = source.read(block, n);
    FUZZ_CHECK(got <= n, "read of %zu gave %zu", n, got);
    out.append(reinterpret_cast<const char*>(block), got);
    if (got < n) break;
    FUZZ_CHECK(out.size() <= size, "more bytes out than in");
  }
  if (v.headed) {
    // Whole frames of the input's own bytes, or a refusal that names it.
    FUZZ_CHECK(source.read(block, sizeof block) == 0, "bytes after the end");
    FUZZ_CHECK(source.error().empty() || starts_with(source.error(), "in: "), "error without the input's name: %s",
               source.error().c_str());
    return;
  }
  const std::size_t expected = v.frames * NB57_FRAME_BYTES + v.trailing;
  FUZZ_CHECK(out.size() == expected, "%zu bytes handed out, expected %zu", out.size(), expected);
  FUZZ_CHECK(std::memcmp(out.data(), data, out.size()) == 0, "the bytes handed out are not the input's");
  FUZZ_CHECK(source.check().frames() == v.frames + (v.refused && !v.foreign ? 1 : 0), "%llu frames judged",
             static_cast<unsigned long long>(source.check().frames()));
  FUZZ_CHECK(source.read(block, sizeof block) == 0, "bytes after the end");
  if (v.refused) {
    check_refusal(source.error(), "in", v);
  } else {
    FUZZ_CHECK(source.error().empty(), "an accepted input failed: %s", source.error().c_str());
    FUZZ_CHECK(source.trailing_bytes().size() == v.trailing, "trailing bytes %zu, expected %zu",
               source.trailing_bytes().size(), v.trailing);
    FUZZ_CHECK(source.trailing_note().empty() == (v.trailing == 0), "trailing note \"%s\"",
               source.trailing_note().c_str());
  }
}

// Samples in a file decode_file wrote, read back with libsndfile (or
// counted, for headerless output); -1 when it cannot be read.
long long samples_in_output(const MemoryFile& out, const std::string& type) {
  if (type == "raw") {
    const std::string bytes = out.contents();
    FUZZ_CHECK(bytes.size() % 2 == 0, "headerless output of %zu bytes", bytes.size());
    return static_cast<long long>(bytes.size() / 2);
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(out.path().c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  FUZZ_CHECK(info.channels == 1, "output with %d channels", info.channels);
  long long frames = 0;  // counted: a FLAC header may say "unknown"
  short block[1024];
  for (sf_count_t got; (got = sf_readf_short(f, block, 1024)) > 0;) frames += got;
  sf_close(f);
  return frames;
}

void coded_path(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::uint8_t flags = in.byte();
  const std::uint8_t warp_choice = in.byte();
  const std::uint8_t extra = in.byte();
  const std::uint8_t* file = data + std::min<std::size_t>(size, 3);
  const std::size_t file_size = size - std::min<std::size_t>(size, 3);

  DecodeOptions options;
  options.common.quiet = true;
  options.force = (flags & 1) != 0;
  static const char* const kTypes[] = {"wav", "raw", "flac", "au"};
  const std::string type = kTypes[(flags >> 1) & 3];
  options.type = type;
  static const int kRates[] = {8000, 8000, 16000, 11025};
  options.rate = kRates[(flags >> 3) & 3];
  if ((flags & 0x20) != 0) {
    const float w = interesting_warp(warp_choice);
    if (w >= NB57_WARP_MIN && w <= NB57_WARP_MAX) options.warp = w;  // as the command line allows
  }
  if ((flags & 0x40) != 0) {
    options.bitErrors = {true, (extra & 0x0F) / 64.0, static_cast<std::uint64_t>(extra), "fuzz"};
    options.frameLoss = {(extra & 0x10) != 0, (extra >> 5) / 10.0, static_cast<std::uint64_t>(extra) + 1, "fuzz"};
  }
  if ((flags & 0x80) != 0) options.comfortNoise.push_back({static_cast<std::uint64_t>(extra % 8), 1 + extra % 5});
  const bool plain = options.warp == 1.0f && (flags & 0xC0) == 0;

  const bool force = options.force;
  const CodedVerdict v = judge(file, file_size, force);
  checked_source(file, file_size, force, v, in);

  const MemoryFile input(file, file_size);
  const MemoryFile output(nullptr, 0);
  JobResult result;
  try {
    result = decode_file(host(), input.path(), output.path(), options, false, "");
  } catch (const ToolError& e) {
    if (v.headed) {
      FUZZ_CHECK(e.code() == kExitIo, "exit code %d: %s", e.code(), e.what());
      FUZZ_CHECK(starts_with(e.what(), input.path() + ": "), "error without the input's name: %s", e.what());
      return;
    }
    FUZZ_CHECK(v.refused, "an accepted input failed: %s", e.what());
    FUZZ_CHECK(e.code() == kExitIo, "exit code %d: %s", e.code(), e.what());
    check_refusal(e.what(), input.path(), v);
    return;
  }
  FUZZ_CHECK(!v.refused, "a refused input was decoded");
  if (v.headed) {
    const long long written = samples_in_output(output, type);
    FUZZ_CHECK(written >= 0, "the %s output cannot be read back", type.c_str());
    FUZZ_CHECK(written == std::llround(result.seconds * options.rate), "the output holds %lld samples, decode "
               "reported otherwise", written);
    return;
  }
  FUZZ_CHECK(result.frames == v.frames, "decode read %llu frames, expected %zu",
             static_cast<unsigned long long>(result.frames), v.frames);
  const long long written = samples_in_output(output, type);
  FUZZ_CHECK(written >= 0, "the %s output cannot be read back", type.c_str());
  const long long reported = std::llround(result.seconds * options.rate);
  FUZZ_CHECK(written == reported, "the output holds %lld samples, decode reported %lld", written, reported);
  if (plain) {
    const long long at_8k = static_cast<long long>(v.frames) * NB57_FRAME_SAMPLES;
    const long long expected = at_8k * options.rate / 8000;
    FUZZ_CHECK(written >= expected - 1 && written <= expected + 1, "%zu frames gave %lld samples at %d Hz", v.frames,
               written, options.rate);
  }
}

}  // namespace

// Reports from inside libsndfile, which is not instrumented, are not ours
// (fuzz/asan.supp says which); ASAN_OPTIONS, when set, still has the last word.
#if defined(NB57_ASAN_SUPPRESSIONS)
extern "C" const char* __asan_default_options() { return "suppressions=" NB57_ASAN_SUPPRESSIONS; }
#endif

NB57_FUZZ_TARGET(tool) {
  if (size == 0) return 0;
  if ((data[0] & 1) != 0) {
    audio_path(data[0], data + 1, size - 1);
  } else {
    coded_path(data + 1, size - 1);
  }
  return 0;
}
