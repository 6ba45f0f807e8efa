// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the benchmarks: the speech fixtures, whole-signal encode
// and decode through the public API, and per-frame captures of the inputs of
// every analysis and synthesis stage, so that each stage can be timed on its
// own with the data it sees in a real run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder_kernels.h"
#include "dsp/dsp_kernels.h"
#include "encoder/encoder_kernels.h"
#include "nb57/codec.h"
#include "quant/quant_kernels.h"
#include "records/frame_params.h"

namespace nb57::bench {

// The kernel tables the stages run with: filled once, for the widest
// register width the machine allows, as a codec instance would be.
namespace kernels {
const DspKernels& dsp();
const QuantKernels& quant();
const EncoderKernels& encoder();
const DecoderKernels& decoder();
}  // namespace kernels

inline constexpr double kFrameSeconds = 180.0 / 8000.0;  // 22.5 ms

// A fixture from tests/data as 16-bit samples (host byte order is little
// endian on every machine we build for).
std::vector<std::int16_t> load_fixture(const std::string& name);

// The two fixtures alternated until the signal lasts at least `seconds`, cut
// to a whole number of `multiple`-sample blocks.
std::vector<std::int16_t> speech_of_at_least(double seconds, std::size_t multiple);

// Encodes every whole 180-sample frame; 7 bytes per frame.
std::vector<std::uint8_t> encode_all(const std::vector<std::int16_t>& pcm);
// Decodes 7-byte frames at warp 1 until they run out.
std::vector<std::int16_t> decode_all(const std::vector<std::uint8_t>& bits);

// Inputs and results of the analysis stages for one frame.
struct AnalysisCapture {
  std::array<float, kFrameSamples> dcBlocked{};  // estimate_pitch input
  std::array<float, 261> segment{};              // unwindowed segment of `length` samples
  int length = 0;
  float openLoop = 0.0f;
  std::array<float, 256> re{}, im{}, power{};
  std::int16_t speechActive = 0;
  float lag = 0.0f, lagScore = 0.0f;
  float lastPv = 0.0f;
  // The frame as it enters quantization.
  float pitch = 0.0f, pv = 0.0f, resEnergy = 0.0f;
  std::array<float, kLpcOrder + 1> lpcPoly{};
};

// Inputs of the synthesis stages for one decode call at warp 1.
struct SynthesisCapture {
  // The dequantized frame as decoder_synthesize receives it.
  float pitch = 0.0f, pv = 0.0f, resEnergy = 0.0f;
  std::array<float, kMaxHarmonics> amplitudes{};
  std::array<float, kLpcOrder> lsf{};
  std::int16_t speechActive = 0;
  // The step after the call (post-filtered amplitudes).
  float stepPitch = 0.0f, stepPv = 0.0f;
  std::array<float, kMaxHarmonics> stepAmplitudes{};
  std::array<float, kLpcOrder> stepLsf{};
};

// Runs the encoder's stages one by one over pcm (whole frames), recording
// what each stage receives. Returns false when the staged run does not
// reproduce the bytes of codec_encode_frame (then the captures would not
// describe the codec).
bool capture_analysis(const std::vector<std::int16_t>& pcm, std::vector<AnalysisCapture>& out);
// Decodes bits at warp 1, recording every call's frame and step.
void capture_synthesis(const std::vector<std::uint8_t>& bits, std::vector<SynthesisCapture>& out);

}  // namespace nb57::bench
