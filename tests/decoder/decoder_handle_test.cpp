// SPDX-License-Identifier: Apache-2.0
// The decoder's handle operations: argument checks with every status code,
// warp bounds, need-frame and comfort-noise requests, creation under
// allocation failure, and the header used from C.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/comfort_noise.h"
#include "decoder/decoder_state.h"
#include "decoder_test_util.h"
#include "dsp/fft.h"
#include "nb57/codec.h"
#include "support/handle_sweep.h"
#include "support/test_support.h"

// Drives the decoder through its C handle interface and checks both the status returned and the
// state left behind. Most tests create a fresh decoder, set a warp factor or request comfort
// noise, then call codec_decode_frame and compare the ring position and sample count in FrameIO
// with the decoder's internal state. Refused calls are checked for having no side effects, since
// one handle serves many calls. The last two tests cover creation with failing allocations and a
// round trip compiled as C, which is why its declaration needs C linkage.
extern "C" int nb57_c_api_roundtrip(void);

namespace nb57 {
namespace {

using test::Decoder;

// A FrameIO whose pointers aim at the arrays beside it, with all positions at 0 and a ring of
// exactly one frame. A copy would still point into the arrays of the original, so each test builds
// its own and passes its address. The decoder also keeps that address in its handle after an
// accepted call.
struct Io {
  std::array<std::int16_t, kFrameSamples> pcm{};
  std::array<std::uint8_t, kFrameBytes> bytes{};
  FrameIO io{};
  Io() {
    io.pcm = pcm.data();
    io.bytes = bytes.data();
    io.size = kFrameBytes;
  }
};

TEST(DecoderHandle, CreateSetsTheIdentityAndTheDefaults) {
  Decoder dec;
  const CodecHandle* h = dec.handle();
  // The identity is compared with literal numbers instead of the header's constants, so a change
  // to a constant shows up here too.
  EXPECT_EQ(h->magic, 0xFACEu);
  EXPECT_EQ(h->codecId, 0x1000001u);
  EXPECT_EQ(h->interfaceId, 0x1000002u);
  EXPECT_EQ(h->role, 11);
  ASSERT_NE(h->state, nullptr);
  ASSERT_NE(h->quant, nullptr);
  ASSERT_NE(h->registry, nullptr);
  const DecoderState* d = dec.state();
  // Exact float comparison is fine here: these are stored defaults, not results of arithmetic.
  EXPECT_EQ(d->warpFactor, 1.0f);
  EXPECT_EQ(d->effectiveWarp, 1.0f);
  EXPECT_EQ(d->writeFlag, 1);
  EXPECT_EQ(d->needFrame, 1);
  EXPECT_EQ(d->skipCount, 0);
  EXPECT_TRUE(dec.need_frame());
  EXPECT_EQ(d->background->frameValid, 1);
  EXPECT_EQ(d->background->noiseEnergy, 500.0f);
  EXPECT_EQ(d->step->lastPitch, 50.0f);
  EXPECT_EQ(d->step->unvoicedRun, 10);
  EXPECT_EQ(d->previous->pitch, 100.0f);
  for (int i = 0; i < kLpcOrder; ++i) {
    // Evenly spaced starting frequencies, 300, 700, 1100 and so on. The previous frame, the
    // synthesis filter and the background noise must all start from the same set.
    const float neutral = 300.0f + 400.0f * static_cast<float>(i);
    EXPECT_EQ(d->previous->lsf[i], neutral);
    EXPECT_EQ(d->synthesisFilter->lastLsf[i], neutral);
    EXPECT_EQ(d->background->noiseLsf[i], neutral);
    EXPECT_EQ(d->synthesisFilter->memory[i], 0.0f);
  }
  EXPECT_EQ(d->waveform->seed, 1);
  EXPECT_EQ(d->output->current, d->output->bufferA);
  // Announced in the instance's registry.
  EXPECT_NE(probe_point_find(h->registry, "pre decode"), nullptr);
  EXPECT_NE(probe_point_find(h->registry, "post decode"), nullptr);
  ProbeNode* rate = probe_variable_find(h->registry, "rate");
  ASSERT_NE(rate, nullptr);
  std::int16_t value = 0;
  EXPECT_EQ(probe_variable_read(rate, &value), 0);
  EXPECT_EQ(value, 8000);
  ProbeNode* length = probe_variable_find(h->registry, "frame length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(probe_variable_read(length, &value), 0);
  EXPECT_EQ(value, 180);
  ProbeNode* write = probe_variable_find(h->registry, "write flag");
  ASSERT_NE(write, nullptr);
  std::uint8_t flag = 0;
  EXPECT_EQ(probe_variable_read(write, &flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST(DecoderHandle, CreateAndDestroyRefuseNullAddresses) {
  EXPECT_EQ(codec_decoder_create(nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_decoder_destroy(nullptr), CODEC_ERR_NULL);
}

// After the destroy, h is null, so the calls below test a null handle. That gives
// CODEC_ERR_BAD_HANDLE, whereas a null address of the handle pointer, as in the test above, gives
// CODEC_ERR_NULL.
TEST(DecoderHandle, DestroyClearsThePointerAndTheHandleIsGone) {
  CodecHandle* h = nullptr;
  ASSERT_EQ(codec_decoder_create(&h), CODEC_OK);
  EXPECT_EQ(codec_decoder_destroy(&h), CODEC_OK);
  EXPECT_EQ(h, nullptr);
  Io io;
  std::uint8_t need = 0;
  EXPECT_EQ(codec_decoder_destroy(&h), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_decode_frame(h, &io.io), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_set_warp_factor(h, 1.0f), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_get_need_frame(h, &need), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(codec_request_comfort_noise(h), CODEC_ERR_BAD_HANDLE);
}

TEST(DecoderHandle, EveryOperationChecksMagicThenRole) {
  // A record that looks like a dead decoder, and a live encoder.
  CodecHandle dead{};
  // The magic stays 0 while the role is right, so a check of the role alone would let this record
  // through. The live encoder is the opposite case: valid magic, wrong role.
  dead.role = NB57_ROLE_DECODER;
  CodecHandle* live_encoder = nullptr;
  ASSERT_EQ(codec_encoder_create(&live_encoder), CODEC_OK);
  CodecHandle& encoder = *live_encoder;
  Io io;
  std::uint8_t need = 7;
  for (CodecHandle* h : {&dead, live_encoder}) {
    const CodecStatus expected = h == &dead ? CODEC_ERR_BAD_HANDLE : CODEC_ERR_NOT_DECODER;
    // Destroy gets the address of a copy, so live_encoder keeps its value for the real destroy at
    // the end whatever happens to slot.
    CodecHandle* slot = h;
    EXPECT_EQ(codec_decoder_destroy(&slot), expected);
    EXPECT_EQ(slot, h);  // still there
    EXPECT_EQ(codec_decode_frame(h, &io.io), expected);
    EXPECT_EQ(codec_set_warp_factor(h, 1.0f), expected);
    EXPECT_EQ(codec_get_need_frame(h, &need), expected);
    EXPECT_EQ(codec_request_comfort_noise(h), expected);
    // The handle check comes before the argument checks.
    EXPECT_EQ(codec_decode_frame(h, nullptr), expected);
    EXPECT_EQ(codec_get_need_frame(h, nullptr), expected);
  }
  // None of the refused calls wrote a result, and the encoder is still intact for its own destroy
  // function.
  EXPECT_EQ(need, 7);
  EXPECT_EQ(encoder.magic, NB57_MAGIC);
  EXPECT_EQ(codec_encoder_destroy(&live_encoder), CODEC_OK);
}

TEST(DecoderHandle, NeedFrameResultIsRequired) {
  Decoder dec;
  EXPECT_EQ(codec_get_need_frame(dec.handle(), nullptr), CODEC_ERR_NULL);
}

// One way to break a valid FrameIO and the status it must give. The lambdas capture nothing, so
// they convert to the plain function pointer spoil.
struct IoCase {
  const char* what;
  void (*spoil)(FrameIO&);
  CodecStatus expected;
};

TEST(DecoderHandle, FrameIoChecksInTheirOrderAndARefusedCallChangesNothing) {
  // The expected order is bytes, pcm, read byte, write byte, read bit, write bit. Rows with two
  // faults pin it down, as the earlier check must win. In the empty ring even position 0 is not
  // below size 0, so the read byte is refused.
  const IoCase cases[] = {
      {"no bytes", [](FrameIO& f) { f.bytes = nullptr; }, CODEC_ERR_NO_BITS},
      {"no bytes and no pcm", [](FrameIO& f) { f.bytes = nullptr; f.pcm = nullptr; }, CODEC_ERR_NO_BITS},
      {"no pcm", [](FrameIO& f) { f.pcm = nullptr; }, CODEC_ERR_NO_PCM},
      {"no pcm, bad positions", [](FrameIO& f) { f.pcm = nullptr; f.readByte = 9; f.readBit = 9; }, CODEC_ERR_NO_PCM},
      {"read byte at size", [](FrameIO& f) { f.readByte = 7; }, CODEC_ERR_READ_BYTE},
      {"read byte before write byte", [](FrameIO& f) { f.readByte = 7; f.writeByte = 7; }, CODEC_ERR_READ_BYTE},
      {"write byte at size", [](FrameIO& f) { f.writeByte = 7; }, CODEC_ERR_WRITE_BYTE},
      {"write byte before bits", [](FrameIO& f) { f.writeByte = 8; f.readBit = 8; }, CODEC_ERR_WRITE_BYTE},
      {"read bit 8", [](FrameIO& f) { f.readBit = 8; }, CODEC_ERR_READ_BIT},
      {"read bit before write bit", [](FrameIO& f) { f.readBit = 8; f.writeBit = 8; }, CODEC_ERR_READ_BIT},
      {"write bit 8", [](FrameIO& f) { f.writeBit = 8; }, CODEC_ERR_WRITE_BIT},
      {"empty ring", [](FrameIO& f) { f.size = 0; }, CODEC_ERR_READ_BYTE},
  };
  Decoder dec;
  EXPECT_EQ(codec_decode_frame(dec.handle(), nullptr), CODEC_ERR_NULL);
  for (const IoCase& c : cases) {
    SCOPED_TRACE(c.what);
    Io io;
    // Marker values, so that a stray write to the samples or to sampleCount would show. The same
    // decoder serves all rows, so it must stay in its initial state throughout.
    io.bytes.fill(0x5A);
    io.pcm.fill(-3);
    io.io.sampleCount = 77;
    c.spoil(io.io);
    const FrameIO before = io.io;
    EXPECT_EQ(codec_decode_frame(dec.handle(), &io.io), c.expected);
    EXPECT_EQ(std::memcmp(&before, &io.io, sizeof before), 0);
    for (std::int16_t v : io.pcm) ASSERT_EQ(v, -3);
    EXPECT_EQ(dec.handle()->io, nullptr);
    EXPECT_TRUE(dec.need_frame());
    EXPECT_EQ(dec.state()->step->stepsLeft, 0);
    EXPECT_EQ(dec.state()->waveform->seed, 1);
  }
  // The bit positions 7 are still accepted.
  Io io;
  // The last valid bit of byte 0. Reading 54 bits from bit 7 reaches 61, which wraps at 56 to bit
  // 5 of byte 0.
  io.io.readBit = 7;
  io.io.writeBit = 7;
  io.io.writeByte = 6;
  EXPECT_EQ(codec_decode_frame(dec.handle(), &io.io), CODEC_OK);
  EXPECT_EQ(dec.handle()->io, &io.io);
  EXPECT_EQ(io.io.writeByte, 6);  // the decoder writes no bits
  EXPECT_EQ(io.io.writeBit, 7);
  EXPECT_EQ(io.io.readByte, (7 + 54) % 56 / 8);  // wrapped around the 7-byte ring
  EXPECT_EQ(io.io.readBit, (7 + 54) % 8);
}

TEST(DecoderHandle, WarpBoundsAreAcceptedAndValuesOutsideRefused) {
  Decoder dec;
  struct {
    float warp;
    CodecStatus expected;
  } const cases[] = {
      {0.2f, CODEC_OK},
      {5.0f, CODEC_OK},
      {0.19f, CODEC_ERR_WARP_RANGE},
      {5.01f, CODEC_ERR_WARP_RANGE},
      {std::nextafter(0.2f, 0.0f), CODEC_ERR_WARP_RANGE},
      {std::nextafter(5.0f, 6.0f), CODEC_ERR_WARP_RANGE},
      {std::numeric_limits<float>::quiet_NaN(), CODEC_ERR_WARP_RANGE},
      {-std::numeric_limits<float>::quiet_NaN(), CODEC_ERR_WARP_RANGE},
      {std::numeric_limits<float>::infinity(), CODEC_ERR_WARP_RANGE},
      {-1.0f, CODEC_ERR_WARP_RANGE},
      {0.0f, CODEC_ERR_WARP_RANGE},
      {1.7f, CODEC_OK},
  };
  // Holds the last accepted factor. After 5.0 is taken, every refused value must leave 5.0 in
  // place, until 1.7 shows that the setter still works. NaN needs its own rows because it compares
  // false with both bounds.
  float current = dec.state()->warpFactor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warp);
    EXPECT_EQ(codec_set_warp_factor(dec.handle(), c.warp), c.expected);
    if (c.expected == CODEC_OK) current = c.warp;
    EXPECT_EQ(dec.state()->warpFactor, current);
  }
}

TEST(DecoderHandle, ComfortNoiseBeforeTheFirstFrameReadsNoBits) {
  Decoder dec;
  ASSERT_EQ(codec_request_comfort_noise(dec.handle()), CODEC_OK);
  EXPECT_EQ(dec.state()->background->frameValid, 0);
  Io io;
  io.bytes.fill(0xFF);
  // A start away from 0, so that a reset of the position would be noticed as well as a read.
  io.io.readByte = 3;
  io.io.readBit = 5;
  ASSERT_EQ(codec_decode_frame(dec.handle(), &io.io), CODEC_OK);
  EXPECT_EQ(io.io.readByte, 3);
  EXPECT_EQ(io.io.readBit, 5);
  EXPECT_EQ(io.io.sampleCount, kFrameSamples);
  const FrameParams* f = dec.state()->frame;
  EXPECT_EQ(f->pitch, 125.0f);
  EXPECT_EQ(f->pv, 0.0f);
  // No frame has been tracked yet, so the noise energy is still the initial 500. The amplitude is
  // sqrt(2E/n) with E = 500 and n = 62, about 4.02.
  EXPECT_EQ(f->resEnergy, 500.0f);
  EXPECT_NEAR(f->amplitudes[0], std::sqrt(1000.0 / 62.0), 1e-6);
  // The next call is a real frame again and reads its 54 bits.
  ASSERT_EQ(codec_decode_frame(dec.handle(), &io.io), CODEC_OK);
  EXPECT_EQ(io.io.readByte * 8 + io.io.readBit, 3 * 8 + 5 + 54 - 56);  // wrapped once around the 7-byte ring
}

// At warp 3 one frame is spread over three calls. The noise parameters must last for all three,
// and only then does the decoder ask for a new frame and return to reading bits.
TEST(DecoderHandle, ComfortNoiseFrameReadsNoBitsOverAllItsSteps) {
  Decoder dec;
  ASSERT_EQ(codec_set_warp_factor(dec.handle(), 3.0f), CODEC_OK);
  ASSERT_EQ(codec_request_comfort_noise(dec.handle()), CODEC_OK);
  Io io;
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(codec_decode_frame(dec.handle(), &io.io), CODEC_OK);
    EXPECT_EQ(io.io.readByte, 0) << call;
    EXPECT_EQ(io.io.readBit, 0) << call;
    EXPECT_EQ(dec.state()->frame->pitch, 125.0f) << call;
  }
  EXPECT_TRUE(dec.need_frame());
  EXPECT_EQ(dec.state()->background->frameValid, 1);
  ASSERT_EQ(codec_decode_frame(dec.handle(), &io.io), CODEC_OK);
  EXPECT_EQ(io.io.readByte * 8 + io.io.readBit, 54);
}

TEST(DecoderHandle, DroppedCallsReadTheirFrameAndDeliverNothing) {
  Decoder dec;
  ASSERT_EQ(codec_set_warp_factor(dec.handle(), 0.5f), CODEC_OK);
  // Four 7-byte frames make 224 bits and four calls read 216, so the position never wraps and can
  // be compared with a plain multiple of 54.
  std::vector<std::uint8_t> ring(kFrameBytes * 4, 0);
  std::array<std::int16_t, kFrameSamples> pcm{};
  FrameIO io{};
  io.pcm = pcm.data();
  io.bytes = ring.data();
  io.size = static_cast<std::uint16_t>(ring.size());
  for (int call = 0; call < 4; ++call) {
    // Preset to a wrong count, so a dropped call must actively store 0. At warp 0.5 one frame of
    // two is kept: calls 0 and 2 deliver 180 samples, calls 1 and 3 none, yet each call advances
    // the ring by its 54 bits.
    io.sampleCount = 99;
    ASSERT_EQ(codec_decode_frame(dec.handle(), &io), CODEC_OK);
    EXPECT_EQ(io.sampleCount, call % 2 == 0 ? kFrameSamples : 0) << call;
    EXPECT_EQ(dec.state()->writeFlag, call % 2 == 0 ? 1 : 0) << call;
    EXPECT_EQ(io.readByte * 8 + io.readBit, (call + 1) * 54) << call;
    EXPECT_TRUE(dec.need_frame());
  }
}

TEST(DecoderHandle, EveryFailedAllocationOfCreateReports6000AndLeaksNothing) {
  // Drops tables left by earlier tests, so the sweep does not start with them already in place.
  fft_release_tables();
  const test::HandleSweep sweep = test::sweep_handle_create(
      codec_decoder_create, codec_decoder_destroy,
      {"amplitudes", "lpc order", "lpc", "pv", "pitch", "resEnergy", "rate", "frame length", "write flag", "max pitch",
       "min pitch"},
      [](CodecHandle* h) {
        // A handle passed to this callback has to do real work: decode one all-zero frame and
        // deliver a full block of samples.
        std::array<std::int16_t, kFrameSamples> pcm{};
        std::array<std::uint8_t, kFrameBytes> bytes{};
        FrameIO io{};
        io.pcm = pcm.data();
        io.bytes = bytes.data();
        io.size = kFrameBytes;
        EXPECT_EQ(codec_decode_frame(h, &io), CODEC_OK);
        EXPECT_EQ(io.sampleCount, kFrameSamples);
      });
  std::printf("[ info     ] codec_decoder_create makes %d allocations; %d of them belong to unchecked "
              "announcements\n",
              sweep.allocations, sweep.absorbed);
  // Guards against an empty sweep: creation must really allocate, and fewer than half of those
  // allocations may fail without creation reporting it.
  EXPECT_GT(sweep.allocations, 20);
  EXPECT_LT(sweep.absorbed, sweep.allocations / 2);
}

// On failure the printed value is the number of the step in the C function that went wrong.
TEST(DecoderHandle, TheHeaderWorksFromC) { EXPECT_EQ(nb57_c_api_roundtrip(), 0); }

}  // namespace
}  // namespace nb57
