// SPDX-License-Identifier: Apache-2.0
// The encoder's handle operations: identity, argument checks with every
// status code, refused calls changing nothing, the write position, creation
// under allocation failure, determinism.
#include <array>
#include <cctype>
#include <string>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "base/bitstream.h"
#include "dsp/fft.h"
#include "encoder/encoder_state.h"
#include "encoder_test_util.h"
#include "support/handle_sweep.h"
#include "nb57/codec.h"
#include "nb57/probe.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

using test::Encoder;

TEST(EncoderHandle, CreateSetsTheIdentity) {
  Encoder enc;
  ASSERT_NE(enc.h, nullptr);
  EXPECT_EQ(enc.h->magic, 0xFACEu);
  EXPECT_EQ(enc.h->role, 10);
  EXPECT_EQ(enc.h->codecId, 0x1000001u);
  EXPECT_EQ(enc.h->interfaceId, 0x1000002u);
  EXPECT_NE(enc.h->state, nullptr);
  EXPECT_NE(enc.h->quant, nullptr);
  ASSERT_NE(enc.h->registry, nullptr);
  // A fresh encoder holds no FrameIO. An accepted encode call stores the caller's pointer here, as
  // the wrapping test below shows, and the refusal tests rely on this null to tell that a refused
  // call stored nothing.
  EXPECT_EQ(enc.h->io, nullptr);
  for (const char* point : {"post encode", "post calc res amps rt", "post quan", "post unquan"}) {
    EXPECT_NE(probe_point_find(enc.h->registry, point), nullptr) << point;
  }
}

// Two different nulls are told apart: a null address gives CODEC_ERR_NULL, while a valid address
// holding a null handle gives CODEC_ERR_BAD_HANDLE. Destroy clears the caller's pointer, so a
// second destroy through the same variable is refused instead of freeing twice.
TEST(EncoderHandle, NullAddressesAndDeadHandles) {
  EXPECT_EQ(codec_encoder_create(nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_encoder_destroy(nullptr), CODEC_ERR_NULL);
  CodecHandle* h = nullptr;
  EXPECT_EQ(codec_encoder_destroy(&h), CODEC_ERR_BAD_HANDLE);
  ASSERT_EQ(codec_encoder_create(&h), CODEC_OK);
  EXPECT_EQ(codec_encoder_destroy(&h), CODEC_OK);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(codec_encoder_destroy(&h), CODEC_ERR_BAD_HANDLE);
  std::array<std::int16_t, kFrameSamples> pcm{};
  std::array<std::uint8_t, kFrameBytes> bytes{};
  FrameIO io{};
  io.pcm = pcm.data();
  io.bytes = bytes.data();
  io.size = kFrameBytes;
  // The handle is null here and the FrameIO is complete, so the status can come from nothing but
  // the handle.
  EXPECT_EQ(codec_encode_frame(h, &io), CODEC_ERR_BAD_HANDLE);
  // A record whose magic is wrong is not a live instance.
  CodecHandle fake{};
  // The role is set correctly so that the magic, one off from 0xFACE, is the field under test. The
  // record lives on the stack, so destroy has to refuse it before releasing anything.
  fake.role = NB57_ROLE_ENCODER;
  fake.magic = 0xFACFu;
  EXPECT_EQ(codec_encode_frame(&fake, &io), CODEC_ERR_BAD_HANDLE);
  CodecHandle* fake_ptr = &fake;
  EXPECT_EQ(codec_encoder_destroy(&fake_ptr), CODEC_ERR_BAD_HANDLE);
}

// Both handles are live and carry the same magic, which leaves the role as the reason for each
// refusal. The calls go both ways: the decoder into encoder functions, then the encoder into
// decoder functions.
TEST(EncoderHandle, RolesAreChecked) {
  CodecHandle* dec = nullptr;
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  Encoder enc;
  std::array<std::int16_t, kFrameSamples> pcm{};
  std::array<std::uint8_t, kFrameBytes> bytes{};
  FrameIO io{};
  io.pcm = pcm.data();
  io.bytes = bytes.data();
  io.size = kFrameBytes;
  EXPECT_EQ(codec_encode_frame(dec, &io), CODEC_ERR_NOT_ENCODER);
  EXPECT_EQ(codec_encoder_destroy(&dec), CODEC_ERR_NOT_ENCODER);
  ASSERT_NE(dec, nullptr);  // still alive and still a decoder
  EXPECT_EQ(dec->magic, 0xFACEu);
  // A successful decode after the two refused calls shows that the refused destroy left the
  // decoder's internals usable, not just its pointer and magic.
  EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
  EXPECT_EQ(codec_decode_frame(enc.h, &io), CODEC_ERR_NOT_DECODER);
  EXPECT_EQ(codec_decoder_destroy(&enc.h), CODEC_ERR_NOT_DECODER);
  ASSERT_NE(enc.h, nullptr);
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
}

TEST(EncoderHandle, SpeechActiveReportsTheActivityDetectorOfTheLastFrame) {
  // 7 is neither of the flag's two values, so a refused call that wrote to the output would show
  // up in the check after the decoder is destroyed.
  std::uint8_t active = 7;
  EXPECT_EQ(codec_get_speech_active(nullptr, &active), CODEC_ERR_BAD_HANDLE);
  CodecHandle* dec = nullptr;
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  EXPECT_EQ(codec_get_speech_active(dec, &active), CODEC_ERR_NOT_ENCODER);
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  EXPECT_EQ(active, 7);

  Encoder enc;
  EXPECT_EQ(codec_get_speech_active(enc.h, nullptr), CODEC_ERR_NULL);
  ASSERT_EQ(codec_get_speech_active(enc.h, &active), CODEC_OK);
  EXPECT_EQ(active, 0);  // no frame yet
  // Speech, then two seconds of silence: the flag is the frame record's,
  // frame by frame, and both values occur.
  std::vector<std::int16_t> pcm = test::load_pcm("speech_low.raw");
  // The new length is a whole number of frames, so the loop leaves no samples over. With 1000
  // samples and 180 per frame it is 900 + 18000 = 18900: the last 100 recorded samples stay and
  // zeros complete their frame.
  pcm.resize(pcm.size() - pcm.size() % kFrameSamples + 100 * kFrameSamples, 0);
  const auto* state = static_cast<const EncoderState*>(enc.h->state);
  int seen[2] = {0, 0};
  for (std::size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    enc.encode(pcm.data() + at);
    ASSERT_EQ(codec_get_speech_active(enc.h, &active), CODEC_OK);
    // This has to be an ASSERT: active indexes the two-element array below, and a larger value
    // must end the test first.
    ASSERT_LE(active, 1);
    EXPECT_EQ(active, state->frame->speechActive) << "frame " << at / kFrameSamples;
    ++seen[active];
  }
  EXPECT_GT(seen[1], 50);
  // The silence must outlast the detector's hangover. The longest one in the detector tests is 40
  // frames, which leaves about 60 of the 100 appended frames to be flagged 0.
  EXPECT_GT(seen[0], 50);
  EXPECT_EQ(active, 0);  // the silence at the end
}

// One refused call. The flags replace a valid pointer with null, and the positions are listed
// bytes first, then bits: "0, 9, 8, 8" means read byte 0, write byte 9 and both bit positions 8.
struct IoCase {
  const char* name;
  bool nullIo, noBytes, noPcm;
  std::uint16_t readByte, writeByte;
  std::uint8_t readBit, writeBit;
  CodecStatus expected;
};

class FrameIoChecks : public ::testing::TestWithParam<IoCase> {};

// Fills the samples, the output bytes and the FrameIO with recognisable values, makes one bad call
// on a fresh encoder, then compares the caller's memory and the encoder's own state with what they
// were before.
TEST_P(FrameIoChecks, RefusedCallsChangeNothing) {
  const IoCase c = GetParam();
  Encoder enc;
  std::array<std::int16_t, kFrameSamples> pcm{};
  pcm.fill(1234);
  std::array<std::uint8_t, kFrameBytes> bytes{};
  bytes.fill(0xA5);
  FrameIO io{};
  io.pcm = c.noPcm ? nullptr : pcm.data();
  io.bytes = c.noBytes ? nullptr : bytes.data();
  io.size = kFrameBytes;
  io.sampleCount = 77;
  io.readByte = c.readByte;
  io.readBit = c.readBit;
  io.writeByte = c.writeByte;
  io.writeBit = c.writeBit;
  // The copy is taken after the last field is set, so the memcmp below covers the pointers, both
  // positions and sampleCount together.
  const FrameIO before = io;
  const auto* state = static_cast<const EncoderState*>(enc.h->state);
  EXPECT_EQ(codec_encode_frame(enc.h, c.nullIo ? nullptr : &io), c.expected) << c.name;
  EXPECT_EQ(std::memcmp(&io, &before, sizeof io), 0) << c.name;
  for (std::uint8_t b : bytes) EXPECT_EQ(b, 0xA5) << c.name;
  EXPECT_EQ(enc.h->io, nullptr) << c.name;
  EXPECT_EQ(state->ring->writeIndex, 0) << c.name;  // no analysis ran
}

// Rows with two bad arguments fix the order of the checks: bytes before pcm, read byte before
// write byte, write byte before the bit positions. Reordering the checks in the encoder changes
// the status these rows expect.
INSTANTIATE_TEST_SUITE_P(
    Codes, FrameIoChecks,
    ::testing::Values(IoCase{"null FrameIO", true, false, false, 0, 0, 0, 0, CODEC_ERR_NULL},
                      IoCase{"no bytes", false, true, false, 0, 0, 0, 0, CODEC_ERR_NO_BITS},
                      IoCase{"no bytes before no pcm", false, true, true, 0, 0, 0, 0, CODEC_ERR_NO_BITS},
                      IoCase{"no pcm", false, false, true, 0, 0, 0, 0, CODEC_ERR_NO_PCM},
                      IoCase{"read byte at size", false, false, false, 7, 0, 0, 0, CODEC_ERR_READ_BYTE},
                      IoCase{"read byte before write byte", false, false, false, 7, 7, 0, 0, CODEC_ERR_READ_BYTE},
                      IoCase{"write byte at size", false, false, false, 0, 7, 0, 0, CODEC_ERR_WRITE_BYTE},
                      IoCase{"write byte before bits", false, false, false, 0, 9, 8, 8, CODEC_ERR_WRITE_BYTE},
                      IoCase{"read bit 8", false, false, false, 0, 0, 8, 0, CODEC_ERR_READ_BIT},
                      IoCase{"write bit 8", false, false, false, 0, 0, 0, 8, CODEC_ERR_WRITE_BIT}),
    [](const ::testing::TestParamInfo<IoCase>& param) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "read bit
      // 8" becomes "read_bit_8". Names must also stay unique after this replacement.
      std::string name = param.param.name;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values other than EOF, and
        // char may be signed.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The ring has 80 bits and a frame takes 54, so successive frames start at bits 29, 3, 57, 31, 5,
// 59, 33 and 7. That covers frames that wrap and frames that do not, at four different offsets
// within a byte.
TEST(EncoderHandle, WritesFiftyFourBitsAtTheWritePositionAndWraps) {
  Encoder enc;
  std::mt19937 rng = test::seeded_rng(2401);
  std::uniform_int_distribution<int> dist(-10000, 10000);
  std::vector<std::int16_t> pcm(kFrameSamples);
  std::array<std::uint8_t, 10> ring{};
  FrameIO io{};
  io.pcm = pcm.data();
  io.bytes = ring.data();
  io.size = static_cast<std::uint16_t>(ring.size());
  io.writeByte = 3;
  io.writeBit = 5;
  io.readByte = 2;
  io.readBit = 6;
  io.sampleCount = 77;
  unsigned position = 3 * 8 + 5;  // bit position in the ring
  for (int f = 0; f < 8; ++f) {
    for (auto& v : pcm) v = static_cast<std::int16_t>(dist(rng));
    // Saved before encoding because each frame must leave the other 26 bits of the ring as they
    // were.
    const std::array<std::uint8_t, 10> old = ring;
    ASSERT_EQ(codec_encode_frame(enc.h, &io), CODEC_OK);
    EXPECT_EQ(enc.h->io, &io);
    position = (position + 54) % 80;
    EXPECT_EQ(io.writeByte * 8u + io.writeBit, position) << f;
    EXPECT_EQ(io.readByte, 2);
    EXPECT_EQ(io.readBit, 6);
    EXPECT_EQ(io.sampleCount, 77);
    // The same indices packed by the bit writer over the old contents.
    std::array<std::uint8_t, 10> expected = old;
    // position has already moved on, so this steps back to where the frame began: (3 + 80 - 54) %
    // 80 = 29, which is byte 3, bit 5. Adding 80 first keeps the unsigned subtraction from passing
    // below zero.
    std::uint16_t byte = static_cast<std::uint16_t>(((position + 80 - 54) % 80) / 8);
    std::uint8_t bit = static_cast<std::uint8_t>(((position + 80 - 54) % 80) % 8);
    // The quantizer still holds the indices of the frame just encoded, so this must run before the
    // next encode. It advances the local byte and bit, not the positions in io.
    frame_pack(enc.h->quant, expected.data(), &byte, &bit, 10);
    EXPECT_EQ(ring, expected) << f;
  }
}

TEST(EncoderHandle, TwoFreshEncodersGiveTheSameBytes) {
  const std::vector<std::int16_t> pcm = test::load_pcm("speech_low.raw");
  ASSERT_GT(pcm.size(), 100u * kFrameSamples);
  const auto a = test::encode_all(pcm);
  const auto b = test::encode_all(pcm);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t f = 0; f < a.size(); ++f) EXPECT_EQ(a[f].bytes, b[f].bytes) << "frame " << f;
}

// An encoder's destruction empties the shared FFT caches; another live
// encoder rebuilds them and carries on with the same results.
TEST(EncoderHandle, DestroyingOneEncoderLeavesAnotherWorking) {
  const std::vector<std::int16_t> pcm = test::load_pcm("speech_high.raw");
  const auto reference = test::encode_all(pcm);
  Encoder enc;
  for (std::size_t f = 0; f < reference.size(); ++f) {
    // Frames 10, 30, 50 and so on are hit, so enc has already built up state of its own. The other
    // encoder is gone before enc encodes the same frame, which forces the rebuild in mid-stream.
    if (f % 20 == 10) {
      Encoder other;
      other.encode(pcm.data());
    }  // destroyed here
    EXPECT_EQ(enc.encode(pcm.data() + f * kFrameSamples), reference[f].bytes) << f;
  }
}

TEST(EncoderHandle, EveryFailedAllocationOfCreateReports6000AndLeaksNothing) {
  // Tables left by earlier tests could hide allocations, so the sweep starts without them and its
  // count does not depend on test order.
  fft_release_tables();
  const test::HandleSweep sweep = test::sweep_handle_create(
      codec_encoder_create, codec_encoder_destroy,
      {"amplitudes", "lpc order", "lpc", "pv", "pitch", "resEnergy", "rate", "max harmonics", "frame length", "energy",
       "max pitch", "min pitch"},
      [](CodecHandle* h) {
        std::array<std::int16_t, kFrameSamples> pcm{};
        std::array<std::uint8_t, kFrameBytes> bytes{};
        FrameIO io{};
        io.pcm = pcm.data();
        io.bytes = bytes.data();
        io.size = kFrameBytes;
        EXPECT_EQ(codec_encode_frame(h, &io), CODEC_OK);
        // The write position starts at 0, so 54 bits end at byte 6, bit 6, with no wrap in the
        // buffer.
        EXPECT_EQ(io.writeByte * 8 + io.writeBit, 54);
      });
  std::printf("[ info     ] codec_encoder_create makes %d allocations; %d of them belong to unchecked announcements\n",
              sweep.allocations, sweep.absorbed);
  // A lower bound instead of an exact count: it catches a sweep that passes because it tried
  // almost nothing.
  EXPECT_GT(sweep.allocations, 20);
}

}  // namespace
}  // namespace nb57
