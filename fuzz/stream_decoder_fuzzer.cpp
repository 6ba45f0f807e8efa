// SPDX-License-Identifier: Apache-2.0
// The streaming decoder (nb57/stream_decoder.h) on arbitrary scripts: each
// byte is an operation (push some of the script's bytes as coded input,
// pull some samples, set a warp of any bit pattern, conceal any count in
// any mode, cancel). Two decoders run the same script, one pulling each
// request whole and one a sample at a time: a pull never refills past what
// it is asked for, so both must give the same samples. After every call the
// states must be sound: nothing pending past the bound, at most a frame of
// output held, a short pull only when input is needed, and no allocation
// after create.
#include <vector>

#include "base/alloc.h"
#include "fuzz_support.h"
#include "nb57/stream_decoder.h"

namespace {

using namespace nb57;
using namespace nb57::fuzz;

CodecStreamState state_of(const CodecStreamDecoder* d) {
  CodecStreamState s{};
  FUZZ_CHECK(codec_stream_decoder_get_state(d, &s) == CODEC_OK, "state refused");
  FUZZ_CHECK(s.concealPending <= NB57_MAX_CONCEALED_FRAMES, "%u frames pending", s.concealPending);
  FUZZ_CHECK(s.outputSamples <= NB57_FRAME_SAMPLES, "%u samples held", s.outputSamples);
  FUZZ_CHECK(s.inputBytes <= CODEC_STREAM_INPUT_BYTES, "%u bytes held", s.inputBytes);
  FUZZ_CHECK(s.warp >= NB57_WARP_MIN && s.warp <= NB57_WARP_MAX, "warp %g", static_cast<double>(s.warp));
  return s;
}

}  // namespace

NB57_FUZZ_TARGET(stream_decoder) {
  ByteReader in(data, size);
  CodecStreamDecoder* whole = nullptr;
  CodecStreamDecoder* bits = nullptr;
  FUZZ_CHECK(codec_stream_decoder_create(&whole) == CODEC_OK, "create failed");
  FUZZ_CHECK(codec_stream_decoder_create(&bits) == CODEC_OK, "create failed");
  const std::uint64_t allocations = alloc_hooks::calls();
  std::vector<std::int16_t> a(2048);
  std::vector<std::int16_t> b(2048);
  int ops = 0;
  while (!in.empty() && ops++ < 400) {
    const std::uint8_t op = in.byte();
    switch (op % 6) {
      case 0:
      case 1: {  // push up to 63 bytes of the script
        std::uint8_t chunk[64];
        const std::size_t n = in.take(chunk, op >> 2);
        std::size_t ta = 0;
        std::size_t tb = 0;
        FUZZ_CHECK(codec_stream_decoder_push(whole, chunk, n, &ta) == CODEC_OK, "push refused");
        FUZZ_CHECK(codec_stream_decoder_push(bits, chunk, n, &tb) == CODEC_OK, "push refused");
        FUZZ_CHECK(ta == tb && ta <= n, "took %zu and %zu of %zu", ta, tb, n);
        break;
      }
      case 2: {  // pull up to 2047 samples
        const std::size_t ask = in.u16() % a.size();
        std::size_t got = 0;
        FUZZ_CHECK(codec_stream_decoder_pull(whole, a.data(), ask, &got) == CODEC_OK, "pull refused");
        FUZZ_CHECK(got <= ask, "%zu of %zu samples", got, ask);
        if (got < ask) FUZZ_CHECK(state_of(whole).needsInput == 1, "short pull while not needing input");
        std::size_t got_bits = 0;
        while (got_bits < ask) {
          std::size_t one = 0;
          FUZZ_CHECK(codec_stream_decoder_pull(bits, b.data() + got_bits, 1, &one) == CODEC_OK, "pull refused");
          if (one == 0) break;
          got_bits += 1;
        }
        FUZZ_CHECK(got_bits == got, "%zu samples whole, %zu one at a time", got, got_bits);
        for (std::size_t i = 0; i < got; ++i) FUZZ_CHECK(a[i] == b[i], "sample %zu differs", i);
        break;
      }
      case 3: {  // any warp bit pattern
        const float w = in.f32();
        const CodecStatus sa = codec_stream_decoder_set_warp(whole, w);
        const CodecStatus sb = codec_stream_decoder_set_warp(bits, w);
        const bool ok = w >= NB57_WARP_MIN && w <= NB57_WARP_MAX;
        FUZZ_CHECK(sa == sb && sa == (ok ? CODEC_OK : CODEC_ERR_WARP_RANGE), "warp %g: %u", static_cast<double>(w),
                   sa);
        break;
      }
      case 4: {  // any count, any mode
        // Mostly the two modes there are, sometimes any byte.
        const std::uint8_t pick = in.byte();
        const std::uint8_t mode = pick & 1 ? in.byte() : static_cast<std::uint8_t>((pick >> 1) & 1);
        const std::uint64_t frames = static_cast<std::uint64_t>(in.u32()) << (in.byte() & 31);
        const std::uint32_t before = state_of(whole).concealPending;
        std::uint64_t added = 0;
        const CodecStatus s = codec_stream_decoder_conceal(whole, frames, mode, &added);
        FUZZ_CHECK(s == codec_stream_decoder_conceal(bits, frames, mode, nullptr), "conceal statuses differ");
        if (mode != CODEC_CONCEAL_COMFORT && mode != CODEC_CONCEAL_REPEAT) {
          FUZZ_CHECK(s == CODEC_ERR_CONCEAL_MODE, "mode %u: %u", mode, s);
        } else {
          FUZZ_CHECK(s == CODEC_OK && added <= frames && before + added == state_of(whole).concealPending,
                     "conceal %llu: added %llu", static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(added));
        }
        break;
      }
      default: {
        std::uint32_t da = 0;
        std::uint32_t db = 0;
        codec_stream_decoder_cancel_concealment(whole, &da);
        codec_stream_decoder_cancel_concealment(bits, &db);
        FUZZ_CHECK(da == db && state_of(whole).concealPending == 0, "cancel");
        break;
      }
    }
    const CodecStreamState sa = state_of(whole);
    const CodecStreamState sb = state_of(bits);
    FUZZ_CHECK(sa.framesIn == sb.framesIn && sa.framesOut == sb.framesOut && sa.inputBytes == sb.inputBytes &&
                   sa.outputSamples == sb.outputSamples && sa.concealPending == sb.concealPending,
               "states differ");
  }
  FUZZ_CHECK(alloc_hooks::calls() == allocations, "allocation after create");
  FUZZ_CHECK(codec_stream_decoder_destroy(&whole) == CODEC_OK && whole == nullptr, "destroy");
  FUZZ_CHECK(codec_stream_decoder_destroy(&bits) == CODEC_OK && bits == nullptr, "destroy");
  return 0;
}
