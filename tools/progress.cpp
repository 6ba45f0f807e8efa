// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cstdio>
#include <cstdlib>

#include "tool_common.h"

namespace nb57::tool {

namespace {
// Draws a throttled progress line and takes it away again. update prints only when due says the
// interval has passed, and shown_ records that a line is standing, which is what lets done be
// called repeatedly, the last time by the destructor.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::chrono::milliseconds kLineInterval{1000};  // between report lines in a log

// NB57_PROGRESS_INTERVAL_MS, a whole number of milliseconds from 0 to
// 60000, replaces the redraw interval; the tests set 0 so that a line is
// drawn however fast the machine encodes. Anything else is ignored.
std::chrono::milliseconds redraw_interval(std::chrono::milliseconds fallback) {
  const char* env = std::getenv("NB57_PROGRESS_INTERVAL_MS");
  if (env == nullptr || *env == '\0') return fallback;
  char* end = nullptr;
  const long ms = std::strtol(env, &end, 10);
  // end must reach the terminating zero, so "250ms" is refused; a number too large for long
  // becomes LONG_MAX and fails the range check.
  if (*end != '\0' || ms < 0 || ms > 60000) return fallback;
  return std::chrono::milliseconds{ms};
}
}  // namespace

// last_ starts at start_, so work shorter than one interval prints nothing.
Progress::Progress(bool enabled, std::string label)
    : enabled_(enabled),
      label_(std::move(label)),
      interval_(redraw_interval(progress_in_lines() ? kLineInterval : kRedrawInterval)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { done(); }

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool Progress::due() const {
  return enabled_ && std::chrono::steady_clock::now() - last_ >= interval_;
}

void Progress::update(double percent, double audio_seconds) {
  if (!due()) return;
  const auto now = std::chrono::steady_clock::now();
  last_ = now;
  // snprintf cuts a line longer than 255 characters.
  char line[256];
  const std::string speed = realtime_text(audio_seconds, elapsed());
  if (percent >= 0.0) {
    std::snprintf(line, sizeof line, "nb57: %s %3.0f%%  %.1f s  %s", label_.c_str(), percent, audio_seconds,
                  speed.c_str());
  } else {
    std::snprintf(line, sizeof line, "nb57: %s  %.1f s  %s", label_.c_str(), audio_seconds, speed.c_str());
  }
  print_progress_line(line);
  shown_ = true;
}

void Progress::done() {
  if (shown_) clear_progress_line();
  shown_ = false;
}

std::string realtime_text(double audio_seconds, double wall_seconds) {
  // Also keeps the division from a zero time; 60 s of audio in 0.5 s gives "120x realtime".
  if (wall_seconds < 1e-3 || audio_seconds <= 0.0) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.0fx realtime", audio_seconds / wall_seconds);
  return text;
}

}  // namespace nb57::tool
