// SPDX-License-Identifier: Apache-2.0
#include "tool_common.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <mutex>

namespace nb57::tool {
namespace {

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}
// Zero means no progress line is on screen. Both functions that change it, clear_locked() and
// print_progress_line(), do so under the mutex.
std::size_t progress_width = 0;  // characters of the progress line now shown; guarded by stderr_mutex
std::atomic<bool> progress_forced{false};

// The caller must already hold stderr_mutex(): std::mutex is not recursive, so locking here would
// deadlock. A width of 12 prints 12 spaces between two carriage returns, which leaves the cursor
// at column one.
void clear_locked() {
  if (progress_width == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress_width), "");
  progress_width = 0;
}

}  // namespace

std::string display_name(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  return path;
}

std::string errno_text(int error_number) {
  std::string text = std::strerror(error_number);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The result keeps its dot and is in lower case: "a/B.WAV" gives ".wav". A name that is only a dot
// and letters, such as ".raw", has no extension for std::filesystem.
std::string extension_of(const std::string& path) {
  if (path == "-") return "";
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool has_raw_extension(const std::string& path) {
  const std::string ext = extension_of(path);
  return ext == ".raw" || ext == ".pcm";
}

std::string quote_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, then continuation bytes.
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = len != 0 && i + len <= n;
    // Keeps the lead byte's payload bits; each continuation byte then adds six. C3 A9 starts as
    // 0x03 and ends as 0xE9.
    std::uint32_t code = len == 2 ? c & 0x1Fu : len == 3 ? c & 0x0Fu : c & 0x07u;
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      valid = (d & 0xC0) == 0x80;
      code = (code << 6) | (d & 0x3Fu);
    }
    // Refuses overlong forms, surrogates, values past 0x10FFFF and the C1 controls. Two-byte
    // overlongs need no test, as the lead bytes C0 and C1 already got length 0.
    valid = valid && !(len == 3 && code < 0x800) && !(len == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
            !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code <= 0x9F);
    if (!valid) {
      // Only the lead byte is escaped, and the scan resumes at the next one. C2 9B thus comes out
      // as \xc2\x9b, while a valid character after a stray lead byte survives.
      escape(c);
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

void print_error_line(const std::string& line) {
  const std::string quoted = quote_controls(line);
  std::lock_guard<std::mutex> lock(stderr_mutex());
  clear_locked();
  std::fprintf(stderr, "%s\n", quoted.c_str());
  std::fflush(stderr);
}

void print_progress_line(const std::string& text) {
  const std::string line = quote_controls(text);
  std::lock_guard<std::mutex> lock(stderr_mutex());
  if (progress_in_lines()) {
    // A log, not a terminal: each report on a line of its own.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "\r%s", line.c_str());
  // A shorter text would leave the old tail visible: going from 20 to 15 writes 5 spaces, then the
  // text again so that the cursor rests at its end.
  if (line.size() < progress_width) {
    std::fprintf(stderr, "%*s", static_cast<int>(progress_width - line.size()), "");
    std::fprintf(stderr, "\r%s", line.c_str());
  }
  // At least 1, so that even an empty text counts as a line shown.
  progress_width = std::max<std::size_t>(line.size(), 1);
  std::fflush(stderr);
}

void clear_progress_line() {
  std::lock_guard<std::mutex> lock(stderr_mutex());
  clear_locked();
  std::fflush(stderr);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void force_progress(bool on) { progress_forced = on; }
bool progress_wanted() { return progress_forced || stderr_is_terminal(); }
bool progress_in_lines() { return progress_forced && !stderr_is_terminal(); }

}  // namespace nb57::tool
