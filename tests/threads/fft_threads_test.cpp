// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "dsp/fft.h"
#include "dsp/fft_tables.h"
#include "support/kernel_tables.h"
#include "support/test_support.h"

namespace nb57 {
namespace {

// The codec's three transforms plus the opposite sign at 256 points.
struct FftJob {
  int a;
  bool inverse;
  unsigned flags;
  std::vector<float> input;
  std::vector<float> expect;  // the single-thread result

  void run(float* buf) const {
    std::memcpy(buf, input.data(), input.size() * sizeof(float));
    if (inverse) {
      real_fft_inverse(test::dsp(), buf, a, flags);
    } else {
      real_fft_forward(test::dsp(), buf, a, flags);
    }
  }
};

// The jobs with their single-thread results.
std::vector<FftJob> make_jobs() {
  std::mt19937 rng = test::seeded_rng(7101);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::vector<FftJob> jobs = {
      {9, false, FFT_FORWARD, {}, {}},
      {6, false, FFT_FORWARD, {}, {}},
      {8, true, FFT_NO_SCALE, {}, {}},
      {8, false, FFT_SCALE, {}, {}},
  };
  for (FftJob& job : jobs) {
    job.input.resize((std::size_t{1} << job.a) + 2);
    for (float& f : job.input) f = dist(rng);
    job.expect.resize(job.input.size());
    job.run(job.expect.data());
  }
  return jobs;
}

TEST(FftThreads, TransformsStayExactWhileAnotherThreadReleasesTheTables) {
  const std::vector<FftJob> jobs = make_jobs();
  fft_release_tables();
  const std::int64_t live_before = alloc_hooks::live_blocks();

  constexpr int kWorkers = 4;
  constexpr int kIterations = 4000;
  std::atomic<int> mismatches{0};
  std::atomic<int> workers_left{kWorkers};
  std::atomic<long> releases{0};

  // The workers start once the releaser has released once, so that however
  // the threads are scheduled at least one release falls among the
  // transforms (on a busy machine the releaser may otherwise first run
  // after they are all done).
  std::atomic<bool> released_once{false};
  std::thread releaser([&] {
    do {
      fft_release_tables();
      releases.fetch_add(1);
      released_once.store(true);
      std::this_thread::yield();
    } while (workers_left.load() > 0);
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      while (!released_once.load()) std::this_thread::yield();
      std::vector<float> buf(514);
      for (int i = 0; i < kIterations; ++i) {
        const FftJob& job = jobs[static_cast<std::size_t>(i + w) % jobs.size()];
        job.run(buf.data());
        if (std::memcmp(buf.data(), job.expect.data(), job.expect.size() * sizeof(float)) != 0) mismatches.fetch_add(1);
      }
      workers_left.fetch_sub(1);
    });
  }
  for (std::thread& t : workers) t.join();
  releaser.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(releases.load(), 0);
  std::printf("[ threads  ] %d transforms on %d threads, %ld releases\n", kWorkers * kIterations, kWorkers,
              releases.load());

  // Every table built along the way is freed exactly once.
  fft_release_tables();
  EXPECT_EQ(alloc_hooks::live_blocks(), live_before);
}

// Each thread keeps the tables it used between its transforms, up to a
// fixed number of threads; the rest take them per transform. Both kinds
// give exact results side by side, and the tables that threads kept after
// they ended are freed by the next release, wherever it is called.
TEST(FftThreads, ThreadsBeyondTheHoldersStayExactAndWhatEndedThreadsKeptIsFreed) {
  std::vector<FftJob> jobs = make_jobs();
  // Lengths 4 and 8 use a twiddle table only.
  for (const int a : {2, 3}) {
    FftJob job{a, a == 2, a == 2 ? FFT_NO_SCALE : FFT_FORWARD, std::vector<float>((std::size_t{1} << a) + 2), {}};
    for (std::size_t i = 0; i < job.input.size(); ++i) job.input[i] = 0.75f * static_cast<float>(i) - 2.0f;
    job.expect.resize(job.input.size());
    job.run(job.expect.data());
    jobs.push_back(job);
  }
  fft_release_tables();
  const std::int64_t live_before = alloc_hooks::live_blocks();

  constexpr int kThreads = kFftHolders + 8;  // at least 8 without a holder, whatever ran before
  std::atomic<int> started{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();  // all alive at once
      std::vector<float> buf(514);
      for (int i = 0; i < 40; ++i) {
        const FftJob& job = jobs[static_cast<std::size_t>(i + w) % jobs.size()];
        job.run(buf.data());
        if (std::memcmp(buf.data(), job.expect.data(), job.expect.size() * sizeof(float)) != 0) mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(alloc_hooks::live_blocks() - live_before, 8) << "one table of each kind and size, shared by all";

  fft_release_tables();
  EXPECT_EQ(alloc_hooks::live_blocks(), live_before);
}

}  // namespace
}  // namespace nb57
