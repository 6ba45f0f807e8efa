// SPDX-License-Identifier: Apache-2.0
// The progress line of long work, on standard error when it is a terminal:
// "nb57: encoding talk.wav  42%  3.1 s  95x realtime", redrawn at most ten
// times a second and cleared at the end. Forced (--progress) onto a log or
// pipe, it is a line of its own once a second, and stays.
// NB57_PROGRESS_INTERVAL_MS (for tests) sets the interval in milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace nb57::tool {

class Progress {
 public:
  // A disabled progress shows nothing.
  Progress(bool enabled, std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // True when update() would draw a line now (enabled, and the redraw
  // interval since the last one): callers whose figures cost something to gather ask first.
  bool due() const;
  // percent < 0 when unknown; audio_seconds of audio handled so far.
  void update(double percent, double audio_seconds);
  // Clears the line.
  void done();
  // Seconds since construction.
  double elapsed() const;

 private:
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// "95x realtime" style figure, or "" when too little time passed to tell.
std::string realtime_text(double audio_seconds, double wall_seconds);

}  // namespace nb57::tool
