// SPDX-License-Identifier: Apache-2.0
// Both stream kinds of the plug-in, loaded through libzeph32 as a host
// would, driven by an arbitrary script: process requests of any size (0 and
// negative included), seeks, preference sets with any value, attribute
// queries by name and by raw token, over a source that ends at an arbitrary
// point. Checked after every call: a request returns at most what was asked
// and zero-fills the rest, decoded samples stay inside +-32000, encoded
// frames keep their padding bits clear, the fetch callback gets the sizes
// and offset of the host interface, preferences read back as set, and a
// closed stream leaves no host memory behind and is refused by every entry.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "nb57/host.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

// The constructor resolves both providers from file names alone, .n57 for decoding and .raw for
// encoding. It fails if either is missing or if both names lead to the same provider, since every
// later expectation depends on which of the two is driven.
struct Plugin {
  HostWord library = 0;
  HostWord decoding = 0;
  HostWord encoding = 0;
  Plugin() {
    library = zeph_load_library(NB57_PROVIDER_PLUGIN);
    FUZZ_CHECK(library != 0, "cannot load %s: %s", NB57_PROVIDER_PLUGIN, zeph_last_error());
    decoding = zeph_find_provider_for_file("Input file types", "x.n57");
    encoding = zeph_find_provider_for_file("Input file types", "x.raw");
    FUZZ_CHECK(decoding != 0 && encoding != 0 && decoding != encoding, "providers not registered");
  }
};

// The first call loads the plug-in, so it has to come before the live-block baseline in the
// target, or the memory of the load would be counted against a stream.
Plugin& plugin() {
  static Plugin p;  // loaded once per process, as a host keeps its plug-ins
  return p;
}

// Stands in for the host's input. The stream holds its address as the callback's user word, so it
// must outlive the stream, and expected_request must be set before the stream is opened. pos
// counts the bytes handed out and never passes data.size().
struct Source {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  HostWord expected_request = 0;

  // Hands out the next bytes in order, short at the end and 0 from then on. With 10 bytes left and
  // requests of 7, it returns 7, then 3, then 0.
  static HostWord NB57_HOSTCALL fetch(HostWord user, HostWord destination, HostWord bytes, HostWord offset) {
    auto* self = reinterpret_cast<Source*>(user);
    FUZZ_CHECK(offset == static_cast<HostWord>(-1), "fetch offset %lld", static_cast<long long>(offset));
    FUZZ_CHECK(bytes == self->expected_request, "fetch of %llu bytes", static_cast<unsigned long long>(bytes));
    FUZZ_CHECK(destination != 0, "fetch into null");
    const std::size_t left = self->data.size() - self->pos;
    const std::size_t n = bytes < left ? bytes : left;
    if (n != 0) std::memcpy(reinterpret_cast<void*>(destination), self->data.data() + self->pos, n);
    self->pos += n;
    return n;
  }
};

const char* const kAttributes[] = {
    "Input bit rate",  "Input sample rate",  "Input sample width",  "Input channels",
    "Output bit rate", "Output sample rate", "Output sample width", "Output channels",
    "Position",        "Percent done",       "Minimum input block size", "Warp factor",
    "Actual bits encoded last frame"};
// Runs parallel to kPreferenceTokens and to the target's preferences array: index 3 is token 21 in
// one and the warp factor in the others. A reordering must be made in all three.
const char* const kPreferences[] = {"Requested sample rate", "Requested bit width", "Requested # of channels",
                                    "Warp factor", "Comfort noise frames"};
constexpr int kPreferenceTokens[] = {18, 19, 20, 21, 22};

// Bytes below 200 pick one of 20 sizes, each equally often, gathered around whole frames (7 bytes
// coded, 360 bytes of samples) and the nonpositive cases. The rest read two more bytes for a size
// from 0 to 8191, so 0 can come from here too.
std::int32_t request_size(ByteReader& in) {
  static const std::int32_t table[] = {0, -1, -5, INT32_MIN, 1, 2, 3, 6, 7, 8, 100, 179, 180, 359, 360, 361, 719,
                                       720, 1000, 4000};
  const std::uint8_t c = in.byte();
  if (c < 200) return table[c % (sizeof table / sizeof table[0])];
  return static_cast<std::int32_t>(in.u16() % 8192);
}

// For the warp factor and the comfort frames, half of the choices stay near meaningful values: c =
// 9 gives 9 % 8 - 2 = -1 comfort frames, and the range is -2 to 5. Everything else is a raw 32-bit
// pattern, for the warp factor as well.
HostWord preference_value(ByteReader& in, int token) {
  const std::uint8_t c = in.byte();
  if (token == 21 && c < 128) return hostword_from_float(interesting_warp(c));
  if (token == 22 && c < 128) return hostword_from_int(static_cast<std::int32_t>(c % 8) - 2);
  return hostword_from_int(static_cast<std::int32_t>(in.u32()));
}

}  // namespace

// The input is laid out as a head byte (bit 0 the direction, bit 1 an arbitrary total), a 16-bit
// source length, the source bytes, the total if chosen, then the script. The target keeps its own
// model of the preferences and of unfinished output, and compares the stream with it after each
// operation.
NB57_FUZZ_TARGET(stream) {
  Plugin& p = plugin();
  ByteReader in(data, size);
  const std::uint8_t head = in.byte();
  const bool decoding = (head & 1) != 0;
  const HostWord provider = decoding ? p.decoding : p.encoding;

  // The source: a piece of the input, ending wherever the input says.
  Source source;
  // One refill is one frame: 7 coded bytes when decoding, 180 samples of 2 bytes, so 360 bytes,
  // when encoding.
  source.expected_request = decoding ? NB57_FRAME_BYTES : 2 * NB57_FRAME_SAMPLES;
  // The + 1 keeps the divisor from being zero once the input is used up.
  const std::size_t length = in.u16() % (in.left() + 1);
  source.data.resize(length);
  in.take(source.data.data(), length);
  // The declared total may disagree with the real length, or be 0, so progress figures have to
  // cope with both.
  const HostWord total = (head & 2) != 0 ? static_cast<HostWord>(in.u32()) : length;

  // Taken just before the open, so that the comparison after the close covers this stream alone.
  const std::int64_t host_live = zeph_mem_live_blocks();
  const HostWord stream = zeph_stream_open(provider, reinterpret_cast<HostWord>(&source), &Source::fetch, total);
  FUZZ_CHECK(stream != 0, "open failed: %s", zeph_last_error());
  const auto process_fn = reinterpret_cast<AsiStreamProcessFn>(zeph_find_function(provider, "ASI stream", "ASI_stream_process"));
  const auto attribute_fn =
      reinterpret_cast<AsiStreamAttributeFn>(zeph_find_function(provider, "ASI stream", "ASI_stream_attribute"));
  const auto preference_fn =
      reinterpret_cast<AsiStreamSetPreferenceFn>(zeph_find_function(provider, "ASI stream", "ASI_stream_set_preference"));
  FUZZ_CHECK(process_fn != nullptr && attribute_fn != nullptr && preference_fn != nullptr, "stream entries missing");

  // What the preferences should hold.
  HostWord preferences[5] = {hostword_from_int(-1), hostword_from_int(-1), hostword_from_int(-1),
                             hostword_from_float(1.0f), 0};
  // Set by the first effective seek and never cleared: from then on Position need not equal the
  // bytes fetched.
  bool seeked = false;
  // Output alignment: bytes of the current sample (decoding) or frame
  // (encoding) seen so far; a seek drops the buffered frame.
  std::vector<std::uint8_t> partial;

  int steps = 0;
  while (!in.empty() && ++steps < 300) {
    const std::uint8_t op = in.byte();
    switch (op % 5) {
      case 0:
      case 1: {  // process
        const std::int32_t n = request_size(in);
        // A positive request gets a buffer of exactly its size. The 0xEE fill shows both a missing
        // zero-fill and a write made for a request that should write nothing.
        std::vector<std::uint8_t> out(n > 0 ? static_cast<std::size_t>(n) : 16, 0xEE);
        const HostWord got = process_fn(stream, reinterpret_cast<HostWord>(out.data()), hostword_from_int(n));
        if (n <= 0) {
          FUZZ_CHECK(got == 0, "a request of %d bytes returned %llu", n, static_cast<unsigned long long>(got));
          for (std::uint8_t b : out) FUZZ_CHECK(b == 0xEE, "a request of %d bytes wrote", n);
          break;
        }
        FUZZ_CHECK(got <= static_cast<HostWord>(n), "returned %llu of %d", static_cast<unsigned long long>(got), n);
        for (std::size_t i = got; i < out.size(); ++i) {
          FUZZ_CHECK(out[i] == 0, "byte %zu after the %llu real ones is not zero-filled", i,
                     static_cast<unsigned long long>(got));
        }
        // Requests need not end on a sample or frame boundary, so leftovers carry over to the next
        // call. A decoding request of 3 bytes checks one sample and keeps one byte, which the
        // first byte of the next output completes.
        for (std::size_t i = 0; i < got; ++i) {
          partial.push_back(out[i]);
          if (decoding && partial.size() == 2) {
            // Samples are low byte first: 0x00 then 0x83 makes 0x8300, which is -32000, the lowest
            // value allowed.
            const auto s = static_cast<std::int16_t>(partial[0] | (partial[1] << 8));
            FUZZ_CHECK(s >= -32000 && s <= 32000, "decoded sample %d", s);
            partial.clear();
          } else if (!decoding && partial.size() == NB57_FRAME_BYTES) {
            check_frame_bytes(partial.data(), "encoded frame");
            partial.clear();
          }
        }
        if (decoding) {
          // Each refill plays one of the requested comfort-noise frames.
          const std::int32_t before = hostword_to_int(preferences[4]);
          const std::int32_t now = hostword_to_int(attribute_fn(stream, 22));
          // A positive count may only fall, and not below 0; zero or a negative count must stay as
          // it was set.
          FUZZ_CHECK(before <= 0 ? now == before : (now >= 0 && now <= before), "comfort frames went from %d to %d",
                     before, now);
          // The model follows the count down, or the next check of this preference would compare
          // with a stale value.
          preferences[4] = hostword_from_int(now);
        } else {
          HostWord bits = 0;
          FUZZ_CHECK(zeph_stream_attribute(provider, stream, "Actual bits encoded last frame", &bits) == 1,
                     "no bits attribute");
          // The count may be 0 when buffered output covers the request. The + 1 allows for a last
          // frame used only in part: 8 bytes from an empty buffer need 2 frames, and 8 / 7 + 1 =
          // 2.
          FUZZ_CHECK(bits % NB57_FRAME_BITS == 0 && bits / NB57_FRAME_BITS <= static_cast<HostWord>(n) / 7 + 1,
                     "%llu bits encoded by a request of %d bytes", static_cast<unsigned long long>(bits), n);
        }
        break;
      }
      case 2: {  // seek (the encoding provider has none)
        static const std::int32_t offsets[] = {-2, 0, -1, 7, 700, 3};
        const std::uint8_t c = in.byte();
        const std::int32_t offset = c < 200 ? offsets[c % 6] : static_cast<std::int32_t>(in.u32());
        const int has_seek = zeph_stream_seek(provider, stream, hostword_from_int(offset));
        FUZZ_CHECK(has_seek == (decoding ? 1 : 0), "seek entry %s", decoding ? "missing" : "present");
        // An offset of -2 is the one value taken to leave the stream where it is, so unfinished
        // output is kept. The test is on the value, as the arbitrary branch can produce -2 too.
        if (decoding && offset != -2) {
          seeked = true;
          partial.clear();
        }
        break;
      }
      case 3: {  // set a preference, by name or by raw token
        // One byte makes two choices: 0x83 is 131, so 131 % 5 = 1 selects the bit width, and its
        // top bit selects the route by name.
        const std::uint8_t c = in.byte();
        const int i = c % 5;
        const int token = kPreferenceTokens[i];
        HostWord value = preference_value(in, token);
        // The encoding provider has only the three format preferences, tokens 18 to 20. For the
        // other two the lookup by name must find nothing and the raw entry must return -1.
        const bool known = decoding || token < 21;
        if ((c & 0x80) != 0) {
          HostWord previous = 0;
          const int found = zeph_stream_set_preference(provider, stream, kPreferences[i], value, &previous);
          FUZZ_CHECK(found == (known ? 1 : 0), "preference \"%s\" %s", kPreferences[i], found ? "found" : "missing");
          if (found) FUZZ_CHECK(previous == preferences[i], "preference \"%s\" previous value lost", kPreferences[i]);
        } else {
          // The raw entry takes the address of the value, not the value itself.
          const HostWord previous = preference_fn(stream, static_cast<HostWord>(token), reinterpret_cast<HostWord>(&value));
          FUZZ_CHECK(previous == (known ? preferences[i] : hostword_from_int(-1)), "token %d previous value", token);
        }
        // Stored as 32 bits: integers come back sign-extended, the warp
        // factor as a float bit pattern.
        if (known) {
          const auto low = static_cast<std::uint32_t>(value);
          // An arbitrary warp pattern was made by hostword_from_int, so its upper half may be sign
          // bits that must not be expected back: 0xBF800000 returns as just that, while a comfort
          // count of 0xFFFFFFFE returns as -2.
          preferences[i] = token == 21 ? static_cast<HostWord>(low) : hostword_from_int(static_cast<std::int32_t>(low));
        }
        break;
      }
      default: {  // attributes
        const std::uint8_t c = in.byte();
        if (c < 128) {
          HostWord value = 0;
          const char* name = kAttributes[c % (sizeof kAttributes / sizeof kAttributes[0])];
          // A name the provider does not offer is skipped, not failed; the break leaves the
          // switch.
          if (zeph_stream_attribute(provider, stream, name, &value) != 1) break;
          if (std::strcmp(name, "Percent done") == 0) {
            const float percent = hostword_to_float(value);
            // There is no upper limit, because the declared total can be smaller than what is
            // really fetched.
            FUZZ_CHECK(std::isfinite(percent) && percent >= 0.0f, "percent done %g", static_cast<double>(percent));
          } else if (std::strcmp(name, "Position") == 0 && !seeked) {
            FUZZ_CHECK(value == source.pos, "position %llu, %zu bytes fetched", static_cast<unsigned long long>(value),
                       source.pos);
          } else if (std::strcmp(name, "Warp factor") == 0) {
            // Compared as words and not as floats, so a NaN pattern also has to come back bit for
            // bit.
            FUZZ_CHECK(value == preferences[3], "warp attribute differs from the preference");
          }
        } else {
          // Bytes from 128 to 191 give tokens -4 to 27, which include every preference token and
          // 16 along with unassigned neighbours; higher bytes read any 32-bit token.
          const std::int32_t token = c < 192 ? static_cast<std::int32_t>(c % 32) - 4 : static_cast<std::int32_t>(in.u32());
          const HostWord value = attribute_fn(stream, hostword_from_int(token));
          for (int i = 0; i < 5; ++i) {
            if (token == kPreferenceTokens[i] && (decoding || token < 21)) {
              FUZZ_CHECK(value == preferences[i], "attribute %d differs from its preference", token);
            }
          }
          if (token == 16) FUZZ_CHECK(value == (decoding ? 7u : 360u), "minimum block size %llu",
                                      static_cast<unsigned long long>(value));
        }
        break;
      }
    }
  }
  FUZZ_CHECK(zeph_stream_close(provider, stream) == 1, "no close entry");
  // Must follow the close and precede the calls below, which use the stream word after its stream
  // is gone.
  FUZZ_CHECK(zeph_mem_live_blocks() == host_live, "closing left %lld host blocks",
             static_cast<long long>(zeph_mem_live_blocks() - host_live));

  // The closed stream is refused by every entry and nothing is touched.
  const auto close_fn = reinterpret_cast<AsiStreamCloseFn>(zeph_find_function(provider, "ASI stream", "ASI_stream_close"));
  std::uint8_t after[64];
  std::memset(after, 0xEE, sizeof after);
  // Any fetch made by the calls below would move source.pos, which the last check compares with
  // this.
  const std::size_t fetched = source.pos;
  // An open stream would at least zero-fill these 64 bytes, so the untouched 0xEE pattern shows
  // that the request was refused before any output.
  FUZZ_CHECK(process_fn(stream, reinterpret_cast<HostWord>(after), sizeof after) == 0, "a closed stream processed");
  for (std::uint8_t b : after) FUZZ_CHECK(b == 0xEE, "a closed stream wrote");
  FUZZ_CHECK(attribute_fn(stream, hostword_from_int(14)) == static_cast<HostWord>(-1), "a closed stream answered");
  const HostWord value = hostword_from_int(8000);
  FUZZ_CHECK(preference_fn(stream, hostword_from_int(18), reinterpret_cast<HostWord>(&value)) == static_cast<HostWord>(-1),
             "a closed stream took a preference");
  FUZZ_CHECK(close_fn(stream) == 0 && source.pos == fetched, "a second close did something");
  return 0;
}
