// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fuzz targets: the entry-point macro (the same body
// serves libFuzzer and the replay test in tests/reliability), a reader that
// turns the input into choices, and the invariants the codec must keep for
// any input: no non-finite value, no sample beyond +-32000, no index outside
// its table.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/frame_params.h"
#include "decoder/decoder_state.h"
#include "nb57/codec.h"
#include "nb57/probe.h"

// NB57_FUZZ_TARGET(name) opens the body of a target. Built for libFuzzer it
// is LLVMFuzzerTestOneInput; built for the replay test (NB57_FUZZ_REPLAY) it
// is nb57_fuzz_<name>, which the test calls on every committed input.
#if defined(NB57_FUZZ_REPLAY)
#define NB57_FUZZ_TARGET(name) int nb57_fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define NB57_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

// A broken invariant: say which and where, then abort, so that libFuzzer
// saves the input and the replay test dies with the message.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n  ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace nb57::fuzz {

// Reads choices from the input; past its end every read gives 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  float f32() {
    const std::uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Copies up to n bytes; returns how many there were.
  std::size_t take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = n < left() ? n : left();
    if (k != 0) std::memcpy(out, data_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline bool finite_all(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Reads a float variable that the instance announced in its registry.
inline float read_float_variable(ProbeRegistry* registry, const char* name) {
  ProbeNode* node = probe_variable_find(registry, name);
  FUZZ_CHECK(node != nullptr, "variable \"%s\" not announced", name);
  float value = 0.0f;
  FUZZ_CHECK(probe_variable_read(node, &value) == 0, "variable \"%s\" not readable", name);
  return value;
}

inline void read_float_array(ProbeRegistry* registry, const char* name, float* out, int n) {
  ProbeNode* node = probe_variable_find(registry, name);
  FUZZ_CHECK(node != nullptr, "variable \"%s\" not announced", name);
  const auto* v = static_cast<const ProbeVariable*>(node->data);
  FUZZ_CHECK(v->count == n, "variable \"%s\" has %d elements, expected %d", name, static_cast<int>(v->count), n);
  FUZZ_CHECK(probe_variable_read(node, out) == 0, "variable \"%s\" not readable", name);
}

// The frame parameters an instance shows through its registry: finite, with
// pv a probability and the energy not negative. `where` names the caller.
inline void check_frame_variables(CodecHandle* h, const char* where) {
  ProbeRegistry* r = h->registry;
  const float pitch = read_float_variable(r, "pitch");
  const float pv = read_float_variable(r, "pv");
  const float energy = read_float_variable(r, "resEnergy");
  FUZZ_CHECK(std::isfinite(pitch), "%s: pitch %g", where, static_cast<double>(pitch));
  FUZZ_CHECK(std::isfinite(pv) && pv >= 0.0f && pv <= 1.0f, "%s: pv %g", where, static_cast<double>(pv));
  FUZZ_CHECK(std::isfinite(energy) && energy >= 0.0f, "%s: resEnergy %g", where, static_cast<double>(energy));
  float amplitudes[kMaxHarmonics];
  read_float_array(r, "amplitudes", amplitudes, kMaxHarmonics);
  FUZZ_CHECK(finite_all(amplitudes, kMaxHarmonics), "%s: non-finite amplitude", where);
  for (float a : amplitudes) FUZZ_CHECK(a >= 0.0f, "%s: negative amplitude %g", where, static_cast<double>(a));
  float lpc[kLpcOrder];
  read_float_array(r, "lpc", lpc, kLpcOrder);
  FUZZ_CHECK(finite_all(lpc, kLpcOrder), "%s: non-finite lpc", where);
}

// Every index inside its table.
inline void check_indices(const QuantIndices* q, const char* where) {
  FUZZ_CHECK(q->voicingIndex < q->voicingLevels, "%s: voicingIndex %u", where, q->voicingIndex);
  FUZZ_CHECK(q->pitchIndex < q->pitchLevels, "%s: pitchIndex %u", where, q->pitchIndex);
  FUZZ_CHECK(q->energyIndex < q->energyLevels, "%s: energyIndex %u", where, q->energyIndex);
  for (int i = 0; i < kLpcOrder; ++i) {
    FUZZ_CHECK(static_cast<std::int32_t>(q->lsfIndex[i]) <= q->lsfMaxIndex[i], "%s: lsfIndex[%d] = %u", where, i,
               q->lsfIndex[i]);
  }
}

// Ascending finite frequencies inside the band (equal neighbours allowed).
inline void check_lsf(const float* lsf, const char* where) {
  for (int i = 0; i < kLpcOrder; ++i) {
    FUZZ_CHECK(std::isfinite(lsf[i]) && lsf[i] >= 0.0f && lsf[i] <= 4000.0f, "%s: lsf[%d] = %g", where, i,
               static_cast<double>(lsf[i]));
    if (i > 0) {
      FUZZ_CHECK(lsf[i] >= lsf[i - 1], "%s: lsf[%d] = %g below lsf[%d] = %g", where, i, static_cast<double>(lsf[i]),
                 i - 1, static_cast<double>(lsf[i - 1]));
    }
  }
}

inline void check_pcm(const std::int16_t* pcm, int n, const char* where) {
  for (int i = 0; i < n; ++i) {
    FUZZ_CHECK(pcm[i] >= -32000 && pcm[i] <= 32000, "%s: sample %d = %d", where, i, pcm[i]);
  }
}

// A compressed frame as the encoder writes it: the spare bit and the two
// padding bits of the last byte are 0.
inline void check_frame_bytes(const std::uint8_t* frame, const char* where) {
  FUZZ_CHECK((frame[NB57_FRAME_BYTES - 1] & 0xE0) == 0, "%s: last byte 0x%02x has bits above bit 52", where,
             frame[NB57_FRAME_BYTES - 1]);
}

// A decoder after a call: its warp inside the range, its flags 0 or 1, and
// the frame it holds finite and inside its tables.
inline void check_decoder(CodecHandle* h) {
  const auto* d = static_cast<const DecoderState*>(h->state);
  FUZZ_CHECK(d->warpFactor >= NB57_WARP_MIN && d->warpFactor <= NB57_WARP_MAX, "warpFactor %g",
             static_cast<double>(d->warpFactor));
  FUZZ_CHECK(std::isfinite(d->effectiveWarp) && d->effectiveWarp > 0.0f, "effectiveWarp %g",
             static_cast<double>(d->effectiveWarp));
  FUZZ_CHECK(d->needFrame <= 1 && d->writeFlag <= 1, "needFrame %u writeFlag %u", d->needFrame, d->writeFlag);
  check_frame_variables(h, "decoder");
  check_indices(h->quant, "decoder");
  check_lsf(d->frame->lsf, "decoder frame");
}

// Decodes one 7-byte frame (or a comfort-noise frame) at the current warp
// and checks the call; returns the sample count.
inline int decode_checked(CodecHandle* h, const std::uint8_t* frame, std::int16_t* pcm) {
  std::uint8_t ring[NB57_FRAME_BYTES];
  std::memcpy(ring, frame, sizeof ring);
  for (int i = 0; i < NB57_FRAME_SAMPLES; ++i) pcm[i] = 0x7A7A;
  FrameIO io{};
  io.pcm = pcm;
  io.bytes = ring;
  io.size = NB57_FRAME_BYTES;
  io.writeByte = NB57_FRAME_BYTES - 1;
  io.writeBit = 7;
  const std::uint8_t need = static_cast<const DecoderState*>(h->state)->needFrame;
  FUZZ_CHECK(codec_decode_frame(h, &io) == CODEC_OK, "decode refused a valid FrameIO");
  FUZZ_CHECK(io.sampleCount == 0 || io.sampleCount == NB57_FRAME_SAMPLES, "sampleCount %u", io.sampleCount);
  // 54 bits when a frame was due, none for comfort noise.
  const unsigned bits_read = io.readByte * 8u + io.readBit;
  FUZZ_CHECK(bits_read == 0 || (need != 0 && bits_read == NB57_FRAME_BITS), "read position %u.%u after a frame",
             io.readByte, io.readBit);
  FUZZ_CHECK(io.writeByte == NB57_FRAME_BYTES - 1 && io.writeBit == 7, "the decoder moved the write position");
  FUZZ_CHECK(std::memcmp(ring, frame, sizeof ring) == 0, "the decoder wrote into the byte buffer");
  check_pcm(pcm, io.sampleCount, "decoded pcm");
  for (int i = io.sampleCount; i < NB57_FRAME_SAMPLES; ++i) {
    FUZZ_CHECK(pcm[i] == 0x7A7A, "sample %d written beyond the count %u", i, io.sampleCount);
  }
  check_decoder(h);
  return io.sampleCount;
}

// Warp factors worth trying besides arbitrary bit patterns: both bounds,
// just outside them, the values the tests use, and non-finite ones.
inline float interesting_warp(std::uint8_t choice) {
  static const float table[] = {0.2f,  5.0f,      0.3f,     4.0f,      1.0f,  0.5f,      2.0f,  0.19f,
                                5.01f, 0.0f,      -1.0f,    1e30f,     NAN,   INFINITY,  -INFINITY, 0.2000001f,
                                4.9999995f, 0.999f, 1.001f, 3.3f};
  return table[choice % (sizeof table / sizeof table[0])];
}

}  // namespace nb57::fuzz
