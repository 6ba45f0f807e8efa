// SPDX-License-Identifier: Apache-2.0
// Bit writer and reader over a byte ring, and the 54-bit frame layout.
//
// Bits fill each byte from the least significant bit up; a field's least
// significant bit goes first and a field that does not fit in the current
// byte continues at bit 0 of the next. Byte positions wrap at the ring size.
//
// The frame layout is the table in include/nb57/frame.h; the field widths
// below are its one definition in code, in the order the fields are packed
// (voicing, pitch, energy, lsf[0..9], then the spare bit 53, written as 0 and
// read and discarded; bits 54 and 55 of the 7-byte frame are not the
// codec's).
#pragma once

#include <array>
#include <cstdint>

#include "records/frame_params.h"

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
