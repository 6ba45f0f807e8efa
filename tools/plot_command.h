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

// Registers the subcommand and its options on `app`; `args` receives them.
CLI::App* add_plot_command(CLI::App& app, PlotArgs& args);

// Checks the arguments (ToolError with exit code 1 before anything is read
// or written), draws the picture and writes it. Returns the exit code.
int run_plot(const PlotArgs& args);

}  // namespace nb57::tool
