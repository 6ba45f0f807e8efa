// TEMPORARY: stands in for the frame API of nb57/frame.h until the codec
// library exports it; removed when it lands.
#include <cmath>
#include <cstring>

#include "codec/bitstream.h"
#include "encoder/encoder_state.h"
#include "nb57/frame.h"
#include "quant/codebooks.h"
#include "quant/quantizer.h"

using namespace nb57;

extern "C" CodecStatus codec_frame_unpack(const uint8_t* bytes, FrameIndices* out) {
  if (bytes == nullptr || out == nullptr) return CODEC_ERR_NULL;
  std::uint16_t lsf[10]{};
  QuantIndices q{};
  // frame_unpack() stores the LSF indices through this pointer, so it needs an array to point to
  // before the call.
  q.lsfIndex = lsf;
  std::uint16_t bp = 0;
  std::uint8_t bi = 0;
  frame_unpack(&q, bytes, &bp, &bi, 7);
  *out = FrameIndices{};
  out->voicing = q.voicingIndex;
  out->pitch = q.pitchIndex;
  out->energy = q.energyIndex;
  std::memcpy(out->lsf, lsf, sizeof lsf);
  return CODEC_OK;
}

// Shared by both sources of values, so that voiced, pitchHz and levelDbfs are derived alike. A
// pitch of 80 samples gives 8000 / 80 = 100 Hz.
static void fill(FrameValues* v, float pv, float pitch, float energy, const float* lsf) {
  v->pv = pv;
  v->voiced = pv > 0.0f;
  v->pitch = pitch;
  v->pitchHz = 8000.0f / pitch;
  v->resEnergy = energy;
  // An energy of 32768 squared is 0 dB. The floor of 1e-10 keeps log10 finite, so zero energy
  // gives about -190.3 dB.
  v->levelDbfs = static_cast<float>(10.0 * std::log10(std::max<double>(energy, 1e-10) / (32768.0 * 32768.0)));
  for (int i = 0; i < 10; ++i) v->lsf[i] = lsf[i];
}

extern "C" CodecStatus codec_frame_dequantize(const FrameIndices* in, FrameValues* out) {
  if (in == nullptr || out == nullptr) return CODEC_ERR_NULL;
  QuantIndices* q = nullptr;
  quant_indices_create(&q, nullptr);
  q->voicingIndex = in->voicing;
  q->pitchIndex = in->pitch;
  q->energyIndex = in->energy;
  for (int i = 0; i < 10; ++i) q->lsfIndex[i] = in->lsf[i];
  float lsf[10];
  dequantize_lsf(q, lsf);
  // Only the LSFs go through q; voicing, pitch and energy are looked up straight from the caller's
  // indices.
  fill(out, level_lookup(kVoicingTable, kVoicingLevels, in->voicing), dequantize_pitch(in->pitch),
       dequantize_energy(kEnergyTable, in->energy), lsf);
  quant_indices_destroy(&q);
  return CODEC_OK;
}

extern "C" CodecStatus codec_get_last_frame(const CodecHandle* handle, FrameReport* out) {
  if (out == nullptr) return CODEC_ERR_NULL;
  // The state is read as an EncoderState, so the handle has to be an encoder's.
  const FrameParams* f = static_cast<EncoderState*>(handle->state)->frame;
  *out = FrameReport{};
  out->frames = 1;
  fill(&out->values, f->pv, f->pitch, f->resEnergy, f->lsf);
  return CODEC_OK;
}
