// SPDX-License-Identifier: Apache-2.0
// Proof that the float_math replacements give the library's float results:
// every argument the codec can pass, bit for bit (any NaN for a NaN).
//   nb57_float_math_sweep [--threads=N] [--only=NAME]
// Each sweep runs over all 2^32 float bit patterns, split over N threads
// (default: the hardware's). Prints one line per sweep and exits nonzero
// when any result differs.
#include "base/float_math.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

float float_of(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

struct Sweep {
  const char* name;
  // Returns the replacement's and the library's result for one float.
  std::function<void(float, float*, float*)> pair;
};

// The LSF-to-polynomial conversion's radians per Hz at 8 kHz, formed as
// the conversion forms it.
float lsf_radians_per_hz() {
  volatile float period = 0.000125f;
  return 6.2831855f * period;
}

std::vector<Sweep> sweeps() {
  std::vector<Sweep> s;
  const float w = lsf_radians_per_hz();
  s.push_back({"-2 cos(w * f), every float f", [w](float f, float* fast, float* lib) {
                 const double x = static_cast<double>(w) * static_cast<double>(f);
                 *fast = -2.0f * nb57::cos_to_float(x);
                 *lib = static_cast<float>(-2.0 * std::cos(x));
               }});
  s.push_back({"cos(x), every float x", [](float x, float* fast, float* lib) {
                 *fast = nb57::cos_to_float(static_cast<double>(x));
                 *lib = static_cast<float>(std::cos(static_cast<double>(x)));
               }});
  // The post-filter's gains: ratio^g for each of its three exponents, at
  // every ratio it passes (the floats above 1).
  for (const nb57::PowerTable& table : nb57::kPowerTables) {
    static char names[3][48];
    char* name = names[&table - nb57::kPowerTables];
    std::snprintf(name, sizeof names[0], "exp2(%g log2 r), every float r > 1", table.exponent);
    s.push_back({name, [&table](float r, float* fast, float* lib) {
                   if (!(r > 1.0f)) {
                     *fast = *lib = 0.0f;
                     return;
                   }
                   *fast = nb57::power_to_float(table, r);
                   *lib = static_cast<float>(std::exp2(table.exponent * std::log2(static_cast<double>(r))));
                 }});
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = static_cast<unsigned>(std::atoi(argv[i] + 10));
    else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    else {
      std::fprintf(stderr, "usage: %s [--threads=N] [--only=NAME]\n", argv[0]);
      return 2;
    }
  }
  if (threads == 0) threads = 1;
  int failed = 0;
  for (const Sweep& sweep : sweeps()) {
    if (!only.empty() && std::string(sweep.name).find(only) == std::string::npos) continue;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint32_t> first_bad{0};
    std::vector<std::thread> pool;
    constexpr std::uint64_t kAll = 1ull << 32;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const std::uint64_t begin = kAll * t / threads;
        const std::uint64_t end = kAll * (t + 1) / threads;
        std::uint64_t bad = 0;
        for (std::uint64_t b = begin; b < end; ++b) {
          float fast;
          float lib;
          sweep.pair(float_of(static_cast<std::uint32_t>(b)), &fast, &lib);
          if (!same(fast, lib)) {
            if (bad == 0) first_bad.store(static_cast<std::uint32_t>(b));
            ++bad;
          }
        }
        mismatches += bad;
      });
    }
    for (std::thread& th : pool) th.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t bad = mismatches.load();
    if (bad == 0) {
      std::printf("float_math sweep: %s: 2^32 arguments, all identical (%.1f s, %u threads)\n", sweep.name, secs,
                  threads);
    } else {
      const float x = float_of(first_bad.load());
      float fast;
      float lib;
      sweep.pair(x, &fast, &lib);
      std::printf("float_math sweep: %s: %llu DIFFER, e.g. argument %a (bits %08x): %a, library %a\n", sweep.name,
                  static_cast<unsigned long long>(bad), static_cast<double>(x), first_bad.load(),
                  static_cast<double>(fast), static_cast<double>(lib));
      failed = 1;
    }
    std::fflush(stdout);
  }
  return failed;
}
