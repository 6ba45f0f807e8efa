// SPDX-License-Identifier: Apache-2.0
// The header of the self-describing file form (nb57/file.h).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nb57/codec.h"
#include "nb57/file.h"

namespace {

// Reads byte by byte, lowest first, so the result depends on neither the host's byte order nor the
// alignment of p: bytes 34 12 (hex) give 0x1234.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// The put functions mirror the get functions: the narrowing cast keeps the low eight bits of each
// shifted value, so 0x1234 is stored as 34 12 (hex).
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when invalid
// (overlong forms, surrogates, code points above U+10FFFF and NUL included).
std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n) {
  // Read before n is looked at, so the caller must pass at least one byte.
  const std::uint8_t c = p[0];
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // Smallest code point that needs this length. Comparing against it rejects overlong forms: C0 80
  // decodes to 0, which is below 0x80.
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1Fu, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0Fu, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  // Each continuation byte has to look like 10xxxxxx and adds six bits. For E2 82 AC, cp goes from
  // 2 to 0x82 and then to 0x20AC; that is at least 0x800, so the length 3 is returned.
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

extern "C" {

NB57_API int codec_file_has_magic(const std::uint8_t* data, std::size_t size) {
  return data != nullptr && size >= CODEC_FILE_MAGIC_BYTES &&
         std::memcmp(data, CODEC_FILE_MAGIC, CODEC_FILE_MAGIC_BYTES) == 0;
}

// Parses and validates the whole header, comment lengths included, before anything is stored in
// *out. CODEC_ERR_FILE_SHORT means that the bytes so far are acceptable but too few: *needed then
// holds the size to supply on the next call, first the fixed part and later the full header.
// *needed is not written on other results.
NB57_API CodecStatus codec_file_read_header(const std::uint8_t* data, std::size_t size, CodecFileHeader* out,
                                            std::size_t* needed) {
  if (out == nullptr || needed == nullptr || (data == nullptr && size > 0)) return CODEC_ERR_NULL;
  // Compares as much of the magic as has arrived, so a file of another kind is refused at its
  // first wrong byte instead of asking for more data. With size 0 nothing is compared and data may
  // be null.
  const std::size_t magic_seen = size < CODEC_FILE_MAGIC_BYTES ? size : CODEC_FILE_MAGIC_BYTES;
  if (magic_seen > 0 && std::memcmp(data, CODEC_FILE_MAGIC, magic_seen) != 0) return CODEC_ERR_FILE_MAGIC;
  if (size < CODEC_FILE_FIXED_BYTES) {
    *needed = CODEC_FILE_FIXED_BYTES;
    return CODEC_ERR_FILE_SHORT;
  }
  CodecFileHeader h{};
  h.version = data[8];
  h.channels = data[9];
  h.frameSamples = get16(data + 10);
  h.frameBytes = get16(data + 12);
  h.sampleRate = get32(data + 16);
  h.headerBytes = get32(data + 20);
  h.sampleCount = get64(data + CODEC_FILE_COUNT_OFFSET);
  h.commentCount = get32(data + 32);
  // Tested ahead of the other fields, so a header of a different version gets its own error and
  // not a format error.
  if (h.version != CODEC_FILE_VERSION) return CODEC_ERR_FILE_VERSION;
  // Each comment takes at least its four length bytes, which bounds commentCount. Dividing the
  // space by 4, rather than multiplying the count, avoids overflow. The lower limit on headerBytes
  // comes first and keeps the subtraction from wrapping.
  if (h.channels != 1 || h.frameSamples != NB57_FRAME_SAMPLES || h.frameBytes != NB57_FRAME_BYTES ||
      h.sampleRate != NB57_SAMPLE_RATE || h.headerBytes < CODEC_FILE_FIXED_BYTES ||
      h.headerBytes > CODEC_FILE_MAX_HEADER_BYTES ||
      h.commentCount > (h.headerBytes - CODEC_FILE_FIXED_BYTES) / 4) {
    return CODEC_ERR_FILE_FORMAT;
  }
  if (size < h.headerBytes) {
    *needed = h.headerBytes;
    return CODEC_ERR_FILE_SHORT;
  }
  std::size_t at = CODEC_FILE_FIXED_BYTES;
  // Holds at <= headerBytes throughout, so the unsigned differences cannot wrap. Testing length
  // against the remaining space, not at + length against the end, keeps a huge length from
  // overflowing.
  for (std::uint32_t i = 0; i < h.commentCount; ++i) {
    if (h.headerBytes - at < 4) return CODEC_ERR_FILE_FORMAT;
    const std::uint32_t length = get32(data + at);
    at += 4;
    if (length > h.headerBytes - at) return CODEC_ERR_FILE_FORMAT;
    at += length;
  }
  // The comments have to fill the header exactly; leftover bytes are an error.
  if (at != h.headerBytes) return CODEC_ERR_FILE_FORMAT;
  *out = h;
  return CODEC_OK;
}

// Returns a pointer into data, not a copy: the text is valid only as long as the caller's buffer
// and has no terminating NUL, so *length must be used.
NB57_API CodecStatus codec_file_comment(const std::uint8_t* data, std::size_t size, std::uint32_t index,
                                        const std::uint8_t** text, std::uint32_t* length) {
  if (text == nullptr || length == nullptr || data == nullptr) return CODEC_ERR_NULL;
  CodecFileHeader h{};
  std::size_t needed = 0;
  // The full validation is repeated on each call, which is why the walk below needs no bounds
  // checks. Every header error, a short buffer included, comes back as CODEC_ERR_FILE_FORMAT.
  if (codec_file_read_header(data, size, &h, &needed) != CODEC_OK || index >= h.commentCount) {
    return CODEC_ERR_FILE_FORMAT;
  }
  std::size_t at = CODEC_FILE_FIXED_BYTES;
  for (std::uint32_t i = 0; i < index; ++i) at += 4 + get32(data + at);
  *length = get32(data + at);
  *text = data + at + 4;
  return CODEC_OK;
}

// Accepts NAME=value, where the name is one or more characters from 0x20 to 0x7D other than '='
// and the value is valid UTF-8. "A=" passes with an empty value; "=x" and "A" fail.
NB57_API CodecStatus codec_file_check_comment(const std::uint8_t* text, std::size_t length) {
  if (text == nullptr) return length == 0 ? CODEC_ERR_FILE_COMMENT : CODEC_ERR_NULL;
  std::size_t at = 0;
  while (at < length && text[at] != '=') {
    if (text[at] < 0x20 || text[at] > 0x7D) return CODEC_ERR_FILE_COMMENT;
    ++at;
  }
  if (at == 0 || at == length) return CODEC_ERR_FILE_COMMENT;
  // Steps over the first '='; later ones belong to the value. utf8_sequence returns 0 for a bad
  // sequence, which has to end the loop because at would no longer advance.
  for (++at; at < length;) {
    const std::size_t n = utf8_sequence(text + at, length - at);
    if (n == 0) return CODEC_ERR_FILE_COMMENT;
    at += n;
  }
  return CODEC_OK;
}

// Works in two passes: the first checks all comments and adds up the size, the second writes.
// Nothing reaches out unless the whole header is valid and fits.
NB57_API CodecStatus codec_file_write_header(std::uint64_t sampleCount, const char* const* comments,
                                             std::uint32_t count, std::uint8_t* out, std::size_t capacity,
                                             std::size_t* size) {
  if (size == nullptr || (comments == nullptr && count > 0)) return CODEC_ERR_NULL;
  std::size_t total = CODEC_FILE_FIXED_BYTES;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (comments[i] == nullptr) return CODEC_ERR_NULL;
    const std::size_t n = std::strlen(comments[i]);
    if (codec_file_check_comment(reinterpret_cast<const std::uint8_t*>(comments[i]), n) != CODEC_OK) {
      return CODEC_ERR_FILE_COMMENT;
    }
    if (n > CODEC_FILE_MAX_HEADER_BYTES) return CODEC_ERR_FILE_FORMAT;
    total += 4 + n;
    // Checked after each addition, so total stays small enough not to overflow and fits the 32-bit
    // field written below.
    if (total > CODEC_FILE_MAX_HEADER_BYTES) return CODEC_ERR_FILE_FORMAT;
  }
  *size = total;
  // *size is already set here, so a call with a null out serves to ask how much room is needed.
  if (out == nullptr || capacity < total) return CODEC_ERR_FILE_ROOM;
  std::memcpy(out, CODEC_FILE_MAGIC, CODEC_FILE_MAGIC_BYTES);
  out[8] = CODEC_FILE_VERSION;
  out[9] = 1;
  put16(out + 10, NB57_FRAME_SAMPLES);
  put16(out + 12, NB57_FRAME_BYTES);
  put16(out + 14, 0);
  put32(out + 16, NB57_SAMPLE_RATE);
  put32(out + 20, static_cast<std::uint32_t>(total));
  put64(out + CODEC_FILE_COUNT_OFFSET, sampleCount);
  put32(out + 32, count);
  std::size_t at = CODEC_FILE_FIXED_BYTES;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t n = std::strlen(comments[i]);
    put32(out + at, static_cast<std::uint32_t>(n));
    std::memcpy(out + at + 4, comments[i], n);
    at += 4 + n;
  }
  return CODEC_OK;
}

// Rounds up by testing the remainder instead of adding to sampleCount, which could overflow near
// the top of the range. Zero samples give 0 frames, and one sample beyond a full frame gives 2.
NB57_API std::uint64_t codec_file_frame_count(std::uint64_t sampleCount) {
  if (sampleCount == CODEC_FILE_UNKNOWN_SAMPLES) return UINT64_MAX;
  return sampleCount / NB57_FRAME_SAMPLES + (sampleCount % NB57_FRAME_SAMPLES != 0 ? 1 : 0);
}

// Number of output samples that stem from padding the last frame, scaled by warp and rounded to
// nearest: a padding of 25 at warp 1.5 gives 37.5, hence 38. The negated range test also catches
// NaN, which returns 0.
NB57_API std::uint64_t codec_file_tail_cut(std::uint64_t sampleCount, float warp) {
  if (sampleCount == CODEC_FILE_UNKNOWN_SAMPLES || !(warp >= NB57_WARP_MIN && warp <= NB57_WARP_MAX)) return 0;
  const std::uint64_t padding = codec_file_frame_count(sampleCount) * NB57_FRAME_SAMPLES - sampleCount;
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(padding) * static_cast<double>(warp) + 0.5));
}

}  // extern "C"
