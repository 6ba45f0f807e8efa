// SPDX-License-Identifier: Apache-2.0
// Per-stage benchmarks on the speech fixtures: whole frames in both
// directions, each analysis and synthesis stage on its own, the three FFT
// sizes the codec runs, and instance creation.
//
// Every stage loops over the frames of both fixtures (low then high voice),
// fed with the inputs it received in a real encode or decode; stateful stages
// run on a live instance, so their state evolves as in the codec. Per-frame
// costs are the reported time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "bench_common.h"
#include "base/cpu_features.h"
#include "batch/batch_kernels.h"
#include "decoder/decoder_state.h"
#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#include "dsp/dsp_kernels.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "encoder/encoder_kernels.h"
#include "encoder/encoder_state.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"
#include "records/bitstream.h"

namespace nb57::bench {
namespace {

// Benchmarks a speech codec frame by frame against inputs recorded from a real run. The first call
// to fixtures() loads the speech, encodes it and replays both directions to capture what the
// stages receive; later calls share that result read-only. Stage benchmarks take those captures,
// run one slice of the pipeline on a live encoder or decoder, and wrap to the start when the
// captures run out. The width benchmarks first go through at_width, which leaves a process-wide
// SIMD limit in force; they take their kernels under it and then lift it, so it does not reach
// later benchmarks.
struct Fixtures {
  // Both voices back to back, cut to whole frames, so frame i starts at i * kFrameSamples.
  std::vector<std::int16_t> pcm;
  // The encoded form of pcm, read as kFrameBytes per frame.
  std::vector<std::uint8_t> bits;
  std::vector<AnalysisCapture> analysis;
  std::vector<SynthesisCapture> synthesis;
};

// A function-local static, so the work is done once, on the first call. The benchmarks call this
// ahead of their timed loops, which keeps loading and encoding out of the figures.
const Fixtures& fixtures() {
  static const Fixtures f = [] {
    Fixtures x;
    for (const char* name : {"speech_low.raw", "speech_high.raw"}) {
      std::vector<std::int16_t> p = load_fixture(name);
      // Integer division drops a partial last frame: with 180-sample frames, 1000 samples become 5
      // * 180 = 900. Without this the second voice would start in the middle of a frame and its
      // frames would all be shifted.
      p.resize(p.size() / kFrameSamples * kFrameSamples);
      x.pcm.insert(x.pcm.end(), p.begin(), p.end());
    }
    x.bits = encode_all(x.pcm);
    // Stage timings mean something only if the captured inputs are those the codec itself
    // produces. On a mismatch the process exits with status 2 before a figure based on them is
    // reported.
    if (!capture_analysis(x.pcm, x.analysis)) {
      std::fprintf(stderr, "stage_bench: the staged encoder run differs from codec_encode_frame\n");
      std::exit(2);
    }
    // Needs x.bits, so it has to follow encode_all.
    capture_synthesis(x.bits, x.synthesis);
    return x;
  }();
  return f;
}

// With --benchmark_repetitions, the fastest repetition is the steadiest
// figure on a busy machine.
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
// Adds a "min" aggregate over the repetitions next to the library's own statistics. The argument
// must be a plain function name; registrations that need template arguments use BENCHMARK_TEMPLATE
// and add the statistic themselves.
#define NB57_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)

// Called after the timed loop, for benchmarks where one iteration handles one frame. Items per
// second then reads as frames per second. The kIsRate counter divides the seconds of audio by the
// measured time: 1000 iterations of 0.02 s frames in 0.1 s would show 200.
void per_frame(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

// Owns an encoder handle for the length of a benchmark. state() opens the handle's untyped state
// pointer, so a stage can run on the buffers and tables of a real instance; pointers taken from it
// must not outlive this object.
struct Encoder {
  CodecHandle* h = nullptr;
  Encoder() { codec_encoder_create(&h); }
  ~Encoder() { codec_encoder_destroy(&h); }
  EncoderState* state() const { return static_cast<EncoderState*>(h->state); }
};

// The decoder counterpart of Encoder, with the same ownership: the handle is destroyed when the
// benchmark function returns.
struct Decoder {
  CodecHandle* h = nullptr;
  Decoder() { codec_decoder_create(&h); }
  ~Decoder() { codec_decoder_destroy(&h); }
  DecoderState* state() const { return static_cast<DecoderState*>(h->state); }
};

// ---- whole frames ---------------------------------------------------------

void BM_EncodeFrame(benchmark::State& state) {
  const Fixtures& f = fixtures();
  const std::size_t frames = f.pcm.size() / kFrameSamples;
  Encoder enc;
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bytes[kFrameBytes];
  std::size_t i = 0;
  for (auto _ : state) {
    // The fixtures are const and shared, so the codec gets a local copy. The copy is inside the
    // timed loop and counts towards the frame time.
    std::memcpy(pcm, f.pcm.data() + i * kFrameSamples, sizeof pcm);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = kFrameBytes;
    codec_encode_frame(enc.h, &io);
    benchmark::DoNotOptimize(bytes);
    // Only the index wraps. The encoder keeps its history, so the first low-voice frame then
    // follows the last high-voice one.
    if (++i == frames) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_EncodeFrame);

void BM_DecodeFrame(benchmark::State& state) {
  const Fixtures& f = fixtures();
  // Counted from the bitstream, the input on this side.
  const std::size_t frames = f.bits.size() / kFrameBytes;
  Decoder dec;
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bytes[kFrameBytes];
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(bytes, f.bits.data() + i * kFrameBytes, kFrameBytes);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = kFrameBytes;
    codec_decode_frame(dec.h, &io);
    benchmark::DoNotOptimize(pcm);
    if (++i == frames) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_DecodeFrame);

// ---- encoder stages ---------------------------------------------------------

void BM_PitchEstimation(benchmark::State& state) {
  const std::vector<AnalysisCapture>& a = fixtures().analysis;
  Encoder enc;
  // Belongs to enc and is carried from one iteration to the next, so the tracker sees consecutive
  // frames as it would in a running encoder.
  PitchTrackerState* tracker = enc.state()->pitchTracker;
  float frame[kFrameSamples];
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(frame, a[i].dcBlocked.data(), sizeof frame);
    float delay = 0.0f;
    std::int16_t active = 0, hangover = 0;
    benchmark::DoNotOptimize(estimate_pitch(frame, tracker, &delay, &active, &hangover));
    if (++i == a.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_PitchEstimation);

// Window, autocorrelation and LPC, 512-point spectrum and its split.
void BM_SpectralAnalysisLpc(benchmark::State& state) {
  const std::vector<AnalysisCapture>& a = fixtures().analysis;
  Encoder enc;
  EncoderState* s = enc.state();
  float frame[kMaxWindowLength];
  float transform[kTransformFloats];
  float power[kSpectrumBins];
  float poly[kLpcOrder + 1];
  float autocorr[11];
  std::size_t i = 0;
  for (auto _ : state) {
    const AnalysisCapture& c = a[i];
    // The window follows the captured length: 261 and 241 have their own, and any other length
    // takes window221. Half and length must agree, because apply_half_window gets both.
    const float* half = c.length == 261 ? s->window261 : (c.length == 241 ? s->window241 : s->window221);
    apply_half_window(c.segment.data(), half, frame, c.length);
    float resEnergy = 0.0f;
    // Works on the windowed frame, as does the spectrum below, so the window has to be applied
    // before either.
    lpc_analysis(kernels::dsp(), frame, c.length, poly, &resEnergy, kBandwidthExpansion, autocorr);
    compute_spectrum(kernels::dsp(), frame, c.length, transform, kTransformExponent);
    // Takes the transform just computed. The real and imaginary parts go to the instance's own
    // arrays, while the power goes to a local one.
    kernels::encoder().splitSpectrum(transform, s->spectrumRe, s->spectrumIm, power);
    benchmark::DoNotOptimize(power);
    benchmark::DoNotOptimize(resEnergy);
    if (++i == a.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_SpectralAnalysisLpc);

// Spectral pitch refinement, band ratios, voicing decision and correction.
void BM_RefinementVoicing(benchmark::State& state) {
  const std::vector<AnalysisCapture>& a = fixtures().analysis;
  Encoder enc;
  EncoderState* s = enc.state();
  // Read from the live tracker, since the captures do not hold the weights.
  const float* weights = s->pitchTracker->lagWeights;
  std::size_t i = 0;
  for (auto _ : state) {
    const AnalysisCapture& c = a[i];
    float ratios[kVoicingBands] = {};
    // A copy, because refine_pitch updates the value through its pointer. The voicing decision
    // below then uses the refined pitch and the ratios from the same call.
    float pitch = c.openLoop;
    refine_pitch(kernels::encoder(), &pitch, c.re.data(), c.im.data(), c.power.data(), c.length, ratios);
    float pv = 0.0f;
    decide_voicing(pitch, s->voicing, &pv, c.power.data(), ratios, c.length, c.speechActive);
    // The previous voicing value comes from the capture and not from the last pass of this loop,
    // so the correction gets its recorded inputs even where the index wraps.
    pv = correct_voicing(pv, c.lastPv, c.lag, c.lagScore, weights);
    benchmark::DoNotOptimize(pv);
    benchmark::DoNotOptimize(pitch);
    if (++i == a.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_RefinementVoicing);

// LSF conversion and search, envelope rebuild, scalar quantizers, packing.
void BM_Quantization(benchmark::State& state) {
  const std::vector<AnalysisCapture>& a = fixtures().analysis;
  Encoder enc;
  FrameParams* fp = enc.state()->frame;
  QuantIndices* q = enc.h->quant;
  std::uint8_t bytes[kFrameBytes];
  std::size_t i = 0;
  for (auto _ : state) {
    const AnalysisCapture& c = a[i];
    // The frame parameters are reloaded on each pass because quantize_frame works on this same
    // structure; values left by the previous frame must not feed the next.
    fp->pitch = c.pitch;
    fp->pv = c.pv;
    fp->resEnergy = c.resEnergy;
    std::memcpy(fp->lpcPoly, c.lpcPoly.data(), sizeof(float) * (kLpcOrder + 1));
    quantize_frame(kernels::quant(), q, fp);
    // Write position and bit offset restart at zero, so each frame is packed from the start of
    // bytes. Packing reads the indices that quantize_frame has just put in q, so the order of the
    // two calls matters.
    std::uint16_t pos = 0;
    std::uint8_t bit = 0;
    frame_pack(q, bytes, &pos, &bit, kFrameBytes);
    benchmark::DoNotOptimize(bytes);
    if (++i == a.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_Quantization);

void BM_LpcToLsf(benchmark::State& state) {
  const std::vector<AnalysisCapture>& a = fixtures().analysis;
  float lsf[kLpcOrder];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lpc_to_lsf(a[i].lpcPoly.data(), kLpcOrder, kSampleRate, lsf));
    benchmark::DoNotOptimize(lsf);
    if (++i == a.size()) i = 0;
  }
}
NB57_BENCHMARK(BM_LpcToLsf);

void BM_LsfToLpc(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  float poly[kLpcOrder + 1];
  std::size_t i = 0;
  for (auto _ : state) {
    lsf_to_lpc(v[i].lsf.data(), kLpcOrder, 0.000125f, poly);
    benchmark::DoNotOptimize(poly);
    if (++i == v.size()) i = 0;
  }
}
NB57_BENCHMARK(BM_LsfToLpc);

// The same conversion by the batch's lane forms (ten cosines in double
// lanes) at 256 and 512 bits: no faster than the plain one for one set,
// which is why the decoder converts its sets together.
void BM_LsfToLpcLanes(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  BatchKernels k;
  // Fills a table local to this run at the level given by the benchmark argument, independent of
  // any process-wide limit.
  batch_kernels_fill(&k, static_cast<SimdLevel>(state.range(0)));
  float poly[kLpcOrder + 1];
  std::size_t i = 0;
  for (auto _ : state) {
    k.lsfToLpc10(v[i].lsf.data(), 0.000125f, poly);
    benchmark::DoNotOptimize(poly);
    if (++i == v.size()) i = 0;
  }
}
NB57_BENCHMARK(BM_LsfToLpcLanes)
    ->Arg(static_cast<int>(SimdLevel::kAvx2))
    ->Arg(static_cast<int>(SimdLevel::kAvx512));

// ---- decoder stages ---------------------------------------------------------

// Unpacking and dequantization of one frame.
void BM_Dequantization(benchmark::State& state) {
  const Fixtures& f = fixtures();
  const std::size_t frames = f.bits.size() / kFrameBytes;
  Decoder dec;
  FrameParams* fp = dec.state()->frame;
  std::size_t i = 0;
  for (auto _ : state) {
    // Zero because the pointer passed to frame_unpack already addresses frame i; the offsets count
    // from there. The unpacked indices stay in the handle's quant, where dequantize_frame picks
    // them up.
    std::uint16_t pos = 0;
    std::uint8_t bit = 0;
    frame_unpack(dec.h->quant, f.bits.data() + i * kFrameBytes, &pos, &bit, kFrameBytes);
    dequantize_frame(dec.h->quant, fp);
    benchmark::DoNotOptimize(fp->lsf);
    if (++i == frames) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_Dequantization);

// One synthesis call at warp 1: step interpolation, post-filter, excitation,
// envelope filter, output buffering.
void BM_SynthesisStep(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  Decoder dec;
  DecoderState* d = dec.state();
  std::int16_t pcm[kFrameSamples];
  std::size_t i = 0;
  for (auto _ : state) {
    const SynthesisCapture& c = v[i];
    FrameParams* fp = d->frame;
    // Captured parameters stand in for the dequantizer's output, so unpacking and dequantization
    // are not timed here.
    fp->pitch = c.pitch;
    fp->pv = c.pv;
    fp->resEnergy = c.resEnergy;
    fp->speechActive = c.speechActive;
    std::memcpy(fp->amplitudes, c.amplitudes.data(), sizeof(float) * kMaxHarmonics);
    std::memcpy(fp->lsf, c.lsf.data(), sizeof(float) * kLpcOrder);
    // Set before each call, so the step does not depend on what an earlier call left there.
    d->effectiveWarp = 1.0f;
    decoder_synthesize(pcm, d);
    benchmark::DoNotOptimize(pcm);
    if (++i == v.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_SynthesisStep);

// The excitation of one 180-sample step (three segments: 256-point
// inverse transforms, read-out, cross-fades).
void BM_Excitation(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  Decoder dec;
  WaveformState* w = dec.state()->waveform;
  float samples[kFrameSamples];
  // Starts at 1 because each step is paired with the one before it. With four captures the pairs
  // are (1,0), (2,1), (3,2) and then (1,0) again; entry 0 serves only as a predecessor. At least
  // two captures are needed.
  std::size_t i = 1;
  for (auto _ : state) {
    const SynthesisCapture& c = v[i];
    const SynthesisCapture& p = v[i - 1];
    // Clears the previous step's samples, so no output carries over through this buffer; what must
    // persist lives in w. The clearing is part of the measured time.
    std::memset(samples, 0, sizeof samples);
    excitation_synthesize(kernels::decoder(), w, c.stepAmplitudes.data(), p.stepAmplitudes.data(), c.stepPitch,
                          p.stepPitch, c.stepPv, p.stepPv, kFrameSamples, 3, samples);
    benchmark::DoNotOptimize(samples);
    if (++i == v.size()) i = 1;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_Excitation);

// Envelope post-filter of one step's amplitudes (64-point spectrum of A).
void BM_EnvelopePostfilter(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  std::vector<std::array<float, kLpcOrder + 1>> polys(v.size());
  // Converted ahead of the loop, so the LSF conversion, which has its own benchmark, stays out of
  // this figure.
  for (std::size_t k = 0; k < v.size(); ++k) lsf_to_lpc(v[k].stepLsf.data(), kLpcOrder, 0.000125f, polys[k].data());
  float amplitudes[kMaxHarmonics];
  std::size_t i = 0;
  for (auto _ : state) {
    const SynthesisCapture& c = v[i];
    // Copied afresh on each pass because the filter changes the amplitudes in place; otherwise its
    // effect would pile up over the iterations.
    std::memcpy(amplitudes, c.amplitudes.data(), sizeof amplitudes);
    int n = harmonic_count(c.stepPitch);
    // Keeps the count within the amplitudes array, whatever harmonic_count gives for the pitch.
    if (n > kMaxHarmonics) n = kMaxHarmonics;
    envelope_postfilter(kernels::dsp(), polys[i].data(), c.stepPv, c.stepPitch, n, amplitudes);
    benchmark::DoNotOptimize(amplitudes);
    if (++i == v.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_EnvelopePostfilter);

// The all-pole envelope filter over one 180-sample step, its envelope moving
// between consecutive frames' LSFs. The excitation is a fixed noise-like
// signal at speech level: the filter's cost does not depend on it.
void BM_EnvelopeFilter(benchmark::State& state) {
  const std::vector<SynthesisCapture>& v = fixtures().synthesis;
  Decoder dec;
  SynthesisFilterState* z = dec.state()->synthesisFilter;
  float excitation[kFrameSamples];
  std::uint32_t r = 12345u;
  for (float& x : excitation) {
    // A linear congruential step in unsigned arithmetic, which wraps modulo 2^32. The fixed seed
    // gives the same signal in every run.
    r = r * 1664525u + 1013904223u;
    // The upper 16 bits, centred on zero and scaled, give about -983 to 983. For the first sample
    // r becomes 87628868, r >> 16 is 1337, 1337 - 32768 = -31431, and the result is about -942.9.
    x = static_cast<float>(static_cast<std::int32_t>(r >> 16) - 32768) * 0.03f;
  }
  float work[kLpcOrder + kFrameSamples];
  std::size_t i = 0;
  for (auto _ : state) {
    // The excitation goes after kLpcOrder leading slots, which are left to synthesis_filter. It is
    // copied again on each pass because the filter works in this buffer, while its memory between
    // steps is in z.
    std::memcpy(work + kLpcOrder, excitation, sizeof excitation);
    synthesis_filter(kernels::decoder(), v[i].stepLsf.data(), work, z, kFrameSamples);
    benchmark::DoNotOptimize(work);
    if (++i == v.size()) i = 0;
  }
  per_frame(state);
}
NB57_BENCHMARK(BM_EnvelopeFilter);

// ---- transforms ---------------------------------------------------------------
// Each iteration copies its input into the buffer first (a few hundred
// floats) and transforms it once.

template <int kExponent, bool kForward>
void BM_Fft(benchmark::State& state) {
  constexpr int n = 1 << kExponent;
  // Two floats more than the n samples, which makes room for n/2 + 1 complex bins: 257 bins, or
  // 514 floats, for n = 512.
  std::vector<float> input(n + 2);
  const std::vector<std::int16_t>& pcm = fixtures().pcm;
  // Reads samples 4000 to 4000 + n - 1, so the fixtures must hold at least 4512 samples for the
  // largest size.
  for (int k = 0; k < n; ++k) input[static_cast<std::size_t>(k)] = static_cast<float>(pcm[4000 + static_cast<std::size_t>(k)]);
  if (!kForward) {
    // A spectrum: the forward transform of the same speech.
    real_fft_forward(kernels::dsp(), input.data(), kExponent, FFT_FORWARD);
  }
  std::vector<float> buffer(n + 2);
  // Keeps the tables cached between iterations, as a live instance does.
  Decoder keep;
  for (auto _ : state) {
    // The transforms run in place. Without restoring the input, each pass would transform the
    // result of the one before.
    std::memcpy(buffer.data(), input.data(), sizeof(float) * (n + 2));
    if (kForward) {
      real_fft_forward(kernels::dsp(), buffer.data(), kExponent, FFT_FORWARD);
    } else {
      real_fft_inverse(kernels::dsp(), buffer.data(), kExponent, FFT_NO_SCALE);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK_TEMPLATE(BM_Fft, 9, true)->Name("BM_Fft512Forward")->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_Fft, 6, true)->Name("BM_Fft64Forward")->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_Fft, 8, false)->Name("BM_Fft256Inverse")->ComputeStatistics("min", fastest);

// ---- register widths ------------------------------------------------------------
// The whole frames, the transforms and the multi-lag sums with the kernel
// table of each x86 register width the machine has (argument: 1 = 128-bit,
// 2 = 256-bit, 3 = 512-bit), side by side; the frames also count TSC cycles
// per frame. A width the machine lacks is skipped.

bool at_width(benchmark::State& state) {
  // Returns true with the process limited to the requested width. The caller must pick up its
  // kernels while that holds and then lift the limit. On false the caller has to return without
  // entering its loop.
  const SimdLevel level = static_cast<SimdLevel>(state.range(0));
  // Lifted first so that simd_level() reports what the machine offers and not a limit set earlier.
  // With argument 3 on a machine that stops at 256 bits, the level is 2, below 3, and the run is
  // skipped.
  limit_simd(SimdLevel::kWidest);
  if (simd_level() < level) {
    state.SkipWithError("this machine lacks the register width");
    return false;
  }
  limit_simd(level);
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
#define NB57_TSC() static_cast<double>(__rdtsc())
#else
// Elsewhere the cycle counter reads 0, while the ordinary timing still works.
#define NB57_TSC() 0.0
#endif

// One body for both directions, chosen at compile time. The width limit covers creation but not
// the timed frames, so the measured width is the one the instance takes on when it is created.
template <bool kEncode>
void BM_FrameAtWidth(benchmark::State& state) {
  if (!at_width(state)) return;
  const Fixtures& f = fixtures();
  // Also bounds the index into f.bits when decoding, which relies on one kFrameBytes block per PCM
  // frame.
  const std::size_t frames = f.pcm.size() / kFrameSamples;
  CodecHandle* h = nullptr;
  kEncode ? codec_encoder_create(&h) : codec_decoder_create(&h);
  limit_simd(SimdLevel::kWidest);
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bytes[kFrameBytes];
  std::size_t i = 0;
  double cycles = 0.0;
  for (auto _ : state) {
    if (kEncode) {
      std::memcpy(pcm, f.pcm.data() + i * kFrameSamples, sizeof pcm);
    } else {
      std::memcpy(bytes, f.bits.data() + i * kFrameBytes, kFrameBytes);
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = kFrameBytes;
    const double t0 = NB57_TSC();
    kEncode ? codec_encode_frame(h, &io) : codec_decode_frame(h, &io);
    // Spans the codec call alone. The input copy falls outside it, though it does count in the
    // benchmark's reported time.
    cycles += NB57_TSC() - t0;
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(pcm);
    if (++i == frames) i = 0;
  }
  kEncode ? codec_encoder_destroy(&h) : codec_decoder_destroy(&h);
  per_frame(state);
  // kAvgIterations divides the total by the iteration count: 5,000,000 cycles over 1000 frames
  // show as 5000.
  state.counters["tsc_per_frame"] = benchmark::Counter(cycles, benchmark::Counter::kAvgIterations);
}
// DenseRange(1, 3) registers three runs, with arguments 1, 2 and 3, which at_width casts to
// SimdLevel.
BENCHMARK_TEMPLATE(BM_FrameAtWidth, true)->Name("BM_EncodeFrameAtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_FrameAtWidth, false)->Name("BM_DecodeFrameAtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);

template <int kExponent, bool kForward>
void BM_FftAtWidth(benchmark::State& state) {
  if (!at_width(state)) return;
  DspKernels k;
  // simd_level() returns the limited width here, so the table must be filled before the limit is
  // lifted on the next line. The local table keeps that width for the whole run.
  dsp_kernels_fill(&k, simd_level());
  limit_simd(SimdLevel::kWidest);
  constexpr int n = 1 << kExponent;
  std::vector<float> input(n + 2);
  const std::vector<std::int16_t>& pcm = fixtures().pcm;
  for (int j = 0; j < n; ++j) input[static_cast<std::size_t>(j)] = static_cast<float>(pcm[4000 + static_cast<std::size_t>(j)]);
  // The inverse needs a spectrum as input, made here once with the same table and outside the
  // timed loop.
  if (!kForward) real_fft_forward(k, input.data(), kExponent, FFT_FORWARD);
  std::vector<float> buffer(n + 2);
  // Held for the same reason as in BM_Fft: the FFT tables stay cached while the loop runs.
  Decoder keep;
  for (auto _ : state) {
    std::memcpy(buffer.data(), input.data(), sizeof(float) * (n + 2));
    kForward ? real_fft_forward(k, buffer.data(), kExponent, FFT_FORWARD)
             : real_fft_inverse(k, buffer.data(), kExponent, FFT_NO_SCALE);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK_TEMPLATE(BM_FftAtWidth, 9, true)->Name("BM_Fft512ForwardAtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_FftAtWidth, 8, false)->Name("BM_Fft256InverseAtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);

// The pitch tracker's sums: lagged products of 30 samples at 86 shifts, and
// an autocorrelation of 180 samples at 11 lags (the LPC analysis's).
template <bool kLagged>
void BM_MultiLagSumsAtWidth(benchmark::State& state) {
  if (!at_width(state)) return;
  DspKernels k;
  dsp_kernels_fill(&k, simd_level());
  limit_simd(SimdLevel::kWidest);
  std::vector<float> x(400);
  const std::vector<std::int16_t>& pcm = fixtures().pcm;
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = static_cast<float>(pcm[4000 + j]);
  // Sized for the 86 lagged sums; the autocorrelation fills only the first 11.
  float out[86];
  for (auto _ : state) {
    if (kLagged) {
      // The offsets leave room on both sides of the 400 floats. From 195, 85 further shifts reach
      // down to index 110 or, with 30 samples, up to 195 + 85 + 29 = 309.
      lagged_dot_products(k, x.data() + 200, x.data() + 195, 30, 86, out);
    } else {
      autocorrelate(k, 11, x.data(), 180, out);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_TEMPLATE(BM_MultiLagSumsAtWidth, true)->Name("BM_LaggedSums30x86AtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_MultiLagSumsAtWidth, false)->Name("BM_Autocorrelation180x11AtWidth")->DenseRange(1, 3)->ComputeStatistics("min", fastest);

// The fine pitch search's correlations and energies: 12 lags of 180 samples.
void BM_FineCorrelationsAtWidth(benchmark::State& state) {
  if (!at_width(state)) return;
  EncoderKernels k;
  encoder_kernels_fill(&k, simd_level());
  limit_simd(SimdLevel::kWidest);
  std::vector<float> y(kFrameSamples);
  const std::vector<std::int16_t>& pcm = fixtures().pcm;
  for (std::size_t j = 0; j < y.size(); ++j) y[j] = static_cast<float>(pcm[4000 + j]);
  float r[kFrameSamples], head[kFrameSamples], tail[kFrameSamples];
  for (auto _ : state) {
    // Lags 40 to 51 with both ends included, which makes the 12 lags.
    benchmark::DoNotOptimize(k.fineCorrelations(y.data(), kFrameSamples, 40, 51, r, head, tail));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FineCorrelationsAtWidth)->DenseRange(1, 3)->ComputeStatistics("min", fastest);

// ---- instances ------------------------------------------------------------------

void BM_EncoderCreateDestroy(benchmark::State& state) {
  // Creation and destruction are both inside the timed loop, so the figure is the cost of the
  // pair.
  for (auto _ : state) {
    CodecHandle* h = nullptr;
    codec_encoder_create(&h);
    benchmark::DoNotOptimize(h);
    codec_encoder_destroy(&h);
  }
}
NB57_BENCHMARK(BM_EncoderCreateDestroy);

void BM_DecoderCreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    CodecHandle* h = nullptr;
    codec_decoder_create(&h);
    benchmark::DoNotOptimize(h);
    codec_decoder_destroy(&h);
  }
}
NB57_BENCHMARK(BM_DecoderCreateDestroy);

// Create, first frame (which builds the FFT tables the instance needs), destroy.
void BM_EncoderCreateFirstFrame(benchmark::State& state) {
  const Fixtures& f = fixtures();
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bytes[kFrameBytes];
  for (auto _ : state) {
    CodecHandle* h = nullptr;
    codec_encoder_create(&h);
    // The same frame, number 100, on each pass. As the encoder is new each time, no history builds
    // up and the iterations do equal work. The fixtures must hold more than 100 frames.
    std::memcpy(pcm, f.pcm.data() + 100 * kFrameSamples, sizeof pcm);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = kFrameBytes;
    codec_encode_frame(h, &io);
    codec_encoder_destroy(&h);
  }
}
NB57_BENCHMARK(BM_EncoderCreateFirstFrame);

void BM_DecoderCreateFirstFrame(benchmark::State& state) {
  const Fixtures& f = fixtures();
  std::int16_t pcm[kFrameSamples];
  std::uint8_t bytes[kFrameBytes];
  for (auto _ : state) {
    CodecHandle* h = nullptr;
    codec_decoder_create(&h);
    // Frame 100 again, here as the first input of a decoder that has no earlier frames behind it.
    std::memcpy(bytes, f.bits.data() + 100 * kFrameBytes, kFrameBytes);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = kFrameBytes;
    codec_decode_frame(h, &io);
    codec_decoder_destroy(&h);
  }
}
NB57_BENCHMARK(BM_DecoderCreateFirstFrame);

}  // namespace
}  // namespace nb57::bench

// Supplies main, which parses the benchmark flags and runs the functions registered above during
// static initialization. The fixtures are loaded only once a selected benchmark asks for them.
BENCHMARK_MAIN();
