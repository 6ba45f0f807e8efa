// nb57 and codec2 in its 2400 bit/s mode, side by side in one process: both
// encode the same speech (the fixtures repeated to at least a minute) and
// decode their own bits, on the calling thread. Prints each direction's
// throughput as a multiple of real time and the ratio nb57 / codec2, the
// memory of each codec's instances and the peak memory of the process.
//
// Each measurement is repeated (fresh instances every time, creation not
// timed) and the median is reported; the repetitions of the two codecs
// alternate so that both see the same machine conditions.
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
#include "codec/alloc.h"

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

struct Nb57Run {
  std::vector<std::uint8_t> bits;
  std::vector<std::int16_t> pcm;
  std::uint64_t encodeAllocations = 0;  // mem_alloc calls while frames are coded
  std::uint64_t decodeAllocations = 0;
};

// Encodes all of pcm with a fresh encoder; returns the timed seconds.
double nb57_encode(const std::vector<std::int16_t>& pcm, Nb57Run& run) {
  CodecHandle* enc = nullptr;
  if (codec_encoder_create(&enc) != CODEC_OK) std::exit(2);
  const std::size_t frames = pcm.size() / kFrameSamples;
  run.bits.assign(frames * kFrameBytes, 0);
  std::vector<std::int16_t> in(kFrameSamples);
  const std::uint64_t callsBefore = nb57::alloc_hooks::calls();
  const double t = seconds_of([&] {
    for (std::size_t i = 0; i < frames; ++i) {
      std::memcpy(in.data(), pcm.data() + i * kFrameSamples, sizeof(std::int16_t) * kFrameSamples);
      FrameIO io{};
      io.pcm = in.data();
      io.bytes = run.bits.data() + i * kFrameBytes;
      io.size = kFrameBytes;
      codec_encode_frame(enc, &io);
    }
  });
  run.encodeAllocations = nb57::alloc_hooks::calls() - callsBefore;
  codec_encoder_destroy(&enc);
  return t;
}

double nb57_decode(Nb57Run& run) {
  CodecHandle* dec = nullptr;
  if (codec_decoder_create(&dec) != CODEC_OK) std::exit(2);
  const std::size_t frames = run.bits.size() / kFrameBytes;
  run.pcm.assign(frames * kFrameSamples, 0);
  std::uint8_t bytes[kFrameBytes];
  const std::uint64_t callsBefore = nb57::alloc_hooks::calls();
  const double t = seconds_of([&] {
    for (std::size_t i = 0; i < frames; ++i) {
      std::memcpy(bytes, run.bits.data() + i * kFrameBytes, kFrameBytes);
      FrameIO io{};
      io.pcm = run.pcm.data() + i * kFrameSamples;
      io.bytes = bytes;
      io.size = kFrameBytes;
      codec_decode_frame(dec, &io);
    }
  });
  run.decodeAllocations = nb57::alloc_hooks::calls() - callsBefore;
  codec_decoder_destroy(&dec);
  return t;
}

struct Codec2Run {
  std::vector<unsigned char> bits;
  std::vector<short> pcm;
};

double codec2_encode_all(const std::vector<std::int16_t>& pcm, Codec2Run& run) {
  CODEC2* c2 = codec2_create(CODEC2_MODE_2400);
  if (c2 == nullptr) std::exit(2);
  const auto n = static_cast<std::size_t>(codec2_samples_per_frame(c2));
  const auto bytes = static_cast<std::size_t>(codec2_bytes_per_frame(c2));
  const std::size_t frames = pcm.size() / n;
  run.bits.assign(frames * bytes, 0);
  std::vector<short> in(n);
  const double t = seconds_of([&] {
    for (std::size_t i = 0; i < frames; ++i) {
      std::memcpy(in.data(), pcm.data() + i * n, sizeof(short) * n);
      codec2_encode(c2, run.bits.data() + i * bytes, in.data());
    }
  });
  codec2_destroy(c2);
  return t;
}

double codec2_decode_all(Codec2Run& run) {
  CODEC2* c2 = codec2_create(CODEC2_MODE_2400);
  if (c2 == nullptr) std::exit(2);
  const auto n = static_cast<std::size_t>(codec2_samples_per_frame(c2));
  const auto bytes = static_cast<std::size_t>(codec2_bytes_per_frame(c2));
  const std::size_t frames = run.bits.size() / bytes;
  run.pcm.assign(frames * n, 0);
  const double t = seconds_of([&] {
    for (std::size_t i = 0; i < frames; ++i) codec2_decode(c2, run.pcm.data() + i * n, run.bits.data() + i * bytes);
  });
  codec2_destroy(c2);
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

  std::vector<double> encN, encC, decN, decC;
  Nb57Run nb;
  Codec2Run c2;
  for (int r = 0; r < repetitions; ++r) {
    encN.push_back(nb57_encode(speech, nb));
    encC.push_back(codec2_encode_all(speech, c2));
    decN.push_back(nb57_decode(nb));
    decC.push_back(codec2_decode_all(c2));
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
  std::printf("median of %d runs; throughput in multiples of real time\n\n", repetitions);
  std::printf("  %-8s %14s %14s %12s\n", "", "nb57", "codec2-2400", "nb57/codec2");
  std::printf("  %-8s %13.0fx %13.0fx %12.2f\n", "encode", xEncN, xEncC, xEncN / xEncC);
  std::printf("  %-8s %13.0fx %13.0fx %12.2f\n", "decode", xDecN, xDecC, xDecN / xDecC);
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
              static_cast<unsigned long long>(nb.encodeAllocations), static_cast<unsigned long long>(nb.decodeAllocations),
              speech.size() / 180);
  std::printf("  peak process memory (ru_maxrss): %ld KiB\n", usage.ru_maxrss);
  return 0;
}
