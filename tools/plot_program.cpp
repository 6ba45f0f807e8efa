// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "plot_command.h"
#include "tool_common.h"

namespace nb57::tool {

// Finds the separate plot program next to the running one and turns this process into it.
// run_plot_program asks locate_plot_program for the path, then execs it with the caller's own
// arguments, so the new program parses the whole command line again.
std::string locate_plot_program() {
  namespace fs = std::filesystem;
  // readlink adds no terminating null, so the path is built below from the returned length.
  std::vector<char> self(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), PATH_MAX);
  if (n <= 0) fail_io(kPlotProgram, "not found: this program's own folder is not known (/proc/self/exe)");
  const fs::path dir = fs::path(std::string(self.data(), static_cast<std::size_t>(n))).parent_path();
  const fs::path beside = dir / kPlotProgram;
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside.string();
#ifdef NB57_PLOT_RELDIR
  const fs::path installed = (dir / NB57_PLOT_RELDIR / kPlotProgram).lexically_normal();
  if (fs::is_regular_file(installed, ec)) return installed.string();
  fail_io(kPlotProgram, "not found beside nb57 (" + dir.string() + ") nor in " + installed.parent_path().string() +
                            "; the plot command needs it (it comes with nb57)");
#else
  fail_io(kPlotProgram, "not found beside nb57 (" + dir.string() + "); the plot command needs it (it comes with nb57)");
#endif
}

void run_plot_program(int argc, char** argv) {
  const std::string path = locate_plot_program();
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  // exec discards unflushed stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  ::execv(path.c_str(), args.data());
  fail_io(path, "cannot run the plot program: " + errno_text(errno));
}

}  // namespace nb57::tool
