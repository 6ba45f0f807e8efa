// SPDX-License-Identifier: Apache-2.0
// Encoders and decoders on several threads at once, created and destroyed
// while the others run (each destruction empties the shared FFT caches):
// every instance still produces exactly what a lone instance produces.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nb57/codec.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// Codes whole recordings through private encoder and decoder instances and compares the results
// across threads. Both helpers create an instance, feed it frame by frame and destroy it, so
// callers share only read-only input. The test first runs them alone for the references, then
// repeats them from one thread per job while another thread keeps creating and destroying
// instances. A failed create yields an empty result, which then differs from a non-empty
// reference.
std::vector<std::uint8_t> encode_all(const std::vector<std::int16_t>& pcm) {
  CodecHandle* enc = nullptr;
  if (codec_encoder_create(&enc) != CODEC_OK) return {};
  std::vector<std::uint8_t> out;
  // Whole frames only: samples left over at the end that do not fill a frame are not coded.
  for (std::size_t at = 0; at + NB57_FRAME_SAMPLES <= pcm.size(); at += NB57_FRAME_SAMPLES) {
    std::int16_t frame[NB57_FRAME_SAMPLES];
    std::memcpy(frame, pcm.data() + at, sizeof frame);
    std::uint8_t bytes[NB57_FRAME_BYTES] = {};
    FrameIO io{};
    io.pcm = frame;
    io.bytes = bytes;
    io.size = NB57_FRAME_BYTES;
    codec_encode_frame(enc, &io);
    out.insert(out.end(), bytes, bytes + NB57_FRAME_BYTES);
  }
  codec_encoder_destroy(&enc);
  return out;
}

// Output and input advance separately: a pass consumes a coded frame only when the decoder asks
// for one, so the number of passes depends on the warp factor.
std::vector<std::int16_t> decode_all(const std::vector<std::uint8_t>& bits, float warp) {
  CodecHandle* dec = nullptr;
  if (codec_decoder_create(&dec) != CODEC_OK) return {};
  codec_set_warp_factor(dec, warp);
  std::vector<std::int16_t> out;
  std::size_t at = 0;
  while (true) {
    std::uint8_t need = 0;
    codec_get_need_frame(dec, &need);
    std::uint8_t frame[NB57_FRAME_BYTES] = {};
    if (need != 0) {
      // The only way out of the loop, taken when a frame is wanted and too few bytes remain.
      // Output the decoder can still give without new input is therefore collected first.
      if (at + NB57_FRAME_BYTES > bits.size()) break;
      std::memcpy(frame, bits.data() + at, NB57_FRAME_BYTES);
      at += NB57_FRAME_BYTES;
    }
    std::int16_t pcm[NB57_FRAME_SAMPLES];
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    codec_decode_frame(dec, &io);
    // The decoder reports how many samples it wrote, so that count is appended and not a full
    // frame.
    out.insert(out.end(), pcm, pcm + io.sampleCount);
  }
  codec_decoder_destroy(&dec);
  return out;
}

// The pointers borrow vectors owned by the test body, which must outlive the threads. For an
// encoder job expect_pcm stays empty, since its reference is bits.
struct Job {
  bool encode;
  const std::vector<std::int16_t>* pcm;      // encoder input
  const std::vector<std::uint8_t>* bits;     // decoder input / encoder reference
  float warp;
  std::vector<std::int16_t> expect_pcm;      // decoder reference
};

TEST(CodecThreads, ConcurrentInstancesMatchTheSingleThreadOutputs) {
  const std::vector<std::int16_t> low = test::load_pcm("speech_low.raw");
  const std::vector<std::int16_t> high = test::load_pcm("speech_high.raw");
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(high.empty());
  // The single-thread references, made before any other thread starts.
  const std::vector<std::uint8_t> low_bits = encode_all(low);
  const std::vector<std::uint8_t> high_bits = encode_all(high);

  // Three encoders and five decoders; the first and third jobs encode the same speech at once, and
  // the decoders cover warp factors from 0.3 to 4.0.
  std::vector<Job> jobs = {
      {true, &low, &low_bits, 1.0f, {}},       {true, &high, &high_bits, 1.0f, {}},
      {true, &low, &low_bits, 1.0f, {}},       {false, nullptr, &low_bits, 1.0f, {}},
      {false, nullptr, &high_bits, 0.3f, {}},  {false, nullptr, &low_bits, 2.5f, {}},
      {false, nullptr, &high_bits, 4.0f, {}},  {false, nullptr, &high_bits, 1.0f, {}},
  };
  for (Job& j : jobs) {
    if (!j.encode) j.expect_pcm = decode_all(*j.bits, j.warp);
  }

  constexpr int kRounds = 3;
  std::atomic<bool> running{true};
  std::atomic<int> mismatches{0};
  std::atomic<long> churned{0};
  // One slot per job, sized before the threads start: each thread writes only its own string, so
  // no lock is needed. A later mismatch overwrites an earlier one, so rounds 0 and 2 failing
  // reports round 2.
  std::vector<std::string> failures(jobs.size());
  // Meanwhile instances come and go, each destruction emptying the FFT
  // caches. The jobs start after the first instance has gone, so that
  // however the threads are scheduled some churn falls among them.
  std::thread churn([&] {
    do {
      CodecHandle* h = nullptr;
      // Even counts make a decoder, odd counts an encoder, starting with a decoder at 0.
      if ((churned.load() & 1) == 0) {
        if (codec_decoder_create(&h) == CODEC_OK) codec_decoder_destroy(&h);
      } else {
        if (codec_encoder_create(&h) == CODEC_OK) codec_encoder_destroy(&h);
      }
      // Counted even when a create failed, so the wait for the first pass cannot hang on that.
      ++churned;
    } while (running.load());
  });
  while (churned.load() == 0) std::this_thread::yield();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < jobs.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      const Job& j = jobs[t];
      for (int round = 0; round < kRounds; ++round) {
        const bool same = j.encode ? encode_all(*j.pcm) == *j.bits : decode_all(*j.bits, j.warp) == j.expect_pcm;
        if (!same) {
          ++mismatches;
          failures[t] = std::string(j.encode ? "encoder" : "decoder") + " job " + std::to_string(t) + " round " +
                        std::to_string(round);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Cleared only after every job has been joined, so the churn lasts as long as the jobs do.
  running = false;
  churn.join();

  EXPECT_EQ(mismatches.load(), 0);
  for (const std::string& f : failures) {
    if (!f.empty()) ADD_FAILURE() << f << " differs from the single-thread output";
  }
  EXPECT_GT(churned.load(), 0);
  std::printf("[ info     ] %zu threads x %d rounds, %ld instances created and destroyed meanwhile\n", jobs.size(),
              kRounds, churned.load());
}

}  // namespace
}  // namespace nb57
