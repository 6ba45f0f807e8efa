// SPDX-License-Identifier: Apache-2.0
// Bit writer and reader over a byte ring, and the 54-bit frame layout.
//
// Bits fill each byte from the least significant bit up; a field's least
// significant bit goes first and a field that does not fit in the current
// byte continues at bit 0 of the next. Byte positions wrap at the ring size.
//
// Frame layout (bit offsets from the frame's first bit):
//   bits  width  field
//   0-3     4    voicingIndex
//   4-11    8    pitchIndex
//   12-17   6    energyIndex
//   18-20   3    lsfIndex[0]
//   21-24   4    lsfIndex[1]
//   25-28   4    lsfIndex[2]
//   29-32   4    lsfIndex[3]
//   33-36   4    lsfIndex[4]
//   37-40   4    lsfIndex[5]
//   41-43   3    lsfIndex[6]
//   44-46   3    lsfIndex[7]
//   47-49   3    lsfIndex[8]
//   50-52   3    lsfIndex[9]
//   53      1    spare, written as 0, read and discarded
//   total  54
#pragma once

#include <array>
#include <cstdint>

#include "base/frame_params.h"

namespace nb57 {

inline constexpr std::array<int, kLpcOrder> kLsfBits = {3, 4, 4, 4, 4, 4, 3, 3, 3, 3};
inline constexpr int kVoicingBits = 4;
inline constexpr int kPitchBits = 8;
inline constexpr int kEnergyBits = 6;
inline constexpr int kSpareBits = 1;

// A cursor on a byte ring: the caller's byte and bit positions are updated
// in place.
struct BitCursor {
  std::uint8_t* bytes;
  std::uint16_t size;
  std::uint16_t* bytePos;
  std::uint8_t* bitPos;
};

// Stores the low `width` (1..8) bits of value and advances. The first write
// into a byte overwrites it.
void bits_write(BitCursor& cursor, unsigned value, int width);
// Reads the next `width` (1..8) bits and advances.
unsigned bits_read(BitCursor& cursor, int width);

// Writes the 54 bits at the write position and advances it. A frame that
// starts at bit 0 overwrites every byte it enters (as bits_write does), so
// that a frame at the start of a byte never keeps stale bits of a dirty
// buffer. A frame that starts at bit s > 0 changes its own 54 bits and no
// other: the bits below s in its start byte, those past its end in its last
// byte, and its own first bits when its tail wraps round a small ring into
// its start byte, all stay.
void frame_pack(const QuantIndices* q, std::uint8_t* bytes, std::uint16_t* writeByte, std::uint8_t* writeBit,
                std::uint16_t size);
void frame_unpack(QuantIndices* q, const std::uint8_t* bytes, std::uint16_t* readByte, std::uint8_t* readBit,
                  std::uint16_t size);

}  // namespace nb57
