// SPDX-License-Identifier: Apache-2.0
#include "frame_records.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nb57::python {

namespace {

// Builds FrameRow records from two sources: coded bytes, unpacked and then dequantized frame by
// frame, and the report of an encoder's last frame. Both go through make_row(), so the fields are
// derived the same way, and a failing codec call becomes a std::runtime_error through check().
constexpr double kFrameSeconds = static_cast<double>(NB57_FRAME_SAMPLES) / NB57_SAMPLE_RATE;

void check(CodecStatus status, const char* what) {
  if (status != CODEC_OK) throw std::runtime_error(std::string(what) + ": " + codec_status_text(status));
}

FrameRow make_row(std::uint64_t frame, const FrameValues& v, const float* lsf, const FrameIndices& q) {
  FrameRow r{};
  // Frame 4 starts at 4 x 180 / 8000 = 0.09 s.
  r.time = static_cast<double>(frame) * kFrameSeconds;
  r.voiced = v.voiced != 0;
  r.pv = v.pv;
  r.pitch = v.pitch;
  r.pitch_hz = static_cast<float>(v.pitchHz);
  r.res_energy = v.resEnergy;
  r.level_dbfs = static_cast<float>(v.levelDbfs);
  std::copy(lsf, lsf + NB57_LSF_COUNT, r.lsf);
  r.voicing_index = static_cast<std::uint8_t>(q.voicing);
  r.pitch_index = static_cast<std::uint8_t>(q.pitch);
  r.energy_index = static_cast<std::uint8_t>(q.energy);
  for (int i = 0; i < NB57_LSF_COUNT; ++i) r.lsf_index[i] = static_cast<std::uint8_t>(q.lsf[i]);
  return r;
}

}  // namespace

void rows_of_frames(const std::uint8_t* bytes, std::size_t count, std::vector<FrameRow>& rows) {
  // Integer division leaves a trailing partial frame out: 20 bytes give 2 rows.
  const std::size_t frames = count / NB57_FRAME_BYTES;
  rows.reserve(rows.size() + frames);
  for (std::size_t f = 0; f < frames; ++f) {
    FrameIndices q{};
    FrameValues v{};
    check(codec_frame_unpack(bytes + f * NB57_FRAME_BYTES, &q), "unpacking a frame");
    check(codec_frame_dequantize(&q, &v), "dequantizing a frame");
    rows.push_back(make_row(f, v, v.lsf, q));
  }
}

FrameRow row_of_encoder(const CodecHandle* encoder, std::uint64_t frame) {
  FrameReport report{};
  check(codec_get_last_frame(encoder, &report), "reading the encoder's frame");
  // The measured values are paired with the quantized frequencies, so the LSFs match the indices
  // while pitch and energy need not.
  return make_row(frame, report.values, report.quantized.lsf, report.indices);
}

}  // namespace nb57::python
