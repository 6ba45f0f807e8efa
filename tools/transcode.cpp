// SPDX-License-Identifier: Apache-2.0
#include "transcode.h"

#include "nb57/stream_decoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_output.h"
#include "coded_input.h"
#include "nb57/file.h"
#include "progress.h"
#include "signals.h"
#include "tool_common.h"
#include "nb57/stream_decoder.h"

namespace nb57::tool {
namespace {

constexpr std::size_t kEncodeChunk = kFrameBytes * 64;  // bytes asked of the encoding stream per call

void verbose_line(const CommonOptions& options, const std::string& line) {
  if (options.verbose) print_error_line("nb57: " + line);
}

void check_source(const ByteSource& source) {
  if (!source.error().empty()) throw ToolError(kExitIo, source.error());
}

constexpr std::size_t kLookAheadFrames = 64;  // 1.44 s, 448 bytes

// The header of the headed form for `count` samples; the comments were
// checked when the command line was read.
std::vector<std::uint8_t> file_header(std::uint64_t count, const std::vector<std::string>& comments) {
  std::vector<const char*> texts;
  for (const std::string& c : comments) texts.push_back(c.c_str());
  std::size_t size = 0;
  codec_file_write_header(count, texts.data(), static_cast<std::uint32_t>(texts.size()), nullptr, 0, &size);
  std::vector<std::uint8_t> bytes(size);
  if (codec_file_write_header(count, texts.data(), static_cast<std::uint32_t>(texts.size()), bytes.data(),
                              bytes.size(), &size) != CODEC_OK) {
    throw ToolError(kExitUsage, "the comments do not fit a file header");
  }
  return bytes;
}

// Holds back the last `hold` samples written; finish() drops them when
// drop(true) was called (the padding of a headed file's last frame), else
// passes them on.
class TailCutSink final : public PcmSink {
 public:
  TailCutSink(std::unique_ptr<PcmSink> next, std::size_t hold) : next_(std::move(next)), hold_(hold) {}
  void write(const std::int16_t* samples, std::size_t count) override {
    held_.insert(held_.end(), samples, samples + count);
    if (held_.size() > hold_) {
      const std::size_t pass = held_.size() - hold_;
      next_->write(held_.data(), pass);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pass));
    }
  }
  void drop(bool yes) { drop_ = yes; }
  void finish() override {
    if (!drop_ && !held_.empty()) next_->write(held_.data(), held_.size());
    held_.clear();
    next_->finish();
  }
  std::uint64_t samples_out() const override { return next_->samples_out(); }

 private:
  std::unique_ptr<PcmSink> next_;
  std::size_t hold_;
  std::vector<std::int16_t> held_;
  bool drop_ = false;
};

// The samples the decoding will write, when that is known before it starts
// (for the sizes of a WAV header on a pipe): an input of known length,
// decoded at warp 1 without comfort-noise requests or resampling (lost
// frames are concealed one for one, so frame loss keeps the length).
std::uint64_t predicted_samples(const CheckedCodedSource& source, const DecodeOptions& options) {
  if (options.warp != 1.0f || !options.comfortNoise.empty() || options.rate != kCodecRate) return kUnknownLength;
  const std::uint64_t total = source.total_bytes();
  if (total == 0) return kUnknownLength;  // not known (or empty: nothing to gain)
  const HeaderInfo* header = source.header();
  const std::uint64_t offset = header != nullptr ? header->fixed.headerBytes : 0;
  if (total < offset) return kUnknownLength;
  const std::uint64_t frames = (total - offset) / kFrameBytes;
  if (header != nullptr && header->fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES) {
    const std::uint64_t counted = codec_file_frame_count(header->fixed.sampleCount);
    if (frames >= counted) return header->fixed.sampleCount;
  }
  return frames * kFrameSamples;
}

double percent_of(const HostStream& stream) {
  const double p = stream.percent_done();
  return p > 0.0 ? std::min(p, 100.0) : -1.0;
}

}  // namespace

JobResult encode_file(const PluginHost& host, const std::string& input, const std::string& output,
                      const EncodeOptions& options, bool show_progress, const std::string& label_prefix) {
  const std::string in_name = display_name(input, false);
  refuse_same_file(input, output);
  auto source = open_pcm_input(input, options.raw, options.rawFormat);
  verbose_line(options.common, in_name + ": " +
                                   (source->description().empty() ? std::string("headerless 16-bit 8000 Hz mono")
                                                                  : source->description()));
  OutputFile out(output, options.common.output);
  HostStream stream(host, host.encoding(), *source, in_name);
  verbose_line(options.common, "encoding with " + host.provider_name(host.encoding()) + " from " + host.path());
  Progress progress(show_progress, label_prefix + "encoding " + in_name);

  // A short last block comes out one call late: the call whose refill meets
  // it pads it with silence, encodes it, and hands its frame out at the
  // start of the next call, so a call that delivers nothing but encoded a
  // frame ("Actual bits encoded last frame") is not the end. To a pipe or a
  // terminal every frame goes out as soon as it is coded.
  const std::size_t ask = out.streaming() ? kFrameBytes : kEncodeChunk;
  std::uint8_t chunk[kEncodeChunk];
  JobResult result;
  std::vector<std::uint8_t> header;
  if (options.headed) {
    // The count is not known yet: "unknown" now, the count once the input
    // has ended, where the output can be rewound.
    header = file_header(CODEC_FILE_UNKNOWN_SAMPLES, options.comments);
    out.write(header.data(), header.size());
  }
  for (;;) {
    const std::size_t got = stream.process(chunk, ask);
    if (got == 0 && stream.attribute("Actual bits encoded last frame") == 0) break;
    out.write(chunk, got);
    result.bytes += got;
    if (progress.due()) {
      progress.update(percent_of(stream), static_cast<double>(source->delivered()) / (2.0 * kCodecRate));
    }
  }
  check_source(*source);
  if (options.headed && out.rewindable()) {
    const std::vector<std::uint8_t> counted = file_header(source->delivered() / 2, options.comments);
    out.overwrite_start(counted.data(), counted.size());
  }
  out.commit();
  progress.done();
  if (source->replaced_samples() > 0 && !options.common.quiet) {
    print_error_line("nb57: warning: " + in_name + ": " + std::to_string(source->replaced_samples()) +
                     " samples were not numbers or were infinite; they were read as 0");
  }
  result.output = out.name();
  result.frames = result.bytes / kFrameBytes;
  result.seconds = static_cast<double>(source->delivered()) / (2.0 * kCodecRate);
  result.wallSeconds = progress.elapsed();
  return result;
}

namespace {

void report_channel(const DecodeOptions& options, const ChannelSource* channel, const std::string& in_name,
                    const char* how_concealed) {
  if (channel != nullptr && !options.common.quiet) {
    std::string line = "nb57: " + in_name + ": channel:";
    char text[256];
    const char* sep = "";
    if (options.bitErrors.enabled) {
      const BitRange& bits = options.channel.bits;
      char range[40] = "";
      if (bits.first != 0 || bits.last != 53) std::snprintf(range, sizeof range, ", bits %d-%d", bits.first, bits.last);
      std::snprintf(text, sizeof text, " %llu of %llu bits flipped (--bit-errors %g:%llu%s)",
                    static_cast<unsigned long long>(channel->bits_flipped()),
                    static_cast<unsigned long long>(channel->bits_sent()), options.bitErrors.rate,
                    static_cast<unsigned long long>(options.bitErrors.seed), range);
      line += text;
      sep = ";";
    }
    if (!options.channel.pattern.empty()) {
      std::snprintf(text, sizeof text, "%s %llu bits flipped by the error pattern", sep,
                    static_cast<unsigned long long>(channel->pattern_bits_flipped()));
      line += text + (" (" + options.channel.patternName + ")");
      sep = ";";
    }
    if (options.frameLoss.enabled || options.channel.burst.enabled) {
      std::string how;
      if (options.frameLoss.enabled) {
        std::snprintf(text, sizeof text, "--frame-loss %g:%llu", options.frameLoss.rate,
                      static_cast<unsigned long long>(options.frameLoss.seed));
        how = text;
      }
      if (options.channel.burst.enabled) {
        const BurstLoss& b = options.channel.burst;
        std::snprintf(text, sizeof text, "%s--burst-loss %g:%g:%llu", how.empty() ? "" : ", ", b.rate, b.meanBurst,
                      static_cast<unsigned long long>(b.seed));
        how += text;
      }
      std::snprintf(text, sizeof text, "%s %llu of %llu frames lost, concealed %s (", sep,
                    static_cast<unsigned long long>(channel->frames_lost()),
                    static_cast<unsigned long long>(channel->frames_in()), how_concealed);
      line += text + how + ")";
    }
    print_error_line(line);
  }
}

// Decodes through the library's streaming decoder, which conceals lost
// frames by repeating the last one (--conceal repeat); the plug-in's stream
// knows only comfort noise. One input frame at a time, so that each gap is
// reported exactly where it lies; the output keeps the length of the
// lossless decode at any warp.
void decode_repeating(ByteSource& source, ChannelSource* channel, PcmSink& sink,
                               const DecodeOptions& options, Progress& progress) {
  CodecStreamDecoder* decoder = nullptr;
  if (codec_stream_decoder_create(&decoder) != CODEC_OK) throw ToolError(kExitIo, "out of memory");
  struct Owner {
    CodecStreamDecoder*& d;
    ~Owner() { codec_stream_decoder_destroy(&d); }
  } owner{decoder};
  codec_stream_decoder_set_warp(decoder, options.warp);
  std::int16_t pcm[kFrameSamples];
  std::uint64_t samples = 0;
  std::size_t next_request = 0;
  const auto& requests = options.comfortNoise;
  const auto drain = [&] {
    std::size_t got = 0;
    do {
      codec_stream_decoder_pull(decoder, pcm, kFrameSamples, &got);
      if (got > 0) sink.write(pcm, got);
      samples += got;
    } while (got == kFrameSamples);
  };
  const std::uint64_t total = source.total_bytes();
  std::uint64_t bytes_in = 0;
  for (;;) {
    // --comfort-noise sets what is pending, as the stream's preference does.
    while (next_request < requests.size() && requests[next_request].at <= samples / kFrameSamples) {
      codec_stream_decoder_cancel_concealment(decoder, nullptr);
      codec_stream_decoder_conceal(decoder, static_cast<std::uint64_t>(requests[next_request].count),
                                   CODEC_CONCEAL_COMFORT, nullptr);
      ++next_request;
    }
    if (channel != nullptr) {
      const std::uint32_t lost = channel->announce_gap();
      if (lost > 0) codec_stream_decoder_conceal(decoder, lost, CODEC_CONCEAL_REPEAT, nullptr);
    }
    std::uint8_t frame[kFrameBytes];
    std::size_t got = 0;
    while (got < sizeof frame) {
      const std::size_t n = source.read(frame + got, sizeof frame - got);
      if (n == 0) break;
      got += n;
    }
    bytes_in += got;
    if (got == sizeof frame) codec_stream_decoder_push(decoder, frame, got, nullptr);
    drain();
    if (got < sizeof frame) break;
    if (progress.due()) {
      const double percent = total > 0 ? 100.0 * static_cast<double>(bytes_in) / static_cast<double>(total) : 0.0;
      progress.update(std::min(percent, 100.0), static_cast<double>(samples) / kCodecRate);
    }
  }
}

}  // namespace

JobResult decode_file(const PluginHost& host, const std::string& input, const std::string& output,
                      const DecodeOptions& options, bool show_progress, const std::string& label_prefix) {
  const std::string in_name = display_name(input, false);
  refuse_same_file(input, output);
  const OutputFormat format = choose_output_format(options.type, options.raw, output, options.rate);
  if (options.quality >= 0 && !is_lossy(format)) {
    fail_usage(display_name(output, true) + ": --quality applies to the lossy formats (.opus, .ogg, .mp3), not " +
               format.name);
  }
  auto checked = open_coded_source(input, options.force);
  // Judge the start of the input before anything is written: an output that
  // is a pipe or a device cannot take back what it was given. A file's first
  // 64 frames are read ahead; a stream's first frame only, since waiting for
  // more would hold back live output.
  checked->look_ahead(checked->total_bytes() > 0 ? kLookAheadFrames : 1);
  check_source(*checked);
  std::unique_ptr<ChannelSource> channel;
  ByteSource* source = checked.get();
  if (options.bitErrors.enabled || options.frameLoss.enabled || options.channel.burst.enabled ||
      !options.channel.pattern.empty()) {
    channel = std::make_unique<ChannelSource>(*checked, options.bitErrors, options.frameLoss, options.channel);
    source = channel.get();
  }
  const HeaderInfo* header = checked->header();  // read with the look ahead
  OutputFile out(output, options.common.output);
  std::unique_ptr<PcmSink> sink =
      make_pcm_sink(out, format, options.rate, predicted_samples(*checked, options),
                    options.quality < 0 ? kDefaultQuality : options.quality);
  if (options.rate != kCodecRate) sink = make_resampling_sink(std::move(sink), options.rate);
  // A headed file with a sample count: the padding of its last frame is
  // cut (scaled by the warp), once the input turns out to hold every frame.
  TailCutSink* tail = nullptr;
  if (header != nullptr && header->fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES) {
    auto cut = std::make_unique<TailCutSink>(std::move(sink), codec_file_tail_cut(header->fixed.sampleCount, options.warp));
    tail = cut.get();
    sink = std::move(cut);
  }
  if (header != nullptr) {
    verbose_line(options.common, in_name + ": nb57 file header, " +
                                     (header->fixed.sampleCount == CODEC_FILE_UNKNOWN_SAMPLES
                                          ? std::string("sample count unknown")
                                          : std::to_string(header->fixed.sampleCount) + " samples") +
                                     ", " + std::to_string(header->comments.size()) + " comments");
  }
  verbose_line(options.common, out.name() + ": " + format.name + ", " + std::to_string(options.rate) + " Hz mono" +
                                   (options.rate != kCodecRate ? ", resampled from 8000 Hz by libsoxr (high quality)" : "") +
                                   (out.streaming() ? ", written as it is decoded" : ""));

  // What every decode does once its samples are out: the input's checks,
  // the output committed, the notes; then what the job reports.
  const auto finish = [&](Progress& progress) {
    check_source(*checked);
    if (channel) check_source(*channel);
    if (tail != nullptr) tail->drop(checked->complete());
    sink->finish();
    out.commit();
    progress.done();
    if (!options.common.quiet) {
      const std::string note = checked->trailing_note();
      if (!note.empty()) print_error_line("nb57: warning: " + in_name + ": " + note);
    }
  };
  const auto result_of = [&](const Progress& progress) {
    JobResult result;
    result.output = out.name();
    result.frames = checked->check().frames();
    result.bytes = out.bytes_written();
    result.seconds = static_cast<double>(sink->samples_out()) / options.rate;
    result.wallSeconds = progress.elapsed();
    return result;
  };

  if (options.concealRepeat) {
    Progress progress(show_progress, label_prefix + "decoding " + in_name);
    decode_repeating(*source, channel.get(), *sink, options, progress);
    finish(progress);
    report_channel(options, channel.get(), in_name, "by repeating the last frame");
    return result_of(progress);
  }

  HostStream stream(host, host.decoding(), *source, in_name);
  verbose_line(options.common, "decoding with " + host.provider_name(host.decoding()) + " from " + host.path());
  if (options.warp != 1.0f) stream.set_preference("Warp factor", hostword_from_float(options.warp));
  Progress progress(show_progress, label_prefix + "decoding " + in_name);

  // One output frame per call, so that comfort noise starts exactly at the
  // frame asked for. The stream zero-fills past the end of its input and
  // reports only the real bytes; a short count is the end. Lost frames are
  // concealed as a host conceals a gap: before the call that would have
  // read them, the stream's "Comfort noise frames" preference grows by
  // their number.
  std::uint8_t bytes[kPcmFrameBytes];
  std::int16_t pcm[kFrameSamples];
  std::uint64_t frame = 0;
  std::size_t next_request = 0;
  const auto& requests = options.comfortNoise;
  // A lost input frame stands for `warp` output frames, as the frames around
  // it do: the gaps are concealed with that many frames, the fractions
  // carried from gap to gap, so that the output keeps the length of the
  // lossless decode at any warp.
  double concealment_owed = 0.0;
  const auto output_frames_for = [&](std::uint32_t lost) {
    concealment_owed += static_cast<double>(lost) * static_cast<double>(options.warp);
    // A little slack for warps such as 0.7f that lie just below their decimal value.
    const double whole = std::floor(concealment_owed + 1e-6);
    concealment_owed = std::max(0.0, concealment_owed - whole);
    return static_cast<std::uint32_t>(std::min(whole, 2147483647.0));
  };
  for (;;) {
    while (next_request < requests.size() && requests[next_request].at <= frame) {
      stream.set_preference("Comfort noise frames", hostword_from_int(requests[next_request].count));
      ++next_request;
    }
    if (channel) {
      const std::uint32_t lost = channel->announce_gap();
      const std::uint32_t gap = lost > 0 ? output_frames_for(lost) : 0;
      if (gap > 0 && frame == 0) {
        // Lost before anything was decoded: the stream would repeat a frame
        // it never made. There is nothing to conceal yet: silence.
        const std::int16_t silence[kFrameSamples] = {};
        for (std::uint32_t i = 0; i < gap; ++i) sink->write(silence, kFrameSamples);
        frame += gap;
      } else if (gap > 0) {
        // Added to any comfort noise still pending (the preference hands
        // back its previous value).
        const auto gap_word = hostword_from_int(static_cast<std::int32_t>(gap));
        const auto pending = static_cast<std::int32_t>(stream.set_preference("Comfort noise frames", gap_word));
        if (pending > 0) {
          stream.set_preference("Comfort noise frames", hostword_from_int(pending + static_cast<std::int32_t>(gap)));
        }
      }
    }
    const std::size_t got = stream.process(bytes, sizeof bytes);
    const std::size_t samples = got / 2;
    if constexpr (std::endian::native == std::endian::little) {
      if (samples > 0) std::memcpy(pcm, bytes, 2 * samples);  // little-endian, as the host is
    } else {
      for (std::size_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
      }
    }
    if (samples > 0) sink->write(pcm, samples);
    if (got < sizeof bytes) break;
    ++frame;
    // The percentage is an attribute query through the host: asked only
    // when a line is drawn, not once per frame.
    if (progress.due()) progress.update(percent_of(stream), static_cast<double>(frame) * kFrameSeconds);
  }
  finish(progress);
  for (std::size_t i = next_request; i < requests.size(); ++i) {
    print_error_line("nb57: warning: " + in_name + ": --comfort-noise " + std::to_string(requests[i].at) + ":" +
                     std::to_string(requests[i].count) + " was not applied: the output has only " +
                     std::to_string(frame) + " frames");
  }
  report_channel(options, channel.get(), in_name, "with comfort noise");
  return result_of(progress);
}

int run_jobs(const std::vector<Job>& jobs, int threads, bool quiet, const JobWork& work) {
  const bool terminal = !quiet && progress_wanted();
  const std::size_t workers = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, jobs.size());
  const bool per_file_progress = terminal && workers == 1;
  const bool batch_progress = terminal && workers > 1;

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<int> worst{kExitOk};

  auto worker = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      const Job& job = jobs[i];
      const std::string prefix =
          jobs.size() > 1 ? "[" + std::to_string(i + 1) + "/" + std::to_string(jobs.size()) + "] " : "";
      try {
        const JobResult r = work(job, per_file_progress, prefix);
        if (terminal) {
          char line[512];
          const std::string speed = realtime_text(r.seconds, r.wallSeconds);
          std::snprintf(line, sizeof line, "nb57: wrote %s: %llu frames, %.2f s, %llu bytes%s%s%s", r.output.c_str(),
                        static_cast<unsigned long long>(r.frames), r.seconds,
                        static_cast<unsigned long long>(r.bytes), speed.empty() ? "" : " (", speed.c_str(),
                        speed.empty() ? "" : ")");
          print_error_line(line);
        }
      } catch (const ToolError& e) {
        if (!broken_pipe_seen()) print_error_line(std::string("nb57: ") + e.what());
        int seen = worst.load();
        while (seen < e.code() && !worst.compare_exchange_weak(seen, e.code())) {
        }
      } catch (const std::exception& e) {
        print_error_line("nb57: " + display_name(job.input, false) + ": " + e.what());
        int seen = worst.load();
        while (seen < kExitIo && !worst.compare_exchange_weak(seen, kExitIo)) {
        }
      }
      const std::size_t done = ++finished;
      if (batch_progress) {
        print_progress_line("nb57: " + std::to_string(done) + " of " + std::to_string(jobs.size()) + " files done");
      }
    }
  };

  if (workers == 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
  }
  if (batch_progress) clear_progress_line();
  return worst.load();
}

}  // namespace nb57::tool
