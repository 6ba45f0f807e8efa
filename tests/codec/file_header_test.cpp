// SPDX-License-Identifier: Apache-2.0
// The header of the self-describing file form (nb57/file.h): the byte table,
// reading back what was written, refusal of damaged headers, comment rules
// and the tail cut.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/file.h"
#include "nb57/frame.h"

namespace {

std::vector<std::uint8_t> header(std::uint64_t count, const std::vector<const char*>& comments) {
  std::size_t size = 0;
  EXPECT_EQ(codec_file_write_header(count, comments.data(), static_cast<std::uint32_t>(comments.size()), nullptr, 0,
                                    &size),
            CODEC_ERR_FILE_ROOM);
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(codec_file_write_header(count, comments.data(), static_cast<std::uint32_t>(comments.size()), out.data(),
                                    out.size(), &size),
            CODEC_OK);
  return out;
}

TEST(FileHeader, ByteTable) {
  std::vector<std::uint8_t> h(47, 0xAA);  // every byte is written, the reserved ones too
  std::size_t size = 0;
  const char* comments[] = {"TITLE=x"};
  ASSERT_EQ(codec_file_write_header(1000, comments, 1, h.data(), h.size(), &size), CODEC_OK);
  ASSERT_EQ(size, h.size());
  const std::vector<std::uint8_t> expected = {
      0x4E, 0x42, 0x35, 0x37, 0x0D, 0x0A, 0xC7, 0x1A,  // magic
      1,    1,    180,  0,    7,    0,    0,    0,     // version, channels, frame samples, frame bytes, reserved
      0x40, 0x1F, 0,    0,                             // 8000 Hz
      47,   0,    0,    0,                             // header bytes: 36 + 4 + 7
      0xE8, 0x03, 0,    0,    0,    0,    0,    0,     // 1000 samples
      1,    0,    0,    0,                             // one comment
      7,    0,    0,    0,    'T',  'I',  'T',  'L',  'E', '=', 'x'};
  EXPECT_EQ(h, expected);
}

// Without comments the header is the fixed part alone, written to the last
// byte and not one beyond (the sanitizer build checks the buffer's end).
TEST(FileHeader, NoComments) {
  const std::vector<std::uint8_t> h = header(CODEC_FILE_UNKNOWN_SAMPLES, {});
  ASSERT_EQ(h.size(), static_cast<std::size_t>(CODEC_FILE_FIXED_BYTES));
  const std::vector<std::uint8_t> tail(h.begin() + 24, h.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  CodecFileHeader info{};
  std::size_t needed = 0;
  EXPECT_EQ(codec_file_read_header(h.data(), h.size(), &info, &needed), CODEC_OK);
  EXPECT_EQ(info.commentCount, 0u);
}

// No frame the encoder writes starts like a header: the magic's seventh
// byte carries spare bits, which the encoder always leaves 0.
TEST(FileHeader, MagicIsNoEncoderFrame) {
  FrameIndices indices{};
  ASSERT_EQ(codec_frame_unpack(reinterpret_cast<const std::uint8_t*>(CODEC_FILE_MAGIC), &indices), CODEC_OK);
  EXPECT_NE(indices.spare & 0x6u, 0u);
}

TEST(FileHeader, ReadsBackWhatWasWritten) {
  const std::vector<const char*> comments = {"TITLE=Zw\xC3\xB6lf", "ARTIST=", "X=a=b"};
  const std::vector<std::uint8_t> h = header(CODEC_FILE_UNKNOWN_SAMPLES, comments);
  CodecFileHeader info{};
  std::size_t needed = 0;
  ASSERT_EQ(codec_file_read_header(h.data(), h.size(), &info, &needed), CODEC_OK);
  EXPECT_EQ(info.sampleCount, CODEC_FILE_UNKNOWN_SAMPLES);
  EXPECT_EQ(info.headerBytes, h.size());
  ASSERT_EQ(info.commentCount, 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint8_t* text = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(codec_file_comment(h.data(), h.size(), i, &text, &length), CODEC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), comments[i]);
  }
  const std::uint8_t* text = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(codec_file_comment(h.data(), h.size(), 3, &text, &length), CODEC_ERR_FILE_FORMAT);
  // The same comments with a count: the same length, so a writer patches in place.
  EXPECT_EQ(header(5, comments).size(), h.size());
}

TEST(FileHeader, AsksForMoreUntilTheWholeHeaderIsThere) {
  const std::vector<std::uint8_t> h = header(7, {"A=b", "C=d"});
  for (std::size_t size = 0; size < h.size(); ++size) {
    CodecFileHeader info{};
    std::size_t needed = 0;
    ASSERT_EQ(codec_file_read_header(h.data(), size, &info, &needed), CODEC_ERR_FILE_SHORT) << size;
    EXPECT_EQ(needed, size < CODEC_FILE_FIXED_BYTES ? CODEC_FILE_FIXED_BYTES : h.size());
  }
}

TEST(FileHeader, RefusesDamagedHeaders) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    CodecStatus status;
  };
  const Case cases[] = {
      {"magic", 6, 0x07, CODEC_ERR_FILE_MAGIC},
      {"version", 8, 2, CODEC_ERR_FILE_VERSION},
      {"channels", 9, 2, CODEC_ERR_FILE_FORMAT},
      {"frame samples", 10, 160, CODEC_ERR_FILE_FORMAT},
      {"frame bytes", 12, 8, CODEC_ERR_FILE_FORMAT},
      {"sample rate", 17, 0x3E, CODEC_ERR_FILE_FORMAT},
      {"header bytes below the fixed part", 20, 35, CODEC_ERR_FILE_FORMAT},
      {"header bytes beyond the comments", 20, 48, CODEC_ERR_FILE_FORMAT},
      {"header bytes above the limit", 23, 0x10, CODEC_ERR_FILE_FORMAT},
      {"comment count", 32, 2, CODEC_ERR_FILE_FORMAT},
      {"comment length", 36, 8, CODEC_ERR_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> h = header(100, {"TITLE=x"});
    h.resize(64, 0);  // room for a header that claims to be longer
    h[c.at] = c.value;
    CodecFileHeader info{};
    info.version = 99;
    std::size_t needed = 0;
    EXPECT_EQ(codec_file_read_header(h.data(), h.size(), &info, &needed), c.status) << c.what;
    EXPECT_EQ(info.version, 99) << c.what << ": written on failure";
  }
  CodecFileHeader info{};
  std::size_t needed = 0;
  EXPECT_EQ(codec_file_read_header(nullptr, 10, &info, &needed), CODEC_ERR_NULL);
  // A count that promises a comment the header has no room for, in a buffer
  // of exactly the header's length: refused without reading past it.
  std::vector<std::uint8_t> exact = header(100, {"TITLE=x"});
  exact[32] = 2;
  EXPECT_EQ(codec_file_read_header(exact.data(), exact.size(), &info, &needed), CODEC_ERR_FILE_FORMAT);
}

TEST(FileHeader, CommentRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"TITLE=x", true},          {"title=", true},          {"K=\xE2\x82\xAC", true},  {"=x", false},
      {"TITLE", false},           {"TI\x01TLE=x", false},    {"TI~TLE=x", false},      {"K=\xFF", false},
      {"K=\xC0\xAF", false},      {"K=\xED\xA0\x80", false}, {"K=\xE2\x82", false},    {std::string("K=a\0b", 5), false},
      {"\x01K=v", false},         {"\x7FK=v", false},        {"K\x7F=v", false},
      {"K=\xF4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codec_file_check_comment(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()),
              c.ok ? CODEC_OK : CODEC_ERR_FILE_COMMENT)
        << c.text;
  }
  const char* bad[] = {"TITLE"};
  std::size_t size = 0;
  EXPECT_EQ(codec_file_write_header(0, bad, 1, nullptr, 0, &size), CODEC_ERR_FILE_COMMENT);
}

TEST(FileHeader, FramesAndTailCut) {
  EXPECT_EQ(codec_file_frame_count(0), 0u);
  EXPECT_EQ(codec_file_frame_count(180), 1u);
  EXPECT_EQ(codec_file_frame_count(181), 2u);
  EXPECT_EQ(codec_file_frame_count(CODEC_FILE_UNKNOWN_SAMPLES), UINT64_MAX);
  EXPECT_EQ(codec_file_tail_cut(180, 1.0f), 0u);
  EXPECT_EQ(codec_file_tail_cut(181, 1.0f), 179u);
  EXPECT_EQ(codec_file_tail_cut(181, 2.0f), 358u);
  EXPECT_EQ(codec_file_tail_cut(181, 0.5f), 90u);  // 89.5 rounds up
  EXPECT_EQ(codec_file_tail_cut(CODEC_FILE_UNKNOWN_SAMPLES, 1.0f), 0u);
  EXPECT_EQ(codec_file_tail_cut(181, 0.0f), 0u);
  EXPECT_EQ(codec_file_tail_cut(181, 6.0f), 0u);  // outside 0.2..5.0
  EXPECT_EQ(codec_file_tail_cut(181, 5.0f), 895u);
}

}  // namespace
