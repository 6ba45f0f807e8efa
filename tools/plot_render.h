// SPDX-License-Identifier: Apache-2.0
// Layout and drawing of "nb57 plot" with cairo: panels stacked on one time
// axis, each with its value axis and grid, its title and legend in a band
// above it (never over the data), written as PNG, SVG or PDF.
#pragma once

#include <string>
#include <vector>

#include "plot_source.h"
#include "plot_spectrum.h"

namespace nb57::tool {
class OutputFile;
}

namespace nb57::tool::plot {

enum class PanelKind { Waveform, Spectrogram, Pitch, Lsf, Voicing, Level };
enum class ImageFormat { Png, Svg, Pdf };

// "waveform", "spectrogram", "pitch", "lsf", "voicing", "level".
const char* panel_name(PanelKind kind);

struct PlotBox {
  PanelKind kind;
  int source;            // index into the sources
  int x, y, w, h;        // the plot area in pixels (axes and labels lie outside)
  double low, high;      // value range, bottom to top
  bool logScale = false;
};

struct Layout {
  int width = 0;
  int height = 0;
  double from = 0.0;  // seconds, input time, at the left edge
  double to = 0.0;    // seconds at the right edge
  std::vector<PlotBox> boxes;
  double x_of(double t, const PlotBox& b) const { return b.x + (t - from) / (to - from) * b.w; }
};

inline constexpr int kMinPlotHeight = 40;  // pixels of one panel's plot area, at least
inline constexpr int kMinWidth = 320;
inline constexpr int kMaxSide = 8192;

// The height a plot gets when none is asked for.
int default_height(const std::vector<PanelKind>& panels, int sources);

// Panels in the order given, each once per source (source 0 above source 1).
// Returns false when the size leaves a plot area below kMinPlotHeight.
bool make_layout(int width, int height, double from, double to, const std::vector<PanelKind>& panels, int sources,
                 Layout& out);

// Draws the layout and writes it to `file` in `format`. `spectrograms` holds
// one per source (empty ones when no panel needs them). Throws ToolError (2)
// when cairo fails or the file cannot be written.
void render(const Layout& layout, const std::vector<PlotSource>& sources,
            const std::vector<Spectrogram>& spectrograms, ImageFormat format, OutputFile& file);

// One line per panel, for scripts that read the picture:
// "PANEL SOURCE x=.. y=.. w=.. h=.. from=.. to=.. low=.. high=.. scale=linear|log".
std::string describe_layout(const Layout& layout);

}  // namespace nb57::tool::plot
