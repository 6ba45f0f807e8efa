// SPDX-License-Identifier: Apache-2.0
// Streams per core in real time: S single encoders (decoders) run one after
// the other on one thread, against one batch of S streams (nb57/batch.h),
// for S = 8 and 16, with the batch's lanes allowed up to 256 and up to 512
// bits where the machine has them (a batch of 8 takes 256-bit lanes then). Every stream carries different speech. The outputs of
// the batch are checked against the single instances' (bytes and samples
// bit for bit; a difference fails the run). Prints each configuration's
// time per stream-frame, its real-time streams per core, and the ratio to
// the single instances.
//
//   nb57_batch_streams [--frames=N] [--rounds=R]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "bench_common.h"
#include "nb57/batch.h"
#include "nb57/codec.h"

namespace {

using nb57::SimdLevel;
using Clock = std::chrono::steady_clock;

constexpr int kSamples = NB57_FRAME_SAMPLES;
constexpr int kBytes = NB57_FRAME_BYTES;

// The workload of one stream count and the results later steps build on. main fills input,
// encode_single fills bytes, and both decoder runs read those bytes, so the single encoders must
// go first.
struct Run {
  int streams = 0;
  int frames = 0;
  std::vector<std::vector<std::int16_t>> input;  // per stream, frames * 180
  std::vector<std::vector<std::uint8_t>> bytes;  // per stream, frames * 7 (from single encoders)
  // Filled by decode_single; main compares each batch decoder's samples with it.
  std::vector<std::vector<std::int16_t>> decoded;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Single encoders, one after another per frame; returns seconds.
double encode_single(const Run& r, std::vector<std::vector<std::uint8_t>>& out) {
  std::vector<CodecHandle*> enc(static_cast<std::size_t>(r.streams), nullptr);
  // Fresh encoders in each round start from the same state, so all rounds produce the same bytes.
  // Creating and destroying them stays outside the timed part.
  for (auto& e : enc) codec_encoder_create(&e);
  // main passes r.bytes as out, although r is const here. That works because only input, streams
  // and frames are read from r.
  out.assign(static_cast<std::size_t>(r.streams), std::vector<std::uint8_t>(static_cast<std::size_t>(r.frames * kBytes)));
  std::vector<FrameIO> io(static_cast<std::size_t>(r.streams));
  for (std::size_t i = 0; i < io.size(); ++i) {
    io[i].bytes = out[i].data();
    // bytes and size describe the stream's whole buffer, 2800 bytes for 400 frames. The timed loop
    // moves only pcm, so progress through the buffer is left to the codec and the io entries have
    // to last for the whole round.
    io[i].size = static_cast<std::uint16_t>(out[i].size());
  }
  const auto t = Clock::now();
  // Frames are the outer loop, so each call switches to another stream's encoder. This is the
  // order in which live streams would arrive, and the same order the batch works in.
  for (int f = 0; f < r.frames; ++f) {
    for (std::size_t i = 0; i < io.size(); ++i) {
      // FrameIO has one pcm pointer for both directions and the decoder writes through it, so it
      // is not const and the input needs a cast.
      io[i].pcm = const_cast<std::int16_t*>(r.input[i].data() + f * kSamples);
      codec_encode_frame(enc[i], &io[i]);
    }
  }
  const double s = seconds_since(t);
  for (auto& e : enc) codec_encoder_destroy(&e);
  return s;
}

// The counterpart of encode_single: one handle carries all streams, and one call per frame
// replaces the inner loop over encoders.
double encode_batch(const Run& r, std::vector<std::vector<std::uint8_t>>& out) {
  CodecBatch* batch = nullptr;
  codec_batch_encoder_create(&batch, static_cast<std::uint16_t>(r.streams));
  out.assign(static_cast<std::size_t>(r.streams), std::vector<std::uint8_t>(static_cast<std::size_t>(r.frames * kBytes)));
  std::vector<FrameIO> io(static_cast<std::size_t>(r.streams));
  std::vector<FrameIO*> calls;
  for (std::size_t i = 0; i < io.size(); ++i) {
    io[i].bytes = out[i].data();
    io[i].size = static_cast<std::uint16_t>(out[i].size());
    // The pointers stay valid because io is never resized after this. Entry i is stream i, which
    // lets out[i] be compared with the single encoder's bytes.
    calls.push_back(&io[i]);
  }
  const auto t = Clock::now();
  for (int f = 0; f < r.frames; ++f) {
    // Moving the pointers is timed here too, as it is in encode_single, so both sides pay for it.
    for (std::size_t i = 0; i < io.size(); ++i) io[i].pcm = const_cast<std::int16_t*>(r.input[i].data() + f * kSamples);
    codec_batch_encode_frame(batch, calls.data());
  }
  const double s = seconds_since(t);
  codec_batch_destroy(&batch);
  return s;
}

// Decoders at warp 1: one call per frame, 180 samples each.
double decode_single(const Run& r, std::vector<std::vector<std::int16_t>>& out) {
  std::vector<CodecHandle*> dec(static_cast<std::size_t>(r.streams), nullptr);
  for (auto& d : dec) codec_decoder_create(&d);
  out.assign(static_cast<std::size_t>(r.streams), std::vector<std::int16_t>(static_cast<std::size_t>(r.frames * kSamples)));
  std::vector<FrameIO> io(static_cast<std::size_t>(r.streams));
  for (std::size_t i = 0; i < io.size(); ++i) {
    io[i].bytes = const_cast<std::uint8_t*>(r.bytes[i].data());
    io[i].size = static_cast<std::uint16_t>(r.bytes[i].size());
  }
  const auto t = Clock::now();
  for (int f = 0; f < r.frames; ++f) {
    for (std::size_t i = 0; i < io.size(); ++i) {
      // The output advances by a fixed 180 samples per call, which holds only at warp 1.
      io[i].pcm = out[i].data() + f * kSamples;
      codec_decode_frame(dec[i], &io[i]);
    }
  }
  const double s = seconds_since(t);
  for (auto& d : dec) codec_decoder_destroy(&d);
  return s;
}

// Reads the single encoders' bytes, not the batch encoder's, so a difference in the samples points
// to the decoder alone.
double decode_batch(const Run& r, std::vector<std::vector<std::int16_t>>& out) {
  CodecBatch* batch = nullptr;
  codec_batch_decoder_create(&batch, static_cast<std::uint16_t>(r.streams));
  out.assign(static_cast<std::size_t>(r.streams), std::vector<std::int16_t>(static_cast<std::size_t>(r.frames * kSamples)));
  std::vector<FrameIO> io(static_cast<std::size_t>(r.streams));
  std::vector<FrameIO*> calls;
  for (std::size_t i = 0; i < io.size(); ++i) {
    io[i].bytes = const_cast<std::uint8_t*>(r.bytes[i].data());
    io[i].size = static_cast<std::uint16_t>(r.bytes[i].size());
    calls.push_back(&io[i]);
  }
  const auto t = Clock::now();
  for (int f = 0; f < r.frames; ++f) {
    for (std::size_t i = 0; i < io.size(); ++i) io[i].pcm = out[i].data() + f * kSamples;
    codec_batch_decode_frame(batch, calls.data());
  }
  const double s = seconds_since(t);
  codec_batch_destroy(&batch);
  return s;
}

const char* level_name(SimdLevel l) {
  switch (l) {
    case SimdLevel::kPlain: return "plain";
    case SimdLevel::kSse: return "128-bit";
    case SimdLevel::kAvx2: return "256-bit";
    case SimdLevel::kAvx512: return "512-bit";
  }
  // Reached only for a value without a case; leaving out a default lets the compiler warn when an
  // enumerator is not handled.
  return "?";
}

// Interruptions only add time, so the fastest round is the closest to the real cost. Whatever f
// writes is left from the last round, and that is what main compares.
template <typename F>
double best_of(int rounds, F f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) best = std::min(best, f());
  return best;
}

// For 8 streams of 400 frames in 0.032 s, a stream-frame takes 0.032 / 3200 = 10 us, and 22.5 ms /
// 10 us gives 2250 real-time streams. If the single instances took 0.064 s, the ratio is x2.00.
void report(const char* what, int streams, int frames, double s, double single) {
  const double perFrame = s / (static_cast<double>(streams) * frames);
  const double realTime = nb57::bench::kFrameSeconds / perFrame;
  std::printf("  %-28s %8.2f us/stream-frame %8.0f real-time streams/core   x%.2f\n", what, perFrame * 1e6, realTime,
              single / s);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 400;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
  }
  const std::vector<std::int16_t> speech = nb57::bench::speech_of_at_least(60.0, kSamples);
  const SimdLevel machine = nb57::simd_level();
  std::vector<SimdLevel> widths = {SimdLevel::kAvx2, SimdLevel::kAvx512};
  // Relies on the enumerators being ordered by width. A 256-bit machine keeps only kAvx2; a
  // narrower one loses both entries and gets its own level below, so the batch is still measured
  // once.
  widths.erase(std::remove_if(widths.begin(), widths.end(), [&](SimdLevel l) { return l > machine; }), widths.end());
  if (widths.empty()) widths.push_back(machine);
  bool same = true;
  for (const int streams : {8, 16}) {
    Run r;
    r.streams = streams;
    r.frames = frames;
    for (int i = 0; i < streams; ++i) {
      // Streams start 7919 frames apart, wrapped so that a full cut fits behind every start; the
      // speech must therefore be longer than one cut. With 540000 samples and 400 frames, stream 1
      // starts at 1425420 % 468000 = 21420 and ends at 93420. Both terms of the modulus are
      // multiples of 180, so starts fall on frame boundaries.
      const std::size_t at = (static_cast<std::size_t>(i) * 7919u * kSamples) % (speech.size() - static_cast<std::size_t>(frames * kSamples));
      r.input.emplace_back(speech.begin() + static_cast<long>(at), speech.begin() + static_cast<long>(at) + frames * kSamples);
    }
    std::printf("== %d streams, %d frames each (best of %d)\n", streams, frames, rounds);
    const double encSingle = best_of(rounds, [&] { return encode_single(r, r.bytes); });
    report("encode: single instances", streams, frames, encSingle, encSingle);
    for (const SimdLevel l : widths) {
      // Set before best_of, because encode_batch creates a new batch in every round.
      nb57::limit_simd(l);
      std::vector<std::vector<std::uint8_t>> bytes;
      const double s = best_of(rounds, [&] { return encode_batch(r, bytes); });
      // Compares every stream's full buffer, outside the timing. Once false, the flag stays false
      // through all later configurations.
      same = same && bytes == r.bytes;
      report((std::string("encode: batch, up to ") + level_name(l) + "").c_str(), streams, frames, s, encSingle);
    }
    // Lifts the limit left by the loop, so that the single decoders are measured at the machine's
    // full width.
    nb57::limit_simd(SimdLevel::kWidest);
    const double decSingle = best_of(rounds, [&] { return decode_single(r, r.decoded); });
    report("decode: single instances", streams, frames, decSingle, decSingle);
    for (const SimdLevel l : widths) {
      nb57::limit_simd(l);
      std::vector<std::vector<std::int16_t>> pcm;
      const double s = best_of(rounds, [&] { return decode_batch(r, pcm); });
      same = same && pcm == r.decoded;
      report((std::string("decode: batch, up to ") + level_name(l) + "").c_str(), streams, frames, s, decSingle);
    }
    // The next stream count begins with single encoders, which must not inherit the limit either.
    nb57::limit_simd(SimdLevel::kWidest);
  }
  std::printf("batch outputs %s the single instances'\n", same ? "are bit-identical to" : "DIFFER from");
  return same ? 0 : 1;
}
