// SPDX-License-Identifier: Apache-2.0
// Cycles per frame through the C API, and the floor the codec's dependent
// chains put under them on this machine.
//
//   nb57_cycles [--passes=N] [--libm-calls=PROGRAM]
//
// The machine has no hardware counters here, so every figure is in cycles of
// the time-stamp counter (rdtsc), whose frequency is measured against
// CLOCK_MONOTONIC and printed; a core that runs faster or slower than the
// TSC's nominal rate shows in the latencies as well, so the floor and the
// frame costs stay in one unit.
//
// 1. The latencies of dependent float and double adds, multiplies and
//    divisions, of a double -> float -> double round trip and of the
//    envelope filter's step (chains of one operation, the fastest of
//    several runs).
// 2. What a libm call the codec makes costs (independent arguments in the
//    range the codec uses), and how many it makes per frame (counted by
//    nb57_libm_calls, run from this program's directory).
// 3. Encode and decode of the speech fixtures, frame by frame through
//    codec_encode_frame / codec_decode_frame: each pass over all frames is
//    timed, and the median and fastest pass are reported per frame.
// 4. The floor: per frame, each recursive filter's samples times the
//    latency of its chain from one output to the next, each ordered sum's
//    length times its add latency, the Levinson recursions' chains, and the
//    libm calls at their cost. Stages that run side by side in one pass
//    count once (the longer chain). The last line sums it up for
//    scripts/run-bench.sh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#error "nb57_cycles reads the x86 time-stamp counter"
#endif

#include "api_frames.h"

namespace {

using namespace nb57_api_bench;

std::uint64_t tsc() { return __rdtsc(); }

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// TSC ticks per second: the median of five 50 ms windows.
double tsc_hz() {
  std::vector<double> rates;
  for (int k = 0; k < 5; ++k) {
    const double t0 = now_seconds();
    const std::uint64_t c0 = tsc();
    while (now_seconds() - t0 < 0.05) {
    }
    const double t1 = now_seconds();
    const std::uint64_t c1 = tsc();
    rates.push_back(static_cast<double>(c1 - c0) / (t1 - t0));
  }
  return median(rates);
}

// ---- latencies ----------------------------------------------------------------
// Each chain runs 8 dependent operations per loop turn; the operand comes
// from a volatile so that nothing folds. The fastest of 7 runs is the
// latency (an interruption only adds).

volatile float vf0 = 0.0f, vf1 = 1.0f;
volatile double vd0 = 0.0, vd1 = 1.0;
constexpr long kChainTurns = 200000;

template <typename Chain>
double latency(Chain chain) {
  double best = 1e300;
  for (int run = 0; run < 7; ++run) {
    const std::uint64_t c0 = tsc();
    chain();
    const std::uint64_t c1 = tsc();
    best = std::min(best, static_cast<double>(c1 - c0) / (8.0 * kChainTurns));
  }
  return best;
}

#define NB57_CHAIN8(op) op; op; op; op; op; op; op; op

volatile float sinkf;
volatile double sinkd;

struct Latencies {
  double fadd, fmul, fdiv, dadd, dmul, ddiv, roundTrip, envelopeStep;
};

Latencies measure_latencies() {
  Latencies l{};
  l.fadd = latency([] {
    float x = vf1, y = vf0;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x + y); }
    sinkf = x;
  });
  l.fmul = latency([] {
    float x = vf1, y = vf1;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x * y); }
    sinkf = x;
  });
  l.fdiv = latency([] {
    float x = vf1, y = vf1;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x / y); }
    sinkf = x;
  });
  l.dadd = latency([] {
    double x = vd1, y = vd0;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x + y); }
    sinkd = x;
  });
  l.dmul = latency([] {
    double x = vd1, y = vd1;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x * y); }
    sinkd = x;
  });
  l.ddiv = latency([] {
    double x = vd1, y = vd1;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = x / y); }
    sinkd = x;
  });
  // A double multiply by 1 before each rounding keeps the chain from
  // folding (widening and rounding again is exact, so the compiler may drop
  // a pair); its latency is taken off again.
  const double mulAndTrip = latency([] {
    double x = vd1;
    const double one = vd1;
    for (long i = 0; i < kChainTurns; ++i) { NB57_CHAIN8(x = static_cast<double>(static_cast<float>(x * one))); }
    sinkd = x;
  });
  l.roundTrip = std::max(0.0, mulAndTrip - l.dmul);
  // The envelope filter's chain from one output to the next, as written
  // there: the newest output (double) times its coefficient, added to the
  // other terms' sum, rounded to float, added to the excitation sample, and
  // widened again.
  l.envelopeStep = latency([] {
    double newest = vd1;
    const double f = vd0, others = vd0;
    const float excitation = vf1;
    for (long i = 0; i < kChainTurns; ++i) {
      NB57_CHAIN8(newest = static_cast<double>(excitation + static_cast<float>(others + newest * f)));
    }
    sinkd = newest;
  });
  return l;
}

// ---- libm calls ---------------------------------------------------------------

struct LibmCost {
  const char* name;
  double cycles;
};

// Cycles per call over 1024 arguments spread over the range the codec
// passes, the fastest of 5 runs of 16 sweeps.
template <typename Call>
double call_cost(double lo, double hi, Call call) {
  std::vector<double> args(1024);
  for (std::size_t i = 0; i < args.size(); ++i) args[i] = lo + (hi - lo) * (static_cast<double>(i) + 0.5) / 1024.0;
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    double acc = 0.0;
    const std::uint64_t c0 = tsc();
    for (int sweep = 0; sweep < 16; ++sweep) {
      for (double a : args) acc += call(a);
    }
    const std::uint64_t c1 = tsc();
    sinkd = acc;
    best = std::min(best, static_cast<double>(c1 - c0) / (16.0 * static_cast<double>(args.size())));
  }
  return best;
}

std::vector<LibmCost> measure_libm() {
  return {
      {"cos", call_cost(0.0, 3.1, [](double a) { return std::cos(a); })},
      {"acos", call_cost(-0.99, 0.99, [](double a) { return std::acos(a); })},
      {"exp2", call_cost(-20.0, 20.0, [](double a) { return std::exp2(a); })},
      {"log", call_cost(1e-3, 1e9, [](double a) { return std::log(a); })},
      {"log10", call_cost(1e-3, 1e9, [](double a) { return std::log10(a); })},
      {"log2", call_cost(1e-3, 1e9, [](double a) { return std::log2(a); })},
      {"pow", call_cost(0.05, 20.0, [](double a) { return std::pow(a, 0.7 + 1e-3 * a); })},
      {"sincos", call_cost(0.0, 6.2, [](double a) { return std::sin(a) + std::cos(a); })},
      {"sqrt", call_cost(1e-3, 1e9, [](double a) { return std::sqrt(a); })},
      {"sqrtf", call_cost(1e-3, 1e9, [](double a) { return static_cast<double>(std::sqrt(static_cast<float>(a))); })},
      {"fminf", call_cost(-1.0, 1.0, [](double a) { return static_cast<double>(std::fmin(static_cast<float>(a), 0.5f)); })},
      {"lrintf", call_cost(-3e4, 3e4, [](double a) { return static_cast<double>(std::lrint(static_cast<float>(a))); })},
      {"llrintf", call_cost(-3e4, 3e4, [](double a) { return static_cast<double>(std::llrint(static_cast<float>(a))); })},
  };
}

// "libm-calls encode frames=N cos=1.5 ..." lines from nb57_libm_calls.
std::map<std::string, std::map<std::string, double>> libm_calls(const std::string& program) {
  std::map<std::string, std::map<std::string, double>> out;
  std::FILE* p = popen(program.c_str(), "r");
  if (p == nullptr) return out;
  char line[2048];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char direction[16];
    int used = 0;
    if (std::sscanf(line, "libm-calls %15s %n", direction, &used) != 1) continue;
    for (char* tok = std::strtok(line + used, " \n"); tok != nullptr; tok = std::strtok(nullptr, " \n")) {
      char* eq = std::strchr(tok, '=');
      if (eq == nullptr) continue;
      *eq = '\0';
      out[direction][tok] = std::strtod(eq + 1, nullptr);
    }
  }
  if (pclose(p) != 0) out.clear();
  return out;
}

// ---- frames -------------------------------------------------------------------

struct FrameCycles {
  double median, fastest;
};

FrameCycles time_encode(const std::vector<std::int16_t>& pcm, int passes) {
  const std::size_t frames = pcm.size() / kSamples;
  CodecHandle* h = nullptr;
  check(codec_encoder_create(&h), "codec_encoder_create");
  std::uint8_t bytes[kBytes];
  std::vector<double> perFrame;
  for (int pass = -1; pass < passes; ++pass) {  // pass -1 warms the caches
    const std::uint64_t c0 = tsc();
    for (std::size_t f = 0; f < frames; ++f) encode_frame(h, pcm.data() + f * kSamples, bytes);
    const std::uint64_t c1 = tsc();
    if (pass >= 0) perFrame.push_back(static_cast<double>(c1 - c0) / static_cast<double>(frames));
  }
  codec_encoder_destroy(&h);
  return {median(perFrame), *std::min_element(perFrame.begin(), perFrame.end())};
}

FrameCycles time_decode(const std::vector<std::uint8_t>& bits, int passes) {
  const std::size_t frames = bits.size() / kBytes;
  CodecHandle* h = nullptr;
  check(codec_decoder_create(&h), "codec_decoder_create");
  std::int16_t pcm[kSamples];
  std::vector<double> perFrame;
  for (int pass = -1; pass < passes; ++pass) {
    const std::uint64_t c0 = tsc();
    for (std::size_t f = 0; f < frames; ++f) decode_frame(h, bits.data() + f * kBytes, pcm);
    const std::uint64_t c1 = tsc();
    if (pass >= 0) perFrame.push_back(static_cast<double>(c1 - c0) / static_cast<double>(frames));
  }
  codec_decoder_destroy(&h);
  return {median(perFrame), *std::min_element(perFrame.begin(), perFrame.end())};
}

// ---- the floor ----------------------------------------------------------------

struct Term {
  std::string what;
  double cycles;
};

// The chains one frame waits on. Counted from the code:
// - an order-N filter in transposed direct form (iir_step::FixedIir) waits
//   from one output to the next on a1 * y, the subtraction, the addition of
//   the next state and b0 * x + s0: one multiply and three adds a sample;
//   filters run side by side in one pass count once;
// - the decoder's envelope filter carries its newest output through a double
//   multiply and add, the conversion to float, the float add of the
//   excitation and the conversion back;
// - an ordered sum waits on one add per term;
// - Levinson-Durbin of order p (float): per order i its sum of i + 1
//   products, the division, and the update's multiply and subtraction
//   before the next order's first product.
// Not counted (their lengths vary with the signal or they are short): the
// pitch tracker's fine correlations and energies, its candidate searches
// and decisions, the quantizer searches, and in the decoder the excitation's
// cross-fades and the post-filter's sums. The transforms are not chains.
std::vector<Term> encode_floor(const Latencies& l) {
  const double iir = l.fmul + 3.0 * l.fadd;
  const double levinson10 = 10.0 * (2.0 * l.fmul + l.fdiv + l.fadd) + 55.0 * l.fadd;
  return {
      {"DC blocker + order-4 high-pass + energy, one pass: 180 x (mul + 3 add)", 180.0 * iir},
      {"flattening (order 10) + decimation low-pass (order 3), one pass: 180 x (mul + 3 add)", 180.0 * iir},
      {"running block energy (double): 30 + 2 x 150 adds", 330.0 * l.dadd},
      {"LPC autocorrelation (double, lags side by side): >= 221 adds", 221.0 * l.dadd},
      {"two Levinson-Durbin recursions of order 10", 2.0 * levinson10},
      {"voicing: the two band powers, side by side: 128 adds", 128.0 * l.fadd},
  };
}

std::vector<Term> decode_floor(const Latencies& l) {
  return {
      {"envelope filter: 180 x (double mul + double add + float add + round trip), chain measured as written",
       180.0 * l.envelopeStep},
  };
}

double print_floor(const char* direction, std::vector<Term> terms, const std::vector<LibmCost>& costs,
                   const std::map<std::string, double>* calls) {
  if (calls != nullptr) {
    double libm = 0.0;
    std::string list;
    for (const LibmCost& c : costs) {
      auto it = calls->find(c.name);
      if (it == calls->end() || it->second <= 0.0) continue;
      libm += it->second * c.cycles;
      char part[64];
      std::snprintf(part, sizeof part, "%s%.2f %s", list.empty() ? "" : ", ", it->second, c.name);
      list += part;
    }
    terms.push_back({"libm calls per frame at their cost: " + (list.empty() ? std::string("none") : list), libm});
  } else {
    terms.push_back({"libm calls: not counted (nb57_libm_calls did not run)", 0.0});
  }
  double total = 0.0;
  std::printf("floor, %s (TSC cycles per frame):\n", direction);
  for (const Term& t : terms) {
    std::printf("  %8.0f  %s\n", t.cycles, t.what.c_str());
    total += t.cycles;
  }
  std::printf("  %8.0f  total\n", total);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 21;
  std::string counter;
  {
    std::string self = argv[0];
    const std::size_t slash = self.rfind('/');
    counter = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/nb57_libm_calls";
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--passes=", 9) == 0) {
      passes = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--libm-calls=", 13) == 0) {
      counter = argv[i] + 13;
    } else {
      std::fprintf(stderr, "usage: nb57_cycles [--passes=N] [--libm-calls=PROGRAM]\n");
      return 2;
    }
  }
  if (passes < 1) passes = 1;

  const std::vector<std::int16_t> pcm = fixture_speech(NB57_BENCH_DATA_DIR);
  const std::vector<std::uint8_t> bits = encode_speech(pcm);
  const double hz = tsc_hz();
  std::printf("TSC: %.1f MHz (measured against CLOCK_MONOTONIC); all cycles below are TSC cycles, not core cycles\n",
              hz * 1e-6);

  const Latencies l = measure_latencies();
  std::printf("latency (TSC cycles, dependent chain): float add %.2f, mul %.2f, div %.2f; double add %.2f, mul %.2f, "
              "div %.2f; double->float->double %.2f; envelope filter step %.2f\n",
              l.fadd, l.fmul, l.fdiv, l.dadd, l.dmul, l.ddiv, l.roundTrip, l.envelopeStep);
  const std::vector<LibmCost> costs = measure_libm();
  std::printf("libm (TSC cycles per call):");
  for (const LibmCost& c : costs) std::printf(" %s %.1f", c.name, c.cycles);
  std::printf("\n");

  const auto calls = libm_calls(counter);
  const auto enc = calls.find("encode");
  const auto dec = calls.find("decode");

  const FrameCycles e = time_encode(pcm, passes);
  const FrameCycles d = time_decode(bits, passes);
  std::printf("frames: %zu (the speech fixtures), %d timed passes each way\n", pcm.size() / kSamples, passes);
  std::printf("encode: %.0f TSC cycles per frame (median pass; fastest %.0f), %.2f us\n", e.median, e.fastest,
              e.median / hz * 1e6);
  std::printf("decode: %.0f TSC cycles per frame (median pass; fastest %.0f), %.2f us\n", d.median, d.fastest,
              d.median / hz * 1e6);

  const double fe = print_floor("encode", encode_floor(l), costs, enc == calls.end() ? nullptr : &enc->second);
  const double fd = print_floor("decode", decode_floor(l), costs, dec == calls.end() ? nullptr : &dec->second);
  // Frames and floor share the run's clock, so their ratio holds however
  // fast the core runs against the TSC.
  std::printf("cycles per frame: encode %.2f k, decode %.2f k; computed floor encode %.2f k, decode %.2f k "
              "(estimate 6.2 k, 3.05 k); frame / computed floor: encode %.2f, decode %.2f\n",
              e.median * 1e-3, d.median * 1e-3, fe * 1e-3, fd * 1e-3, e.median / fe, d.median / fd);
  return 0;
}
