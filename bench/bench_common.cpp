// SPDX-License-Identifier: Apache-2.0
#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "decoder/decoder_state.h"
#include "encoder/encoder_state.h"
#include "encoder/spectral_analysis.h"
#include "encoder/voicing.h"
#include "quant/quantizer.h"
#include "records/bitstream.h"

#ifndef NB57_BENCH_DATA_DIR
// Used when the build defines no directory. It is a relative path, so it resolves against the
// directory the benchmark is started from.
#define NB57_BENCH_DATA_DIR "tests/data"
#endif

namespace nb57::bench {

// The environment variable wins over the directory compiled in. A file that cannot be opened
// throws, so no benchmark goes on without its speech.
std::vector<std::int16_t> load_fixture(const std::string& name) {
  const char* env = std::getenv("NB57_TEST_DATA");
  const std::string path = std::string(env != nullptr ? env : NB57_BENCH_DATA_DIR) + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<std::int16_t> pcm;
  std::int16_t block[4096];
  // fread counts whole samples, so an odd byte at the end of the file is dropped.
  std::size_t n;
  while ((n = std::fread(block, sizeof(std::int16_t), 4096, f)) > 0) pcm.insert(pcm.end(), block, block + n);
  std::fclose(f);
  return pcm;
}

// Appends whole fixtures, low voice first, until the count is reached: 60 seconds at 8000 Hz ask
// for 480000 samples.
std::vector<std::int16_t> speech_of_at_least(double seconds, std::size_t multiple) {
  const std::vector<std::int16_t> parts[2] = {load_fixture("speech_low.raw"), load_fixture("speech_high.raw")};
  std::vector<std::int16_t> pcm;
  const auto wanted = static_cast<std::size_t>(seconds * 8000.0);
  for (int i = 0; pcm.size() < wanted; ++i) pcm.insert(pcm.end(), parts[i % 2].begin(), parts[i % 2].end());
  // Integer division rounds down to whole blocks: 1000 samples with a multiple of 180 become 900.
  pcm.resize(pcm.size() / multiple * multiple);
  return pcm;
}

// Runs one fresh encoder over the signal and ignores an incomplete last frame. capture_analysis
// uses the result as its reference.
std::vector<std::uint8_t> encode_all(const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  if (codec_encoder_create(&enc) != CODEC_OK) throw std::runtime_error("encoder create failed");
  const std::size_t frames = pcm.size() / kFrameSamples;
  std::vector<std::uint8_t> bits(frames * kFrameBytes);
  std::vector<std::int16_t> in(kFrameSamples);
  for (std::size_t i = 0; i < frames; ++i) {
    // The copy provides the writable pointer FrameIO asks for and leaves the caller's samples
    // untouched.
    std::memcpy(in.data(), pcm.data() + i * kFrameSamples, sizeof(std::int16_t) * kFrameSamples);
    FrameIO io{};
    io.pcm = in.data();
    io.bytes = bits.data() + i * kFrameBytes;
    io.size = kFrameBytes;
    codec_encode_frame(enc, &io);
  }
  codec_encoder_destroy(&enc);
  return bits;
}

// Asks the decoder before each call whether it wants new input, so the loop does not assume that
// one call uses up one frame.
std::vector<std::int16_t> decode_all(const std::vector<std::uint8_t>& bits) {
  CodecHandle* dec = nullptr;
  if (codec_decoder_create(&dec) != CODEC_OK) throw std::runtime_error("decoder create failed");
  std::vector<std::int16_t> out;
  std::int16_t pcm[kFrameSamples];
  // Lives outside the loop because a call that needs no new frame is given the previous bytes
  // again.
  std::uint8_t frame[kFrameBytes] = {};
  std::size_t next = 0;
  for (;;) {
    std::uint8_t need = 0;
    codec_get_need_frame(dec, &need);
    if (need != 0) {
      // The only way out of the loop: input is wanted and fewer than 7 bytes remain. A partial
      // frame at the end is not decoded.
      if (next + kFrameBytes > bits.size()) break;
      std::memcpy(frame, bits.data() + next, kFrameBytes);
      next += kFrameBytes;
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = kFrameBytes;
    codec_decode_frame(dec, &io);
    out.insert(out.end(), pcm, pcm + io.sampleCount);
  }
  codec_decoder_destroy(&dec);
  return out;
}

// Creates a real encoder but calls its stages directly on the private state, then packs the result
// into staged. The filter, ring, pitch tracker and lastPv carry over between frames, so frames
// must run in order from a fresh encoder.
bool capture_analysis(const std::vector<std::int16_t>& pcm, std::vector<AnalysisCapture>& out) {
  CodecHandle* h = nullptr;
  if (codec_encoder_create(&h) != CODEC_OK) throw std::runtime_error("encoder create failed");
  auto* s = static_cast<EncoderState*>(h->state);
  FrameParams* fp = s->frame;
  PitchTrackerState* tracker = s->pitchTracker;
  const std::size_t frames = pcm.size() / kFrameSamples;
  out.assign(frames, AnalysisCapture{});
  std::vector<std::uint8_t> staged(frames * kFrameBytes);

  for (std::size_t i = 0; i < frames; ++i) {
    AnalysisCapture& c = out[i];
    float frame[kMaxWindowLength];
    float transform[kTransformFloats];
    float ratios[kVoicingBands] = {};
    // The driver's steps, in its order.
    dc_block(s->dcBlocker, pcm.data() + i * kFrameSamples, kFrameSamples, frame);
    // Has to come before ring_read_centred below, which takes the analysis segment from this ring.
    ring_write(s->ring, frame, kFrameSamples);
    std::memcpy(c.dcBlocked.data(), frame, sizeof(float) * kFrameSamples);
    float delay = 0.0f;
    std::int16_t voicedHangover = 0;
    // Needs the filtered frame, so it runs before the same buffer is reused for the segment.
    const float openLoop = estimate_pitch(frame, tracker, &delay, &fp->speechActive, &voicedHangover);
    c.openLoop = openLoop;
    c.speechActive = fp->speechActive;
    s->windowLength = window_length_for_pitch(openLoop);
    const int length = s->windowLength;
    c.length = length;
    ring_read_centred(s->ring, static_cast<int>(delay), length, frame);
    // Saved now because the window is applied in place. For lengths of 221 or 241 the rest of the
    // 261 entries stay zero.
    std::memcpy(c.segment.data(), frame, sizeof(float) * static_cast<std::size_t>(length));
    const float* half = length == 261 ? s->window261 : (length == 241 ? s->window241 : s->window221);
    apply_half_window(frame, half, frame, length);
    lpc_analysis(kernels::dsp(), frame, length, fp->lpcPoly, &fp->resEnergy, kBandwidthExpansion, s->autocorr);
    compute_spectrum(kernels::dsp(), frame, length, transform, kTransformExponent);
    kernels::encoder().splitSpectrum(transform, s->spectrumRe, s->spectrumIm, c.power.data());
    std::memcpy(c.re.data(), s->spectrumRe, sizeof(float) * kSpectrumBins);
    std::memcpy(c.im.data(), s->spectrumIm, sizeof(float) * kSpectrumBins);
    // The lag values and lastPv are recorded as correct_voicing will receive them; lastPv is still
    // the previous frame's decision and is replaced further down.
    c.lag = static_cast<float>(tracker->lag);
    c.lagScore = tracker->lagScore;
    c.lastPv = s->lastPv;

    float pitch = openLoop;
    // pitch goes in as the open-loop estimate and comes out refined; ratios is filled for
    // decide_voicing.
    refine_pitch(kernels::encoder(), &pitch, s->spectrumRe, s->spectrumIm, c.power.data(), length, ratios);
    float pv = 0.0f;
    decide_voicing(pitch, s->voicing, &pv, c.power.data(), ratios, length, fp->speechActive);
    pv = correct_voicing(pv, s->lastPv, static_cast<float>(tracker->lag), tracker->lagScore, tracker->lagWeights);
    // Must precede the store to lastPv, so that the next frame's correction sees the forced zero.
    // An unvoiced frame then gets the fixed pitch 125, whatever the search found.
    if (voicedHangover != 1) pv = 0.0f;
    s->lastPv = pv;
    if (pv == 0.0f) pitch = 125.0f;
    fp->pitch = pitch;
    fp->pv = pv;
    // Skips the polynomial's leading coefficient and flips the sign: lpc[0] is -lpcPoly[1].
    for (int k = 0; k < kLpcOrder; ++k) fp->lpc[k] = -fp->lpcPoly[k + 1];
    c.pitch = pitch;
    c.pv = pv;
    c.resEnergy = fp->resEnergy;
    std::memcpy(c.lpcPoly.data(), fp->lpcPoly, sizeof(float) * (kLpcOrder + 1));

    quantize_frame(kernels::quant(), h->quant, fp);
    // Both positions restart at zero for each frame because the pointer passed to frame_pack
    // already selects that frame's 7 bytes.
    std::uint16_t pos = 0;
    std::uint8_t bit = 0;
    frame_pack(h->quant, staged.data() + i * kFrameBytes, &pos, &bit, kFrameBytes);
  }
  codec_encoder_destroy(&h);
  // One differing byte anywhere makes this false; out is filled either way.
  return staged == encode_all(pcm);
}

// Unlike capture_analysis, this runs the normal decode call and reads the decoder's private state
// afterwards. It feeds one frame per call without asking, which fits warp 1 only.
void capture_synthesis(const std::vector<std::uint8_t>& bits, std::vector<SynthesisCapture>& out) {
  CodecHandle* h = nullptr;
  if (codec_decoder_create(&h) != CODEC_OK) throw std::runtime_error("decoder create failed");
  auto* d = static_cast<DecoderState*>(h->state);
  out.clear();
  std::int16_t pcm[kFrameSamples];
  std::uint8_t frame[kFrameBytes];
  for (std::size_t next = 0; next + kFrameBytes <= bits.size(); next += kFrameBytes) {
    std::memcpy(frame, bits.data() + next, kFrameBytes);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = kFrameBytes;
    codec_decode_frame(h, &io);
    SynthesisCapture c;
    // The decoder reuses this record and the step for every call, so their values are copied
    // before the next one.
    const FrameParams* f = d->frame;
    c.pitch = f->pitch;
    c.pv = f->pv;
    c.resEnergy = f->resEnergy;
    c.speechActive = f->speechActive;
    std::memcpy(c.amplitudes.data(), f->amplitudes, sizeof(float) * kMaxHarmonics);
    std::memcpy(c.lsf.data(), f->lsf, sizeof(float) * kLpcOrder);
    const StepParams* st = d->step;
    c.stepPitch = st->pitch;
    c.stepPv = st->pv;
    std::memcpy(c.stepAmplitudes.data(), st->amplitudes, sizeof(float) * kMaxHarmonics);
    std::memcpy(c.stepLsf.data(), st->lsf, sizeof(float) * kLpcOrder);
    out.push_back(c);
  }
  codec_decoder_destroy(&h);
}

namespace kernels {

// The static is initialised once, on first use and thread-safely. The choice then stays for the
// whole run, even if the SIMD limit changes later.
const EncoderKernels& encoder() {
  static const EncoderKernels table = [] {
    EncoderKernels k;
    encoder_kernels_choose(&k);
    return k;
  }();
  return table;
}

const DecoderKernels& decoder() {
  static const DecoderKernels table = [] {
    DecoderKernels k;
    decoder_kernels_choose(&k);
    return k;
  }();
  return table;
}

// Taken from the encoder's table, so these stages share its one-time choice.
const DspKernels& dsp() { return encoder().dsp; }
const QuantKernels& quant() { return encoder().quant; }

}  // namespace kernels

}  // namespace nb57::bench
