// SPDX-License-Identifier: Apache-2.0
#include "records/bitstream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_support.h"

namespace nb57 {
namespace {

// A QuantIndices with its own index array, enough for the packer.
struct Indices {
  std::array<std::uint16_t, kLpcOrder> lsf{};
  QuantIndices q{};
  Indices() { q.lsfIndex = lsf.data(); }
};

constexpr std::array<int, kLpcOrder> kLsfMax = {7, 15, 15, 15, 15, 15, 7, 7, 7, 7};

TEST(FrameLayout, WidthsAddUpToTheFrame) {
  int bits = kVoicingBits + kPitchBits + kEnergyBits + kSpareBits;
  for (int w : kLsfBits) bits += w;
  EXPECT_EQ(bits, kFrameBits);
  EXPECT_EQ((kFrameBits + 7) / 8, kFrameBytes);
}

TEST(FramePack, AllZeroIndicesGiveSevenZeroBytes) {
  Indices in;
  std::array<std::uint8_t, 7> bytes;
  bytes.fill(0xAA);  // stale content must be overwritten
  std::uint16_t pos = 0;
  std::uint8_t bit = 0;
  frame_pack(&in.q, bytes.data(), &pos, &bit, 7);
  for (std::uint8_t b : bytes) EXPECT_EQ(b, 0);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(bit, 6);
}

TEST(FramePack, AllMaximaSetEveryDataBitButTheSpare) {
  Indices in;
  in.q.voicingIndex = 15;
  in.q.pitchIndex = 255;
  in.q.energyIndex = 63;
  for (int i = 0; i < kLpcOrder; ++i) in.lsf[i] = static_cast<std::uint16_t>(kLsfMax[i]);
  std::array<std::uint8_t, 7> bytes{};
  std::uint16_t pos = 0;
  std::uint8_t bit = 0;
  frame_pack(&in.q, bytes.data(), &pos, &bit, 7);
  const std::array<std::uint8_t, 7> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
  EXPECT_EQ(bytes, expected);
}

TEST(FramePack, FieldsStartAtTheLowBits) {
  Indices in;
  in.q.voicingIndex = 5;
  in.q.pitchIndex = 0xA3;
  std::array<std::uint8_t, 7> bytes{};
  std::uint16_t pos = 0;
  std::uint8_t bit = 0;
  frame_pack(&in.q, bytes.data(), &pos, &bit, 7);
  EXPECT_EQ(bytes[0], 0x35);
  EXPECT_EQ(bytes[1] & 0x0F, 0x0A);
}

// Every field round-trips from every start bit, including frames that wrap
// around the end of the ring.
TEST(FramePack, RandomFramesRoundTripFromAnyPosition) {
  std::mt19937 rng = test::seeded_rng(57);
  for (int trial = 0; trial < 2000; ++trial) {
    Indices in;
    in.q.voicingIndex = static_cast<std::uint16_t>(rng() % 16);
    in.q.pitchIndex = static_cast<std::uint16_t>(rng() % 256);
    in.q.energyIndex = static_cast<std::uint16_t>(rng() % 64);
    for (int i = 0; i < kLpcOrder; ++i) in.lsf[i] = static_cast<std::uint16_t>(rng() % (kLsfMax[i] + 1));
    const std::uint16_t size = static_cast<std::uint16_t>(7 + rng() % 9);
    std::array<std::uint8_t, 16> ring{};
    for (auto& b : ring) b = static_cast<std::uint8_t>(rng());
    const std::uint16_t start = static_cast<std::uint16_t>(rng() % size);
    // A frame must not wrap onto its own first byte: in a 7-byte ring it
    // starts at bit 0..2 (54 bits then end inside the 7th byte).
    const std::uint8_t start_bit = static_cast<std::uint8_t>(size == 7 ? rng() % 3 : rng() % 8);
    // A field that starts inside a byte is OR-ed in, so the writer's caller
    // clears the bits from the start position up (the encoding stream zeroes
    // its buffer); the bits below it belong to whatever came before.
    ring[start] = static_cast<std::uint8_t>(ring[start] & ((1u << start_bit) - 1u));
    const std::uint8_t kept_low_bits = ring[start];
    std::uint16_t wpos = start;
    std::uint8_t wbit = start_bit;
    frame_pack(&in.q, ring.data(), &wpos, &wbit, size);
    // 54 bits further on, wrapped at the ring size.
    const int end = start * 8 + start_bit + kFrameBits;
    EXPECT_EQ(wpos, (end / 8) % size);
    EXPECT_EQ(wbit, end % 8);

    Indices out;
    std::uint16_t rpos = start;
    std::uint8_t rbit = start_bit;
    frame_unpack(&out.q, ring.data(), &rpos, &rbit, size);
    ASSERT_EQ(out.q.voicingIndex, in.q.voicingIndex);
    ASSERT_EQ(out.q.pitchIndex, in.q.pitchIndex);
    ASSERT_EQ(out.q.energyIndex, in.q.energyIndex);
    ASSERT_EQ(out.lsf, in.lsf);
    EXPECT_EQ(rpos, wpos);
    EXPECT_EQ(rbit, wbit);
    EXPECT_EQ(ring[start] & ((1u << start_bit) - 1u), kept_low_bits);
  }
}

// A frame whose tail wraps round the ring into its own start byte keeps its
// first bits there: every one of the 56 start positions of a 7-byte ring,
// over stale bytes.
TEST(FramePack, AFrameWrappingIntoItsOwnStartByteKeepsItsFirstBits) {
  std::mt19937 rng = test::seeded_rng(58);
  int wrong = 0;
  for (int start = 0; start < 7; ++start) {
    for (int start_bit = 0; start_bit < 8; ++start_bit) {
      Indices in;
      in.q.voicingIndex = static_cast<std::uint16_t>(rng() % 16);
      in.q.pitchIndex = static_cast<std::uint16_t>(rng() % 256);
      in.q.energyIndex = static_cast<std::uint16_t>(rng() % 64);
      for (int i = 0; i < kLpcOrder; ++i) in.lsf[i] = static_cast<std::uint16_t>(rng() % (kLsfMax[i] + 1));
      std::array<std::uint8_t, 7> ring{};
      for (auto& b : ring) b = static_cast<std::uint8_t>(rng());
      const std::array<std::uint8_t, 7> before = ring;
      std::uint16_t wpos = static_cast<std::uint16_t>(start);
      std::uint8_t wbit = static_cast<std::uint8_t>(start_bit);
      frame_pack(&in.q, ring.data(), &wpos, &wbit, 7);
      // The two ring bits the frame does not cover keep their value, unless
      // the frame starts at bit 0 and so overwrites its last byte whole.
      for (int extra = kFrameBits; extra < 56; ++extra) {
        const int at = (start * 8 + start_bit + extra) % 56;
        const int kept = (before[at / 8] >> (at % 8)) & 1, now = (ring[at / 8] >> (at % 8)) & 1;
        EXPECT_EQ(now, start_bit == 0 ? 0 : kept) << "start byte " << start << " bit " << start_bit;
      }
      Indices out;
      std::uint16_t rpos = static_cast<std::uint16_t>(start);
      std::uint8_t rbit = static_cast<std::uint8_t>(start_bit);
      frame_unpack(&out.q, ring.data(), &rpos, &rbit, 7);
      const bool same = out.q.voicingIndex == in.q.voicingIndex && out.q.pitchIndex == in.q.pitchIndex &&
                        out.q.energyIndex == in.q.energyIndex && out.lsf == in.lsf;
      if (!same) ++wrong;
      EXPECT_TRUE(same) << "start byte " << start << " bit " << start_bit;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A writer one frame ahead of its reader in a 14-byte ring: every frame reads
// back as written (a frame's tail no longer wipes the first bits of the
// unread frame before it).
TEST(FramePack, AWriterOneFrameAheadInATwoFrameRingIsReadBackExactly) {
  std::mt19937 rng = test::seeded_rng(59);
  std::array<std::uint8_t, 14> ring{};
  std::vector<Indices> frames(20);
  std::uint16_t wpos = 0, rpos = 0;
  std::uint8_t wbit = 0, rbit = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    Indices& f = frames[k];
    f.q.voicingIndex = static_cast<std::uint16_t>(rng() % 16);
    f.q.pitchIndex = static_cast<std::uint16_t>(rng() % 256);
    f.q.energyIndex = static_cast<std::uint16_t>(rng() % 64);
    for (int i = 0; i < kLpcOrder; ++i) f.lsf[i] = static_cast<std::uint16_t>(rng() % (kLsfMax[i] + 1));
    frame_pack(&f.q, ring.data(), &wpos, &wbit, 14);
    if (k == 0) continue;
    Indices out;
    frame_unpack(&out.q, ring.data(), &rpos, &rbit, 14);
    const Indices& in = frames[k - 1];
    EXPECT_EQ(out.q.voicingIndex, in.q.voicingIndex) << "frame " << k - 1;
    EXPECT_EQ(out.q.pitchIndex, in.q.pitchIndex) << "frame " << k - 1;
    EXPECT_EQ(out.q.energyIndex, in.q.energyIndex) << "frame " << k - 1;
    EXPECT_EQ(out.lsf, in.lsf) << "frame " << k - 1;
  }
}

TEST(BitWriter, FieldSpillingPastTheRingEndOverwritesByteZero) {
  std::array<std::uint8_t, 7> ring = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::uint16_t pos = 6;
  std::uint8_t bit = 6;
  BitCursor w{ring.data(), 7, &pos, &bit};
  bits_write(w, 0b1101, 4);
  EXPECT_EQ(ring[6], 0b01000000);  // low two bits 01 in bits 6-7
  EXPECT_EQ(ring[0], 0b00000011);  // high two bits 11 in bits 0-1, the rest overwritten
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(bit, 2);
}

TEST(BitWriter, ByteBoundaryAdvancesAndWraps) {
  std::array<std::uint8_t, 2> ring{};
  std::uint16_t pos = 1;
  std::uint8_t bit = 4;
  BitCursor w{ring.data(), 2, &pos, &bit};
  bits_write(w, 0xF, 4);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(ring[1], 0xF0);

  std::uint16_t rpos = 1;
  std::uint8_t rbit = 4;
  BitCursor r{ring.data(), 2, &rpos, &rbit};
  EXPECT_EQ(bits_read(r, 4), 0xFu);
  EXPECT_EQ(rpos, 0);
  EXPECT_EQ(rbit, 0);
}

TEST(BitWriter, MasksValuesWiderThanTheField) {
  std::array<std::uint8_t, 2> ring{};
  std::uint16_t pos = 0;
  std::uint8_t bit = 3;
  BitCursor w{ring.data(), 2, &pos, &bit};
  bits_write(w, 0x1FF, 3);
  EXPECT_EQ(ring[0], 0x38);
  EXPECT_EQ(ring[1], 0x00);
}

}  // namespace
}  // namespace nb57
