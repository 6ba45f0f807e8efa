// SPDX-License-Identifier: Apache-2.0
// The two file forms in front of a decoder: raw frames pass as they come;
// the headed form (nb57/file.h) has its header read and kept out, only the
// frames its sample count gives pass, and the padding of the last one is
// reported for the caller to cut from its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "nb57/file.h"

namespace nb57::python {

class FileForm {
 public:
  // Takes the next `count` bytes of the input and appends the frame bytes
  // among them to `frames`. Throws std::invalid_argument for a damaged
  // header or one this library does not read.
  void take(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& frames);
  // Ends the input; appends any bytes still held (fewer than 7 of a raw
  // input) to `frames`. Throws std::invalid_argument when it ended inside a
  // header.
  void finish(std::vector<std::uint8_t>& frames);

  bool decided() const { return decided_; }
  bool headed() const { return headed_; }
  const CodecFileHeader& header() const { return header_; }
  const std::vector<std::string>& comments() const { return comments_; }
  // True for a headed input with a count that held every frame it counts
  // (known once the input has ended).
  bool complete() const;
  // Frame bytes passed on so far, and bytes after the counted frames.
  std::uint64_t frame_bytes() const { return passed_; }
  std::uint64_t extra_bytes() const { return extra_; }

 private:
  void decide(std::vector<std::uint8_t>& frames);
  void pass(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& frames);

  bool decided_ = false;
  bool headed_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> head_;  // the first bytes, until the form is known
  CodecFileHeader header_{};
  std::vector<std::string> comments_;
  std::uint64_t limit_ = UINT64_MAX;  // frame bytes the header admits
  std::uint64_t passed_ = 0;
  std::uint64_t extra_ = 0;
};

// Output samples to cut from the end at `rate` Hz for a headed input that
// turned out complete: the tail cut at `warp`, scaled to the output rate.
std::size_t tail_cut_at(const FileForm& form, float warp, int rate);

}  // namespace nb57::python
