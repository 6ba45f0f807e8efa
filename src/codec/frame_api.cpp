// SPDX-License-Identifier: Apache-2.0
// The public frame API: the frame layout in indices, the decoder's values
// of a set of indices, and the last frame of a live instance.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/handle_common.h"
#include "decoder/comfort_noise.h"
#include "decoder/decoder_state.h"
#include "encoder/encoder_state.h"
#include "nb57/frame.h"
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "quant/quantizer.h"
#include "records/bitstream.h"
#include "records/frame_params.h"

namespace {

using nb57::kLpcOrder;

// Bits 53..55: the frame's last bit and the two bits that fill its 7th byte.
constexpr int kSpareWidth = 8 * nb57::kFrameBytes - (nb57::kFrameBits - nb57::kSpareBits);

// True when value can be written in width bits: for a width of 3, 7 passes and 8 does not. The
// width must stay below the bit size of unsigned, or the shift is undefined.
bool fits(unsigned value, int width) { return value < (1u << width); }

// Leaves the spare field out: codec_frame_pack tests it separately, and dequantizing does not use
// it.
bool indices_fit(const FrameIndices& in) {
  if (!fits(in.voicing, nb57::kVoicingBits) || !fits(in.pitch, nb57::kPitchBits) ||
      !fits(in.energy, nb57::kEnergyBits)) {
    return false;
  }
  for (int i = 0; i < kLpcOrder; ++i) {
    if (!fits(in.lsf[i], nb57::kLsfBits[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// A QuantIndices over the constant tables, holding `in`'s indices.
struct LocalIndices {
  const float* books[kLpcOrder];
  std::uint16_t lsf[kLpcOrder];
  QuantIndices q;

  // The LSF indices are copied, so lsf_index need not outlive the constructor. No range is checked
  // here; indices that come from a caller must pass indices_fit first.
  LocalIndices(std::uint16_t voicing, std::uint16_t pitch, std::uint16_t energy, const std::uint16_t* lsf_index)
      : books{}, lsf{}, q{} {
    for (int i = 0; i < kLpcOrder; ++i) {
      books[i] = nb57::kLsfBooks[i];
      lsf[i] = lsf_index[i];
    }
    q.voicingTable = nb57::kVoicingTable;
    q.voicingLevels = nb57::kVoicingLevels;
    q.voicingIndex = voicing;
    q.pitchLevels = nb57::kPitchLevels;
    q.pitchIndex = pitch;
    q.energyTable = nb57::kEnergyTable;
    q.energyLevels = nb57::kEnergyLevels;
    q.energyIndex = energy;
    q.lsfCodebooks = books;
    q.lsfIndex = lsf;
    q.lsfMaxIndex = nb57::kLsfMaxIndex;
  }
  // q points into this object's own books and lsf arrays. A member-wise copy would keep pointing
  // into the source object and dangle once that is gone.
  LocalIndices(const LocalIndices&) = delete;
  LocalIndices& operator=(const LocalIndices&) = delete;
};

// The pitch is a period in samples, so at 8000 Hz a period of 50 gives 160 Hz. A period of zero
// yields 0 instead of a division by zero.
double hz_of(float pitch) {
  return pitch > 0.0f ? static_cast<double>(NB57_SAMPLE_RATE) / static_cast<double>(pitch) : 0.0;
}

// An energy of 32768 squared is 0 dB, and 500 comes out near -63.3 dB. The floor of 1e-10 keeps
// the logarithm finite for silence, which reads about -190.3 dB.
double level_dbfs(float energy) {
  return 10.0 * std::log10(std::max(static_cast<double>(energy), 1e-10) / (32768.0 * 32768.0));
}

// Derives the remaining fields from pv, pitch and resEnergy, so those three must be set before the
// call.
void complete(FrameValues* v) {
  v->voiced = v->pv > 0.0f ? 1 : 0;
  v->pitchHz = hz_of(v->pitch);
  v->levelDbfs = level_dbfs(v->resEnergy);
}

// The decoder's values of a set of indices, with its flat amplitudes when
// `amplitudes` (90) is given.
void dequantize_into(const LocalIndices& local, FrameValues* out, float* amplitudes) {
  // Takes the amplitudes when the caller wants none, since dequantize_values is given a buffer
  // either way.
  float flat[nb57::kMaxHarmonics];
  FrameValues v{};
  nb57::dequantize_values(&local.q, &v.pitch, &v.pv, &v.resEnergy, amplitudes != nullptr ? amplitudes : flat,
                          v.lsf);
  complete(&v);
  *out = v;
}

// The spare field stays zero, because QuantIndices is not its source here; codec_frame_unpack
// fills it in afterwards.
FrameIndices indices_of(const QuantIndices* q) {
  FrameIndices out{};
  out.voicing = q->voicingIndex;
  out.pitch = q->pitchIndex;
  out.energy = q->energyIndex;
  for (int i = 0; i < kLpcOrder; ++i) out.lsf[i] = q->lsfIndex[i];
  return out;
}

// Puts the analysed values beside the quantized ones, so the difference between r->values and
// r->quantized is the quantization error. It must run only after a frame has been encoded, which
// codec_get_last_frame checks.
void encoder_report(const nb57::EncoderState* e, const QuantIndices* q, FrameReport* r) {
  r->frames = e->framesEncoded;
  const nb57::FrameParams* f = e->frame;
  // After quantization the frame keeps the analysed pitch and energy; pv
  // was replaced by its level, and the analysed value is kept in lastPv.
  r->values.pitch = f->pitch;
  r->values.pv = e->lastPv;
  r->values.resEnergy = f->resEnergy;
  std::copy(f->lpc, f->lpc + kLpcOrder, r->lpc);
  // The quantizer's input frequencies: the roots of the analysed A(z),
  // whose coefficients are the negated predictor.
  float poly[kLpcOrder + 1];
  poly[0] = 1.0f;
  for (int i = 0; i < kLpcOrder; ++i) poly[i + 1] = -f->lpc[i];
  nb57::lpc_to_lsf(poly, kLpcOrder, nb57::kSampleRate, r->values.lsf);
  complete(&r->values);
  r->indices = indices_of(q);
  // The quantized side is computed afresh from the indices through the constant tables, by the
  // same path as codec_frame_dequantize, and so does not depend on what quantization left in the
  // frame.
  const LocalIndices local(q->voicingIndex, q->pitchIndex, q->energyIndex, q->lsfIndex);
  dequantize_into(local, &r->quantized, nullptr);
}

void decoder_report(const nb57::DecoderState* d, FrameReport* r) {
  // Leaves the report zero-filled until a frame has been synthesised. The drop count is left out
  // too, so frames dropped before the first synthesised one do not show yet.
  if (d->framesDecoded == 0) return;
  r->frames = d->framesDecoded;
  r->dropped = d->framesDropped;
  const std::uint16_t* k = d->lastIndices;
  // lastIndices holds voicing, pitch and energy in its first three places and the LSF indices from
  // the fourth on.
  const LocalIndices local(k[0], k[1], k[2], k + 3);
  dequantize_into(local, &r->values, r->amplitudes);
  // A decoder knows only the dequantized values, so both sets are the same.
  r->quantized = r->values;
  r->harmonicCount = static_cast<std::uint16_t>(nb57::harmonic_count(r->values.pitch));
  r->indices = indices_of(&local.q);
  // background_update sets frameValid back to 1 before it returns and keeps the frame's own flag
  // in previousValid, so that is the one to read afterwards.
  r->comfortNoise = d->background->previousValid == 0 ? 1 : 0;
  float poly[kLpcOrder + 1];
  // 0.000125 is the sample period in seconds, 1 / 8000. The loop below negates the coefficients
  // and skips the leading one, which undoes the step from predictor to A(z) in encoder_report.
  nb57::lsf_to_lpc(r->values.lsf, kLpcOrder, 0.000125f, poly);
  for (int i = 0; i < kLpcOrder; ++i) r->lpc[i] = -poly[i + 1];
}

}  // namespace

extern "C" CodecStatus codec_frame_unpack(const uint8_t* bytes, FrameIndices* out) {
  if (bytes == nullptr || out == nullptr) return CODEC_ERR_NULL;
  std::uint16_t lsf[kLpcOrder] = {};
  QuantIndices q{};
  // frame_unpack gets a QuantIndices with no tables, only this local storage for the LSF indices.
  q.lsfIndex = lsf;
  std::uint16_t byte_pos = 0;
  std::uint8_t bit_pos = 0;
  nb57::frame_unpack(&q, bytes, &byte_pos, &bit_pos, nb57::kFrameBytes);
  FrameIndices r = indices_of(&q);
  // frame_unpack has read bit 53; the spare field starts there.
  std::uint8_t copy[nb57::kFrameBytes];
  // BitCursor also serves bits_write, so the read goes through a writable copy instead of the
  // const input.
  std::memcpy(copy, bytes, sizeof copy);
  // Bit 53 lies in byte 6 (53 / 8) at bit position 5 (53 % 8), which leaves three bits to the end
  // of the 7-byte frame.
  std::uint16_t spare_byte = (nb57::kFrameBits - nb57::kSpareBits) / 8;
  std::uint8_t spare_bit = (nb57::kFrameBits - nb57::kSpareBits) % 8;
  nb57::BitCursor c{copy, nb57::kFrameBytes, &spare_byte, &spare_bit};
  r.spare = static_cast<std::uint8_t>(nb57::bits_read(c, kSpareWidth));
  *out = r;
  return CODEC_OK;
}

extern "C" CodecStatus codec_frame_pack(const FrameIndices* in, uint8_t* bytes) {
  if (in == nullptr || bytes == nullptr) return CODEC_ERR_NULL;
  // Refusing an index that is too wide, rather than masking it, keeps a bad value from being
  // packed as a different valid one.
  if (!indices_fit(*in) || !fits(in->spare, kSpareWidth)) return CODEC_ERR_INDEX_RANGE;
  // The frame is built locally and copied out whole, so bytes is untouched when an index is
  // refused.
  std::uint8_t frame[nb57::kFrameBytes] = {};
  std::uint16_t byte_pos = 0;
  std::uint8_t bit_pos = 0;
  nb57::BitCursor w{frame, nb57::kFrameBytes, &byte_pos, &bit_pos};
  nb57::bits_write(w, in->voicing, nb57::kVoicingBits);
  nb57::bits_write(w, in->pitch, nb57::kPitchBits);
  nb57::bits_write(w, in->energy, nb57::kEnergyBits);
  // The fields must go in the order in which frame_unpack reads them, with the spare bits last.
  for (int i = 0; i < kLpcOrder; ++i) nb57::bits_write(w, in->lsf[i], nb57::kLsfBits[static_cast<std::size_t>(i)]);
  nb57::bits_write(w, in->spare, kSpareWidth);
  std::memcpy(bytes, frame, sizeof frame);
  return CODEC_OK;
}

extern "C" CodecStatus codec_frame_dequantize(const FrameIndices* in, FrameValues* out) {
  if (in == nullptr || out == nullptr) return CODEC_ERR_NULL;
  if (!indices_fit(*in)) return CODEC_ERR_INDEX_RANGE;
  const LocalIndices local(in->voicing, in->pitch, in->energy, in->lsf);
  dequantize_into(local, out, nullptr);
  return CODEC_OK;
}

// A live instance that has not yet processed a frame gives CODEC_OK and a zero-filled report, so
// callers should look at frames before they use the values.
extern "C" CodecStatus codec_get_last_frame(const CodecHandle* handle, FrameReport* out) {
  // Either role: the encoder check refuses a dead handle before its role.
  const CodecStatus as_encoder = nb57::handle_check(handle, NB57_ROLE_ENCODER, CODEC_ERR_NOT_ENCODER);
  if (as_encoder == CODEC_ERR_BAD_HANDLE) return as_encoder;
  const bool encoder = as_encoder == CODEC_OK;
  // Reached when the handle is alive but not an encoder. Anything that is not a decoder either is
  // reported as a bad handle, so no role error leaves this function.
  if (!encoder && nb57::handle_check(handle, NB57_ROLE_DECODER, CODEC_ERR_NOT_DECODER) != CODEC_OK) {
    return CODEC_ERR_BAD_HANDLE;
  }
  // Tested after the handle, so a bad handle is the error returned when both arguments are wrong.
  if (out == nullptr) return CODEC_ERR_NULL;
  FrameReport r{};
  if (encoder) {
    const auto* e = static_cast<const nb57::EncoderState*>(handle->state);
    if (e->framesEncoded != 0) encoder_report(e, handle->quant, &r);
  } else {
    decoder_report(static_cast<const nb57::DecoderState*>(handle->state), &r);
  }
  *out = r;
  return CODEC_OK;
}
