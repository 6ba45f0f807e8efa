// SPDX-License-Identifier: Apache-2.0
// Codec memory from a caller's buffer (nb57/arena.h): the figure that
// codec_arena_bytes gives is enough and not far above what instances take,
// a create that does not fit fails cleanly and leaves the arena as it was,
// destroys give every block back (1000 create/destroy cycles with
// overlapping lifetimes end with the arena whole, and every cycle codes
// the same bytes and samples as a codec on the heap), and the allocation
// seam keeps its failure injection in front of the arena.
#include "nb57/arena.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "nb57/codec.h"
#include "support/test_support.h"

namespace {

constexpr int kFrames = 3;

// An arena for one test, detached (back to the heap) at the end; the
// buffer's start is `offset` bytes past a multiple of NB57_ARENA_ALIGN.
class Arena {
 public:
  explicit Arena(std::size_t bytes, std::size_t offset = 0) : storage_(bytes + 2 * NB57_ARENA_ALIGN) {
    auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
    at = (at + NB57_ARENA_ALIGN - 1) & ~std::uintptr_t{NB57_ARENA_ALIGN - 1};
    base_ = reinterpret_cast<unsigned char*>(at) + offset;
    EXPECT_EQ(codec_arena_attach(base_, bytes), CODEC_OK);
  }
  ~Arena() { EXPECT_EQ(codec_arena_detach(), CODEC_OK); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  CodecArenaStats stats() const {
    CodecArenaStats s{};
    EXPECT_EQ(codec_arena_get_stats(&s), CODEC_OK);
    return s;
  }
  // One free block spanning the arena, nothing in use.
  bool whole() const {
    const CodecArenaStats s = stats();
    return s.used == 0 && s.usedBlocks == 0 && s.freeBlocks == 1 && s.largestFree == s.capacity;
  }
  bool holds(const void* p) const {
    const auto* c = static_cast<const unsigned char*>(p);
    return c >= base_ && c < base_ + storage_.size();
  }

 private:
  std::vector<unsigned char> storage_;
  unsigned char* base_;
};

// Test speech: the first frames of a fixture.
const std::vector<std::int16_t>& speech() {
  static const std::vector<std::int16_t> pcm = nb57::test::load_pcm("speech_high.raw");
  return pcm;
}

std::vector<std::uint8_t> encode_frames(CodecHandle* enc, int first) {
  std::vector<std::uint8_t> bits(kFrames * NB57_FRAME_BYTES);
  for (int i = 0; i < kFrames; ++i) {
    std::int16_t in[NB57_FRAME_SAMPLES];
    std::memcpy(in, speech().data() + (first + i) * NB57_FRAME_SAMPLES, sizeof in);
    FrameIO io{};
    io.pcm = in;
    io.bytes = bits.data() + i * NB57_FRAME_BYTES;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_encode_frame(enc, &io), CODEC_OK);
  }
  return bits;
}

std::vector<std::int16_t> decode_frames(CodecHandle* dec, const std::vector<std::uint8_t>& bits) {
  std::vector<std::int16_t> out(kFrames * NB57_FRAME_SAMPLES);
  for (int i = 0; i < kFrames; ++i) {
    std::uint8_t frame[NB57_FRAME_BYTES];
    std::memcpy(frame, bits.data() + i * NB57_FRAME_BYTES, sizeof frame);
    FrameIO io{};
    io.pcm = out.data() + i * NB57_FRAME_SAMPLES;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    EXPECT_EQ(codec_decode_frame(dec, &io), CODEC_OK);
  }
  return out;
}

// What kFrames frames from `first` code to with instances on the heap.
struct Reference {
  std::vector<std::uint8_t> bits;
  std::vector<std::int16_t> pcm;
};
Reference reference(int first) {
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_OK);
  EXPECT_EQ(codec_decoder_create(&dec), CODEC_OK);
  Reference r{encode_frames(enc, first), {}};
  r.pcm = decode_frames(dec, r.bits);
  EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  return r;
}

// Bytes lost to the alignment of the start and to the end mark: what
// codec_arena_bytes adds to the blocks themselves.
std::size_t overhead() { return codec_arena_bytes(0, 0); }

TEST(Arena, TheFigureIsEnoughAtEveryAlignmentAndCloseToWhatInstancesTake) {
  EXPECT_LE(codec_arena_bytes(1, 0), NB57_ARENA_BYTES_1_0);
  EXPECT_LE(codec_arena_bytes(0, 1), NB57_ARENA_BYTES_0_1);
  EXPECT_LE(codec_arena_bytes(1, 1), NB57_ARENA_BYTES_1_1);
  EXPECT_EQ(codec_arena_bytes(2, 3) - codec_arena_bytes(1, 3), codec_arena_bytes(2, 0) - codec_arena_bytes(1, 0))
      << "an encoder more costs the same whatever else lives";
  const Reference ref = reference(20);
  struct Case {
    unsigned encoders, decoders;
  };
  for (const Case c : {Case{1, 0}, Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{1, 3}}) {
    for (std::size_t offset = 0; offset < NB57_ARENA_ALIGN; offset += 5) {
      SCOPED_TRACE(testing::Message() << c.encoders << " encoders, " << c.decoders << " decoders, offset " << offset);
      const std::size_t figure = codec_arena_bytes(c.encoders, c.decoders);
      Arena arena(figure, offset);
      std::vector<CodecHandle*> encs(c.encoders), decs(c.decoders);
      for (CodecHandle*& h : encs) ASSERT_EQ(codec_encoder_create(&h), CODEC_OK);
      for (CodecHandle*& h : decs) ASSERT_EQ(codec_decoder_create(&h), CODEC_OK);
      for (CodecHandle* h : encs) EXPECT_TRUE(arena.holds(h));
      for (CodecHandle* h : decs) EXPECT_TRUE(arena.holds(h));
      for (CodecHandle* h : encs) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % NB57_ARENA_ALIGN, 0u);
      for (CodecHandle* h : decs) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % NB57_ARENA_ALIGN, 0u);
      for (CodecHandle* h : encs) EXPECT_EQ(encode_frames(h, 20), ref.bits);
      for (CodecHandle* h : decs) EXPECT_EQ(decode_frames(h, ref.bits), ref.pcm);
      const CodecArenaStats s = arena.stats();
      const std::size_t blocks = figure - overhead();
      EXPECT_LE(s.peak, blocks);
      EXPECT_GE(s.peak, blocks - blocks / 32) << "the figure is more than 3 % above the need (" << s.peak << ")";
      for (CodecHandle*& h : encs) EXPECT_EQ(codec_encoder_destroy(&h), CODEC_OK);
      for (CodecHandle*& h : decs) EXPECT_EQ(codec_decoder_destroy(&h), CODEC_OK);
      EXPECT_TRUE(arena.whole());
    }
  }
}

TEST(Arena, ACreateThatDoesNotFitFailsAndLeavesTheArenaAsItWas) {
  // Arena sizes up to 90 % of an encoder's figure, in steps that fall at
  // every stage of the create. (Just below the figure a create can still
  // succeed: the probe registry tolerates a variable it has no room to
  // announce.)
  const std::int64_t live = nb57::alloc_hooks::live_blocks();
  const std::size_t need = codec_arena_bytes(1, 0) / 10 * 9;
  for (std::size_t bytes = 64; bytes < need; bytes += 211) {
    SCOPED_TRACE(bytes);
    Arena arena(bytes);
    CodecHandle* enc = reinterpret_cast<CodecHandle*>(&bytes);
    EXPECT_EQ(codec_encoder_create(&enc), CODEC_ERR_NO_MEMORY);
    EXPECT_EQ(enc, nullptr);
    EXPECT_TRUE(arena.whole());
    EXPECT_EQ(nb57::alloc_hooks::live_blocks(), live) << "nothing taken from the heap instead";
  }
  // An arena with room for a decoder only: the encoder fails, the arena is
  // whole again and the decoder then fits and works.
  const Reference ref = reference(40);
  Arena arena(codec_arena_bytes(0, 1));
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  EXPECT_EQ(codec_encoder_create(&enc), CODEC_ERR_NO_MEMORY);
  EXPECT_TRUE(arena.whole());
  ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
  EXPECT_EQ(decode_frames(dec, ref.bits), ref.pcm);
  // Full: a second decoder does not fit either, and the first goes on.
  CodecHandle* second = nullptr;
  EXPECT_EQ(codec_decoder_create(&second), CODEC_ERR_NO_MEMORY);
  EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
  EXPECT_TRUE(arena.whole());
}

TEST(Arena, ThousandCyclesWithOverlappingLifetimesEndWithTheArenaWhole) {
  // Each cycle creates an encoder and a decoder (in a random order) while
  // the instance kept from the cycle before still lives, codes a few
  // frames with them, and destroys all but one at random: blocks of every
  // size are freed in every order around live ones.
  std::mt19937 rng = nb57::test::seeded_rng(3401);
  const Reference refs[] = {reference(10), reference(60)};
  const std::size_t figure = codec_arena_bytes(2, 1) > codec_arena_bytes(1, 2) ? codec_arena_bytes(2, 1)
                                                                                 : codec_arena_bytes(1, 2);
  // With lifetimes that overlap like this the free space splits up: the
  // arena has the 1/16 more that nb57/arena.h advises for it.
  Arena arena(figure + figure / 16);
  const CodecArenaStats empty = arena.stats();
  CodecHandle* kept = nullptr;
  bool keptIsEncoder = false;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    SCOPED_TRACE(cycle);
    const Reference& ref = refs[cycle % 2];
    const int first = cycle % 2 == 0 ? 10 : 60;
    CodecHandle* enc = nullptr;
    CodecHandle* dec = nullptr;
    if (rng() % 2 == 0) {
      ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
      ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
    } else {
      ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
      ASSERT_EQ(codec_encoder_create(&enc), CODEC_OK);
    }
    if (kept != nullptr && rng() % 2 == 0) {
      EXPECT_EQ(keptIsEncoder ? codec_encoder_destroy(&kept) : codec_decoder_destroy(&kept), CODEC_OK);
    }
    EXPECT_EQ(encode_frames(enc, first), ref.bits);
    EXPECT_EQ(decode_frames(dec, ref.bits), ref.pcm);
    if (kept != nullptr) {
      EXPECT_EQ(keptIsEncoder ? codec_encoder_destroy(&kept) : codec_decoder_destroy(&kept), CODEC_OK);
    }
    switch (rng() % 3) {
      case 0:
        kept = enc, keptIsEncoder = true;
        EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
        break;
      case 1:
        kept = dec, keptIsEncoder = false;
        EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
        break;
      default:
        EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
        EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
    }
  }
  if (kept != nullptr) {
    EXPECT_EQ(keptIsEncoder ? codec_encoder_destroy(&kept) : codec_decoder_destroy(&kept), CODEC_OK);
  }
  EXPECT_TRUE(arena.whole());
  EXPECT_EQ(arena.stats().capacity, empty.capacity);
}

TEST(Arena, FailureInjectionStillWorksInFrontOfTheArena) {
  // Failing each allocation of a create in turn: a create that fails gives
  // back what it took, to the arena. (Some failures are survived: the probe
  // registry goes without a variable it cannot announce.)
  Arena arena(codec_arena_bytes(1, 1));
  int failed = 0;
  for (std::uint64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    const std::uint64_t before = nb57::alloc_hooks::calls();
    CodecHandle* enc = nullptr;
    CodecStatus made;
    {
      nb57::test::FailNthAlloc fail(k);
      made = codec_encoder_create(&enc);
    }
    const bool reached = nb57::alloc_hooks::calls() - before >= k;
    if (made == CODEC_OK) {
      EXPECT_EQ(codec_encoder_destroy(&enc), CODEC_OK);
    } else {
      EXPECT_EQ(made, CODEC_ERR_NO_MEMORY);
      ++failed;
    }
    EXPECT_TRUE(arena.whole());
    if (!reached) break;
  }
  EXPECT_GT(failed, 10);
}

TEST(Arena, AttachAndDetachRefuseWhatTheyCannotDo) {
  EXPECT_EQ(codec_arena_attach(nullptr, 4096), CODEC_ERR_NULL);
  unsigned char tiny[12];
  EXPECT_EQ(codec_arena_attach(tiny, sizeof tiny), CODEC_ERR_NO_MEMORY);
  EXPECT_EQ(codec_arena_get_stats(nullptr), CODEC_ERR_NULL);
  CodecArenaStats none{};
  ASSERT_EQ(codec_arena_get_stats(&none), CODEC_OK);
  EXPECT_EQ(none.capacity, 0u) << "the tiny buffer was not attached";
  EXPECT_EQ(codec_arena_detach(), CODEC_OK);

  // A heap block made before the arena goes back to the heap.
  void* heap = nb57::mem_alloc(100);
  ASSERT_NE(heap, nullptr);
  {
    Arena arena(codec_arena_bytes(0, 1));
    CodecHandle* dec = nullptr;
    ASSERT_EQ(codec_decoder_create(&dec), CODEC_OK);
    EXPECT_TRUE(arena.holds(dec));
    std::vector<unsigned char> other(codec_arena_bytes(0, 1));
    EXPECT_EQ(codec_arena_attach(other.data(), other.size()), CODEC_ERR_ARENA_BUSY);
    EXPECT_EQ(codec_arena_detach(), CODEC_ERR_ARENA_BUSY);
    EXPECT_EQ(std::string(codec_status_text(CODEC_ERR_ARENA_BUSY)).find("unknown"), std::string::npos);
    const std::uint32_t inUse = arena.stats().usedBlocks;
    nb57::mem_free(heap);
    EXPECT_EQ(arena.stats().usedBlocks, inUse) << "the heap block was not taken for the arena's";
    EXPECT_EQ(codec_decoder_destroy(&dec), CODEC_OK);
    EXPECT_TRUE(arena.whole());
    // Attaching over an arena with nothing in use replaces it.
    EXPECT_EQ(codec_arena_attach(other.data(), other.size()), CODEC_OK);
  }
  // Blocks are zero-filled whatever the buffer held, and aligned.
  std::vector<unsigned char> dirty(4096, 0xA5);
  ASSERT_EQ(codec_arena_attach(dirty.data() + 3, dirty.size() - 3), CODEC_OK);
  auto* a = static_cast<unsigned char*>(nb57::mem_alloc(300));
  auto* b = static_cast<unsigned char*>(nb57::mem_alloc(0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % NB57_ARENA_ALIGN, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % NB57_ARENA_ALIGN, 0u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(a[i], 0) << i;
  EXPECT_EQ(nb57::mem_alloc(5000), nullptr);
  // Best fit, the lowest of equal holes: with holes of 300 (a), 40 and 40
  // bytes, a 40-byte request takes the lower 40-byte hole and a 200-byte
  // one the 300-byte hole.
  void* fence1 = nb57::mem_alloc(8);
  void* c = nb57::mem_alloc(40);
  void* fence2 = nb57::mem_alloc(8);
  void* d = nb57::mem_alloc(40);
  void* fence3 = nb57::mem_alloc(8);
  ASSERT_NE(fence3, nullptr);
  void* const holeA = a;
  nb57::mem_free(a);
  nb57::mem_free(d);
  nb57::mem_free(c);
  EXPECT_EQ(nb57::mem_alloc(40), c);
  a = static_cast<unsigned char*>(nb57::mem_alloc(200));
  EXPECT_EQ(static_cast<void*>(a), holeA);
  for (void* p : {fence1, fence2, fence3, c}) nb57::mem_free(p);
  nb57::mem_free(a);
  nb57::mem_free(b);
  CodecArenaStats s{};
  ASSERT_EQ(codec_arena_get_stats(&s), CODEC_OK);
  EXPECT_EQ(s.freeBlocks, 1u);
  EXPECT_EQ(s.largestFree, s.capacity);
  EXPECT_EQ(codec_arena_detach(), CODEC_OK);

  // Buffers of every small size at every alignment: one that is accepted
  // has room for at least one block and no more room than it has bytes.
  std::vector<unsigned char> small(96 + NB57_ARENA_ALIGN);
  for (std::size_t offset = 0; offset < NB57_ARENA_ALIGN; ++offset) {
    for (std::size_t bytes = 1; bytes <= 96; ++bytes) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes at offset " << offset);
      const CodecStatus made = codec_arena_attach(small.data() + offset, bytes);
      if (made != CODEC_OK) {
        EXPECT_EQ(made, CODEC_ERR_NO_MEMORY);
        continue;
      }
      ASSERT_EQ(codec_arena_get_stats(&s), CODEC_OK);
      EXPECT_LE(s.capacity, bytes);
      void* one = nb57::mem_alloc(1);
      EXPECT_NE(one, nullptr);
      nb57::mem_free(one);
      EXPECT_EQ(codec_arena_detach(), CODEC_OK);
    }
  }
  EXPECT_EQ(codec_arena_attach(small.data(), 96), CODEC_OK) << "96 bytes hold a block at any width";
  EXPECT_EQ(codec_arena_detach(), CODEC_OK);
}

}  // namespace
