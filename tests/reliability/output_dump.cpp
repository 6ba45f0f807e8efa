// SPDX-License-Identifier: Apache-2.0
// What the codec makes of the speech fixtures, for comparing builds (the
// 32-bit and the 64-bit one):
//
//   nb57_output_dump write DATA_DIR OUT   encodes speech_low.raw and
//       speech_high.raw frame by frame, decodes the result at warp 1.0 and
//       2.5, and writes every encoded frame and every decoded block to OUT;
//   nb57_output_dump compare A B          reports, per part, how many frames
//       agree bit for bit and the SNR of B's samples against A's, and exits
//       1 unless at least 99.9 % of the frames agree and the SNR is at least
//       90 dB (or the outputs are identical).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nb57/codec.h"

namespace {

// Runs speech fixtures through the codec into named parts, saves the parts as a dump, and compares
// two dumps record by record. run builds the parts, main writes them out with write_u32, and load
// reads them back with read_u32, so the field order in main and load must change together.
// Integers and samples are stored low byte first through explicit shifts, which keeps the format
// independent of the machine's byte order. The process exits 0 on success or agreement, 1 on a
// difference, and 2 when the work could not be done.
struct Part {
  std::string name;
  std::size_t unit;                // bytes per frame record
  std::vector<std::uint8_t> data;  // frame records back to back
};

// An unreadable path ends the whole process with status 2, so callers never have to tell a missing
// file from an empty one. Binary mode keeps the bytes untranslated.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The product wraps modulo 2^64, as unsigned arithmetic does. The result is only printed; compare
// reaches its verdict from the bytes themselves.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& v) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::vector<Part> run(const std::string& dir) {
  std::vector<Part> parts;
  for (const char* fixture : {"speech_low", "speech_high"}) {
    const std::vector<std::uint8_t> raw = read_all(dir + "/" + fixture + ".raw");
    Part enc{std::string(fixture) + " encoded", NB57_FRAME_BYTES, {}};
    // One encoder serves all frames of a fixture, so state it keeps carries from frame to frame;
    // the next fixture starts with a new one.
    CodecHandle* e = nullptr;
    if (codec_encoder_create(&e) != CODEC_OK) std::exit(2);
    // Only whole frames are encoded; a shorter tail of the file is left out.
    for (std::size_t at = 0; at + 2 * NB57_FRAME_SAMPLES <= raw.size(); at += 2 * NB57_FRAME_SAMPLES) {
      std::int16_t pcm[NB57_FRAME_SAMPLES];
      for (int i = 0; i < NB57_FRAME_SAMPLES; ++i) {
        // Joins two bytes, low one first, then narrows to get the sign: FF FF becomes 65535 and
        // then -1.
        pcm[i] = static_cast<std::int16_t>(raw[at + 2 * i] | (raw[at + 2 * i + 1] << 8));
      }
      std::uint8_t bits[NB57_FRAME_BYTES] = {};
      FrameIO io{};
      io.pcm = pcm;
      io.bytes = bits;
      io.size = NB57_FRAME_BYTES;
      codec_encode_frame(e, &io);
      enc.data.insert(enc.data.end(), bits, bits + NB57_FRAME_BYTES);
    }
    codec_encoder_destroy(&e);
    parts.push_back(enc);

    for (float warp : {1.0f, 2.5f}) {
      // Both warp values are exact in binary, so the equality test is reliable. Any value added to
      // the list would also be labelled 2.5 unless this expression changes.
      Part dec{std::string(fixture) + " decoded at warp " + (warp == 1.0f ? "1.0" : "2.5"),
               2 * NB57_FRAME_SAMPLES, {}};
      // Each warp factor gets its own decoder, so the second pass does not inherit state from the
      // first.
      CodecHandle* d = nullptr;
      if (codec_decoder_create(&d) != CODEC_OK) std::exit(2);
      codec_set_warp_factor(d, warp);
      std::size_t at = 0;
      while (true) {
        std::uint8_t need = 0;
        // Asked before every decode call, because one encoded frame can serve several calls. When
        // no frame is needed, the call gets zeroed bits and the read position stays put; the loop
        // ends when a frame is wanted and no whole one is left.
        codec_get_need_frame(d, &need);
        std::uint8_t bits[NB57_FRAME_BYTES] = {};
        if (need != 0) {
          if (at + NB57_FRAME_BYTES > enc.data.size()) break;
          std::memcpy(bits, enc.data.data() + at, NB57_FRAME_BYTES);
          at += NB57_FRAME_BYTES;
        }
        std::int16_t pcm[NB57_FRAME_SAMPLES];
        FrameIO io{};
        io.pcm = pcm;
        io.bytes = bits;
        io.size = NB57_FRAME_BYTES;
        codec_decode_frame(d, &io);
        // Takes only as many samples as the call reports, so a call that yields none adds nothing
        // to the part.
        for (int i = 0; i < io.sampleCount; ++i) {
          const auto u = static_cast<std::uint16_t>(pcm[i]);
          dec.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
          dec.data.push_back(static_cast<std::uint8_t>(u >> 8));
        }
      }
      codec_decoder_destroy(&d);
      parts.push_back(dec);
    }
  }
  return parts;
}

void write_u32(std::ofstream& out, std::uint32_t v) {
  // Each cast keeps the low eight bits of the shifted value: 0x01020304 is written as 04 03 02 01.
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  out.write(reinterpret_cast<const char*>(b), 4);
}

// Advances the caller's position past the four bytes, so successive calls walk through the dump.
// The length is checked before any byte is read.
std::uint32_t read_u32(const std::vector<std::uint8_t>& v, std::size_t& at) {
  if (at + 4 > v.size()) {
    std::fprintf(stderr, "truncated dump\n");
    std::exit(2);
  }
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved up
  // 24 bits does not fit a signed int. The lower three bytes fit.
  const std::uint32_t x = v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<std::uint32_t>(v[at + 3]) << 24);
  at += 4;
  return x;
}

// Dump: part count, then per part: name length, name, unit, byte count, bytes.
std::vector<Part> load(const std::string& path) {
  const std::vector<std::uint8_t> v = read_all(path);
  std::size_t at = 0;
  std::vector<Part> parts(read_u32(v, at));
  for (Part& p : parts) {
    const std::uint32_t n = read_u32(v, at);
    p.name.assign(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    p.unit = read_u32(v, at);
    const std::uint32_t bytes = read_u32(v, at);
    p.data.assign(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    at += bytes;
  }
  return parts;
}

int compare(const std::vector<Part>& a, const std::vector<Part>& b) {
  // Parts are paired by index, so unequal counts end the comparison at once.
  if (a.size() != b.size()) {
    std::printf("different part counts: %zu and %zu\n", a.size(), b.size());
    return 1;
  }
  int status = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Part& x = a[i];
    const Part& y = b[i];
    const std::size_t frames = x.data.size() / x.unit;
    // Equal lengths are required below, where both the record loop and the sample loop index y by
    // the size of x. A mismatch fails the run but the remaining parts are still reported.
    if (x.name != y.name || x.data.size() != y.data.size()) {
      std::printf("%-32s lengths differ: %zu and %zu bytes\n", x.name.c_str(), x.data.size(), y.data.size());
      status = 1;
      continue;
    }
    std::size_t same = 0;
    long first_diff = -1;
    for (std::size_t f = 0; f < frames; ++f) {
      if (std::memcmp(x.data.data() + f * x.unit, y.data.data() + f * x.unit, x.unit) == 0) {
        ++same;
      } else if (first_diff < 0) {
        first_diff = static_cast<long>(f);
      }
    }
    double signal = 0.0;
    double noise = 0.0;
    // The record size tells decoded parts from encoded ones; an SNR over packed bits would mean
    // nothing, so encoded parts are judged by identical frames alone.
    const bool samples = x.unit == 2 * NB57_FRAME_SAMPLES;
    if (samples) {
      for (std::size_t k = 0; k + 1 < x.data.size(); k += 2) {
        const double s = static_cast<std::int16_t>(x.data[k] | (x.data[k + 1] << 8));
        const double t = static_cast<std::int16_t>(y.data[k] | (y.data[k + 1] << 8));
        signal += s * s;
        noise += (s - t) * (s - t);
      }
    }
    // A part without frames counts as full agreement, which also avoids dividing by zero.
    const double agree = frames != 0 ? 100.0 * static_cast<double>(same) / static_cast<double>(frames) : 100.0;
    // Identical samples give infinity instead of a division by zero. The 90 dB limit corresponds
    // to noise energy of one billionth of the signal energy.
    const double snr = noise == 0.0 ? INFINITY : 10.0 * std::log10(signal / noise);
    std::printf("%-32s %5zu frames, %5zu identical (%.2f %%)", x.name.c_str(), frames, same, agree);
    if (samples) std::printf(", SNR %s dB", std::isinf(snr) ? "inf" : std::to_string(snr).c_str());
    if (first_diff >= 0) std::printf(", first difference in frame %ld", first_diff);
    std::printf("  hash %016llx / %016llx\n", static_cast<unsigned long long>(fnv1a(x.data)),
                static_cast<unsigned long long>(fnv1a(y.data)));
    // With 1000 frames, one differing frame gives 99.9 and passes, while two give 99.8 and fail.
    // Decoded parts must meet both limits, and status is never reset, so one bad part decides the
    // result.
    if (agree < 99.9 || (samples && snr < 90.0)) status = 1;
  }
  std::printf(status == 0 ? "builds agree\n" : "builds DISAGREE\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
    const std::vector<Part> parts = run(argv[2]);
    std::ofstream out(argv[3], std::ios::binary);
    write_u32(out, static_cast<std::uint32_t>(parts.size()));
    for (const Part& p : parts) {
      write_u32(out, static_cast<std::uint32_t>(p.name.size()));
      out.write(p.name.data(), static_cast<std::streamsize>(p.name.size()));
      write_u32(out, static_cast<std::uint32_t>(p.unit));
      write_u32(out, static_cast<std::uint32_t>(p.data.size()));
      out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
      std::printf("%-32s %5zu frames  hash %016llx\n", p.name.c_str(), p.data.size() / p.unit,
                  static_cast<unsigned long long>(fnv1a(p.data)));
    }
    // An open failure stays in the stream's state through the later writes, so this single test
    // reports it as status 2.
    return out ? 0 : 2;
  }
  // The first dump is the reference: its samples supply the signal energy in the SNR.
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(load(argv[2]), load(argv[3]));
  std::fprintf(stderr, "usage: %s write DATA_DIR OUT | compare A B\n", argv[0]);
  return 2;
}
