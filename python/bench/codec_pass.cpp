// SPDX-License-Identifier: Apache-2.0
// The C-library side of bench.py: encodes and decodes a raw 8 kHz fixture
// through the codec API alone, and prints the best time of one whole pass of
// each as JSON, for the Python module's timings to be set against.
//   nb57_codec_pass FILE.raw [REPEATS [THREADS]]
// With THREADS, it also times 16 jobs (each an encode and a decode of the
// fixture ten times over) on 1 and on THREADS threads, as bench.py does in
// Python, and prints both wall times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nb57/codec.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::uint8_t> encode(const std::vector<std::int16_t>& pcm) {
  CodecHandle* h = nullptr;
  if (codec_encoder_create(&h) != CODEC_OK) std::exit(2);
  const std::size_t frames = (pcm.size() + NB57_FRAME_SAMPLES - 1) / NB57_FRAME_SAMPLES;
  std::vector<std::uint8_t> out(frames * NB57_FRAME_BYTES, 0);
  std::int16_t block[NB57_FRAME_SAMPLES];
  for (std::size_t f = 0; f < frames; ++f) {
    std::fill(std::begin(block), std::end(block), 0);
    const std::size_t at = f * NB57_FRAME_SAMPLES;
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at),
              pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + NB57_FRAME_SAMPLES)), block);
    FrameIO io{};
    io.pcm = block;
    io.sampleCount = NB57_FRAME_SAMPLES;
    io.bytes = out.data() + f * NB57_FRAME_BYTES;
    io.size = NB57_FRAME_BYTES;
    codec_encode_frame(h, &io);
  }
  codec_encoder_destroy(&h);
  return out;
}

std::size_t decode(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) {
  CodecHandle* h = nullptr;
  if (codec_decoder_create(&h) != CODEC_OK) std::exit(2);
  out.clear();
  std::int16_t pcm[NB57_FRAME_SAMPLES];
  for (std::size_t at = 0; at + NB57_FRAME_BYTES <= bits.size(); at += NB57_FRAME_BYTES) {
    std::uint8_t frame[NB57_FRAME_BYTES];
    std::copy_n(bits.begin() + static_cast<std::ptrdiff_t>(at), NB57_FRAME_BYTES, frame);
    FrameIO io{};
    io.pcm = pcm;
    io.bytes = frame;
    io.size = NB57_FRAME_BYTES;
    codec_decode_frame(h, &io);
    out.insert(out.end(), pcm, pcm + io.sampleCount);
  }
  codec_decoder_destroy(&h);
  return out.size();
}

// Best wall time of `jobs` jobs on `threads` threads, each job an encode and
// a decode of `pcm`.
double time_jobs(const std::vector<std::int16_t>& pcm, int jobs, int threads, int repeats) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const double t = now();
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w) {
      pool.emplace_back([&, w] {
        std::vector<std::int16_t> out;
        for (int j = w; j < jobs; j += threads) decode(encode(pcm), out);
      });
    }
    for (auto& th : pool) th.join();
    best = std::min(best, now() - t);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nb57_codec_pass FILE.raw [REPEATS]\n");
    return 1;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<std::int16_t> pcm;
  std::int16_t s = 0;
  while (std::fread(&s, sizeof s, 1, f) == 1) pcm.push_back(s);  // little-endian host
  std::fclose(f);

  double best_encode = 1e9;
  double best_decode = 1e9;
  std::vector<std::uint8_t> bits;
  std::vector<std::int16_t> out;
  for (int r = 0; r < repeats; ++r) {
    double t = now();
    bits = encode(pcm);
    best_encode = std::min(best_encode, now() - t);
    t = now();
    decode(bits, out);
    best_decode = std::min(best_decode, now() - t);
  }
  // An instance made and destroyed: what a one-shot call pays before any frame.
  double best_enc_instance = 1e9;
  double best_dec_instance = 1e9;
  for (int r = 0; r < repeats; ++r) {
    CodecHandle* h = nullptr;
    double t = now();
    for (int k = 0; k < 100; ++k) {
      codec_encoder_create(&h);
      codec_encoder_destroy(&h);
    }
    best_enc_instance = std::min(best_enc_instance, (now() - t) / 100);
    t = now();
    for (int k = 0; k < 100; ++k) {
      codec_decoder_create(&h);
      codec_decoder_destroy(&h);
    }
    best_dec_instance = std::min(best_dec_instance, (now() - t) / 100);
  }
  std::printf("{\"encoder_instance_s\": %.9f, \"decoder_instance_s\": %.9f, ", best_enc_instance, best_dec_instance);
  std::printf("\"samples\": %zu, \"frames\": %zu, \"encode_s\": %.9f, \"decode_s\": %.9f", pcm.size(),
              bits.size() / NB57_FRAME_BYTES, best_encode, best_decode);
  if (argc > 3) {
    const int threads = std::max(1, std::atoi(argv[3]));
    std::vector<std::int16_t> tiled;
    for (int k = 0; k < 10; ++k) tiled.insert(tiled.end(), pcm.begin(), pcm.end());
    const int thread_repeats = std::max(3, repeats / 10);
    const double one = time_jobs(tiled, 16, 1, thread_repeats);
    const double many = time_jobs(tiled, 16, threads, thread_repeats);
    std::printf(", \"threads\": %d, \"jobs_1_s\": %.6f, \"jobs_n_s\": %.6f", threads, one, many);
  }
  std::printf("}\n");
  return 0;
}
