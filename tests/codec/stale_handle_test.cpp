// SPDX-License-Identifier: Apache-2.0
// What a handle that is not a live instance gets. Through the pointer that
// destroy cleared, every build refuses it with 6100. A kept copy of a
// destroyed handle points at freed memory: only builds with the live-handle
// table (NB57_CHECK_HANDLES, the debug and sanitizer presets) can refuse it
// without reading that memory, so those cases run there only.
#include <cstring>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/frame.h"

namespace {

struct Role {
  const char* name;
  CodecStatus (*create)(CodecHandle**);
  CodecStatus (*destroy)(CodecHandle**);
};

const Role kRoles[] = {{"decoder", codec_decoder_create, codec_decoder_destroy},
                       {"encoder", codec_encoder_create, codec_encoder_destroy}};

// Every operation of the handle's role on `h`, with valid other arguments.
void expect_all_refused(CodecHandle* h, bool decoder) {
  std::int16_t pcm[NB57_FRAME_SAMPLES] = {};
  std::uint8_t bytes[NB57_FRAME_BYTES] = {};
  FrameIO io{pcm, 0, bytes, NB57_FRAME_BYTES, 0, 0, 0, 0};
  FrameReport report{};
  report.frames = 7;
  EXPECT_EQ(codec_get_last_frame(h, &report), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(report.frames, 7u);
  if (decoder) {
    std::uint8_t need = 7;
    EXPECT_EQ(codec_decode_frame(h, &io), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(codec_set_warp_factor(h, 1.0f), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(codec_get_need_frame(h, &need), CODEC_ERR_BAD_HANDLE);
    EXPECT_EQ(need, 7);
    EXPECT_EQ(codec_request_comfort_noise(h), CODEC_ERR_BAD_HANDLE);
  } else {
    EXPECT_EQ(codec_encode_frame(h, &io), CODEC_ERR_BAD_HANDLE);
  }
}

TEST(StaleHandle, TheClearedPointerIsRefusedInEveryBuild) {
  for (const Role& role : kRoles) {
    SCOPED_TRACE(role.name);
    CodecHandle* h = nullptr;
    ASSERT_EQ(role.create(&h), CODEC_OK);
    ASSERT_EQ(role.destroy(&h), CODEC_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(role.destroy(&h), CODEC_ERR_BAD_HANDLE);
    expect_all_refused(h, role.create == codec_decoder_create);
  }
}

#if NB57_CHECK_HANDLES

TEST(StaleHandle, AKeptCopyOfADestroyedHandleIsRefusedWithoutReadingIt) {
  for (const Role& role : kRoles) {
    SCOPED_TRACE(role.name);
    CodecHandle* h = nullptr;
    ASSERT_EQ(role.create(&h), CODEC_OK);
    CodecHandle* copy = h;
    ASSERT_EQ(role.destroy(&h), CODEC_OK);
    // The sanitizer build reports a use after free if any of these reads *copy.
    expect_all_refused(copy, role.create == codec_decoder_create);
    EXPECT_EQ(role.destroy(&copy), CODEC_ERR_BAD_HANDLE);
    EXPECT_NE(copy, nullptr) << "a refused destroy leaves the caller's pointer alone";
  }
}

TEST(StaleHandle, ARecordThatLooksLikeAHandleButWasNeverCreatedIsRefused) {
  CodecHandle forged;
  std::memset(&forged, 0, sizeof forged);
  forged.magic = NB57_MAGIC;
  forged.codecId = NB57_CODEC_ID;
  forged.interfaceId = NB57_INTERFACE_ID;
  forged.role = NB57_ROLE_DECODER;
  expect_all_refused(&forged, true);
  forged.role = NB57_ROLE_ENCODER;
  expect_all_refused(&forged, false);
}

TEST(StaleHandle, ManyLiveHandlesStayUsableAndAreForgottenOneByOne) {
  constexpr int kCount = 300;
  CodecHandle* handles[kCount] = {};
  for (auto*& h : handles) ASSERT_EQ(codec_decoder_create(&h), CODEC_OK);
  CodecHandle* copies[kCount];
  std::memcpy(copies, handles, sizeof handles);
  for (int i = 0; i < kCount; i += 2) ASSERT_EQ(codec_decoder_destroy(&handles[i]), CODEC_OK);
  for (int i = 0; i < kCount; ++i) {
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(copies[i], &need), i % 2 == 0 ? CODEC_ERR_BAD_HANDLE : CODEC_OK) << i;
  }
  for (int i = 1; i < kCount; i += 2) ASSERT_EQ(codec_decoder_destroy(&handles[i]), CODEC_OK);
}

#endif

}  // namespace
