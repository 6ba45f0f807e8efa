// SPDX-License-Identifier: Apache-2.0
// The public frame API (nb57/frame.h): the frame layout against a reading of
// the bits one at a time, the dequantized values against the tables and
// rules worked out here, and a live instance's report against what a probe
// listener reads from the instance's registry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "nb57/frame.h"
#include "nb57/probe.h"
#include "quant/codebooks.h"
#include "quant/lsf_convert.h"
#include "support/test_support.h"

namespace {

// The fields of a 7-byte frame in order, with the spare field (bits 53..55) last.
constexpr std::array<int, 14> kWidths = {4, 8, 6, 3, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3};

// Lays the struct out in the order of kWidths, so that element k here, width k there and element k
// of a bitwise reading mean the same field, and whole frames compare with one ==.
std::array<unsigned, 14> fields_of(const FrameIndices& f) {
  return {f.voicing, f.pitch, f.energy, f.lsf[0], f.lsf[1], f.lsf[2], f.lsf[3], f.lsf[4],
          f.lsf[5],  f.lsf[6], f.lsf[7], f.lsf[8], f.lsf[9], f.spare};
}

// Bit n of the frame is bit n % 8 of byte n / 8; a field's low bit comes first.
std::array<unsigned, 14> read_bitwise(const std::uint8_t* bytes) {
  std::array<unsigned, 14> out{};
  int bit = 0;
  for (std::size_t k = 0; k < kWidths.size(); ++k) {
    // bit runs on across fields while i restarts with each one. The first LSF index, for example,
    // starts at bit 4 + 8 + 6 = 18, which is bit 2 of byte 2. The widths add up to 56, so the walk
    // ends exactly at the end of the seventh byte.
    for (int i = 0; i < kWidths[k]; ++i, ++bit) out[k] |= ((bytes[bit / 8] >> (bit % 8)) & 1u) << i;
  }
  return out;
}

// The inverse of read_bitwise. Bits of a value above its field's width are not looked at, so
// callers pass values that fit.
std::array<std::uint8_t, 7> write_bitwise(const std::array<unsigned, 14>& fields) {
  std::array<std::uint8_t, 7> out{};
  int bit = 0;
  for (std::size_t k = 0; k < kWidths.size(); ++k) {
    for (int i = 0; i < kWidths[k]; ++i, ++bit) {
      if ((fields[k] >> i) & 1u) out[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// Gives a frame whose fields are all in range, the spare bits included. The draws are separate
// statements, so their order is fixed and a seed reproduces the same frames.
FrameIndices random_indices(std::mt19937& rng) {
  FrameIndices f{};
  // Keeps the low bits of one draw: width 4 gives the mask 15, width 8 gives 255.
  auto draw = [&](int width) { return static_cast<std::uint16_t>(rng() & ((1u << width) - 1u)); };
  f.voicing = draw(4);
  f.pitch = draw(8);
  f.energy = draw(6);
  // Three fields come before the LSF indices in kWidths, hence the offset.
  for (int i = 0; i < NB57_LSF_COUNT; ++i) f.lsf[i] = draw(kWidths[static_cast<std::size_t>(3 + i)]);
  f.spare = static_cast<std::uint8_t>(draw(3));
  return f;
}

// Packing and unpacking are each held against the bitwise helpers and not just against one
// another, because a field misplaced in the same way by both would still survive a round trip.
TEST(FrameLayout, PackAndUnpackAgreeWithABitwiseReadingOverRandomFrames) {
  std::mt19937 rng = nb57::test::seeded_rng(20261224u);
  for (int n = 0; n < 2000; ++n) {
    const FrameIndices in = random_indices(rng);
    std::uint8_t bytes[7];
    ASSERT_EQ(codec_frame_pack(&in, bytes), CODEC_OK);
    const auto expected = write_bitwise(fields_of(in));
    ASSERT_EQ(0, std::memcmp(bytes, expected.data(), 7)) << "frame " << n;
    FrameIndices back{};
    ASSERT_EQ(codec_frame_unpack(bytes, &back), CODEC_OK);
    ASSERT_EQ(fields_of(back), fields_of(in)) << "frame " << n;

    // Any 7 bytes: every one of the 56 bits lands in a field and packs back.
    std::uint8_t any[7];
    for (auto& b : any) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(codec_frame_unpack(any, &back), CODEC_OK);
    ASSERT_EQ(fields_of(back), read_bitwise(any));
    std::uint8_t again[7];
    ASSERT_EQ(codec_frame_pack(&back, again), CODEC_OK);
    ASSERT_EQ(0, std::memcmp(any, again, 7));
  }
}

TEST(FrameLayout, KnownFramesAndTheSpareBits) {
  FrameIndices top{15, 255, 63, {7, 15, 15, 15, 15, 15, 7, 7, 7, 7}, 0};
  std::uint8_t bytes[7];
  ASSERT_EQ(codec_frame_pack(&top, bytes), CODEC_OK);
  // The data fields take 53 bits: six full bytes hold 48 and the low five bits of the seventh hold
  // the rest, giving 0x1F. The three spare bits above them stay 0.
  const std::uint8_t all_data[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
  EXPECT_EQ(0, std::memcmp(bytes, all_data, 7));

  FrameIndices low{};
  low.voicing = 5;
  low.pitch = 0xA3;
  ASSERT_EQ(codec_frame_pack(&low, bytes), CODEC_OK);
  EXPECT_EQ(bytes[0], 0x35);
  // Pitch starts at bit 4, so its high half, 0xA, falls into the low half of byte 1. The upper
  // half already belongs to the energy field and is masked off.
  EXPECT_EQ(bytes[1] & 0x0F, 0x0A);

  // Bits 53, 54 and 55 are reported in spare bits 0, 1 and 2; the data
  // fields do not see them.
  for (unsigned bit = 0; bit < 3; ++bit) {
    std::uint8_t frame[7] = {};
    // 0x20 is bit 5 of byte 6, frame bit 48 + 5 = 53; the shift moves on to 54 and 55.
    frame[6] = static_cast<std::uint8_t>(0x20u << bit);
    FrameIndices f{};
    ASSERT_EQ(codec_frame_unpack(frame, &f), CODEC_OK);
    EXPECT_EQ(f.spare, 1u << bit);
    // lsf[9] occupies bits 50 to 52, directly below the spare field, so it is the one that would
    // pick up a shift or mask that is off by one.
    EXPECT_EQ(f.lsf[9], 0u);
  }
}

TEST(FrameLayout, AnIndexTooLargeForItsFieldIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* field;
    void (*spoil)(FrameIndices&);
  };
  // Mostly the first value that no longer fits, 2 to the power of the width. The LSF cases sit
  // where the width changes between 3 and 4 bits, and 65535 covers the top of the 16-bit type.
  const Case cases[] = {
      {"voicing 16", [](FrameIndices& f) { f.voicing = 16; }},
      {"pitch 256", [](FrameIndices& f) { f.pitch = 256; }},
      {"energy 64", [](FrameIndices& f) { f.energy = 64; }},
      {"lsf[0] 8", [](FrameIndices& f) { f.lsf[0] = 8; }},
      {"lsf[1] 16", [](FrameIndices& f) { f.lsf[1] = 16; }},
      {"lsf[5] 16", [](FrameIndices& f) { f.lsf[5] = 16; }},
      {"lsf[6] 8", [](FrameIndices& f) { f.lsf[6] = 8; }},
      {"lsf[9] 8", [](FrameIndices& f) { f.lsf[9] = 8; }},
      {"lsf[9] 65535", [](FrameIndices& f) { f.lsf[9] = 65535; }},
  };
  for (const Case& c : cases) {
    FrameIndices f{};
    c.spoil(f);
    std::uint8_t bytes[7];
    // The fill shows whether a refused pack had already stored some bytes; the pitch of 7 set
    // below does the same for dequantizing.
    std::memset(bytes, 0xA5, sizeof bytes);
    EXPECT_EQ(codec_frame_pack(&f, bytes), CODEC_ERR_INDEX_RANGE) << c.field;
    for (auto b : bytes) EXPECT_EQ(b, 0xA5) << c.field;
    FrameValues v{};
    v.pitch = 7.0f;
    EXPECT_EQ(codec_frame_dequantize(&f, &v), CODEC_ERR_INDEX_RANGE) << c.field;
    EXPECT_EQ(v.pitch, 7.0f) << c.field;
  }
  // The spare field holds three bits; the decoder ignores them.
  FrameIndices f{};
  // 8 needs a fourth bit. Packing has to refuse it since it would not fit in the frame, while
  // dequantizing accepts it because no value is derived from the spare field.
  f.spare = 8;
  std::uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(codec_frame_pack(&f, bytes), CODEC_ERR_INDEX_RANGE);
  EXPECT_EQ(bytes[6], 7);
  FrameValues v{};
  EXPECT_EQ(codec_frame_dequantize(&f, &v), CODEC_OK);

  EXPECT_STRNE(codec_status_text(CODEC_ERR_INDEX_RANGE), codec_status_text(1));
  EXPECT_NE(std::string(codec_status_text(CODEC_ERR_INDEX_RANGE)).find("index"), std::string::npos);
}

TEST(FrameApi, NullPointersAreRefused) {
  FrameIndices f{};
  FrameValues v{};
  FrameReport r{};
  std::uint8_t bytes[7] = {};
  EXPECT_EQ(codec_frame_unpack(nullptr, &f), CODEC_ERR_NULL);
  EXPECT_EQ(codec_frame_unpack(bytes, nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_frame_pack(nullptr, bytes), CODEC_ERR_NULL);
  EXPECT_EQ(codec_frame_pack(&f, nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_frame_dequantize(nullptr, &v), CODEC_ERR_NULL);
  EXPECT_EQ(codec_frame_dequantize(&f, nullptr), CODEC_ERR_NULL);
  EXPECT_EQ(codec_get_last_frame(nullptr, &r), CODEC_ERR_BAD_HANDLE);
  CodecHandle* dec = nullptr;
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  EXPECT_EQ(codec_get_last_frame(dec, nullptr), CODEC_ERR_NULL);
  // A copy with its magic wiped stands for a handle that is no longer valid. Working on a copy
  // leaves the real instance intact for the destroy call at the end.
  CodecHandle dead = *dec;
  dead.magic = 0;
  r.frames = 99;
  EXPECT_EQ(codec_get_last_frame(&dead, &r), CODEC_ERR_BAD_HANDLE);
  EXPECT_EQ(r.frames, 99u);
  codec_decoder_destroy(&dec);
}

// ---- dequantization, worked out from the tables and rules -------------

float pitch_of(unsigned k) {
  // The step is 109 / 255, so indices 0 to 255 run from 125 down to 16; index 151 gives 125 -
  // 64.545 = 60.455. The sum is formed in double and narrowed once, and the limits below catch
  // rounding at the ends.
  float p = static_cast<float>(125.0 + k * -0.42745098039215684);
  if (p > 125.0f) p = 125.0f;
  if (p < 16.0f) p = 16.0f;
  return p;
}

// The table holds base-10 exponents of an amplitude, which is scaled, squared and scaled again.
// The test compares with ==, so the points where double narrows to float and the order of the
// products are part of the expected result.
float energy_of(unsigned i) {
  const float r = static_cast<float>(std::pow(10.0, static_cast<double>(nb57::kEnergyTable[i]))) * 1.4988f;
  const float rr = r * r;
  return rr * 2.56f;
}

std::array<float, 10> lsf_of(const std::uint16_t* index) {
  std::array<float, 10> f{};
  float sum = 0.0f;
  for (int i = 0; i < 10; ++i) {
    // The books hold steps, not frequencies: an LSF is the sum of the chosen entries up to its own
    // position. With all indices 0 the first two come to 80.81 and 123.23, so the second entry is
    // about 42.42.
    sum += nb57::kLsfBooks[i][index[i]];
    f[static_cast<std::size_t>(i)] = sum;
  }
  // Spacing is enforced just when the top frequency passes 3900. It is then pinned there, and the
  // ones below are pushed down to keep 40 Hz between neighbours.
  if (f[9] > 3900.0f) {
    f[9] = 3900.0f;
    for (int i = 8; i >= 0; --i) {
      const auto u = static_cast<std::size_t>(i);
      // Stops at the first frequency that already has enough room, since nothing under it has
      // moved. For the top indices, 3860 down to 3700 are rewritten, and 3285.6 stays because it
      // lies below 3700 - 40 = 3660.
      if (!(f[u] > f[u + 1] - 40.0f)) break;
      f[u] = f[u + 1] - 40.0f;
    }
  }
  return f;
}

TEST(FrameDequantize, ValuesFollowTheDecodersTablesOverRandomIndices) {
  // The 16 levels are index / 15, written out as float literals because they are compared exactly.
  const float voicing[16] = {0.0f,       0.06666667f, 0.13333333f, 0.2f,       0.26666668f, 0.33333334f,
                             0.4f,       0.46666667f, 0.5333333f,  0.6f,       0.6666667f,  0.73333335f,
                             0.8f,       0.8666667f,  0.93333334f, 1.0f};
  std::mt19937 rng = nb57::test::seeded_rng(57u);
  for (int n = 0; n < 3000; ++n) {
    FrameIndices in = random_indices(rng);
    // Every voicing, pitch and energy index is reached in the first 256 frames.
    if (n < 256) {
      in.pitch = static_cast<std::uint16_t>(n);
      in.voicing = static_cast<std::uint16_t>(n % 16);
      in.energy = static_cast<std::uint16_t>(n % 64);
    }
    FrameValues v{};
    ASSERT_EQ(codec_frame_dequantize(&in, &v), CODEC_OK);
    ASSERT_EQ(v.pv, voicing[in.voicing]);
    ASSERT_EQ(v.voiced, in.voicing > 0 ? 1 : 0);
    ASSERT_EQ(v.pitch, pitch_of(in.pitch)) << "pitch index " << in.pitch;
    // The frequency is worked out in double from the period already rounded to float; dividing by
    // the unrounded period could differ in the last digits and fail the exact comparison.
    ASSERT_EQ(v.pitchHz, 8000.0 / static_cast<double>(pitch_of(in.pitch)));
    ASSERT_EQ(v.resEnergy, energy_of(in.energy)) << "energy index " << in.energy;
    // The level is relative to full scale, with 32768 squared as 0 dB because resEnergy is a
    // squared quantity.
    ASSERT_EQ(v.levelDbfs, 10.0 * std::log10(static_cast<double>(energy_of(in.energy)) / (32768.0 * 32768.0)));
    const auto lsf = lsf_of(in.lsf);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(v.lsf[i], lsf[static_cast<std::size_t>(i)]) << "lsf " << i;
  }
}

// Uses literal results, where the test above reads the same codebook tables as the library: a
// changed table entry would go unnoticed there but shows up here if these frames use it.
TEST(FrameDequantize, KnownValues) {
  FrameIndices f{};
  FrameValues v{};
  ASSERT_EQ(codec_frame_dequantize(&f, &v), CODEC_OK);
  EXPECT_NEAR(v.resEnergy, 1.12753, 1e-5);
  EXPECT_EQ(v.pitch, 125.0f);
  EXPECT_EQ(v.voiced, 0);
  const double zero_lsf[10] = {80.81, 123.23, 203.57, 306.90, 402.69, 495.55, 660.21, 783.19, 955.63, 1064.30};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(v.lsf[i], zero_lsf[i], 0.006);
  // The largest data indices except for pitch, which is 151. The spare bits are set as well and
  // must not affect the values.
  f = FrameIndices{15, 151, 63, {7, 15, 15, 15, 15, 15, 7, 7, 7, 7}, 7};
  ASSERT_EQ(codec_frame_dequantize(&f, &v), CODEC_OK);
  EXPECT_NEAR(v.pitch, 60.454903, 1e-5);
  EXPECT_NEAR(v.resEnergy, 6779878.0, 1.0);
  EXPECT_EQ(v.pv, 1.0f);
  // The last six show the 40 Hz ladder down from 3900; the first four are plain sums.
  const double top_lsf[10] = {566.9, 1271.9, 2249.7, 3285.6, 3700, 3740, 3780, 3820, 3860, 3900};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(v.lsf[i], top_lsf[i], 0.06);
  f.pitch = 255;
  ASSERT_EQ(codec_frame_dequantize(&f, &v), CODEC_OK);
  EXPECT_EQ(v.pitch, 16.0f);
  EXPECT_EQ(v.pitchHz, 500.0);
}

// ---- live instances against a probe listener ---------------------------

// What a listener reads from the registry at each probe point it hears.
class Tap {
 public:
  // Connects to those of the four names that the instance has, so one class serves encoders and
  // decoders. A name that is not found is passed over silently, and its Reading then stays at
  // zero. The registry keeps this object's address, which is why copying is deleted.
  explicit Tap(CodecHandle* handle) : reg_(handle->registry), ops_(reg_->operations) {
    listener_ = ops_->createListener(reg_, "frame api test", &Tap::on_fire, nullptr, reinterpret_cast<uintptr_t>(this));
    for (const char* name : {"post encode", "post quan", "post unquan", "post decode"}) {
      ProbeNode* point = ops_->findPoint(reg_, name);
      if (point != nullptr) {
        EXPECT_EQ(ops_->connect(point, listener_, 1), 0);
      }
    }
  }
  ~Tap() { ops_->destroyListener(reg_, listener_); }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Holds the last firing of one point; a later firing overwrites the values and fired keeps the
  // count. The arrays have to be large enough for the whole registry variable, because reading
  // passes no size.
  struct Reading {
    float pitch = 0, pv = 0, resEnergy = 0;
    float lpc[10] = {};
    float amplitudes[90] = {};
    int fired = 0;
  };
  Reading encode, quan, unquan, decode;

 private:
  static void on_fire(uintptr_t user, ProbeNode* node) {
    auto* self = reinterpret_cast<Tap*>(user);
    const std::string name = static_cast<const ProbePoint*>(node->data)->name;
    // The last branch takes whatever did not match before it, so a name added to the constructor's
    // list needs its own branch here or it would overwrite the "post decode" reading.
    Reading* r = name == "post encode" ? &self->encode
                 : name == "post quan" ? &self->quan
                 : name == "post unquan" ? &self->unquan
                                         : &self->decode;
    self->read("pitch", &r->pitch);
    self->read("pv", &r->pv);
    self->read("resEnergy", &r->resEnergy);
    self->read("lpc", r->lpc);
    self->read("amplitudes", r->amplitudes);
    ++r->fired;
  }
  // Looks the variable up by name and copies its current value to dst. The caller must pass room
  // for the full variable, a single float for "pitch" but 10 for "lpc" and 90 for "amplitudes".
  void read(const char* variable, void* dst) {
    ProbeNode* v = ops_->findVariable(reg_, variable);
    EXPECT_NE(v, nullptr) << variable;
    if (v != nullptr) {
      EXPECT_EQ(ops_->readVariable(v, dst), 0) << variable;
    }
  }

  // Must stay declared before ops_: members are initialised in declaration order, and ops_ is read
  // through reg_.
  ProbeRegistry* reg_;
  ProbeOperations* ops_;
  ProbeNode* listener_ = nullptr;
};

// A codec instance destroyed on scope exit; declared before its Tap, so the
// listener goes first.
struct Instance {
  explicit Instance(bool encoder) : encoder_(encoder) {
    EXPECT_EQ(encoder ? codec_encoder_create(&handle) : codec_decoder_create(&handle), CODEC_OK);
  }
  ~Instance() {
    // After a failed create the handle may still be null, and then there is nothing to destroy.
    if (handle != nullptr) {
      EXPECT_EQ(encoder_ ? codec_encoder_destroy(&handle) : codec_decoder_destroy(&handle), CODEC_OK);
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  CodecHandle* handle = nullptr;

 private:
  bool encoder_;
};

struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::size_t frames = 0;
};

// Encodes a fixture, checking the encoder's report against the registry
// after every frame.
Encoded encode_checked(const std::string& fixture) {
  const std::vector<std::int16_t> pcm = nb57::test::load_pcm(fixture);
  Instance instance(true);
  CodecHandle* enc = instance.handle;
  Encoded out;
  FrameReport r{};
  // A report can be fetched before the first frame: it succeeds and shows zero frames and a zero
  // pitch.
  EXPECT_EQ(codec_get_last_frame(enc, &r), CODEC_OK);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.values.pitch, 0.0f);
  Tap tap(enc);
  for (std::size_t at = 0; at + 180 <= pcm.size(); at += 180) {
    std::int16_t in[180];
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(at + 180), in);
    std::uint8_t frame[7] = {};
    FrameIO io{in, 0, frame, 7, 0, 0, 0, 0};
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
    ++out.frames;
    EXPECT_EQ(codec_get_last_frame(enc, &r), CODEC_OK);
    const std::string where = fixture + " frame " + std::to_string(out.frames - 1);
    EXPECT_EQ(r.frames, out.frames) << where;
    EXPECT_EQ(r.dropped, 0u);
    // The reported analysis must equal, exactly, what the registry held when "post encode" fired
    // during this same call.
    EXPECT_EQ(r.values.pitch, tap.encode.pitch) << where;
    EXPECT_EQ(r.values.pv, tap.encode.pv) << where;
    EXPECT_EQ(r.values.resEnergy, tap.encode.resEnergy) << where;
    EXPECT_EQ(0, std::memcmp(r.lpc, tap.encode.lpc, sizeof r.lpc)) << where;
    // The quantizer replaced pv by its level.
    EXPECT_EQ(r.quantized.pv, tap.quan.pv) << where;
    // Goes by the bytes actually written: the reported indices and quantized values have to be
    // those a decoder would derive from the frame.
    FrameIndices packed{};
    EXPECT_EQ(codec_frame_unpack(frame, &packed), CODEC_OK);
    EXPECT_EQ(fields_of(r.indices), fields_of(packed)) << where;
    FrameValues q{};
    EXPECT_EQ(codec_frame_dequantize(&packed, &q), CODEC_OK);
    EXPECT_EQ(0, std::memcmp(&r.quantized.lsf, &q.lsf, sizeof q.lsf)) << where;
    EXPECT_EQ(r.quantized.pitch, q.pitch) << where;
    EXPECT_EQ(r.quantized.resEnergy, q.resEnergy) << where;
    // The analysed frequencies are the quantizer's input: ascending, in band,
    // and the roots of the reported predictor's A(z).
    float poly[11] = {1.0f};
    // The reported coefficients are those of the predictor, and A(z) is 1 minus the predictor, so
    // the signs flip and the leading 1 is put in front.
    for (int i = 0; i < 10; ++i) poly[i + 1] = -r.lpc[i];
    float roots[10];
    EXPECT_EQ(nb57::lpc_to_lsf(poly, 10, 8000.0f, roots), 0) << where;
    for (int i = 0; i < 10; ++i) {
      EXPECT_GT(r.values.lsf[i], i == 0 ? 0.0f : r.values.lsf[i - 1]) << where;
      EXPECT_LT(r.values.lsf[i], 4000.0f) << where;
      EXPECT_NEAR(r.values.lsf[i], roots[i], 1.0) << where << " lsf " << i;
    }
    EXPECT_EQ(r.harmonicCount, 0u);
    out.bytes.insert(out.bytes.end(), frame, frame + 7);
  }
  // A short or empty fixture would skip the checks in the loop and pass; this makes sure that
  // frames were really encoded.
  EXPECT_GT(out.frames, 20u);
  EXPECT_EQ(tap.encode.fired, static_cast<int>(out.frames));
  return out;
}

// The decoder's report equals the registry's values at "post unquan" of
// the call that started the frame, for every frame of `bytes`.
void check_decoder_report(const FrameReport& r, const Tap& tap, const std::uint8_t* frame_bytes,
                          const std::string& where) {
  EXPECT_EQ(r.values.pitch, tap.unquan.pitch) << where;
  EXPECT_EQ(r.values.pv, tap.unquan.pv) << where;
  EXPECT_EQ(r.values.resEnergy, tap.unquan.resEnergy) << where;
  EXPECT_EQ(0, std::memcmp(r.amplitudes, tap.unquan.amplitudes, sizeof r.amplitudes)) << where;
  // Counts amplitudes up to the first zero, at most 90, which gives an expected harmonicCount that
  // does not rely on the report.
  int nonzero = 0;
  while (nonzero < 90 && tap.unquan.amplitudes[nonzero] != 0.0f) ++nonzero;
  EXPECT_EQ(r.harmonicCount, nonzero) << where;
  // In a decoder the values come straight from the dequantized frame, so both halves of the report
  // must be identical, unlike in an encoder.
  EXPECT_EQ(0, std::memcmp(&r.values, &r.quantized, sizeof r.values)) << where;
  FrameIndices in{};
  EXPECT_EQ(codec_frame_unpack(frame_bytes, &in), CODEC_OK);
  EXPECT_EQ(fields_of(r.indices), fields_of(in)) << where;
  FrameValues v{};
  EXPECT_EQ(codec_frame_dequantize(&in, &v), CODEC_OK);
  EXPECT_EQ(0, std::memcmp(r.values.lsf, v.lsf, sizeof v.lsf)) << where;
  EXPECT_EQ(r.values.levelDbfs, v.levelDbfs) << where;
  // lpc is the predictor of the decoded envelope: its A(z) has those LSFs.
  float poly[11] = {1.0f};
  // The signs turn the predictor into A(z). Its line spectral frequencies come from a separate
  // conversion, so they are compared within 1 Hz and not exactly.
  for (int i = 0; i < 10; ++i) poly[i + 1] = -r.lpc[i];
  float roots[10];
  EXPECT_EQ(nb57::lpc_to_lsf(poly, 10, 8000.0f, roots), 0) << where;
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(roots[i], v.lsf[i], 1.0) << where << " lsf " << i;
}

// A monitoring tool may write the period through the registry; a period of
// 0 is reported as no frequency rather than an infinite one.
TEST(LastFrame, APeriodOfZeroWrittenByAToolIsReportedAsNoFrequency) {
  Instance instance(true);
  CodecHandle* enc = instance.handle;
  ProbeRegistry* reg = enc->registry;
  ProbeNode* pitch = probe_variable_find(reg, "pitch");
  ASSERT_NE(pitch, nullptr);
  // The lambda cannot capture if it is to serve as a plain callback, so the pitch variable's node
  // is passed in as the user value.
  ProbeNode* zero = probe_listener_create(
      reg, "zero the period",
      [](uintptr_t user, ProbeNode*) {
        const float none = 0.0f;
        probe_variable_write(reinterpret_cast<ProbeNode*>(user), &none);
      },
      nullptr, reinterpret_cast<uintptr_t>(pitch));
  // "post quan" is the last point to fire in an encode call, so the zero written there stays in
  // place, and the report is expected to show it.
  ASSERT_EQ(probe_connect(probe_point_find(reg, "post quan"), zero, 1), 0);
  std::int16_t in[180] = {};
  std::uint8_t frame[7] = {};
  FrameIO io{in, 0, frame, 7, 0, 0, 0, 0};
  ASSERT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
  FrameReport r{};
  ASSERT_EQ(codec_get_last_frame(enc, &r), CODEC_OK);
  EXPECT_EQ(r.values.pitch, 0.0f);
  EXPECT_EQ(r.values.pitchHz, 0.0);
}

TEST(LastFrame, EncoderAndDecoderReportWhatTheRegistryAnnouncesOverTheFixtures) {
  // A new decoder per fixture, so the frame count restarts at 1 and no synthesis state carries
  // over.
  for (const char* fixture : {"speech_high.raw", "speech_low.raw"}) {
    const Encoded enc = encode_checked(fixture);
    Instance instance(false);
    CodecHandle* dec = instance.handle;
    ASSERT_NE(dec, nullptr);
    Tap tap(dec);
    for (std::size_t f = 0; f < enc.frames; ++f) {
      std::int16_t pcm[180];
      std::uint8_t frame[7];
      std::memcpy(frame, &enc.bytes[7 * f], 7);
      FrameIO io{pcm, 0, frame, 7, 0, 0, 0, 0};
      ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
      FrameReport r{};
      ASSERT_EQ(codec_get_last_frame(dec, &r), CODEC_OK);
      const std::string where = std::string(fixture) + " frame " + std::to_string(f);
      EXPECT_EQ(r.frames, f + 1) << where;
      EXPECT_EQ(r.comfortNoise, 0) << where;
      check_decoder_report(r, tap, &enc.bytes[7 * f], where);
      // An encoder's frame has spare bits 0 and packs back to its bytes.
      std::uint8_t packed[7];
      ASSERT_EQ(codec_frame_pack(&r.indices, packed), CODEC_OK);
      EXPECT_EQ(0, std::memcmp(packed, &enc.bytes[7 * f], 7)) << where;
    }
  }
}

// Drives a decoder at `warp` over the encoded fixture the way the decoding
// stream does: 7 new bytes whenever the decoder asks for a frame.
TEST(LastFrame, WarpAboveOneKeepsTheFrameOverItsCallsAndBelowOneCountsDroppedFrames) {
  const Encoded enc = encode_checked("speech_high.raw");
  for (const float warp : {2.5f, 1.0f, 0.5f, 0.2f}) {
    Instance instance(false);
    CodecHandle* dec = instance.handle;
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(codec_set_warp_factor(dec, warp), CODEC_OK);
    Tap tap(dec);
    std::size_t next = 0;             // next frame to hand over
    std::size_t synthesised_from = 0; // frame of the last call that synthesised
    std::uint64_t calls_of_frame = 0;
    std::uint64_t most_calls = 0;
    std::uint64_t dropped = 0;
    std::uint8_t frame[7] = {};
    while (next < enc.frames) {
      std::uint8_t need = 0;
      ASSERT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
      // When the decoder does not ask for a frame it is still working on the last synthesised one,
      // so the old bytes stay in the buffer and that frame's number is used again.
      const std::size_t this_frame = need ? next++ : synthesised_from;
      if (need) std::memcpy(frame, &enc.bytes[7 * this_frame], 7);
      const int unquan_before = tap.unquan.fired;
      std::int16_t pcm[180];
      FrameIO io{pcm, 0, frame, 7, 0, 0, 0, 0};
      ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
      // Synthesis is recognised by "post unquan" having fired during this call; a dropped frame
      // leaves the counter as it was.
      const bool synthesised = tap.unquan.fired != unquan_before;
      if (!synthesised) ++dropped;
      if (synthesised) {
        // A newly delivered frame starts its count at 1, and a repeated call on the same frame
        // adds to it.
        calls_of_frame = need ? 1 : calls_of_frame + 1;
        most_calls = std::max(most_calls, calls_of_frame);
        synthesised_from = this_frame;
      }
      FrameReport r{};
      ASSERT_EQ(codec_get_last_frame(dec, &r), CODEC_OK);
      const std::string where = "warp " + std::to_string(warp) + " frame " + std::to_string(this_frame);
      EXPECT_EQ(r.dropped, dropped) << where;
      // A frame handed over ends up either synthesised or dropped, and repeated calls on one frame
      // do not count again, so the two totals add up to the frames delivered.
      EXPECT_EQ(r.frames + r.dropped, next) << where;
      // After a drop the report must still describe the last synthesised frame, so that frame's
      // bytes are the reference and not the ones just delivered.
      check_decoder_report(r, tap, &enc.bytes[7 * synthesised_from], where);
    }
    // Above 1 a frame took several calls; below 1 frames were dropped.
    EXPECT_EQ(most_calls > 1, warp > 1.0f) << warp;
    // At 0.5 about half of the frames are dropped and at 0.2 more still, which clears the
    // threshold of a third with room to spare; at 1 and above the count has to stay at or under
    // it.
    EXPECT_EQ(dropped > enc.frames / 3, warp < 1.0f) << warp;
  }
}

TEST(LastFrame, AComfortNoiseFrameIsFlaggedAndShowsTheHeldIndices) {
  const Encoded enc = encode_checked("speech_low.raw");
  Instance instance(false);
  CodecHandle* dec = instance.handle;
  ASSERT_NE(dec, nullptr);
  Tap tap(dec);
  std::int16_t pcm[180];
  std::uint8_t frame[7];
  std::memcpy(frame, enc.bytes.data(), 7);
  FrameIO io{pcm, 0, frame, 7, 0, 0, 0, 0};
  ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
  ASSERT_EQ(codec_request_comfort_noise(dec), CODEC_OK);
  // Puts the read position at the start of the frame, so that finding it still at 0 after the call
  // proves that the comfort noise frame consumed no bits.
  io.readByte = 0;
  io.readBit = 0;
  ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
  EXPECT_EQ(io.readByte, 0u);  // no bits read
  EXPECT_EQ(io.readBit, 0u);
  FrameReport r{};
  ASSERT_EQ(codec_get_last_frame(dec, &r), CODEC_OK);
  // The comfort noise call counts as a frame of its own although no new bits came in.
  EXPECT_EQ(r.frames, 2u);
  EXPECT_EQ(r.comfortNoise, 1);
  // Checked against the first frame's bytes: the report keeps the indices of the last frame
  // received, while the values at "post decode" below come from the background noise.
  check_decoder_report(r, tap, enc.bytes.data(), "comfort noise");
  // The synthesis ran on the background estimate: pitch 125, unvoiced.
  EXPECT_EQ(tap.decode.pitch, 125.0f);
  EXPECT_EQ(tap.decode.pv, 0.0f);
  // io needs no reset here, because the comfort noise call left the read position at 0.
  std::memcpy(frame, &enc.bytes[7], 7);
  ASSERT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
  ASSERT_EQ(codec_get_last_frame(dec, &r), CODEC_OK);
  // The request covered a single call; the next ordinary frame clears the flag and replaces the
  // held indices.
  EXPECT_EQ(r.comfortNoise, 0);
  check_decoder_report(r, tap, &enc.bytes[7], "after comfort noise");
}

}  // namespace
