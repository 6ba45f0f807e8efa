// SPDX-License-Identifier: Apache-2.0
// The speech fixtures through the plug-in as a host drives it: encoded by
// the encoding stream, decoded by the decoding stream at warp factors 1.0,
// 0.5 and 2.0. Built natively and for Windows from the same source, so that
// the two builds' outputs can be set side by side.
//
//   nb57_roundtrip run <plug-in> <fixture dir> <output dir>
//     writes <fixture>.n57 and <fixture>_w<warp>.raw into the output dir and
//     prints one line per output: "<file> <bytes> <FNV-1a 64 hash>".
//   nb57_roundtrip compare <reference dir> <other dir>
//     compares every output of the two runs frame by frame (7-byte frames of
//     the encoding, 180-sample frames of the decodings) and prints the share
//     of identical frames and the signal-to-difference ratio. Exit status 0
//     when every output is identical, or differs in fewer than 0.1 % of its
//     frames at a ratio of at least 90 dB; 1 otherwise; 2 on a usage or file
//     error.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nb57/host.h"

namespace {

constexpr const char* kFixtures[] = {"speech_low", "speech_high"};
constexpr struct {
  float warp;
  const char* tag;
} kWarps[] = {{1.0f, "w1.0"}, {0.5f, "w0.5"}, {2.0f, "w2.0"}};
constexpr std::size_t kFrameBytes = 7;
constexpr std::size_t kFrameSamples = 180;
constexpr double kMinIdenticalShare = 0.999;
constexpr double kMinSnrDb = 90.0;

using Bytes = std::vector<std::uint8_t>;

std::uint64_t fnv1a64(const Bytes& data) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : data) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool read_file(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

struct Source {
  const Bytes* data;
  std::size_t pos = 0;
  static HostWord NB57_HOSTCALL fetch(HostWord user, HostWord destination, HostWord bytes, HostWord /*offset*/) {
    auto* self = reinterpret_cast<Source*>(user);
    const std::size_t left = self->data->size() - self->pos;
    const std::size_t n = bytes < left ? bytes : left;
    std::memcpy(reinterpret_cast<void*>(destination), self->data->data() + self->pos, n);
    self->pos += n;
    return n;
  }
};

// Everything a stream delivers, in calls of `chunk` bytes, up to the first
// call that delivers nothing; false when the stream does not open.
bool run_stream(HostWord provider, const Bytes& input, std::size_t chunk, float warp, Bytes* out) {
  Source source{&input};
  const HostWord stream =
      zeph_stream_open(provider, reinterpret_cast<HostWord>(&source), &Source::fetch, input.size());
  if (stream == 0) return false;
  if (warp != 1.0f && zeph_stream_set_preference(provider, stream, "Warp factor", hostword_from_float(warp), nullptr) != 1) {
    zeph_stream_close(provider, stream);
    return false;
  }
  Bytes buf(chunk);
  for (;;) {
    const HostWord n = zeph_stream_process(provider, stream, buf.data(), chunk);
    out->insert(out->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) break;
  }
  zeph_stream_close(provider, stream);
  return true;
}

int run(const char* plugin_path, const std::string& fixtures, const std::string& outputs) {
  const HostWord library = zeph_load_library(plugin_path);
  if (library == 0) {
    std::fprintf(stderr, "nb57_roundtrip: %s\n", zeph_last_error());
    return 2;
  }
  const HostWord encoding = zeph_find_provider_for_file("Input file types", "x.raw");
  const HostWord decoding = zeph_find_provider_for_file("Input file types", "x.n57");
  int status = 0;
  for (const char* name : kFixtures) {
    Bytes pcm;
    if (!read_file(fixtures + "/" + name + ".raw", &pcm)) {
      std::fprintf(stderr, "nb57_roundtrip: cannot read %s/%s.raw\n", fixtures.c_str(), name);
      status = 2;
      continue;
    }
    Bytes bits;
    if (!run_stream(encoding, pcm, 360, 1.0f, &bits)) {
      std::fprintf(stderr, "nb57_roundtrip: encoding stream failed for %s\n", name);
      status = 2;
      continue;
    }
    struct Output {
      std::string file;
      Bytes data;
    };
    std::vector<Output> results{{std::string(name) + ".n57", bits}};
    for (const auto& w : kWarps) {
      Bytes decoded;
      if (!run_stream(decoding, bits, 360, w.warp, &decoded)) {
        std::fprintf(stderr, "nb57_roundtrip: decoding stream failed for %s at %s\n", name, w.tag);
        status = 2;
        continue;
      }
      results.push_back({std::string(name) + "_" + w.tag + ".raw", decoded});
    }
    for (const Output& o : results) {
      if (!write_file(outputs + "/" + o.file, o.data)) {
        std::fprintf(stderr, "nb57_roundtrip: cannot write %s/%s\n", outputs.c_str(), o.file.c_str());
        status = 2;
      }
      std::printf("%s %zu %016" PRIx64 "\n", o.file.c_str(), o.data.size(), fnv1a64(o.data));
    }
  }
  zeph_unload_library(library);
  return status;
}

std::vector<double> samples(const Bytes& pcm) {
  std::vector<double> s(pcm.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  return s;
}

// Prints one comparison line; true when the output passes.
bool compare_output(const std::string& file, const Bytes& a, const Bytes& b) {
  const bool pcm = file.size() > 4 && file.compare(file.size() - 4, 4, ".raw") == 0;
  const std::size_t frame = pcm ? 2 * kFrameSamples : kFrameBytes;
  if (a.size() != b.size()) {
    std::printf("%-22s DIFFERENT LENGTH %zu vs %zu bytes\n", file.c_str(), a.size(), b.size());
    return false;
  }
  const std::size_t frames = (a.size() + frame - 1) / frame;
  std::size_t differing = 0;
  std::size_t first = frames;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t at = f * frame;
    const std::size_t n = std::min(frame, a.size() - at);
    if (std::memcmp(a.data() + at, b.data() + at, n) != 0) {
      ++differing;
      if (first == frames) first = f;
    }
  }
  if (differing == 0) {
    std::printf("%-22s identical (%zu frames)\n", file.c_str(), frames);
    return true;
  }
  const double share = 1.0 - static_cast<double>(differing) / static_cast<double>(frames);
  if (!pcm) {
    std::printf("%-22s %zu of %zu frames differ (first %zu): %.3f %% identical\n", file.c_str(), differing, frames,
                first, 100.0 * share);
    return share >= kMinIdenticalShare;
  }
  const std::vector<double> x = samples(a);
  const std::vector<double> y = samples(b);
  double signal = 0.0;
  double noise = 0.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    signal += x[i] * x[i];
    noise += (x[i] - y[i]) * (x[i] - y[i]);
    worst = std::max(worst, std::fabs(x[i] - y[i]));
  }
  const double snr = 10.0 * std::log10(signal / noise);
  std::printf("%-22s %zu of %zu frames differ (first %zu): %.3f %% identical, SNR %.1f dB, largest difference %.0f\n",
              file.c_str(), differing, frames, first, 100.0 * share, snr, worst);
  return share >= kMinIdenticalShare && snr >= kMinSnrDb;
}

int compare(const std::string& reference, const std::string& other) {
  bool pass = true;
  for (const char* name : kFixtures) {
    std::vector<std::string> files{std::string(name) + ".n57"};
    for (const auto& w : kWarps) files.push_back(std::string(name) + "_" + w.tag + ".raw");
    for (const std::string& f : files) {
      Bytes a;
      Bytes b;
      if (!read_file(reference + "/" + f, &a) || !read_file(other + "/" + f, &b)) {
        std::fprintf(stderr, "nb57_roundtrip: missing %s\n", f.c_str());
        return 2;
      }
      pass = compare_output(f, a, b) && pass;
    }
  }
  return pass ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: nb57_roundtrip run <plug-in> <fixture dir> <output dir>\n"
               "       nb57_roundtrip compare <reference dir> <other dir>\n");
  return 2;
}
