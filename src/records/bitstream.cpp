// SPDX-License-Identifier: Apache-2.0
#include "records/bitstream.h"

namespace nb57 {
namespace {

// Wraps as soon as the position reaches size, so the next access is back at byte 0. In a 7-byte
// ring, 6 is followed by 0.
void advance_byte(BitCursor& c) {
  *c.bytePos = static_cast<std::uint16_t>(*c.bytePos + 1);
  if (*c.bytePos >= c.size) *c.bytePos = 0;
}

// Stores the low `width` bits of value one by one and advances, changing no
// other bit.
void bits_put(BitCursor& c, unsigned value, int width) {
  // Unlike bits_write, this handles set and clear bits alike, so the byte may hold anything
  // beforehand.
  for (int i = 0; i < width; ++i) {
    std::uint8_t& byte = c.bytes[*c.bytePos];
    const auto bit = static_cast<unsigned>(1u << *c.bitPos);
    byte = static_cast<std::uint8_t>(((value >> i) & 1u) != 0 ? (byte | bit) : (byte & ~bit));
    if (*c.bitPos == 7) {
      *c.bitPos = 0;
      advance_byte(c);
    } else {
      *c.bitPos = static_cast<std::uint8_t>(*c.bitPos + 1);
    }
  }
}

}  // namespace

// Needs every bit from bitPos up to be zero in the current byte, because a continued byte is only
// ORed. Earlier calls ensure this by assigning each byte they enter.
void bits_write(BitCursor& c, unsigned value, int width) {
  const unsigned v = value & ((1u << width) - 1u);  // callers never pass more; keep it to the field
  const int b0 = *c.bitPos;
  if (b0 == 0) {
    c.bytes[*c.bytePos] = static_cast<std::uint8_t>(v);
  } else {
    // The cast drops the bits that belong to the next byte. With b0 = 6, width 4 and v = 1011
    // binary, bits 6 and 7 get 11; the next byte then gets 10 and bitPos becomes 2.
    c.bytes[*c.bytePos] = static_cast<std::uint8_t>(c.bytes[*c.bytePos] | (v << b0));
  }
  const int b = b0 + width;
  if (b < 8) {
    *c.bitPos = static_cast<std::uint8_t>(b);
  } else if (b == 8) {
    *c.bitPos = 0;
    advance_byte(c);
  } else {
    advance_byte(c);
    c.bytes[*c.bytePos] = static_cast<std::uint8_t>(v >> (8 - b0));
    *c.bitPos = static_cast<std::uint8_t>(b - 8);
  }
}

unsigned bits_read(BitCursor& c, int width) {
  const unsigned m = (1u << width) - 1u;
  const int b = *c.bitPos;
  if (b + width <= 8) {
    const unsigned result = (static_cast<unsigned>(c.bytes[*c.bytePos]) >> b) & m;
    // A field ending exactly at the byte's edge moves on at once, which keeps bitPos within 0..7.
    if (b + width == 8) {
      advance_byte(c);
      *c.bitPos = 0;
    } else {
      *c.bitPos = static_cast<std::uint8_t>(b + width);
    }
    return result;
  }
  const unsigned low = static_cast<unsigned>(c.bytes[*c.bytePos]) >> b;
  advance_byte(c);
  // The first byte gave 8 - b bits, so the mask keeps just the rest. For b = 6 and width 4, two
  // bits are taken and shifted up by 2.
  const unsigned high = (static_cast<unsigned>(c.bytes[*c.bytePos]) & (m >> (8 - b))) << (8 - b);
  *c.bitPos = static_cast<std::uint8_t>(b + width - 8);
  return (low | high) & 0xFFu;
}

void frame_pack(const QuantIndices* q, std::uint8_t* bytes, std::uint16_t* writeByte, std::uint8_t* writeBit,
                std::uint16_t size) {
  BitCursor w{bytes, size, writeByte, writeBit};
  // Chosen once, before the first put moves writeBit, and kept for the whole frame. From bit 0 a
  // frame ends 6 bytes on at bit 6, so a following frame there takes bits_put.
  auto* put = *writeBit == 0 ? bits_write : bits_put;
  put(w, q->voicingIndex, kVoicingBits);
  put(w, q->pitchIndex, kPitchBits);
  put(w, q->energyIndex, kEnergyBits);
  for (int i = 0; i < kLpcOrder; ++i) put(w, q->lsfIndex[i], kLsfBits[static_cast<std::size_t>(i)]);
  put(w, 0, kSpareBits);
}

void frame_unpack(QuantIndices* q, const std::uint8_t* bytes, std::uint16_t* readByte, std::uint8_t* readBit,
                  std::uint16_t size) {
  // The reader never writes; the cursor type is shared with the writer.
  BitCursor r{const_cast<std::uint8_t*>(bytes), size, readByte, readBit};
  // The order and widths must mirror frame_pack; the widths alone bound the indices.
  q->voicingIndex = static_cast<std::uint16_t>(bits_read(r, kVoicingBits));
  q->pitchIndex = static_cast<std::uint16_t>(bits_read(r, kPitchBits));
  q->energyIndex = static_cast<std::uint16_t>(bits_read(r, kEnergyBits));
  for (int i = 0; i < kLpcOrder; ++i) {
    q->lsfIndex[i] = static_cast<std::uint16_t>(bits_read(r, kLsfBits[static_cast<std::size_t>(i)]));
  }
  (void)bits_read(r, kSpareBits);
}

}  // namespace nb57
