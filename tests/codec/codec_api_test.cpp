// SPDX-License-Identifier: Apache-2.0
// The codec's information record, and the probe points an instance fires
// per frame call as a monitoring tool sees them through its registry.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/probe.h"
#include "support/test_support.h"

namespace {

// Pins the information record to literal values, then runs encoders and decoders frame by frame
// and compares the probe points that fire with what the call did. FiringLog connects one listener
// to named points of an instance's registry; a firing appends a snapshot of three variables, and
// the tests empty the log after a codec call, so what they take belongs to that call alone. The
// log sits in an inner scope because it must detach its listener while the instance, and so the
// registry, still exists. The last test skips the log and works on the registry with the probe
// functions directly.
TEST(CodecInfo, EveryFieldHasItsStatedValue) {
  EXPECT_EQ(codec_get_info(nullptr), CODEC_ERR_NULL);
  CodecInfo info;
  std::memset(&info, 0xA5, sizeof info);  // nothing left over from before
  ASSERT_EQ(codec_get_info(&info), CODEC_OK);
  EXPECT_EQ(info.infoVersion, 4);
  EXPECT_STREQ(info.version, "NB57.03.01.01");
  // Starts at index 13, the terminator, and runs to the end of the array. After the 0xA5 fill, a
  // copy that stopped at the terminator would leave 0xA5 in the tail and fail here.
  for (std::size_t i = std::strlen("NB57.03.01.01"); i < sizeof info.version; ++i) EXPECT_EQ(info.version[i], 0) << i;
  EXPECT_EQ(info.codecId, 0x1000001u);
  EXPECT_EQ(info.codecClass, 2u);
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(info.bitsPerSample, 16);
  EXPECT_EQ(info.frameSamples, 180);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.framesPerPacket, 1);
  // Agrees with the frame figures: 8000 / 180 is 44.44 frames a second, and 54 bits a frame make
  // 2400 bits a second.
  EXPECT_EQ(info.bitRate, 2400u);
  EXPECT_EQ(info.minFrameBits, 54u);
  EXPECT_EQ(info.avgFrameBits, 54u);
  EXPECT_EQ(info.maxFrameBits, 54u);
  EXPECT_EQ(info.bytesPerSample, 2);
  EXPECT_EQ(info.maxHarmonics, 90);
}

// Records, in order, the probe points fired in one instance, and at each
// firing the "pitch", "pv" and "resEnergy" variables.
class FiringLog {
 public:
  // Hands the object's own address to the registry as the listener's user value, so the log must
  // stay where it was built; the deleted copy operations also rule out an implicit move. An
  // unknown point name fails the test but the remaining names are still connected.
  explicit FiringLog(CodecHandle* handle, const std::vector<const char*>& points) {
    registry_ = handle->registry;
    ops_ = registry_->operations;
    listener_ = ops_->createListener(registry_, "test log", &FiringLog::on_fire, nullptr,
                                     reinterpret_cast<uintptr_t>(this));
    // These are EXPECT checks because the fatal ASSERT forms return from the function, which
    // GoogleTest does not support in a constructor.
    EXPECT_NE(listener_, nullptr);
    for (const char* name : points) {
      ProbeNode* point = ops_->findPoint(registry_, name);
      EXPECT_NE(point, nullptr) << name;
      if (point != nullptr) {
        EXPECT_EQ(ops_->connect(point, listener_, 100), 0) << name;
      }
    }
    pitch_ = ops_->findVariable(registry_, "pitch");
    pv_ = ops_->findVariable(registry_, "pv");
    energy_ = ops_->findVariable(registry_, "resEnergy");
    EXPECT_NE(pitch_, nullptr);
    EXPECT_NE(pv_, nullptr);
    EXPECT_NE(energy_, nullptr);
  }
  ~FiringLog() { ops_->destroyListener(registry_, listener_); }
  FiringLog(const FiringLog&) = delete;
  FiringLog& operator=(const FiringLog&) = delete;

  struct Firing {
    std::string point;
    float pitch, pv, resEnergy;
  };
  // The returned vector is move-constructed from firings_, which leaves firings_ empty, so the
  // next codec call starts a new list without an explicit clear.
  std::vector<Firing> take() { return std::move(firings_); }

 private:
  // Runs inside the codec call, at the moment the point fires, so the values are those of that
  // stage and not the ones left when the call returns. The point's name is copied into a string,
  // so the record does not depend on the node later.
  static void on_fire(uintptr_t user, ProbeNode* node) {
    auto* self = reinterpret_cast<FiringLog*>(user);
    Firing f{static_cast<const ProbePoint*>(node->data)->name, 0.0f, 0.0f, 0.0f};
    self->ops_->readVariable(self->pitch_, &f.pitch);
    self->ops_->readVariable(self->pv_, &f.pv);
    self->ops_->readVariable(self->energy_, &f.resEnergy);
    self->firings_.push_back(f);
  }
  ProbeRegistry* registry_ = nullptr;
  ProbeOperations* ops_ = nullptr;
  ProbeNode* listener_ = nullptr;
  ProbeNode* pitch_ = nullptr;
  ProbeNode* pv_ = nullptr;
  ProbeNode* energy_ = nullptr;
  std::vector<Firing> firings_;
};

TEST(ProbeFiring, EachEncodedFrameFiresPostEncodeWithItsAnalysisThenPostQuan) {
  const std::vector<std::int16_t> pcm = nb57::test::load_pcm("speech_low.raw");
  CodecHandle* enc = nullptr;
  ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
  int voiced = 0;
  {
    FiringLog log(enc, {"post encode", "post quan"});
    std::uint8_t bytes[NB57_FRAME_BYTES];
    // Takes whole frames while they last, at most 60; a partial frame at the end of the fixture is
    // left out.
    for (std::size_t f = 0; (f + 1) * NB57_FRAME_SAMPLES <= pcm.size() && f < 60; ++f) {
      std::int16_t in[NB57_FRAME_SAMPLES];
      std::memcpy(in, pcm.data() + f * NB57_FRAME_SAMPLES, sizeof in);
      // A new zeroed FrameIO per frame puts the bit position back to 0, so the 7-byte buffer is
      // filled from its start again.
      FrameIO io{};
      io.pcm = in;
      io.bytes = bytes;
      io.size = NB57_FRAME_BYTES;
      ASSERT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
      const auto firings = log.take();
      ASSERT_EQ(firings.size(), 2u) << "frame " << f;
      EXPECT_EQ(firings[0].point, "post encode");
      EXPECT_EQ(firings[1].point, "post quan");
      // The analysis is complete when "post encode" fires.
      EXPECT_GE(firings[0].pitch, 8.0f) << "frame " << f;
      EXPECT_LE(firings[0].pitch, 182.0f) << "frame " << f;
      EXPECT_GT(firings[0].resEnergy, 0.0f) << "frame " << f;
      if (firings[0].pv > 0.0f) ++voiced;
    }
  }
  // Without this, a "pv" variable stuck at 0 would go unnoticed, since the loop merely counts the
  // positive values.
  EXPECT_GT(voiced, 10);
  ASSERT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
}

TEST(ProbeFiring, EachSynthesisCallFiresPreAndPostDecodeAfterPostUnquan) {
  const std::vector<std::int16_t> pcm = nb57::test::load_pcm("speech_low.raw");
  // 30 frames of speech, encoded.
  constexpr int kFrames = 30;
  std::vector<std::uint8_t> bits(kFrames * NB57_FRAME_BYTES);
  {
    CodecHandle* enc = nullptr;
    ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
    for (int f = 0; f < kFrames; ++f) {
      std::int16_t in[NB57_FRAME_SAMPLES];
      // Skips the first 20 frames and uses frames 20 to 49, so the fixture must hold at least 50 *
      // 180 = 9000 samples.
      std::memcpy(in, pcm.data() + (f + 20) * NB57_FRAME_SAMPLES, sizeof in);
      FrameIO io{};
      io.pcm = in;
      io.bytes = bits.data() + f * NB57_FRAME_BYTES;
      io.size = NB57_FRAME_BYTES;
      ASSERT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    }
    ASSERT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  }
  for (const float warp : {1.0f, 0.5f}) {
    CodecHandle* dec = nullptr;
    ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
    ASSERT_EQ(codec_set_warp_factor(dec, warp), CODEC_OK);
    {
      FiringLog log(dec, {"post unquan", "pre decode", "post decode"});
      std::int16_t out[NB57_FRAME_SAMPLES];
      // One FrameIO spans all 210 bytes and lives outside the call loop: the decoder keeps its
      // read position in it, so successive calls move through the frames.
      FrameIO io{};
      io.pcm = out;
      io.bytes = bits.data();
      io.size = static_cast<std::uint16_t>(bits.size());
      int synthesised = 0;
      int dropped = 0;
      for (int call = 0; call < kFrames - 1; ++call) {  // 29 calls
        ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
        const auto firings = log.take();
        if (firings.empty()) {  // a dropped frame is neither dequantized nor synthesised
          ++dropped;
          EXPECT_EQ(io.sampleCount, 0);
          continue;
        }
        ++synthesised;
        ASSERT_EQ(firings.size(), 3u) << "warp " << warp << " call " << call;
        EXPECT_EQ(firings[0].point, "post unquan");
        EXPECT_EQ(firings[1].point, "pre decode");
        EXPECT_EQ(firings[2].point, "post decode");
        // The dequantized frame is what the synthesis starts from.
        EXPECT_EQ(firings[1].pitch, firings[0].pitch);
        EXPECT_GE(firings[1].pitch, 16.0f);
        EXPECT_LE(firings[1].pitch, 125.0f);
      }
      if (warp == 1.0f) {
        EXPECT_EQ(dropped, 0);
      } else {
        // With 29 calls that alternate from a synthesising one, 15 synthesise and 14 drop. An even
        // number of calls would give 0 and could not tell which kind came first.
        EXPECT_EQ(synthesised - dropped, 1);  // calls alternate, the first synthesises
      }
    }
    ASSERT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  }
}

// A tool may destroy the codec's own points; the codec keeps firing their
// nodes, which then call no one and touch no freed memory.
TEST(ProbeFiring, DecodingAndEncodingGoOnAfterTheCodecsOwnPointsAreDestroyed) {
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  int heard = 0;
  for (CodecHandle* h : {enc, dec}) {
    ProbeRegistry* r = h->registry;
    // The lambda captures nothing so that it converts to a plain function pointer; the counter's
    // address travels as the user value instead, and heard must outlive both instances' use of it.
    ProbeNode* l = probe_listener_create(r, "counter", [](uintptr_t user, ProbeNode*) { ++*reinterpret_cast<int*>(user); },
                                         nullptr, reinterpret_cast<uintptr_t>(&heard));
    ASSERT_NE(l, nullptr);
    for (const char* name : {"post encode", "post calc res amps rt", "post quan", "post unquan", "pre decode",
                             "post decode"}) {
      ProbeNode* p = probe_point_find(r, name);
      // The list mixes encoder and decoder points, so a name that this instance lacks is passed
      // over.
      if (p == nullptr) continue;
      // Connected before the point is destroyed, so a connection that survived the destruction
      // would show up in heard.
      ASSERT_EQ(probe_connect(p, l, 1), 0);
      probe_point_destroy(r, p);
      EXPECT_EQ(probe_point_find(r, name), nullptr) << name;
    }
  }
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  for (int i = 0; i < NB57_FRAME_SAMPLES; ++i) pcm[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  std::uint8_t bytes[NB57_FRAME_BYTES];
  for (int f = 0; f < 4; ++f) {
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = bytes;
    io.size = NB57_FRAME_BYTES;
    ASSERT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    std::int16_t out[NB57_FRAME_SAMPLES];
    FrameIO d{};
    d.pcm = out;
    d.bytes = bytes;
    d.size = NB57_FRAME_BYTES;
    ASSERT_EQ(codec_decode_frame(dec, &d), CODEC_OK);
  }
  EXPECT_EQ(heard, 0);
  ASSERT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  ASSERT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
}

}  // namespace
