// SPDX-License-Identifier: Apache-2.0
// The firmware test image: the golden fixtures encoded and decoded on the
// Cortex-M4 exactly as tests/golden/golden_test.cpp does it (same warps,
// same comfort-noise requests, FNV-1a 64 over bytes and over 16-bit
// little-endian samples), with the codec's memory in a static arena. It
// prints one "golden" line per table entry (firmware/check_golden.py
// compares them with the table), and the budget figures: instructions per
// frame call (a hardware timer read around every call; under -icount
// shift=0 it counts instructions), the stack each call used (painted
// stack), and the arena's use. A second run of create/destroy cycles
// checks that the arena is whole at the end.
#include <cstdint>
#include <cstring>

#include "board.h"
#if NB57_FW_DOUBLES
#include "doubles.h"
#endif
#include "nb57/arena.h"
#include "nb57/codec.h"

// Sends PCM fixtures through the codec and reports hashes and costs. main calibrates the timer and
// attaches the arena, then run_fixture has encode fill g_bits and decode read it back once per
// warp factor. Both wrap the frame call in measured, and the figures collect in file-level Stat
// objects and stack maxima that main prints at the end. Hashes are printed without being judged
// here, while wrong statuses and arena states go through fail, whose count decides the closing
// line and the exit code. The doubles and profile builds run analysis_main instead of the full
// fixture list.
extern "C" const unsigned char fixture_speech_low[], fixture_speech_low_end[];
extern "C" const unsigned char fixture_speech_high[], fixture_speech_high_end[];
extern "C" const unsigned char fixture_two_voices[], fixture_two_voices_end[];
extern "C" const unsigned char fixture_pitch_glide[], fixture_pitch_glide_end[];
extern "C" const unsigned char fixture_speech_noise[], fixture_speech_noise_end[];

namespace {

// Room for two encoders and a decoder, as the create/destroy cycles need.
alignas(NB57_ARENA_ALIGN) unsigned char g_arena[NB57_ARENA_BYTES_1_1 + NB57_ARENA_BYTES_1_0];
// The longest encoded fixture is 193 frames.
std::uint8_t g_bits[256 * NB57_FRAME_BYTES];
int g_failures = 0;
// The profile's interval: 250 ticks of 40 instructions.
constexpr std::uint32_t kProfileTicks = 250;
// Zero until main calibrates, so a frame measured earlier would be reported as costing no
// instructions.
std::uint32_t g_insns_per_tick = 0;

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The XOR has to come before the multiply: that order is what makes it FNV-1a. The product wraps
// modulo 2^64 by unsigned arithmetic.
void fnv_byte(std::uint64_t& h, std::uint8_t b) {
  h ^= b;
  h *= kFnvPrime;
}

// The sum needs 64 bits: 1000 calls of 5,000,000 instructions already make 5,000,000,000, more
// than 32 bits hold.
struct Stat {
  std::uint64_t sum = 0;
  std::uint32_t count = 0;
  std::uint32_t max = 0;
  void add(std::uint32_t v) {
    sum += v;
    ++count;
    if (v > max) max = v;
  }
};
// Decodes at warp 1.0 without comfort noise are counted in both g_decode_w1 and g_decode_any.
Stat g_encode, g_decode_w1, g_decode_any;
std::uint32_t g_encode_stack = 0, g_decode_stack = 0;

// Reports and carries on, so one run can show several failures. The number is not always a codec
// status: callers also pass frame counts, byte counts or a step number.
void fail(const char* what, unsigned status) {
  fw_put("FAIL ");
  fw_put(what);
  fw_put(" ");
  fw_put_u64(status);
  fw_line_end();
  ++g_failures;
}

// One frame call, timed and with the stack it used measured. The paint
// and the measurement stay outside the timed part.
enum Phase : std::uint32_t { kOther = 0, kEncode = 1, kDecode = 2 };

template <typename Call>
CodecStatus measured(Call call, Phase phase, std::uint32_t* insns, std::uint32_t* stack) {
  fw_paint_stack();
  // Taken in this function's own frame, so the result counts what lies below it: with top at
  // 0x20001000 and the lowest overwritten word at 0x20000C00, 1024 bytes were used.
  const std::uintptr_t top = fw_stack_pointer();
#if NB57_FW_DOUBLES
  fw_double_phase = phase;
#elif NB57_FW_PROFILE
  (void)phase;
  fw_profile_start(kProfileTicks);
#else
  (void)phase;
#endif
  // Unsigned subtraction of the two readings stays right if the counter wraps once between them.
  // The resolution is one tick: at 40 instructions per tick, 12,500 ticks give 500,000.
  const std::uint32_t t0 = fw_timer_now();
  const CodecStatus s = call();
  const std::uint32_t t1 = fw_timer_now();
#if NB57_FW_DOUBLES
  fw_double_phase = kOther;
#elif NB57_FW_PROFILE
  fw_profile_stop();
#endif
  // Scans up from the stack limit to the first word that lost its paint, so it must run before the
  // next call paints again.
  const std::uint32_t used = fw_stack_used(top);
  if (used > *stack) *stack = used;
  *insns = (t1 - t0) * g_insns_per_tick;
  return s;
}

void print_golden(const char* name, std::uint32_t length, std::uint64_t hash) {
  fw_put("golden ");
  fw_put(name);
  fw_put("|");
  fw_put_u64(length);
  fw_put("|");
  fw_put_hex64(hash);
  fw_line_end();
}

// Leaves the frames in g_bits, over those of the previous fixture, and returns their size in
// bytes, or 0 if no encoder could be made. Samples after the last full frame are dropped.
std::size_t encode(const unsigned char* pcm_bytes, std::size_t pcm_size) {
  CodecHandle* enc = nullptr;
  CodecStatus s = codec_encoder_create(&enc);
  if (s != CODEC_OK) {
    fail("encoder_create", s);
    return 0;
  }
  std::size_t frames = pcm_size / (2 * NB57_FRAME_SAMPLES);
  // A fixture that is too long counts as a failure, but its first 256 frames are still encoded,
  // within the buffer.
  if (frames > sizeof g_bits / NB57_FRAME_BYTES) {
    fail("fixture longer than the image's buffer, frames", static_cast<unsigned>(frames));
    frames = sizeof g_bits / NB57_FRAME_BYTES;
  }
  std::int16_t in[NB57_FRAME_SAMPLES];
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(in, pcm_bytes + i * 2 * NB57_FRAME_SAMPLES, sizeof in);  // little-endian, as the target
    // A fresh FrameIO starts writing at bit 0, so each frame begins on its own byte boundary in
    // g_bits instead of following the last bit of the one before.
    FrameIO io{};
    io.pcm = in;
    io.bytes = g_bits + i * NB57_FRAME_BYTES;
    io.size = NB57_FRAME_BYTES;
    std::uint32_t insns = 0;
    s = measured([&] { return codec_encode_frame(enc, &io); }, kEncode, &insns, &g_encode_stack);
    if (s != CODEC_OK) fail("encode_frame", s);
    g_encode.add(insns);
  }
  s = codec_encoder_destroy(&enc);
  if (s != CODEC_OK) fail("encoder_destroy", s);
  return frames * NB57_FRAME_BYTES;
}

// Counts decode calls, not frames read; the two differ when one frame serves several calls. The
// requests fall before calls 40, 90 to 92 and 120 to 125, ten in all.
bool comfort_noise_before(int call) {
  return call == 40 || (call >= 90 && call < 93) || (call >= 120 && call < 126);
}

void decode(const char* name, std::size_t bytes, float warp, bool comfortNoise) {
  CodecHandle* dec = nullptr;
  CodecStatus s = codec_decoder_create(&dec);
  if (s != CODEC_OK) return fail("decoder_create", s);
  if ((s = codec_set_warp_factor(dec, warp)) != CODEC_OK) fail("set_warp_factor", s);
  std::uint64_t h = kFnvOffset;
  std::uint32_t samples = 0;
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  std::uint8_t frame[NB57_FRAME_BYTES] = {};
  const std::size_t frames = bytes / NB57_FRAME_BYTES;
  std::size_t read = 0;
  // The bound ends the run even if the decoder stops asking for frames; the check after the loop
  // then reports any left unread.
  for (int call = 0; call < 100000; ++call) {
    if (comfortNoise && comfort_noise_before(call)) {
      if ((s = codec_request_comfort_noise(dec)) != CODEC_OK) fail("request_comfort_noise", s);
    }
    std::uint8_t need = 0;
    if ((s = codec_get_need_frame(dec, &need)) != CODEC_OK) fail("get_need_frame", s);
    // The decoder says when it wants input. Until then the same frame bytes are passed again, and
    // the loop ends only when a frame is wanted and none is left, so output still due from the
    // last frame is hashed too.
    if (need != 0) {
      if (read == frames) break;
      std::memcpy(frame, g_bits + read * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
      ++read;
    }
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    std::uint32_t insns = 0;
    s = measured([&] { return codec_decode_frame(dec, &io); }, kDecode, &insns, &g_decode_stack);
    if (s != CODEC_OK) fail("decode_frame", s);
    g_decode_any.add(insns);
    if (warp == 1.0f && !comfortNoise) g_decode_w1.add(insns);
    // Only the samples this call reports are hashed, as the rest of pcm may be left from an
    // earlier call. The low byte goes first: -2 is 0xFFFE and enters as FE, then FF.
    for (unsigned i = 0; i < io.sampleCount; ++i) {
      const auto u = static_cast<std::uint16_t>(pcm[i]);
      fnv_byte(h, static_cast<std::uint8_t>(u & 0xFFu));
      fnv_byte(h, static_cast<std::uint8_t>(u >> 8));
    }
    samples += io.sampleCount;
  }
  if (read != frames) fail("frames read", static_cast<unsigned>(read));
  if ((s = codec_decoder_destroy(&dec)) != CODEC_OK) fail("decoder_destroy", s);
  print_golden(name, samples, h);
}

struct Fixture {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
  bool allWarps;
};

void run_fixture(const Fixture& f) {
  // strcpy and strcat check no length. The longest name, "speech_high/decode warp 1.0 comfort
  // noise", takes 42 bytes with its terminator; a longer fixture name must still fit in 64.
  char name[64];
  const std::size_t bytes = encode(f.begin, static_cast<std::size_t>(f.end - f.begin));
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < bytes; ++i) fnv_byte(h, g_bits[i]);
  std::strcpy(name, f.name);
  std::strcat(name, "/encode");
  print_golden(name, static_cast<std::uint32_t>(bytes), h);
  struct Warp {
    float value;
    const char* text;
  };
  // The text becomes part of the printed entry name, so it is spelled out here rather than
  // formatted from the float.
  const Warp all[] = {{1.0f, "1.0"}, {0.5f, "0.5"}, {1.5f, "1.5"}, {2.0f, "2.0"}, {0.3f, "0.3"}, {4.0f, "4.0"}};
  const Warp two[] = {{1.0f, "1.0"}, {2.0f, "2.0"}};
  const Warp* warps = f.allWarps ? all : two;
  // Must match the lengths of the two arrays, which the pointer no longer carries.
  const int count = f.allWarps ? 6 : 2;
  for (int i = 0; i < count; ++i) {
    std::strcpy(name, f.name);
    std::strcat(name, "/decode warp ");
    std::strcat(name, warps[i].text);
    decode(name, bytes, warps[i].value, false);
  }
  if (f.allWarps) {
    std::strcpy(name, f.name);
    std::strcat(name, "/decode warp 1.0 comfort noise");
    decode(name, bytes, 1.0f, true);
  }
}

void put_stat(const char* name, const Stat& s) {
  fw_put("budget ");
  fw_put(name);
  fw_put(" calls=");
  fw_put_u64(s.count);
  fw_put(" mean=");
  // The mean is rounded down, and a Stat without calls prints 0 instead of dividing by zero.
  fw_put_u64(s.count == 0 ? 0 : s.sum / s.count);
  fw_put(" max=");
  fw_put_u64(s.max);
  fw_line_end();
}

void put_value(const char* name, std::uint64_t value) {
  fw_put("budget ");
  fw_put(name);
  fw_put("=");
  fw_put_u64(value);
  fw_line_end();
}

// Zero use alone would not show that freed neighbours were merged; a single free block as large as
// the capacity does.
bool arena_whole() {
  CodecArenaStats s{};
  codec_arena_get_stats(&s);
  return s.used == 0 && s.usedBlocks == 0 && s.freeBlocks == 1 && s.largestFree == s.capacity;
}

// Sizes and reuse of the arena on this target: what one encoder and one
// decoder take against codec_arena_bytes, a create that does not fit, and
// create/destroy cycles with overlapping lifetimes.
void arena_checks() {
  CodecArenaStats s{};
  CodecHandle* enc = nullptr;
  CodecHandle* dec = nullptr;
  codec_arena_attach(g_arena, codec_arena_bytes(1, 1));
  if (codec_encoder_create(&enc) != CODEC_OK || codec_decoder_create(&dec) != CODEC_OK) fail("arena (1,1)", 0);
  codec_arena_get_stats(&s);
  put_value("arena_bytes_1_1", codec_arena_bytes(1, 1));
  put_value("arena_bytes_1_0", codec_arena_bytes(1, 0));
  put_value("arena_bytes_0_1", codec_arena_bytes(0, 1));
  put_value("arena_peak_1_1", s.peak);
  put_value("arena_blocks_1_1", s.usedBlocks);
  // The equality is exact, so codec_arena_bytes fails here for claiming too much as well as too
  // little. Its value for no instances is the part that the peak leaves out.
  if (s.peak + codec_arena_bytes(0, 0) != codec_arena_bytes(1, 1)) fail("arena figure differs from the use", s.peak);
  // The macros size static arrays at compile time, so they have to agree with what the function
  // computes at run time.
  if (codec_arena_bytes(1, 0) != NB57_ARENA_BYTES_1_0 || codec_arena_bytes(0, 1) != NB57_ARENA_BYTES_0_1 ||
      codec_arena_bytes(1, 1) != NB57_ARENA_BYTES_1_1) {
    fail("NB57_ARENA_BYTES_* differ from codec_arena_bytes", 0);
  }
  codec_encoder_destroy(&enc);
  codec_decoder_destroy(&dec);
  if (!arena_whole()) fail("arena not whole", 1);
  codec_arena_attach(g_arena, codec_arena_bytes(0, 1));
  // There is room for a decoder only. The encoder must fail with the no-memory status and also
  // give back whatever it had taken, which the decoder created next relies on.
  if (codec_encoder_create(&enc) != CODEC_ERR_NO_MEMORY || !arena_whole()) fail("too small an arena", 2);
  if (codec_decoder_create(&dec) != CODEC_OK) fail("decoder after a failed encoder", 3);
  codec_decoder_destroy(&dec);
  if (!arena_whole()) fail("arena not whole", 4);
  // At most three instances live at once in the cycles, either two encoders and a decoder or the
  // reverse, so the larger mix sets the size.
  const std::size_t most = codec_arena_bytes(2, 1) > codec_arena_bytes(1, 2) ? codec_arena_bytes(2, 1) : codec_arena_bytes(1, 2);
  // A sixteenth on top leaves slack for gaps between blocks freed out of order: 32,000 bytes
  // become 34,000.
  const std::size_t cycles_bytes = most + most / 16;
  if (cycles_bytes > sizeof g_arena) fail("the image's arena is too small for the cycles", 0);
  codec_arena_attach(g_arena, cycles_bytes <= sizeof g_arena ? cycles_bytes : sizeof g_arena);
  // Each cycle makes an encoder and a decoder while one instance of the
  // cycle before lives, then keeps one of the two (the kind alternates
  // every other cycle).
  CodecHandle* kept = nullptr;
  bool keptIsEncoder = false;
  for (int cycle = 0; cycle < 50; ++cycle) {
    const bool encoderFirst = cycle % 3 == 0;
    if (encoderFirst && codec_encoder_create(&enc) != CODEC_OK) fail("cycle create", 5);
    if (codec_decoder_create(&dec) != CODEC_OK) fail("cycle create", 5);
    if (!encoderFirst && codec_encoder_create(&enc) != CODEC_OK) fail("cycle create", 5);
    // The old instance goes only after the new pair exists, which makes the lifetimes overlap.
    // keptIsEncoder still describes the old one here and must not change before this destroy.
    if (kept != nullptr && (keptIsEncoder ? codec_encoder_destroy(&kept) : codec_decoder_destroy(&kept)) != CODEC_OK) {
      fail("cycle destroy", 6);
    }
    // Cycles 0 and 1 keep the encoder, 2 and 3 the decoder. Together with the creation order,
    // which repeats every three cycles, the pattern repeats after twelve.
    keptIsEncoder = cycle % 4 < 2;
    kept = keptIsEncoder ? enc : dec;
    if ((keptIsEncoder ? codec_decoder_destroy(&dec) : codec_encoder_destroy(&enc)) != CODEC_OK) fail("cycle destroy", 7);
  }
  if ((keptIsEncoder ? codec_encoder_destroy(&kept) : codec_decoder_destroy(&kept)) != CODEC_OK) fail("cycle destroy", 8);
  if (!arena_whole()) fail("arena not whole after cycles", 6);
  codec_arena_attach(g_arena, sizeof g_arena);
}

#if NB57_FW_DOUBLES || NB57_FW_PROFILE
// Indexed by Phase, so the order must follow that enum.
const char* const kPhaseNames[] = {"other", "encode", "decode"};

// Prints the profile's samples so far, labelled, and empties it.
void print_samples(const char* label) {
#if NB57_FW_PROFILE
  // Eight samples a line fit the 256-byte line buffer: each takes 19 characters, 152 together,
  // plus the prefix and label. fw_put silently drops what does not fit.
  for (std::uint32_t i = 0; i < fw_sample_count; i += 8) {
    fw_put("samples ");
    fw_put(label);
    for (std::uint32_t j = i; j < i + 8 && j < fw_sample_count; ++j) {
      fw_put(" ");
      fw_put_hex64(fw_samples[j]);
    }
    fw_line_end();
  }
  // Emptying the buffer keeps encode samples out of the decode list and makes room, since sampling
  // stops storing once it is full.
  fw_sample_count = 0;
#else
  (void)label;
#endif
}

// Runs one fixture at warp 1.0 only, and prints the samples between encoding and decoding so that
// each list belongs to one phase.
int analysis_main() {
  const std::size_t bytes = encode(fixture_speech_low, static_cast<std::size_t>(fixture_speech_low_end - fixture_speech_low));
  print_samples("encode");
  decode("speech_low/decode warp 1.0", bytes, 1.0f, false);
  print_samples("decode");
  put_stat("encode_frame", g_encode);
  put_stat("decode_frame_warp1", g_decode_w1);
#if NB57_FW_DOUBLES
  // The order must follow the FW_DADD to FW_LIBM enum in doubles.h, whose values index it.
  static const char* const kOps[] = {"dadd", "dsub", "dmul", "ddiv", "dcmp", "convert", "libm"};
  for (std::uint32_t phase = 0; phase < FW_PHASES; ++phase) {
    fw_put("doubles ");
    fw_put(kPhaseNames[phase]);
    for (int op = 0; op < FW_DOUBLE_OPS; ++op) {
      fw_put(" ");
      fw_put(kOps[op]);
      fw_put("=");
      fw_put_u64(fw_double_counts[phase][op]);
    }
    fw_line_end();
  }
  for (const FwDoubleSite& site : fw_double_sites) {
    if (site.calls == 0) continue;
    fw_put("site ");
    fw_put(kPhaseNames[site.phase]);
    fw_put(" ");
    fw_put(kOps[site.op]);
    fw_put(" ");
    fw_put_hex64(site.caller);
    fw_put(" ");
    fw_put_u64(site.calls);
    fw_line_end();
  }
#endif
  fw_put(g_failures == 0 ? "done ok" : "done with failures");
  fw_line_end();
  return g_failures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main() {
  fw_print("nb57 firmware test image\n");
  fw_timer_start();
  // Needs the timer running. The loop of 8,000,000 instructions, if it takes 200,000 ticks, gives
  // 40 per tick.
  g_insns_per_tick = fw_calibrate();
  put_value("instructions_per_tick", g_insns_per_tick);
  CodecHandle* none = nullptr;
  // Has to come before the attach below, as it checks that a create without memory is refused.
  if (codec_encoder_create(&none) != CODEC_ERR_NO_MEMORY) fail("create without an arena", 0);
  if (codec_arena_attach(g_arena, sizeof g_arena) != CODEC_OK) fail("arena_attach", 0);
#if NB57_FW_DOUBLES || NB57_FW_PROFILE
  return analysis_main();
#endif
  const Fixture fixtures[] = {
      {"speech_low", fixture_speech_low, fixture_speech_low_end, true},
      {"speech_high", fixture_speech_high, fixture_speech_high_end, true},
      {"two_voices", fixture_two_voices, fixture_two_voices_end, false},
      {"pitch_glide", fixture_pitch_glide, fixture_pitch_glide_end, false},
      {"speech_noise", fixture_speech_noise, fixture_speech_noise_end, false},
  };
  for (const Fixture& f : fixtures) run_fixture(f);
  put_stat("encode_frame", g_encode);
  put_stat("decode_frame_warp1", g_decode_w1);
  put_stat("decode_frame_any", g_decode_any);
  put_value("encode_frame_stack", g_encode_stack);
  put_value("decode_frame_stack", g_decode_stack);
  // Read before arena_checks attaches the arena again with other sizes, so that the peak is that
  // of the golden runs.
  CodecArenaStats s{};
  codec_arena_get_stats(&s);
  put_value("arena_peak_golden", s.peak);
  if (!arena_whole()) fail("arena not whole after the golden runs", 0);
  arena_checks();
  fw_put(g_failures == 0 ? "done ok" : "done with failures");
  fw_line_end();
  return g_failures == 0 ? 0 : 1;
}
