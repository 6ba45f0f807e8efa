// SPDX-License-Identifier: Apache-2.0
// The encoder on arbitrary PCM. The first input byte picks the form: raw
// little-endian samples, or a script of runs (full-scale constants of either
// sign, the alternating +-32767 tone at half the sampling rate, square waves,
// impulse trains, silence, raw pieces) so that long stretches of extreme
// values are reached quickly. Every encoded frame must have its fields inside
// their tables and finite, ordered parameters, and decoding the result must
// keep the decoder's invariants.
#include <cmath>
#include <cstring>
#include <vector>

#include "records/bitstream.h"
#include "encoder/encoder_state.h"
#include "fuzz_support.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

constexpr std::size_t kMaxSamples = 120 * NB57_FRAME_SAMPLES;

std::vector<std::int16_t> raw_samples(ByteReader& in) {
  std::vector<std::int16_t> pcm;
  while (in.left() >= 2 && pcm.size() < kMaxSamples) pcm.push_back(static_cast<std::int16_t>(in.u16()));
  return pcm;
}

std::vector<std::int16_t> scripted_samples(ByteReader& in) {
  std::vector<std::int16_t> pcm;
  while (!in.empty() && pcm.size() < kMaxSamples) {
    const std::uint8_t kind = in.byte();
    const std::size_t length = (static_cast<std::size_t>(in.byte()) + 1) * 16;  // up to 4096 samples
    const int period = (kind >> 3) + 2;
    std::int16_t level = 32767;
    if ((kind & 7) == 4) level = static_cast<std::int16_t>(in.u16());
    for (std::size_t i = 0; i < length && pcm.size() < kMaxSamples; ++i) {
      std::int16_t s = 0;
      switch (kind & 7) {
        case 0: s = 32767; break;
        case 1: s = -32768; break;
        case 2: s = (i & 1) ? -32768 : 32767; break;
        case 3: s = (static_cast<int>(i) % period) < period / 2 ? 32767 : -32768; break;
        case 4: s = level; break;
        case 5: s = static_cast<std::int16_t>(in.u16()); break;
        case 6: s = (static_cast<int>(i) % period) == 0 ? 32767 : 0; break;
        default: s = 0; break;
      }
      pcm.push_back(s);
    }
  }
  return pcm;
}

void check_encoder(CodecHandle* h) {
  const auto* e = static_cast<const EncoderState*>(h->state);
  check_frame_variables(h, "encoder");
  const float energy = read_float_variable(h->registry, "energy");
  FUZZ_CHECK(std::isfinite(energy) && energy >= 0.0f, "encoder energy %g", static_cast<double>(energy));
  check_indices(h->quant, "encoder");
  check_lsf(e->frame->lsf, "encoder frame");
  FUZZ_CHECK(finite_all(e->frame->lpcPoly, kLpcOrder + 1), "encoder lpcPoly not finite");
  FUZZ_CHECK(e->frame->speechActive == 0 || e->frame->speechActive == 1, "speechActive %d", e->frame->speechActive);
}

}  // namespace

NB57_FUZZ_TARGET(encoder) {
  ByteReader in(data, size);
  const std::uint8_t form = in.byte();
  const std::vector<std::int16_t> pcm = (form & 1) != 0 ? scripted_samples(in) : raw_samples(in);

  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  FUZZ_CHECK(codec_encoder_create(&enc) == CODEC_OK, "encoder creation failed");
  FUZZ_CHECK(codec_decoder_create(&dec) == CODEC_OK, "decoder creation failed");

  // The byte ring of the encoder: a frame starts wherever the last one ended
  // when the ring is longer than a frame (form bit 1), else at byte 0.
  const bool long_ring = (form & 2) != 0;
  std::uint8_t ring[64] = {};
  const std::uint16_t ring_size = long_ring ? 61 : NB57_FRAME_BYTES;
  FrameIO io{};
  io.size = ring_size;
  for (std::size_t at = 0; at < pcm.size(); at += NB57_FRAME_SAMPLES) {
    std::int16_t frame[NB57_FRAME_SAMPLES] = {};
    const std::size_t n = pcm.size() - at < NB57_FRAME_SAMPLES ? pcm.size() - at : NB57_FRAME_SAMPLES;
    std::memcpy(frame, pcm.data() + at, n * sizeof(std::int16_t));
    std::int16_t copy[NB57_FRAME_SAMPLES];
    std::memcpy(copy, frame, sizeof copy);

    io.pcm = frame;
    io.bytes = ring;
    if (!long_ring) io.writeByte = io.writeBit = 0;
    const unsigned start = io.writeByte * 8u + io.writeBit;
    FUZZ_CHECK(codec_encode_frame(enc, &io) == CODEC_OK, "encode refused a valid FrameIO");
    const unsigned end = io.writeByte * 8u + io.writeBit;
    FUZZ_CHECK(end == (start + NB57_FRAME_BITS) % (ring_size * 8u), "write position moved from %u to %u", start, end);
    FUZZ_CHECK(std::memcmp(copy, frame, sizeof copy) == 0, "the encoder wrote into its input");
    check_encoder(enc);

    // Decode what was written, from its own first bit.
    std::uint8_t bits[NB57_FRAME_BYTES] = {};
    if (long_ring) {
      std::uint16_t rb = static_cast<std::uint16_t>(start / 8);
      std::uint8_t rbit = static_cast<std::uint8_t>(start % 8);
      QuantIndices copy_q = *enc->quant;
      std::uint16_t lsf_index[kLpcOrder];
      copy_q.lsfIndex = lsf_index;
      frame_unpack(&copy_q, ring, &rb, &rbit, ring_size);
      FUZZ_CHECK(copy_q.pitchIndex == enc->quant->pitchIndex && copy_q.energyIndex == enc->quant->energyIndex &&
                     copy_q.voicingIndex == enc->quant->voicingIndex &&
                     std::memcmp(lsf_index, enc->quant->lsfIndex, sizeof lsf_index) == 0,
                 "the frame read back from the ring differs from the one written");
      std::uint16_t wb = 0;
      std::uint8_t wbit = 0;
      frame_pack(&copy_q, bits, &wb, &wbit, NB57_FRAME_BYTES);
    } else {
      std::memcpy(bits, ring, sizeof bits);
    }
    check_frame_bytes(bits, "encoded frame");
    std::int16_t out[NB57_FRAME_SAMPLES];
    do {
      decode_checked(dec, bits, out);
    } while (static_cast<const DecoderState*>(dec->state)->needFrame == 0);
  }
  FUZZ_CHECK(codec_decoder_destroy(&dec) == CODEC_OK, "decoder destroy failed");
  FUZZ_CHECK(codec_encoder_destroy(&enc) == CODEC_OK, "encoder destroy failed");
  return 0;
}
