// SPDX-License-Identifier: Apache-2.0
// One row per frame for nb57.frames() and nb57.analyze(), filled through the
// frame API (nb57/frame.h) with the values `nb57 inspect` prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nb57/codec.h"
#include "nb57/frame.h"

namespace nb57::python {

// The layout of nb57.FRAME_DTYPE.
struct FrameRow {
  double time;               // start of the frame, s (frame x 0.0225)
  bool voiced;               // pv > 0
  float pv;                  // voicing probability, 0..1
  float pitch;               // period, samples at 8000 Hz
  float pitch_hz;            // 8000 / pitch
  float res_energy;          // LPC residual energy per sample, 16-bit units squared
  float level_dbfs;          // 10 log10(max(res_energy, 1e-10) / 32768^2)
  float lsf[NB57_LSF_COUNT];  // line spectral frequencies, Hz
  std::uint8_t voicing_index;
  std::uint8_t pitch_index;
  std::uint8_t energy_index;
  std::uint8_t lsf_index[NB57_LSF_COUNT];
};

// Rows of every whole 7-byte frame in `bytes`, as a decoder reads them.
void rows_of_frames(const std::uint8_t* bytes, std::size_t count, std::vector<FrameRow>& rows);

// The row of the frame an encoder instance coded last: its analysis (pv,
// pitch, energy before quantization), the frequencies it codes, its indices.
FrameRow row_of_encoder(const CodecHandle* encoder, std::uint64_t frame);

}  // namespace nb57::python
