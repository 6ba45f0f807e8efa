// SPDX-License-Identifier: Apache-2.0
// "nb57 plot": pictures of what the codec hears (audio input) and what it
// sends (a .n57 or .nb57 file), or both on one time axis.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nb57::tool {

struct PlotArgs {
  std::string input;
  std::string second;  // empty: one input
  std::string output;
  std::string from;  // seconds, as given; empty: the start
  std::string to;    // seconds; empty: the end
  std::string size;  // WIDTHxHEIGHT; empty: the default
  std::string type;  // -t png|svg|pdf; empty: from the output's name
  std::string panels = "waveform,spectrogram,pitch,lsf,voicing,level";
  bool raw = false;
  bool force = false;  // skip the coded-input checks
  bool printLayout = false;
};

// Registers the subcommand and, unless `with_options` is false (a parser
// that only names it), its options on `app`; `args` receives them.
CLI::App* add_plot_command(CLI::App& app, PlotArgs& args, bool with_options = true);

// Checks the arguments (ToolError with exit code 1 before anything is read
// or written), draws the picture and writes it. Returns the exit code. In
// the plot program only (plot_run.cpp), which links cairo.
int run_plot(const PlotArgs& args);

// The plot program's file name.
inline constexpr const char* kPlotProgram = "nb57-plot";

// Where the plot program is: beside the running program (a build tree),
// else in its installed folder relative to it (../libexec/nb57), both found
// from /proc/self/exe, never from the environment or the current folder.
// Throws ToolError (exit code 2) when neither has it.
std::string locate_plot_program();

// Runs the plot program in place of this process with the same arguments
// (argv[argc] is null). Returns only by throwing ToolError (exit code 2)
// when it is missing or cannot be started.
[[noreturn]] void run_plot_program(int argc, char** argv);

}  // namespace nb57::tool
