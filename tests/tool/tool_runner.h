// SPDX-License-Identifier: Apache-2.0
// Runs the built nb57 command with given arguments, standard input and
// environment, and collects its exit code and both output streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nb57::test {

// Bounds on every child process: the largest file it may write, and its
// wall-clock time in seconds. A normal run takes well under one; the bound
// only ends a runaway, so it is far above what a loaded machine needs.
inline constexpr unsigned long kChildFileBytes = 64ul << 20;
inline constexpr unsigned kChildSeconds = 600;

// True once the process has ended (it is left to be reaped).
bool has_ended(int pid);

struct ToolRun {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  std::string input;                                        // standard input
  std::vector<std::pair<std::string, std::string>> env;     // set in the child
  std::vector<std::string> unsetEnv;                        // removed in the child
  std::string program = NB57_TOOL_PATH;
  bool stderrOnTerminal = false;  // standard error on a pseudo-terminal
  std::string cwd;                // the child's working directory, when set

  ToolRunOptions& feed(std::string data) { input = std::move(data); return *this; }
  ToolRunOptions& with_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ToolRunOptions& without_env(std::string name) { unsetEnv.push_back(std::move(name)); return *this; }
  ToolRunOptions& run_program(std::string path) { program = std::move(path); return *this; }
  ToolRunOptions& on_terminal() { stderrOnTerminal = true; return *this; }
  ToolRunOptions& in_dir(std::string dir) { cwd = std::move(dir); return *this; }
};

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// Starts the tool in the background with `stdin_fd` as its standard input
// and its output streams on /dev/null; returns the process id.
int start_tool(const std::vector<std::string>& args, int stdin_fd);

// A fresh directory, removed with its contents on destruction; folders that
// killed test processes left behind are removed when the next one is made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);
// Names in a directory (no "." or "..").
std::vector<std::string> list_dir(const std::string& path);

}  // namespace nb57::test
