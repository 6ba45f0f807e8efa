// SPDX-License-Identifier: Apache-2.0
// nb57 and codec2 in its 2400 bit/s mode, side by side in one process: both
// encode the same speech (the fixtures repeated to at least a minute) and
// decode their own bits, on the calling thread. Prints each direction's
// throughput as a multiple of real time and the ratio nb57 / codec2, the
// memory of each codec's instances and the peak memory of the process.
//
// The codecs take turns every few seconds of speech, so that both see the
// same machine conditions; every measurement is repeated with fresh
// instances (creation not timed) and the median is reported.
#include <codec2.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "base/alloc.h"

namespace {

using Clock = std::chrono::steady_clock;
using nb57::kFrameBytes;
using nb57::kFrameSamples;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Heap bytes in use, as the C allocator counts them (with its own overhead).
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The two codecs take turns block by block (4.5 s of speech each), each
// keeping its instances across blocks, and each codec's time is the sum over
// its blocks: on a shared machine whose speed drifts, both see the same
// conditions. Fresh instances every repetition; creation is not timed.
constexpr std::size_t kBlockSamples = 36000;  // 200 nb57 frames, 225 codec2 frames

struct Turns {
  double nb57 = 0.0;    // seconds
  double codec2 = 0.0;  // seconds
};

struct Streams {
  std::vector<std::uint8_t> nb57Bits;
  std::vector<unsigned char> codec2Bits;
  std::vector<std::int16_t> nb57Pcm;
  std::vector<short> codec2Pcm;
  std::uint64_t encodeAllocations = 0;  // mem_alloc calls while nb57 frames are coded
  std::uint64_t decodeAllocations = 0;
};

CodecHandle* create_instance(bool encoder) {
  CodecHandle* h = nullptr;
  const CodecStatus status = encoder ? codec_encoder_create(&h) : codec_decoder_create(&h);
  if (status != CODEC_OK) std::exit(2);
  return h;
}

void destroy_instance(CodecHandle* h, bool encoder) {
  if (encoder) {
    codec_encoder_destroy(&h);
  } else {
    codec_decoder_destroy(&h);
  }
}

Turns encode_both(const std::vector<std::int16_t>& pcm, Streams& out) {
  CodecHandle* enc = create_instance(true);
  CODEC2* c2 = codec2_create(CODEC2_MODE_2400);
  if (c2 == nullptr) std::exit(2);
  const auto c2Samples = static_cast<std::size_t>(codec2_samples_per_frame(c2));
  const auto c2Bytes = static_cast<std::size_t>(codec2_bytes_per_frame(c2));
  out.nb57Bits.assign(pcm.size() / kFrameSamples * kFrameBytes, 0);
  out.codec2Bits.assign(pcm.size() / c2Samples * c2Bytes, 0);
  std::int16_t in[kFrameSamples];
  std::vector<short> c2In(c2Samples);
  Turns t;
  std::uint64_t allocations = 0;
  for (std::size_t block = 0; block < pcm.size(); block += kBlockSamples) {
    const std::size_t end = std::min(pcm.size(), block + kBlockSamples);
    const std::uint64_t calls = nb57::alloc_hooks::calls();
    t.nb57 += seconds_of([&] {
      for (std::size_t s = block; s + kFrameSamples <= end; s += kFrameSamples) {
        std::memcpy(in, pcm.data() + s, sizeof in);
        FrameIO io{};
        io.pcm = in;
        io.bytes = out.nb57Bits.data() + s / kFrameSamples * kFrameBytes;
        io.size = kFrameBytes;
        codec_encode_frame(enc, &io);
      }
    });
    allocations += nb57::alloc_hooks::calls() - calls;
    t.codec2 += seconds_of([&] {
      for (std::size_t s = block; s + c2Samples <= end; s += c2Samples) {
        std::memcpy(c2In.data(), pcm.data() + s, sizeof(short) * c2Samples);
        codec2_encode(c2, out.codec2Bits.data() + s / c2Samples * c2Bytes, c2In.data());
      }
    });
  }
  out.encodeAllocations = allocations;
  codec2_destroy(c2);
  destroy_instance(enc, true);
  return t;
}

Turns decode_both(Streams& io) {
  CodecHandle* dec = create_instance(false);
  CODEC2* c2 = codec2_create(CODEC2_MODE_2400);
  if (c2 == nullptr) std::exit(2);
  const auto c2Samples = static_cast<std::size_t>(codec2_samples_per_frame(c2));
  const auto c2Bytes = static_cast<std::size_t>(codec2_bytes_per_frame(c2));
  const std::size_t samples = io.nb57Bits.size() / kFrameBytes * kFrameSamples;
  io.nb57Pcm.assign(samples, 0);
  io.codec2Pcm.assign(io.codec2Bits.size() / c2Bytes * c2Samples, 0);
  std::uint8_t bytes[kFrameBytes];
  Turns t;
  std::uint64_t allocations = 0;
  for (std::size_t block = 0; block < samples; block += kBlockSamples) {
    const std::size_t end = std::min(samples, block + kBlockSamples);
    const std::uint64_t calls = nb57::alloc_hooks::calls();
    t.nb57 += seconds_of([&] {
      for (std::size_t s = block; s + kFrameSamples <= end; s += kFrameSamples) {
        std::memcpy(bytes, io.nb57Bits.data() + s / kFrameSamples * kFrameBytes, kFrameBytes);
        FrameIO f{};
        f.pcm = io.nb57Pcm.data() + s;
        f.bytes = bytes;
        f.size = kFrameBytes;
        codec_decode_frame(dec, &f);
      }
    });
    allocations += nb57::alloc_hooks::calls() - calls;
    t.codec2 += seconds_of([&] {
      for (std::size_t s = block; s + c2Samples <= end; s += c2Samples) {
        codec2_decode(c2, io.codec2Pcm.data() + s, io.codec2Bits.data() + s / c2Samples * c2Bytes);
      }
    });
  }
  io.decodeAllocations = allocations;
  codec2_destroy(c2);
  destroy_instance(dec, false);
  return t;
}

// Bytes an instance takes: through nb57's allocation seam and, for both
// codecs, as the C heap counts them.
struct Footprint {
  std::uint64_t seamBytes = 0;
  std::size_t heapBytes = 0;
};

template <typename Create, typename Destroy>
Footprint footprint(Create create, Destroy destroy) {
  const std::uint64_t seam = nb57::alloc_hooks::bytes();
  const std::size_t heap = heap_in_use();
  auto* instance = create();
  Footprint f{nb57::alloc_hooks::bytes() - seam, heap_in_use() - heap};
  destroy(instance);
  return f;
}

// An instance's own memory and the shared FFT tables it needs. The tables
// are process-wide and built by whichever create finds them missing (and
// emptied by any destroy), so the instance is measured twice: alone, and
// while a first instance of its kind keeps the tables in place.
struct InstanceMemory {
  Footprint own;          // the instance without the tables
  std::uint64_t tables;   // seam bytes of the tables it built when alone
};

InstanceMemory instance_memory(bool encoder) {
  const std::uint64_t before = nb57::alloc_hooks::bytes();
  CodecHandle* first = create_instance(encoder);
  const std::uint64_t alone = nb57::alloc_hooks::bytes() - before;
  InstanceMemory m;
  m.own = footprint([encoder] { return create_instance(encoder); },
                    [encoder](CodecHandle* h) { destroy_instance(h, encoder); });
  m.tables = alone - m.own.seamBytes;
  destroy_instance(first, encoder);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 64.0;
  int repetitions = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) repetitions = std::atoi(argv[i] + 14);
  }
  if (repetitions < 1) repetitions = 1;

  // 1440 = lcm(180, 160): both codecs see whole frames of the same signal.
  const std::vector<std::int16_t> speech = nb57::bench::speech_of_at_least(seconds, 1440);
  const double audio = static_cast<double>(speech.size()) / 8000.0;

  std::vector<double> encN, encC, decN, decC, encRatio, decRatio;
  Streams streams;
  for (int r = 0; r < repetitions; ++r) {
    const Turns e = encode_both(speech, streams);
    const Turns d = decode_both(streams);
    encN.push_back(e.nb57);
    encC.push_back(e.codec2);
    encRatio.push_back(e.codec2 / e.nb57);
    decN.push_back(d.nb57);
    decC.push_back(d.codec2);
    decRatio.push_back(d.codec2 / d.nb57);
  }
  const double xEncN = audio / median(encN), xEncC = audio / median(encC);
  const double xDecN = audio / median(decN), xDecC = audio / median(decC);

  const InstanceMemory encoder = instance_memory(true);
  const InstanceMemory decoder = instance_memory(false);
  const Footprint c2State = footprint([] { return codec2_create(CODEC2_MODE_2400); },
                                      [](CODEC2* c) { codec2_destroy(c); });

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("side by side: %.1f s of speech (%zu samples, the two fixtures alternated), one thread,\n", audio,
              speech.size());
  std::printf("the codecs alternate every 4.5 s of speech; median of %d runs; throughput in multiples of\n"
              "real time; the ratio is the median of the runs' ratios\n\n",
              repetitions);
  std::printf("  %-8s %14s %14s %12s\n", "", "nb57", "codec2-2400", "nb57/codec2");
  std::printf("  %-8s %13.0fx %13.0fx %12.2f   (runs %.2f .. %.2f)\n", "encode", xEncN, xEncC, median(encRatio),
              *std::min_element(encRatio.begin(), encRatio.end()), *std::max_element(encRatio.begin(), encRatio.end()));
  std::printf("  %-8s %13.0fx %13.0fx %12.2f   (runs %.2f .. %.2f)\n", "decode", xDecN, xDecC, median(decRatio),
              *std::min_element(decRatio.begin(), decRatio.end()), *std::max_element(decRatio.begin(), decRatio.end()));
  std::printf("\n  per frame: nb57 encode %.2f us, decode %.2f us (180 samples); "
              "codec2 encode %.2f us, decode %.2f us (160 samples)\n",
              1e6 * median(encN) / static_cast<double>(speech.size() / 180),
              1e6 * median(decN) / static_cast<double>(speech.size() / 180),
              1e6 * median(encC) / static_cast<double>(speech.size() / 160),
              1e6 * median(decC) / static_cast<double>(speech.size() / 160));
  std::printf("\ninstance memory (bytes)        through the seam   C heap in use\n");
  std::printf("  nb57 encoder                 %16llu %15zu\n", static_cast<unsigned long long>(encoder.own.seamBytes),
              encoder.own.heapBytes);
  std::printf("  nb57 decoder                 %16llu %15zu\n", static_cast<unsigned long long>(decoder.own.seamBytes),
              decoder.own.heapBytes);
  std::printf("  codec2-2400 (either role)    %16s %15zu\n", "-", c2State.heapBytes);
  std::printf("  nb57 shared FFT tables (process-wide, built by a create that finds them missing):\n"
              "    an encoder's %llu bytes, a decoder's %llu bytes\n",
              static_cast<unsigned long long>(encoder.tables), static_cast<unsigned long long>(decoder.tables));
  std::printf("  nb57 allocations while coding: encode %llu, decode %llu (over %zu frames each)\n",
              static_cast<unsigned long long>(streams.encodeAllocations), static_cast<unsigned long long>(streams.decodeAllocations),
              speech.size() / 180);
  std::printf("  peak process memory (ru_maxrss): %ld KiB\n", usage.ru_maxrss);
  return 0;
}
