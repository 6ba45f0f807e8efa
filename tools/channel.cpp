// SPDX-License-Identifier: Apache-2.0
#include "channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tool_common.h"

namespace nb57::tool {
namespace {

// Simulates a lossy channel between a source of coded frames and its reader, and parses the
// options that describe it. The parsers turn text into rates, bursts, bit ranges and error
// patterns, and stop with a usage message on bad input. ChannelSource then pulls whole frames from
// the inner source, drops some, flips bits in others and hands the rest on through read(). Lost
// frames leave no bytes behind: they are counted until announce_gap() reports them. The draws come
// from seeded generators, so the same options and input give the same damage.
constexpr int kCodedBits = 54;  // bits a frame carries; 54 and 55 are not sent

}  // namespace

ChannelRate parse_channel_rate(const std::string& option, const std::string& text) {
  ChannelRate r;
  r.enabled = true;
  r.text = text;
  const std::size_t colon = text.find(':');
  const std::string rate_text = text.substr(0, colon);
  bool ok = !rate_text.empty() && rate_text.find_first_not_of("0123456789.eE-+") == std::string::npos;
  if (ok) {
    try {
      std::size_t used = 0;
      r.rate = std::stod(rate_text, &used);
      // The whole text must have been used, so "0.1-2" is refused although stod reads 0.1 from it.
      ok = used == rate_text.size() && r.rate >= 0.0 && r.rate <= 1.0;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (ok && colon != std::string::npos) {
    const std::string seed = text.substr(colon + 1);
    // Nineteen digits stay below 2^64, so stoull cannot overflow. A colon with nothing after it is
    // an error, not a default seed.
    ok = !seed.empty() && seed.size() <= 19 && seed.find_first_not_of("0123456789") == std::string::npos;
    if (ok) r.seed = std::stoull(seed);
  }
  if (!ok) {
    fail_usage(option + " " + text + ": expected RATE[:SEED], a probability from 0 to 1 (0.01 = 1 in 100) and " +
               "optionally a whole number that seeds the draws");
  }
  return r;
}

namespace {

bool parse_number(const std::string& text, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789.eE-+") != std::string::npos) return false;
  try {
    std::size_t used = 0;
    *out = std::stod(text, &used);
    // stod throws for a value out of range such as "1e999", which the handler below turns into
    // false.
    return used == text.size() && std::isfinite(*out);
  } catch (const std::exception&) {
    return false;
  }
}

bool parse_seed(const std::string& text, std::uint64_t* out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return true;
}

bool parse_bit(const std::string& text, int* out) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  // Two digits can reach 99, so the bound is still needed: 53 is the last bit accepted.
  return *out < kCodedBits;
}

// The fields' bit ranges, as the frame carries them.
struct Field {
  const char* name;
  int first, last;
};
// "lsf" covers the same bits as lsf1 to lsf10 together. Bit 53 is in none of these fields and can
// be reached by number only.
constexpr Field kFields[] = {{"voicing", 0, 3},  {"pitch", 4, 11},  {"energy", 12, 17}, {"lsf", 18, 52},
                             {"lsf1", 18, 20},   {"lsf2", 21, 24},  {"lsf3", 25, 28},   {"lsf4", 29, 32},
                             {"lsf5", 33, 36},   {"lsf6", 37, 40},  {"lsf7", 41, 43},   {"lsf8", 44, 46},
                             {"lsf9", 47, 49},   {"lsf10", 50, 52}};

}  // namespace

BurstLoss parse_burst_loss(const std::string& option, const std::string& text) {
  BurstLoss b;
  b.enabled = true;
  b.text = text;
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
  // Without a second colon the count passed to substr is huge and takes the rest of the text. The
  // rate stays below 1 because lost_at divides by 1 - rate.
  bool ok = first != std::string::npos && parse_number(text.substr(0, first), &b.rate) && b.rate >= 0.0 &&
            b.rate < 1.0 && parse_number(text.substr(first + 1, second - first - 1), &b.meanBurst) &&
            b.meanBurst >= 1.0 && b.meanBurst <= 1e9;
  if (ok && second != std::string::npos) ok = parse_seed(text.substr(second + 1), &b.seed);
  if (!ok) {
    fail_usage(option + " " + text + ": expected RATE:LENGTH[:SEED], the share of frames lost (0 to below 1), the " +
               "mean length of a burst in frames (1 or more) and optionally a whole number that seeds the draws");
  }
  return b;
}

BitRange parse_bit_range(const std::string& option, const std::string& text) {
  for (const Field& f : kFields) {
    if (text == f.name) return {f.first, f.last};
  }
  BitRange r;
  const std::size_t dash = text.find('-');
  // A single number N becomes the range N to N; the comma expression copies it and yields true.
  bool ok = dash == std::string::npos ? parse_bit(text, &r.first) && ((r.last = r.first), true)
                                      : parse_bit(text.substr(0, dash), &r.first) &&
                                            parse_bit(text.substr(dash + 1), &r.last) && r.first <= r.last;
  if (!ok) {
    fail_usage(option + " " + text + ": expected FIRST-LAST or N, bits from 0 to 53, or a field: voicing, pitch, " +
               "energy, lsf, lsf1 to lsf10");
  }
  return r;
}

std::vector<std::uint8_t> read_error_pattern(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_usage("--error-pattern " + path + ": cannot be read");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file is refused, because an empty pattern means "no pattern" to next_frame.
  if (bytes.empty() || bytes.size() % kFrameBytes != 0) {
    fail_usage("--error-pattern " + path + ": " + std::to_string(bytes.size()) +
               " bytes, expected a whole number of 7-byte frames");
  }
  return bytes;
}

// The SplitMix64 generator: the state advances by a fixed odd constant and the shifts and
// multiplications scramble a copy of it. The sequence depends on the seed alone.
std::uint64_t ChannelRandom::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Each model has its own generator, so turning on one or changing its rate does not shift the
// draws of the others.
ChannelSource::ChannelSource(ByteSource& inner, const ChannelRate& bit_errors, const ChannelRate& frame_loss,
                             const ChannelModel& model)
    : inner_(inner),
      bit_errors_(bit_errors),
      frame_loss_(frame_loss),
      model_(model),
      bit_random_(bit_errors.seed),
      loss_random_(frame_loss.seed),
      burst_random_(model.burst.seed) {}

// Must be asked in index order. The answer is kept because announce_gap() and next_frame() may
// both ask about the same frame, and a second draw could contradict the first.
bool ChannelSource::lost_at(std::uint64_t index) {
  if (!frame_loss_.enabled && !model_.burst.enabled) return false;
  if (!has_decision_ || decided_ != index) {
    // Each frame draws from each enabled model once, in index order.
    bool lost = frame_loss_.enabled && loss_random_.chance(frame_loss_.rate);
    if (model_.burst.enabled) {
      const BurstLoss& b = model_.burst;
      const double to_good = 1.0 / b.meanBurst;
      // Two states, good and bad, with these chances of changing. For a rate of 0.1 and a mean
      // burst of 4, to_good is 0.25 and to_bad is 0.1 / (4 * 0.9), about 0.028, so the bad state
      // holds 0.028 / 0.278, or 0.1, of the frames.
      const double to_bad = b.rate <= 0.0 ? 0.0 : std::min(1.0, b.rate / (b.meanBurst * (1.0 - b.rate)));
      burstBad_ = burst_random_.chance(burstBad_ ? 1.0 - to_good : to_bad);
      lost = lost || burstBad_;
    }
    decision_ = lost;
    decided_ = index;
    has_decision_ = true;
  }
  return decision_;
}

bool ChannelSource::next_frame() noexcept {
  cur_size_ = cur_pos_ = 0;
  while (!ended_) {
    const std::size_t got = inner_.read(cur_, kFrameBytes);
    if (!inner_.error().empty()) error_ = inner_.error();
    if (got < static_cast<std::size_t>(kFrameBytes)) {
      ended_ = true;
      cur_size_ = got;  // a trailing piece passes as it is
      return got > 0;
    }
    const bool lost = lost_at(index_);
    // Lost frames advance the index too, so it keeps counting input frames.
    ++index_;
    if (lost) {
      ++lost_;
      ++unannounced_;
      continue;
    }
    if (bit_errors_.enabled) {
      // One draw per bit sent, so that a range changes which bits can flip
      // but not the draws of the others.
      for (int bit = 0; bit < kCodedBits; ++bit) {
        const bool hit = bit_random_.chance(bit_errors_.rate);
        if (hit && bit >= model_.bits.first && bit <= model_.bits.last) {
          // Bits count from the lowest of each byte: bit 13 is bit 5 of byte 1.
          cur_[bit / 8] = static_cast<std::uint8_t>(cur_[bit / 8] ^ (1u << (bit % 8)));
          ++flipped_;
        }
      }
      // Counts all coded bits of the frame, including those outside the chosen range.
      bits_sent_ += kCodedBits;
    }
    if (!model_.pattern.empty()) {
      // Pattern frame k applies to input frame k (lost ones included).
      const std::size_t frames = model_.pattern.size() / kFrameBytes;
      // The pattern repeats, and index_ has already moved on by one. With a pattern of two frames,
      // input frame 5 uses pattern frame 1, at byte 7.
      const std::size_t at = static_cast<std::size_t>((index_ - 1) % frames) * kFrameBytes;
      for (int bit = 0; bit < kCodedBits; ++bit) {
        if ((model_.pattern[at + bit / 8] >> (bit % 8)) & 1u) {
          cur_[bit / 8] = static_cast<std::uint8_t>(cur_[bit / 8] ^ (1u << (bit % 8)));
          ++patternFlipped_;
        }
      }
    }
    cur_size_ = kFrameBytes;
    return true;
  }
  return false;
}

std::uint32_t ChannelSource::announce_gap() noexcept {
  // In the middle of a frame nothing is read ahead, since cur_ still holds bytes that read() has
  // to deliver.
  if (cur_pos_ == cur_size_ && !ended_) {
    // Between frames: take the lost frames ahead now, so that the gap is
    // concealed where it is.
    while (!ended_ && lost_at(index_)) {
      std::uint8_t skipped[7];
      const std::size_t got = inner_.read(skipped, kFrameBytes);
      if (got < static_cast<std::size_t>(kFrameBytes)) {
        ended_ = true;
        // A trailing piece is not a frame and cannot be lost, so it moves to cur_ for read() to
        // deliver.
        std::memcpy(cur_, skipped, got);
        cur_size_ = got;
        cur_pos_ = 0;
        break;
      }
      ++index_;
      ++lost_;
      ++unannounced_;
    }
  }
  const std::uint32_t gap = unannounced_;
  // Reset so that each lost frame is reported once.
  unannounced_ = 0;
  return gap;
}

std::size_t ChannelSource::read(std::uint8_t* dst, std::size_t n) noexcept {
  std::size_t out = 0;
  while (out < n) {
    // A request need not match frames: for 10 bytes a whole 7-byte frame is copied, then 3 bytes
    // of the next, and the other 4 wait in cur_.
    if (cur_pos_ == cur_size_ && !next_frame()) break;
    const std::size_t k = std::min(n - out, cur_size_ - cur_pos_);
    std::memcpy(dst + out, cur_ + cur_pos_, k);
    cur_pos_ += k;
    out += k;
  }
  delivered_ += out;
  return out;
}

}  // namespace nb57::tool
