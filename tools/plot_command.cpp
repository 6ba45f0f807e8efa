// SPDX-License-Identifier: Apache-2.0
#include "plot_command.h"

#include <CLI/CLI.hpp>

namespace nb57::tool {

// Declares the command line of the plot subcommand and binds it to a PlotArgs. Nothing is read or
// drawn here: the parser stores the words into `args` during parsing, so `args` must outlive the
// parse. Options that are left out keep the defaults of PlotArgs, where an empty string means not
// given. The time range, size, type and panel list are kept as text here, and run_plot is what
// checks them.
CLI::App* add_plot_command(CLI::App& app, PlotArgs& args, bool with_options) {
  CLI::App* cmd = app.add_subcommand(
      "plot", "Draw a file's spectrogram, pitch, LSF, voicing and level tracks (PNG, SVG or PDF)");
  // Without options the name is still registered, but `args` is bound to nothing and stays
  // untouched.
  if (!with_options) return cmd;
  // The positionals are filled in the order they are added, so IN must be registered before IN2.
  cmd->add_option("IN", args.input, "Audio (the encoder's view) or .n57 (the decoder's view); - is .n57 unless --raw")
      ->required()
      ->type_name("");
  cmd->add_option("IN2", args.second, "A second input, drawn below the first on the same scales (e.g. IN's .n57)")
      ->type_name("");
  cmd->add_option("-o,--output", args.output,
                  "The picture to write: a name ending in .png, .svg or .pdf, or - (standard output) with -t")
      ->required()
      ->type_name("OUT");
  cmd->add_option("-t,--type", args.type, "The picture's format, for standard output or another name: png, svg, pdf")
      ->type_name("TYPE");
  cmd->add_option("--from", args.from, "Start of the time range, seconds of input (default: the start)")
      ->type_name("SEC");
  cmd->add_option("--to", args.to, "End of the time range, seconds of input (default: the end of the longest input); only the\n"
                 "inputs up to it are read")
      ->type_name("SEC");
  cmd->add_option("--size", args.size,
                  "Size in pixels (PNG) or points (SVG, PDF); default 1200 wide, as high as the panels need")
      ->type_name("WxH");
  cmd->add_flag("--force", args.force,
                "Draw a .n57 input that does not look like coded speech (another format's signature, or\n"
                "frames with their padding bits set), as decode --force does");

  // The default shown in the help is read from args.panels at this moment, so `args` must hold its
  // defaults when this runs.
  cmd->add_option("--panels", args.panels,
                  "Panels to draw, top to bottom: waveform,spectrogram,pitch,lsf,voicing,level")
      ->type_name("LIST")
      ->capture_default_str();
  cmd->add_flag("--raw", args.raw, "Audio inputs are headerless 16-bit 8000 Hz mono PCM (implied by .raw/.pcm)");
  cmd->add_flag("--print-layout", args.printLayout,
                "Print each panel's plot area and value range to standard output, one line per panel");
  // The delay is typed in here as text: 271 samples / 8000 Hz = 33.875 ms. The page title computes
  // the same figures from kDecoderDelay, so the two have to change together.
  cmd->footer(
      "\nAll panels share one time axis, the time of the input speech; each has its title and legend\n"
      "above it. The waveform panel draws the speech itself (input, or decoded), full scale at its\n"
      "edges. For audio the codec's encoder\n"
      "runs on it: the spectrogram shows the input and the tracks the encoder's analysis before\n"
      "quantization. For a .n57 file the tracks are the values the decoder starts from and the\n"
      "spectrogram shows the decoded speech, drawn 271 samples (33.9 ms) earlier than it comes out\n"
      "of the decoder, so that it lines up with the input it came from. The spectrogram (0-4 kHz,\n"
      "32 ms Hann windows, dB relative to a full-scale sine) uses the viridis colour map; the pitch\n"
      "track is drawn over voiced frames only; voiced frames are shaded in the voicing panel; the\n"
      "level panel shows the speech's mean square per frame and the coded residual energy.\n\n"
      "Examples:\n  nb57 plot talk.wav -o talk.png\n  nb57 plot talk.wav talk.n57 -o compare.png\n"
      "  nb57 plot --from 1.5 --to 3 --panels spectrogram,pitch --size 1600x600 talk.n57 -o part.svg\n"
      "  nb57 plot talk.n57 -o - -t png | display");
  return cmd;
}

}  // namespace nb57::tool
