// SPDX-License-Identifier: Apache-2.0
#include "file_form.h"

#include <cmath>
#include <cstring>

#include "nb57/codec.h"

namespace nb57::python {

// Sorts incoming bytes into coded frames and header. Until the form is known, take() gathers bytes
// in head_ and decide() looks at them again on each call. Once it is known, everything goes
// through pass(), which enforces the frame limit. finish() sets ended_ before the last decide(),
// which forces a decision on whatever is held, so it has to come after the last take().
void FileForm::take(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& frames) {
  if (decided_) {
    pass(bytes, count, frames);
    return;
  }
  head_.insert(head_.end(), bytes, bytes + count);
  decide(frames);
}

// Seven bytes tell: the magic's first seven cannot be a frame the encoder
// wrote. A headed input then waits for its whole header.
void FileForm::decide(std::vector<std::uint8_t>& frames) {
  if (head_.size() < NB57_FRAME_BYTES && !ended_) return;
  // Reached with fewer than 7 bytes only once the input has ended; the length test comes first so
  // that memcmp never reads past head_.
  if (head_.size() < NB57_FRAME_BYTES || std::memcmp(head_.data(), CODEC_FILE_MAGIC, NB57_FRAME_BYTES) != 0) {
    decided_ = true;
    std::vector<std::uint8_t> held;
    held.swap(head_);
    pass(held.data(), held.size(), frames);
    return;
  }
  std::size_t needed = 0;
  const CodecStatus status = codec_file_read_header(head_.data(), head_.size(), &header_, &needed);
  if (status == CODEC_ERR_FILE_SHORT) {
    if (ended_) {
      throw std::invalid_argument("the file header is cut short (" + std::to_string(head_.size()) + " of " +
                                  std::to_string(needed) + " bytes)");
    }
    return;
  }
  if (status == CODEC_ERR_FILE_VERSION) {
    throw std::invalid_argument("file header version " + std::to_string(head_[8]) +
                                " is newer than this module reads (" + std::to_string(CODEC_FILE_VERSION) + ")");
  }
  if (status != CODEC_OK) throw std::invalid_argument(std::string("damaged file header: ") + codec_status_text(status));
  decided_ = headed_ = true;
  for (std::uint32_t i = 0; i < header_.commentCount; ++i) {
    const std::uint8_t* text = nullptr;
    std::uint32_t length = 0;
    if (codec_file_comment(head_.data(), head_.size(), i, &text, &length) == CODEC_OK) {
      comments_.emplace_back(reinterpret_cast<const char*>(text), length);
    }
  }
  if (header_.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES) {
    limit_ = codec_file_frame_count(header_.sampleCount) * NB57_FRAME_BYTES;
  }
  // Whatever followed the header in the same input is already frame data, so it is copied out
  // before head_ is emptied.
  std::vector<std::uint8_t> rest(head_.begin() + header_.headerBytes, head_.end());
  head_.clear();
  pass(rest.data(), rest.size(), frames);
}

void FileForm::pass(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& frames) {
  // Without a count limit_ is UINT64_MAX, so everything passes. With a limit of 14 and 7 bytes
  // passed, a piece of 10 gives 7 to frames and 3 to extra_.
  const std::uint64_t room = limit_ - passed_;
  const std::size_t n = room < count ? static_cast<std::size_t>(room) : count;
  frames.insert(frames.end(), bytes, bytes + n);
  passed_ += n;
  extra_ += count - n;
}

void FileForm::finish(std::vector<std::uint8_t>& frames) {
  ended_ = true;
  if (!decided_) decide(frames);
}

bool FileForm::complete() const {
  return headed_ && header_.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES && passed_ == limit_;
}

std::size_t tail_cut_at(const FileForm& form, float warp, int rate) {
  if (!form.complete()) return 0;
  const std::uint64_t cut = codec_file_tail_cut(form.header().sampleCount, warp);
  if (rate == NB57_SAMPLE_RATE) return static_cast<std::size_t>(cut);
  // Rounds to the nearest sample: a cut of 81 at 11025 Hz is 111.63, so 112.
  return static_cast<std::size_t>(std::floor(static_cast<double>(cut) * rate / NB57_SAMPLE_RATE + 0.5));
}

}  // namespace nb57::python
