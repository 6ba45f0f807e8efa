// SPDX-License-Identifier: Apache-2.0
#include "coded_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nb57/frame.h"
#include "tool_common.h"

namespace nb57::tool {
namespace {

// Of the frame's spare bits (53..55 as FrameIndices.spare holds them), 54
// and 55: a channel that carries 54 bits may flip bit 53, never these.
constexpr std::uint8_t kTellTaleSpare = 0x6;
constexpr std::uint64_t kSpareShare = 16;  // refuse when more than 1 frame in this many has them set

bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// An MPEG audio frame header: 11 sync bits, a version other than the
// reserved one, a layer, a bit rate index other than "bad" and a sample
// rate index other than the reserved one.
bool mpeg_header(const std::uint8_t* d, std::size_t size) {
  if (size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return false;
  const int version = (d[1] >> 3) & 3;
  const int layer = (d[1] >> 1) & 3;
  const int bitrate = d[2] >> 4;
  const int rate = (d[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

}  // namespace

bool frame_has_spare_bits(const std::uint8_t* frame) {
  // Bits 48..55 are byte 6, from its least significant bit up (nb57/frame.h):
  // spare bits 1 and 2 (frame bits 54, 55) are its top two, read there
  // instead of unpacking every index of every frame read.
  constexpr unsigned kSpareShift = 53 - 6 * 8;  // frame bit 53 within byte 6
  return (frame[6] & (kTellTaleSpare << kSpareShift)) != 0;
}

std::string foreign_signature(const std::uint8_t* d, std::size_t size) {
  if (starts_with(d, size, 0, "RIFF")) {
    if (starts_with(d, size, 8, "WAVE")) return "a WAV file (RIFF/WAVE)";
    return "a RIFF file";
  }
  if (starts_with(d, size, 0, "RF64")) return "an RF64 (WAV) file";
  if (starts_with(d, size, 0, "fLaC")) return "a FLAC file";
  if (starts_with(d, size, 0, "OggS")) return "an Ogg file (Vorbis, Opus or FLAC)";
  if (starts_with(d, size, 0, "ID3") && size >= 4 && d[3] >= 2 && d[3] <= 4) return "an MP3 file (ID3 tag)";
  if (starts_with(d, size, 0, "FORM")) {
    if (starts_with(d, size, 8, "AIFF") || starts_with(d, size, 8, "AIFC")) return "an AIFF file";
    return "an IFF file";
  }
  if (starts_with(d, size, 0, ".snd")) return "an AU file";
  if (starts_with(d, size, 0, "caff")) return "a CAF file";
  // The sync word alone could begin a coded frame; with the spare bits of
  // the first frame set as well it cannot.
  if (mpeg_header(d, size) && size >= kFrameBytes && frame_has_spare_bits(d)) return "MPEG audio (MP3)";
  return "";
}

std::string CodedInputCheck::check_start(const std::uint8_t* data, std::size_t size) {
  if (force_) return "";
  const std::string what = foreign_signature(data, size);
  if (what.empty()) return "";
  return name_ + ": this looks like " + what + ", not coded speech (.n57); to encode it use 'nb57 encode'"
         "; --force reads it as coded speech anyway";
}

std::string CodedInputCheck::check_frame(const std::uint8_t* frame) {
  ++frames_;
  if (frame_has_spare_bits(frame)) ++spare_;
  if (force_ || spare_ * kSpareShare <= frames_) return "";
  return name_ + ": not coded speech (.n57): " + std::to_string(spare_) + " of the first " +
         std::to_string(frames_) + (frames_ == 1 ? " frame has" : " frames have") +
         " bits 54-55 set, which the encoder never writes; --force reads it as coded speech anyway";
}

CheckedCodedSource::CheckedCodedSource(std::unique_ptr<ByteSource> inner, std::string name, bool force)
    : inner_(std::move(inner)), name_(name), check_(std::move(name), force) {}

// The first frame, and for a RIFF or IFF container the next 5 bytes too
// (the form type at 8..11 names what it holds): enough for every signature
// without waiting for a second frame of a live stream.
std::size_t CheckedCodedSource::fill_head() noexcept {
  started_ = true;
  head_size_ = inner_->read(head_, kFrameBytes);
  head_ended_ = head_size_ < static_cast<std::size_t>(kFrameBytes);
  // The magic's first 7 bytes cannot be a frame the encoder wrote (spare
  // bits set): only then is more than one frame's worth read.
  if (!head_ended_ && std::memcmp(head_, CODEC_FILE_MAGIC, kFrameBytes) == 0) {
    if (!read_header()) refused_ = true;
    if (!inner_->error().empty()) error_ = inner_->error();
    return 0;
  }
  if (!head_ended_ && (starts_with(head_, head_size_, 0, "RIFF") || starts_with(head_, head_size_, 0, "FORM"))) {
    const std::size_t more = inner_->read(head_ + head_size_, sizeof head_ - head_size_);
    head_ended_ = more < sizeof head_ - head_size_;
    head_size_ += more;
  }
  if (!inner_->error().empty()) error_ = inner_->error();
  const std::string refusal = check_.check_start(head_, head_size_);
  if (!refusal.empty()) {
    error_ = refusal;
    refused_ = true;
  }
  return head_size_;
}

// The rest of a header whose first 7 bytes are in head_: read, checked and
// kept; afterwards frames come straight from the input.
bool CheckedCodedSource::read_header() noexcept {
  std::vector<std::uint8_t> bytes(head_, head_ + kFrameBytes);
  head_size_ = 0;
  std::size_t needed = CODEC_FILE_FIXED_BYTES;
  CodecFileHeader fixed{};
  for (;;) {
    const std::size_t have = bytes.size();
    const std::size_t want = needed - have;
    bytes.resize(needed);
    const std::size_t got = inner_->read(bytes.data() + have, want);
    bytes.resize(have + got);
    const CodecStatus status = codec_file_read_header(bytes.data(), bytes.size(), &fixed, &needed);
    if (status == CODEC_OK) break;
    if (status == CODEC_ERR_FILE_SHORT && got == want) continue;
    if (status == CODEC_ERR_FILE_SHORT) {
      error_ = name_ + ": the file header is cut short (" + std::to_string(bytes.size()) + " of " +
               std::to_string(needed) + " bytes)";
    } else if (status == CODEC_ERR_FILE_VERSION) {
      error_ = name_ + ": file header version " + std::to_string(bytes[8]) + " is newer than this program reads (" +
               std::to_string(CODEC_FILE_VERSION) + ")";
    } else {
      error_ = name_ + ": damaged file header: " + codec_status_text(status);
    }
    return false;
  }
  headed_ = true;
  header_.fixed = fixed;
  for (std::uint32_t i = 0; i < fixed.commentCount; ++i) {
    const std::uint8_t* text = nullptr;
    std::uint32_t length = 0;
    if (codec_file_comment(bytes.data(), bytes.size(), i, &text, &length) == CODEC_OK) {
      header_.comments.emplace_back(reinterpret_cast<const char*>(text), length);
    }
  }
  return true;
}

// The next whole frame (or the trailing piece at the end) into ready_.
bool CheckedCodedSource::pull_frame() noexcept {
  ready_size_ = ready_pos_ = 0;
  if (ended_) return false;
  if (headed_ && header_.fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES &&
      check_.frames() >= codec_file_frame_count(header_.fixed.sampleCount)) {
    // Past the frames the header counts: drained and counted, not handed out.
    std::uint8_t sink[4096];
    for (std::size_t got; (got = inner_->read(sink, sizeof sink)) > 0;) extra_ += got;
    if (!inner_->error().empty()) error_ = inner_->error();
    ended_ = true;
    return false;
  }
  std::size_t got = 0;
  while (got < kFrameBytes && head_read_ < head_size_) ready_[got++] = head_[head_read_++];
  if (got < kFrameBytes && !head_ended_) {
    got += inner_->read(ready_ + got, kFrameBytes - got);
    if (!inner_->error().empty()) error_ = inner_->error();
  }
  if (got < static_cast<std::size_t>(kFrameBytes)) {
    ended_ = true;
    std::memcpy(partial_, ready_, got);
    partial_size_ = got;
    ready_size_ = got;  // the trailing piece passes as it is; nothing decodes it
    return got > 0;
  }
  const std::string refusal = check_.check_frame(ready_);
  if (!refusal.empty() && !headed_) {
    error_ = refusal;
    refused_ = true;
    ended_ = true;
    return false;
  }
  ready_size_ = kFrameBytes;
  return true;
}

void CheckedCodedSource::look_ahead(std::size_t frames) noexcept {
  if (!started_) fill_head();
  if (refused_) return;
  try {
    for (std::size_t f = 0; f < frames; ++f) {
      if (ready_pos_ < ready_size_) {
        ahead_.append(reinterpret_cast<const char*>(ready_ + ready_pos_), ready_size_ - ready_pos_);
        ready_pos_ = ready_size_;
      }
      if (!pull_frame()) break;
      ahead_.append(reinterpret_cast<const char*>(ready_), ready_size_);
      ready_pos_ = ready_size_;
    }
  } catch (...) {
    // Out of memory for a few hundred bytes: read on without looking ahead.
  }
}

// Only judged frames are handed out: a refused frame and all after it never are.
std::size_t CheckedCodedSource::read(std::uint8_t* dst, std::size_t n) noexcept {
  if (n == 0) return 0;
  if (!started_) fill_head();
  std::size_t out = 0;
  if (ahead_pos_ < ahead_.size()) {
    out = std::min(n, ahead_.size() - ahead_pos_);
    std::memcpy(dst, ahead_.data() + ahead_pos_, out);
    ahead_pos_ += out;
  }
  if (refused_) {
    delivered_ += out;
    return out;
  }
  while (out < n) {
    if (ready_pos_ == ready_size_ && !pull_frame()) break;
    const std::size_t k = std::min(n - out, ready_size_ - ready_pos_);
    std::memcpy(dst + out, ready_ + ready_pos_, k);
    ready_pos_ += k;
    out += k;
  }
  delivered_ += out;
  return out;
}

std::string CheckedCodedSource::trailing_note() const {
  if (extra_ > 0) {
    return std::to_string(extra_) + (extra_ == 1 ? " byte" : " bytes") + " after the " +
           std::to_string(check_.frames()) + " frames the file header counts " + (extra_ == 1 ? "is" : "are") +
           " not decoded";
  }
  if (partial_size_ == 0) return "";
  std::string bytes;
  char hex[4];
  for (std::size_t i = 0; i < partial_size_; ++i) {
    std::snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", partial_[i]);
    bytes += hex;
  }
  return std::to_string(partial_size_) + (partial_size_ == 1 ? " trailing byte (" : " trailing bytes (") + bytes +
         ") after the last whole frame " + (partial_size_ == 1 ? "is" : "are") + " not decoded";
}

std::unique_ptr<CheckedCodedSource> open_coded_source(const std::string& path, bool force) {
  return std::make_unique<CheckedCodedSource>(open_byte_source(path), display_name(path, false), force);
}

}  // namespace nb57::tool
