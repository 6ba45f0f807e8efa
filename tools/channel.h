// SPDX-License-Identifier: Apache-2.0
// A simulated channel for coded frames, for people who send the bits over
// radio or IP: bit errors flip bits of the 54 each frame carries (all of
// them, or only a chosen range), an error-pattern file flips the bits it
// has set, frame loss drops whole frames, independently per frame or in
// bursts (a two-state channel). Every draw comes from a seeded generator,
// so that a run is reproduced by its seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_input.h"

namespace nb57::tool {

struct ChannelRate {
  bool enabled = false;
  double rate = 0.0;        // probability per bit or per frame, 0..1
  std::uint64_t seed = 1;
  std::string text;         // as given, for messages
};

// Parses RATE[:SEED] (RATE from 0 to 1, SEED a whole number, 1 when left
// out); throws ToolError (exit code 1) naming `option` otherwise.
ChannelRate parse_channel_rate(const std::string& option, const std::string& text);

// Loss in bursts: a two-state channel (good: nothing lost; bad: every frame
// lost) whose long-run share of lost frames is `rate` and whose bursts last
// `meanBurst` frames on average: from bad to good with probability
// 1 / meanBurst, from good to bad with rate / (meanBurst (1 - rate)).
struct BurstLoss {
  bool enabled = false;
  double rate = 0.0;
  double meanBurst = 1.0;
  std::uint64_t seed = 1;
  std::string text;
};

// Parses RATE:LENGTH[:SEED] (RATE from 0 to below 1, LENGTH a mean burst
// of at least 1 frame).
BurstLoss parse_burst_loss(const std::string& option, const std::string& text);

// Bits FIRST..LAST (0..53) of each frame, the only ones --bit-errors flips.
struct BitRange {
  int first = 0;
  int last = 53;
};

// Parses FIRST-LAST or a single bit N, or a field name (voicing, pitch,
// energy, lsf, lsf1 .. lsf10).
BitRange parse_bit_range(const std::string& option, const std::string& text);

// What a channel does beyond independent bit errors and frame loss.
struct ChannelModel {
  BurstLoss burst;
  BitRange bits;
  std::vector<std::uint8_t> pattern;  // error pattern: 7 bytes a frame, repeated; empty = none
  std::string patternName;
};

// Reads an error-pattern file: its bytes, 7 to a frame, are XORed onto the
// frames in turn (bits 54 and 55 are not sent and are ignored), starting
// again from its first frame when it ends. A file that is empty or not a
// whole number of frames is refused.
std::vector<std::uint8_t> read_error_pattern(const std::string& path);

// The generator behind both: splitmix64, the same on every platform.
class ChannelRandom {
 public:
  explicit ChannelRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // True with probability p.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  std::uint64_t state_;
};

// Delivers the frames of `inner` through the channel. Lost frames are not
// delivered at all; announce_gap() tells the decoding loop how many frames
// were lost just ahead, so that it can conceal them as a host conceals a
// gap. A trailing piece that is not a whole frame passes unchanged.
class ChannelSource final : public ByteSource {
 public:
  ChannelSource(ByteSource& inner, const ChannelRate& bit_errors, const ChannelRate& frame_loss,
                const ChannelModel& model = {});
  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override;
  std::uint64_t total_bytes() const override { return inner_.total_bytes(); }

  // Frames lost between the frames delivered so far and the next one (read
  // ahead when needed), not announced before.
  std::uint32_t announce_gap() noexcept;

  std::uint64_t frames_in() const { return index_; }
  std::uint64_t frames_lost() const { return lost_; }
  std::uint64_t bits_sent() const { return bits_sent_; }
  std::uint64_t bits_flipped() const { return flipped_; }
  std::uint64_t pattern_bits_flipped() const { return patternFlipped_; }

 private:
  bool lost_at(std::uint64_t index);
  bool next_frame() noexcept;  // loads cur_; false at the end

  ByteSource& inner_;
  ChannelRate bit_errors_;
  ChannelRate frame_loss_;
  ChannelModel model_;
  ChannelRandom bit_random_;
  ChannelRandom loss_random_;
  ChannelRandom burst_random_;
  bool burstBad_ = false;       // the two-state channel is in its losing state
  std::uint64_t decided_ = 0;   // frame index whose loss is decided in `decision_`
  bool has_decision_ = false;
  bool decision_ = false;
  std::uint8_t cur_[7] = {};
  std::size_t cur_size_ = 0;
  std::size_t cur_pos_ = 0;
  bool ended_ = false;
  std::uint64_t index_ = 0;     // input frames taken from `inner`
  std::uint64_t lost_ = 0;
  std::uint32_t unannounced_ = 0;
  std::uint64_t bits_sent_ = 0;
  std::uint64_t flipped_ = 0;
  std::uint64_t patternFlipped_ = 0;
};

}  // namespace nb57::tool
