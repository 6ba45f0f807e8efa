// SPDX-License-Identifier: Apache-2.0
// Counts the library's libm calls per frame: this program defines the libm
// functions the codec calls, each counting its calls and forwarding to the
// C library's own (found with dlsym), so the codec linked statically into it
// resolves its calls here. Prints, for the speech fixtures through the C API:
//   libm-calls encode frames=N cos=1.23 acos=...
//   libm-calls decode frames=N ...
// (average calls per frame). A separate program from nb57_cycles, which times
// the codec without these wrappers in the way.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "api_frames.h"

namespace {

enum Fn { kCos, kAcos, kExp2, kLog, kLog10, kLog2, kPow, kSincos, kSqrt, kSqrtf, kFminf, kLrintf, kLlrintf, kCount };
const char* const kNames[kCount] = {"cos", "acos", "exp2", "log", "log10", "log2", "pow",
                                    "sincos", "sqrt", "sqrtf", "fminf", "lrintf", "llrintf"};
unsigned long long calls[kCount];

void* real(Fn f) {
  static void* cache[kCount];
  if (cache[f] == nullptr) {
    cache[f] = dlsym(RTLD_NEXT, kNames[f]);
    if (cache[f] == nullptr) {
      std::fprintf(stderr, "libm_calls: %s not found\n", kNames[f]);
      std::exit(2);
    }
  }
  return cache[f];
}

template <typename T>
T* fn(Fn f) {
  ++calls[f];
  return reinterpret_cast<T*>(real(f));
}

}  // namespace

extern "C" {
double cos(double x) noexcept { return fn<double(double)>(kCos)(x); }
double acos(double x) noexcept { return fn<double(double)>(kAcos)(x); }
double exp2(double x) noexcept { return fn<double(double)>(kExp2)(x); }
double log(double x) noexcept { return fn<double(double)>(kLog)(x); }
double log10(double x) noexcept { return fn<double(double)>(kLog10)(x); }
double log2(double x) noexcept { return fn<double(double)>(kLog2)(x); }
double pow(double x, double y) noexcept { return fn<double(double, double)>(kPow)(x, y); }
void sincos(double x, double* s, double* c) noexcept { fn<void(double, double*, double*)>(kSincos)(x, s, c); }
double sqrt(double x) noexcept { return fn<double(double)>(kSqrt)(x); }
float sqrtf(float x) noexcept { return fn<float(float)>(kSqrtf)(x); }
float fminf(float x, float y) noexcept { return fn<float(float, float)>(kFminf)(x, y); }
long lrintf(float x) noexcept { return fn<long(float)>(kLrintf)(x); }
long long llrintf(float x) noexcept { return fn<long long(float)>(kLlrintf)(x); }
}

namespace {

void report(const char* direction, std::size_t frames) {
  std::printf("libm-calls %s frames=%zu", direction, frames);
  for (int f = 0; f < kCount; ++f) std::printf(" %s=%.3f", kNames[f], static_cast<double>(calls[f]) / static_cast<double>(frames));
  std::printf("\n");
}

}  // namespace

int main() {
  using namespace nb57_api_bench;
  const std::vector<std::int16_t> pcm = fixture_speech(NB57_BENCH_DATA_DIR);
  const std::size_t frames = pcm.size() / kSamples;
  // Instances are created before counting: what creation calls is not per frame.
  CodecHandle* enc = nullptr;
  check(codec_encoder_create(&enc), "codec_encoder_create");
  std::vector<std::uint8_t> bits(frames * kBytes);
  for (unsigned long long& c : calls) c = 0;
  for (std::size_t f = 0; f < frames; ++f) encode_frame(enc, pcm.data() + f * kSamples, bits.data() + f * kBytes);
  report("encode", frames);
  codec_encoder_destroy(&enc);

  CodecHandle* dec = nullptr;
  check(codec_decoder_create(&dec), "codec_decoder_create");
  std::int16_t out[kSamples];
  for (unsigned long long& c : calls) c = 0;
  for (std::size_t f = 0; f < frames; ++f) decode_frame(dec, bits.data() + f * kBytes, out);
  report("decode", frames);
  codec_decoder_destroy(&dec);
  return 0;
}
