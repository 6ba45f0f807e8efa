// SPDX-License-Identifier: Apache-2.0
// Checks that an input is coded speech before and while it is read.
//
// The coded format has no header and no signature, but a real coded file
// has two tell-tales: it does not start with another format's signature,
// and bits 54 and 55 of every frame (the top two bits of its last byte)
// are 0: the encoder writes them so, and a 54-bit channel does not carry
// them. An input is refused when it starts with a known audio or container
// signature, or as soon as more than one frame in 16 of those read so far
// has one of those bits set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_input.h"
#include "nb57/file.h"

namespace nb57::tool {

// What the first bytes of an input say it is ("a WAV file (RIFF/WAVE)"), or
// "" when they carry no signature we know. Looks at up to the first 12 bytes.
std::string foreign_signature(const std::uint8_t* data, std::size_t size);

// True when bits 54 or 55 of the 7-byte frame are set.
bool frame_has_spare_bits(const std::uint8_t* frame);

// The running judgement over the frames of one input.
class CodedInputCheck {
 public:
  // force: count, but never refuse.
  CodedInputCheck(std::string name, bool force) : name_(std::move(name)), force_(force) {}

  // Looks at the input's first bytes; returns the refusal, or "".
  std::string check_start(const std::uint8_t* data, std::size_t size);
  // Takes the next frame; returns the refusal, or "".
  std::string check_frame(const std::uint8_t* frame);

  std::uint64_t frames() const { return frames_; }
  std::uint64_t spare_frames() const { return spare_; }

 private:
  std::string name_;
  bool force_;
  std::uint64_t frames_ = 0;
  std::uint64_t spare_ = 0;
};

// A source of coded frames that checks what it delivers. Reads the first
// frame (12 bytes for a RIFF or IFF container) ahead to look for a signature; every whole frame is read and
// judged before any of its bytes is handed out. On a refusal the source
// ends before that frame and error() says why (prefixed by the input's name).
//
// An input that starts with the file header (nb57/file.h) is the headed
// form: the header is read and checked first (a damaged one is refused
// whatever --force says), its bytes are not handed out, the spare-bit check
// only counts, and when the header gives the sample count the frames it
// counts are all that is handed out (extra_bytes() counts what follows).
struct HeaderInfo {
  CodecFileHeader fixed{};
  std::vector<std::string> comments;  // as stored: KEY=value, UTF-8 unless damaged
};

class CheckedCodedSource final : public ByteSource {
 public:
  CheckedCodedSource(std::unique_ptr<ByteSource> inner, std::string name, bool force);
  // Reads the start of the input (and a header) now rather than at the
  // first read(); afterwards header() and error() tell what it is.
  void start() noexcept {
    if (!started_) fill_head();
  }
  // The header of the headed form, or null for raw frames (or before start).
  const HeaderInfo* header() const { return headed_ ? &header_ : nullptr; }
  // True when the input was headed with a sample count and held every frame it counts.
  bool complete() const {
    return headed_ && header_.fixed.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES &&
           check_.frames() == codec_file_frame_count(header_.fixed.sampleCount);
  }
  // Bytes after the frames a header counts (read and dropped).
  std::uint64_t extra_bytes() const { return extra_; }
  std::size_t read(std::uint8_t* dst, std::size_t n) noexcept override;
  std::uint64_t total_bytes() const override { return inner_->total_bytes(); }

  const CodedInputCheck& check() const { return check_; }
  // Reads and judges up to `frames` frames ahead (fewer at the end of the
  // input or on a refusal, which error() then gives), to be handed out by
  // read() as usual: a caller that cannot take back what it writes looks
  // before it writes.
  void look_ahead(std::size_t frames) noexcept;
  // The bytes after the last whole frame, once the input has ended.
  std::string trailing_bytes() const { return std::string(partial_, partial_ + partial_size_); }
  // "3 trailing bytes (1f 00 a2) are not a whole frame and are not decoded",
  // or "" when the input ended on a whole frame.
  std::string trailing_note() const;

 private:
  std::size_t fill_head() noexcept;
  bool read_header() noexcept;
  bool pull_frame() noexcept;

  std::unique_ptr<ByteSource> inner_;
  std::string name_;
  CodedInputCheck check_;
  bool started_ = false;
  bool refused_ = false;
  std::uint8_t head_[12] = {};
  bool head_ended_ = false;  // the input ended within the head
  std::size_t head_size_ = 0;
  std::size_t head_read_ = 0;
  std::uint8_t ready_[7] = {};  // the frame being handed out
  std::size_t ready_size_ = 0;
  std::size_t ready_pos_ = 0;
  bool ended_ = false;
  std::uint8_t partial_[7] = {};  // the trailing piece, once the input ended
  std::size_t partial_size_ = 0;
  std::string ahead_;  // judged bytes read ahead, handed out before any other
  std::size_t ahead_pos_ = 0;
  bool headed_ = false;
  HeaderInfo header_;
  std::uint64_t extra_ = 0;
};

// open_byte_source(path) wrapped in a CheckedCodedSource.
std::unique_ptr<CheckedCodedSource> open_coded_source(const std::string& path, bool force);

}  // namespace nb57::tool
