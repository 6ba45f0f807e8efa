// SPDX-License-Identifier: Apache-2.0
#include "channel.h"

#include <algorithm>
#include <cstring>

#include "tool_common.h"

namespace nb57::tool {
namespace {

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
      ok = used == rate_text.size() && r.rate >= 0.0 && r.rate <= 1.0;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (ok && colon != std::string::npos) {
    const std::string seed = text.substr(colon + 1);
    ok = !seed.empty() && seed.size() <= 19 && seed.find_first_not_of("0123456789") == std::string::npos;
    if (ok) r.seed = std::stoull(seed);
  }
  if (!ok) {
    fail_usage(option + " " + text + ": expected RATE[:SEED], a probability from 0 to 1 (0.01 = 1 in 100) and " +
               "optionally a whole number that seeds the draws");
  }
  return r;
}

std::uint64_t ChannelRandom::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

ChannelSource::ChannelSource(ByteSource& inner, const ChannelRate& bit_errors, const ChannelRate& frame_loss)
    : inner_(inner),
      bit_errors_(bit_errors),
      frame_loss_(frame_loss),
      bit_random_(bit_errors.seed),
      loss_random_(frame_loss.seed) {}

bool ChannelSource::lost_at(std::uint64_t index) {
  if (!frame_loss_.enabled) return false;
  if (!has_decision_ || decided_ != index) {
    decision_ = loss_random_.chance(frame_loss_.rate);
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
    ++index_;
    if (lost) {
      ++lost_;
      ++unannounced_;
      continue;
    }
    if (bit_errors_.enabled) {
      for (int bit = 0; bit < kCodedBits; ++bit) {
        if (bit_random_.chance(bit_errors_.rate)) {
          cur_[bit / 8] = static_cast<std::uint8_t>(cur_[bit / 8] ^ (1u << (bit % 8)));
          ++flipped_;
        }
      }
      bits_sent_ += kCodedBits;
    }
    cur_size_ = kFrameBytes;
    return true;
  }
  return false;
}

std::uint32_t ChannelSource::announce_gap() noexcept {
  if (cur_pos_ == cur_size_ && !ended_) {
    // Between frames: take the lost frames ahead now, so that the gap is
    // concealed where it is.
    while (!ended_ && lost_at(index_)) {
      std::uint8_t skipped[7];
      const std::size_t got = inner_.read(skipped, kFrameBytes);
      if (got < static_cast<std::size_t>(kFrameBytes)) {
        ended_ = true;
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
  unannounced_ = 0;
  return gap;
}

std::size_t ChannelSource::read(std::uint8_t* dst, std::size_t n) noexcept {
  std::size_t out = 0;
  while (out < n) {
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
