// SPDX-License-Identifier: Apache-2.0
// The nb57 command's input and output pieces, called as functions: the
// coded-input check across any read sizes, the channel's counts, and the
// names of temporary files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_input.h"
#include "nb57/frame.h"
#include "channel.h"
#include "coded_input.h"
#include "output_file.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

// Frames whose bytes are all 0x11 (spare bits clear) with frame `spare_at`
// (if any) given bit 55.
std::string frames(std::size_t count, std::size_t spare_at = SIZE_MAX) {
  std::string s(count * 7, '\x11');
  if (spare_at < count) s[spare_at * 7 + 6] = static_cast<char>(0x91);
  return s;
}

// Everything a source delivers, read `step` bytes at a time.
std::string drain(ByteSource& source, std::size_t step) {
  std::string out;
  std::vector<std::uint8_t> buf(step);
  for (;;) {
    const std::size_t got = source.read(buf.data(), step);
    out.append(reinterpret_cast<const char*>(buf.data()), got);
    if (got < step) break;
  }
  return out;
}

// Whatever the read sizes, a refused frame and everything after it are
// withheld, the frames before it are delivered, and trailing bytes are named.
TEST(CodedInputCheck, SameVerdictAtAnyReadSize) {
  struct Case {
    std::string input;
    std::size_t delivered;  // bytes handed out
    bool refused;
  };
  const std::vector<Case> cases = {
      {frames(40), 280, false},
      {frames(40, 3), 21, true},   // 1 of 4 frames
      {frames(40, 15), 280, false},  // 1 of 16: not more than 1 in 16
      {frames(40) + "\x01\x02", 282, false},
      {std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + frames(4), 0, true},
      {std::string("fLaC") + frames(4), 0, true},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : {1u, 3u, 7u, 8u, 100u, 4096u}) {
      SCOPED_TRACE(std::to_string(c.input.size()) + " bytes read " + std::to_string(step) + " at a time");
      CheckedCodedSource source(open_memory_source(c.input), "in", false);
      const std::string got = drain(source, step);
      EXPECT_EQ(got, c.input.substr(0, c.delivered));
      EXPECT_EQ(!source.error().empty(), c.refused) << source.error();
      CheckedCodedSource forced(open_memory_source(c.input), "in", true);
      EXPECT_EQ(drain(forced, step), c.input);
      EXPECT_TRUE(forced.error().empty());
    }
  }
  CheckedCodedSource trailing(open_memory_source(frames(2) + "\x01\xab"), "in", false);
  drain(trailing, 7);
  EXPECT_NE(trailing.trailing_note().find("2 trailing bytes (01 ab)"), std::string::npos) << trailing.trailing_note();
}

TEST(CodedInputCheck, Signatures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("RIFF\0\0\0\0WAVE", 12), "WAV"},  {std::string("RIFF\0\0\0\0AVI ", 12), "RIFF"},
      {"fLaC\0\0\0\0", "FLAC"},                      {"OggS\0\x02\0\0", "Ogg"},
      {std::string("ID3\x04\0\0\0\0", 8), "ID3"},    {std::string("FORM\0\0\0\0AIFC", 12), "AIFF"},
      {".snd\0\0\0\x18", "AU"},                      {"caff\0\x01\0\0", "CAF"},
      {std::string("\xFF\xFB\x90\x64\0\0\xC0", 7), "MPEG"},
      // An MPEG sync word at the start of a frame the encoder could write, and near misses.
      {std::string("\xFF\xFB\x90\x64\0\0\x00", 7), ""}, {std::string("\xFF\xEB\x90\x64\0\0\xC0", 7), ""},
      {std::string("ID3\x09\0\0\0\0", 8), ""},          {"RIF", ""},
  };
  for (const auto& [bytes, says] : cases) {
    const std::string what =
        foreign_signature(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (says.empty()) {
      EXPECT_EQ(what, "") << bytes;
    } else {
      EXPECT_NE(what.find(says), std::string::npos) << what;
    }
  }
}

// Frame loss takes whole frames and tells of each gap once; bit errors touch
// only the 54 carried bits.
// The check reads byte 6 alone: the same verdict as the frame API's spare
// field (bits 54 and 55; bit 53 may be flipped by a channel) for every value
// of that byte, whatever the other bytes hold.
TEST(CodedInputCheck, SpareBitsAreTheFrameApisField) {
  for (const std::uint8_t others : {0x00, 0xFF, 0x5A}) {
    for (int last = 0; last < 256; ++last) {
      std::uint8_t frame[7];
      std::memset(frame, others, sizeof frame);
      frame[6] = static_cast<std::uint8_t>(last);
      FrameIndices indices{};
      ASSERT_EQ(codec_frame_unpack(frame, &indices), CODEC_OK);
      EXPECT_EQ(frame_has_spare_bits(frame), (indices.spare & 0x6) != 0) << "byte 6 = " << last;
    }
  }
}

TEST(ChannelSource, CountsAndCarriedBits) {
  const std::string input = frames(100) + "\x05";
  ChannelRate none;
  ChannelRate all_bits = parse_channel_rate("--bit-errors", "1");
  auto inner = open_memory_source(input);
  ChannelSource flipped(*inner, all_bits, none);
  const std::string out = drain(flipped, 7);
  ASSERT_EQ(out.size(), input.size());
  for (std::size_t f = 0; f < 100; ++f) {
    for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ(static_cast<unsigned char>(out[f * 7 + b]), 0x11 ^ 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(out[f * 7 + 6]), 0x11 ^ 0x3F);  // bits 54, 55 untouched
  }
  EXPECT_EQ(out.back(), '\x05');
  EXPECT_EQ(flipped.bits_flipped(), 5400u);

  auto inner2 = open_memory_source(input);
  ChannelSource lossy(*inner2, none, parse_channel_rate("--frame-loss", "0.3:11"));
  std::uint64_t announced = 0;
  std::string delivered;
  for (;;) {
    announced += lossy.announce_gap();
    std::uint8_t f[7];
    const std::size_t got = lossy.read(f, 7);
    delivered.append(reinterpret_cast<const char*>(f), got);
    if (got < 7) break;
  }
  announced += lossy.announce_gap();
  EXPECT_EQ(announced, lossy.frames_lost());
  EXPECT_EQ(lossy.frames_in(), 100u);
  EXPECT_EQ(delivered.size(), (100 - lossy.frames_lost()) * 7 + 1);
  EXPECT_GT(lossy.frames_lost(), 10u);
  EXPECT_LT(lossy.frames_lost(), 50u);
}

// Bit ranges flip only their bits, with the same draws as the full range;
// an error pattern flips exactly its bits, frame k on input frame k.
TEST(ChannelSource, BitRangesAndErrorPatterns) {
  const std::string input = frames(40);
  ChannelRate none;
  const ChannelRate half = parse_channel_rate("--bit-errors", "0.5:3");
  auto full_in = open_memory_source(input);
  ChannelSource full(*full_in, half, none);
  const std::string all = drain(full, 7);
  struct Case {
    const char* text;
    int first, last;
  } cases[] = {{"energy", 12, 17}, {"pitch", 4, 11}, {"lsf10", 50, 52}, {"0-3", 0, 3}, {"53", 53, 53}};
  for (const Case& c : cases) {
    const BitRange range = parse_bit_range("--error-bits", c.text);
    EXPECT_EQ(range.first, c.first) << c.text;
    EXPECT_EQ(range.last, c.last) << c.text;
    ChannelModel model;
    model.bits = range;
    auto in = open_memory_source(input);
    ChannelSource limited(*in, half, none, model);
    const std::string out = drain(limited, 7);
    ASSERT_EQ(out.size(), input.size());
    std::uint64_t flipped = 0;
    for (std::size_t bit = 0; bit < out.size() * 8; ++bit) {
      const int in_frame = static_cast<int>(bit % 56);
      const bool was = ((input[bit / 8] ^ out[bit / 8]) >> (bit % 8)) & 1;
      const bool full_flip = ((input[bit / 8] ^ all[bit / 8]) >> (bit % 8)) & 1;
      // Inside the range: exactly the flips of the full run; outside: none.
      EXPECT_EQ(was, in_frame >= c.first && in_frame <= c.last && full_flip) << c.text << " bit " << bit;
      flipped += was;
    }
    EXPECT_EQ(limited.bits_flipped(), flipped);
    EXPECT_GT(flipped, 0u) << c.text;
  }
  for (const char* bad : {"54", "5-2", "x", "-3", "1-", "lsf11", ""}) {
    EXPECT_THROW(parse_bit_range("--error-bits", bad), ToolError) << bad;
  }

  // Two pattern frames: bit 0 in the first, bits 12 and 55 in the second.
  ChannelModel model;
  model.pattern = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x80};
  auto in = open_memory_source(input);
  ChannelSource patterned(*in, none, none, model);
  const std::string out = drain(patterned, 7);
  for (std::size_t f = 0; f < 40; ++f) {
    for (std::size_t b = 0; b < 7; ++b) {
      const unsigned diff = static_cast<unsigned char>(input[f * 7 + b] ^ out[f * 7 + b]);
      unsigned want = 0;
      if (f % 2 == 0 && b == 0) want = 0x01;
      if (f % 2 == 1 && b == 1) want = 0x10;  // bit 55 is not sent
      EXPECT_EQ(diff, want) << "frame " << f << " byte " << b;
    }
  }
  EXPECT_EQ(patterned.pattern_bits_flipped(), 40u);
}

// Burst loss: the long-run share and the mean burst length it was given,
// within sampling error over 200000 frames, and the same run for a seed.
TEST(ChannelSource, BurstLossHasItsRateAndBurstLength) {
  struct Case {
    const char* text;
    double rate, burst;
  } cases[] = {{"0.1:3:5", 0.1, 3.0}, {"0.2:1:9", 0.2, 1.0}, {"0.05:8:2", 0.05, 8.0}};
  const std::string input = frames(200000);
  for (const Case& c : cases) {
    ChannelModel model;
    model.burst = parse_burst_loss("--burst-loss", c.text);
    ChannelRate none;
    auto in = open_memory_source(input);
    ChannelSource lossy(*in, none, none, model);
    std::uint64_t bursts = 0, lost = 0;
    for (;;) {
      const std::uint32_t gap = lossy.announce_gap();
      if (gap > 0) ++bursts;
      lost += gap;
      std::uint8_t f[7];
      if (lossy.read(f, 7) < 7) break;
    }
    lost += lossy.announce_gap();
    ASSERT_EQ(lost, lossy.frames_lost());
    const double share = static_cast<double>(lost) / 200000.0;
    EXPECT_NEAR(share, c.rate, 0.1 * c.rate) << c.text;
    EXPECT_NEAR(static_cast<double>(lost) / static_cast<double>(bursts), c.burst, 0.1 * c.burst) << c.text;
    auto once_in = open_memory_source(input.substr(0, 7 * 5000));
    auto again_in = open_memory_source(input.substr(0, 7 * 5000));
    ChannelSource once(*once_in, none, none, model);
    ChannelSource again(*again_in, none, none, model);
    EXPECT_EQ(drain(once, 7).size(), drain(again, 7).size()) << c.text;
    EXPECT_EQ(once.frames_lost(), again.frames_lost()) << c.text;
  }
  for (const char* bad : {"0.1", "1:3", "0.1:0.5", "0.1:x", "0.1:3:", "-0.1:3"}) {
    EXPECT_THROW(parse_burst_loss("--burst-loss", bad), ToolError) << bad;
  }
}

TEST(OutputFile, TemporaryNamesFitTheLimit) {
  EXPECT_EQ(temporary_name("talk.wav", 255), ".talk.wav.nb57-XXXXXX");
  for (const std::size_t length : {230u, 242u, 243u, 250u, 255u}) {
    const std::string name(length, 'a');
    const std::string temp = temporary_name(name, 255);
    EXPECT_LE(temp.size(), 255u) << length;
    EXPECT_EQ(temp.substr(temp.size() - 6), "XXXXXX");
  }
  // Two long names that differ only at the end get different temporaries.
  EXPECT_NE(temporary_name(std::string(250, 'a') + "1", 255), temporary_name(std::string(250, 'a') + "2", 255));
  // A multi-byte character is not cut in half.
  std::string utf8;
  while (utf8.size() < 260) utf8 += "\xC3\xA9";
  const std::string temp = temporary_name(utf8, 255);
  const std::size_t tilde = temp.find('~');
  ASSERT_NE(tilde, std::string::npos);
  EXPECT_NE(static_cast<unsigned char>(temp[tilde - 1]), 0xC3);
}

}  // namespace
}  // namespace nb57::tool
