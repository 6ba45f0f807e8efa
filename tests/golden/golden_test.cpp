// SPDX-License-Identifier: Apache-2.0
// Golden outputs: hashes of the encoded bytes and of the decoded samples of
// the speech fixtures: the two single talkers decoded at several warp
// factors and with comfort-noise requests, and three fixtures that drive
// the pitch tracker harder (two talkers mixed, a pitch glide across the
// whole range, speech in noise) encoded and decoded at warps 1.0 and 2.0.
//
// What it catches: any change in the bits or samples these inputs produce,
// so speed work and ports (the 32-bit, no-intrinsics and aarch64 builds run
// the same table) must leave every hash as it is. What it does not catch:
// a change that these inputs do not reach (a decision threshold that no
// frame of these fixtures sits near can move without a hash changing; the
// decision rules have boundary tests of their own), and it says nothing
// about whether an output is right, only that it is the one recorded: the
// recorded values were checked against independent computations when they
// were set, and a hash that changes on purpose is regenerated with the
// reason in the commit.
//
// The hashes are FNV-1a 64 over the bytes (encoded frames) or over the
// samples written out as 16-bit little-endian (decoded PCM), so they do not
// depend on the host's word size or byte order: a 32-bit build that agrees
// bit for bit with the 64-bit one passes the same table.
//
// When a fix changes the output on purpose, regenerate the table with
//   NB57_GOLDEN_PRINT=1 ./test_golden
// which prints the current values in the form of kGolden below (the test
// still fails until they are pasted in), and say in the commit why the
// output changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "support/test_support.h"

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = kFnvOffset;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= kFnvPrime;
  }
  return h;
}

std::uint64_t fnv1a(const std::vector<std::int16_t>& samples) {
  std::uint64_t h = kFnvOffset;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    for (std::uint8_t b : {static_cast<std::uint8_t>(u & 0xFFu), static_cast<std::uint8_t>(u >> 8)}) {
      h ^= b;
      h *= kFnvPrime;
    }
  }
  return h;
}

std::vector<std::uint8_t> encode(const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
  const std::size_t frames = pcm.size() / NB57_FRAME_SAMPLES;
  std::vector<std::uint8_t> bits(frames * NB57_FRAME_BYTES);
  std::int16_t in[NB57_FRAME_SAMPLES];
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(in, pcm.data() + i * NB57_FRAME_SAMPLES, sizeof in);
    FrameIO io{};
    io.pcm = in;
    io.bytes = bits.data() + i * NB57_FRAME_BYTES;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
  }
  EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  return bits;
}

// Comfort noise is requested before these decode calls: a single frame, a
// run of three, and a longer run in the second half.
bool comfort_noise_before(int call) {
  return call == 40 || (call >= 90 && call < 93) || (call >= 120 && call < 126);
}

// Decodes the whole file at `warp`, as the decoding stream does: whenever
// the decoder asks for a frame it gets the next 7-byte frame of the file,
// read from bit 0 of its own buffer (a call that plays comfort noise takes
// the frame's place and leaves its bits unread); a call that needs no frame
// (above warp 1) reads nothing. Decoding ends when the decoder wants a frame after the
// last one has been read.
std::vector<std::int16_t> decode(const std::vector<std::uint8_t>& bits, float warp, bool comfortNoise) {
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
  EXPECT_EQ(codec_set_warp_factor(dec, warp), CODEC_OK);
  std::vector<std::int16_t> out;
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  std::uint8_t frame[NB57_FRAME_BYTES] = {};
  const std::size_t frames = bits.size() / NB57_FRAME_BYTES;
  EXPECT_GE(frames, 2u);
  std::size_t read = 0;
  for (int call = 0; call < 100000; ++call) {
    if (comfortNoise && comfort_noise_before(call)) {
      EXPECT_EQ(codec_request_comfort_noise(dec), CODEC_OK);
    }
    std::uint8_t need = 0;
    EXPECT_EQ(codec_get_need_frame(dec, &need), CODEC_OK);
    if (need != 0) {
      if (read == frames) break;
      std::memcpy(frame, bits.data() + read * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
      ++read;
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
    out.insert(out.end(), pcm, pcm + io.sampleCount);
  }
  EXPECT_EQ(read, frames);
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  return out;
}

struct Golden {
  const char* name;    // fixture/operation
  std::size_t length;  // bytes or samples produced
  std::uint64_t hash;
};

// clang-format off
const Golden kGolden[] = {
    {"speech_low/encode", 1351, 0x9597975832b4b4deull},
    {"speech_low/decode warp 1.0", 34740, 0x8ac3fc84e6e6f345ull},
    {"speech_low/decode warp 0.5", 17460, 0xf1c3ac2688e580beull},
    {"speech_low/decode warp 1.5", 51660, 0xb20833a8d52535deull},
    {"speech_low/decode warp 2.0", 69480, 0x609c5b5f36937f40ull},
    {"speech_low/decode warp 0.3", 10440, 0x10797842592c7dfbull},
    {"speech_low/decode warp 4.0", 138960, 0xcffa46c8c462377cull},
    {"speech_low/decode warp 1.0 comfort noise", 34740, 0x4a23b03adb80a6b9ull},
    {"speech_high/encode", 1183, 0x8b1f62de471c20bdull},
    {"speech_high/decode warp 1.0", 30420, 0x3002cbdd6fad59cdull},
    {"speech_high/decode warp 0.5", 15300, 0x64f3b3fe2bf085d5ull},
    {"speech_high/decode warp 1.5", 45180, 0x3a48528120ef18fbull},
    {"speech_high/decode warp 2.0", 60840, 0xfeadf93793d38a53ull},
    {"speech_high/decode warp 0.3", 9180, 0x3f793fcb5ebb02ccull},
    {"speech_high/decode warp 4.0", 121680, 0x6411cbb59fe387c2ull},
    {"speech_high/decode warp 1.0 comfort noise", 30420, 0xdb7721adbfcbb0ccull},
    {"two_voices/encode", 777, 0xbf1271e30e42bd4full},
    {"two_voices/decode warp 1.0", 19980, 0x039d58702bf852edull},
    {"two_voices/decode warp 2.0", 39960, 0x9de02c072e2e1074ull},
    {"pitch_glide/encode", 742, 0xc7f10ae315d1d4b0ull},
    {"pitch_glide/decode warp 1.0", 19080, 0xbe727b295d14cedfull},
    {"pitch_glide/decode warp 2.0", 38160, 0xb516aedf0b116581ull},
    {"speech_noise/encode", 777, 0x19556514e146e477ull},
    {"speech_noise/decode warp 1.0", 19980, 0xa0cd4af5e3d0714dull},
    {"speech_noise/decode warp 2.0", 39960, 0xa91c404d2038267dull},
};
// clang-format on

const Golden* find_golden(const std::string& name) {
  for (const Golden& g : kGolden) {
    if (name == g.name) return &g;
  }
  return nullptr;
}

struct Produced {
  std::string name;
  std::size_t length;
  std::uint64_t hash;
};

std::vector<Produced> produce_all() {
  std::vector<Produced> all;
  const float warps[] = {1.0f, 0.5f, 1.5f, 2.0f, 0.3f, 4.0f};
  for (const char* fixture : {"speech_low", "speech_high"}) {
    const std::vector<std::int16_t> pcm = nb57::test::load_pcm(std::string(fixture) + ".raw");
    const std::vector<std::uint8_t> bits = encode(pcm);
    all.push_back({std::string(fixture) + "/encode", bits.size(), fnv1a(bits)});
    for (float warp : warps) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/decode warp %.1f", fixture, static_cast<double>(warp));
      const std::vector<std::int16_t> out = decode(bits, warp, false);
      all.push_back({name, out.size(), fnv1a(out)});
    }
    const std::vector<std::int16_t> noise = decode(bits, 1.0f, true);
    all.push_back({std::string(fixture) + "/decode warp 1.0 comfort noise", noise.size(), fnv1a(noise)});
  }
  for (const char* fixture : {"two_voices", "pitch_glide", "speech_noise"}) {
    const std::vector<std::int16_t> pcm = nb57::test::load_pcm(std::string(fixture) + ".raw");
    const std::vector<std::uint8_t> bits = encode(pcm);
    all.push_back({std::string(fixture) + "/encode", bits.size(), fnv1a(bits)});
    for (float warp : {1.0f, 2.0f}) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/decode warp %.1f", fixture, static_cast<double>(warp));
      const std::vector<std::int16_t> out = decode(bits, warp, false);
      all.push_back({name, out.size(), fnv1a(out)});
    }
  }
  return all;
}

TEST(Golden, FixturesEncodeAndDecodeToTheRecordedHashes) {
  const std::vector<Produced> all = produce_all();
  if (std::getenv("NB57_GOLDEN_PRINT") != nullptr) {
    for (const Produced& p : all) {
      std::printf("    {\"%s\", %zu, 0x%016llxull},\n", p.name.c_str(), p.length,
                  static_cast<unsigned long long>(p.hash));
    }
  }
  EXPECT_EQ(all.size(), std::size(kGolden)) << "the table and the cases differ; regenerate it";
  for (const Produced& p : all) {
    const Golden* g = find_golden(p.name);
    ASSERT_NE(g, nullptr) << p.name << " has no recorded hash";
    EXPECT_EQ(p.length, g->length) << p.name;
    EXPECT_EQ(p.hash, g->hash) << p.name << std::hex << ": got 0x" << p.hash << ", recorded 0x" << g->hash;
  }
}

TEST(Golden, RunsAreRepeatable) {
  // Two instances in a row give the same output: no state leaks between
  // instances through the shared tables.
  const std::vector<std::int16_t> pcm = nb57::test::load_pcm("speech_high.raw");
  const std::vector<std::uint8_t> bits = encode(pcm);
  EXPECT_EQ(fnv1a(encode(pcm)), fnv1a(bits));
  EXPECT_EQ(fnv1a(decode(bits, 1.5f, true)), fnv1a(decode(bits, 1.5f, true)));
}

}  // namespace
