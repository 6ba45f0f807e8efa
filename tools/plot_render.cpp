// SPDX-License-Identifier: Apache-2.0
#include "plot_render.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "audio_output.h"
#include "plot_colormap.h"
#include "tool_common.h"

namespace nb57::tool::plot {
namespace {

// Page furniture, in pixels.
constexpr int kLeft = 74;    // value-axis labels
// Measured from the plot's right edge: 12 px of gap, 12 px of bar, then the level labels, with the
// rotated caption centred 68 px out. A wider bar or longer labels need this raised.
constexpr int kRight = 86;   // the spectrogram's colour bar
constexpr int kTop = 36;     // title
// The tick labels are centred 12 px below the last panel and the caption 30 px below it.
constexpr int kBottom = 48;  // time labels
constexpr int kGap = 6;      // between one panel and the next one's header
constexpr int kHeader = 18;  // above each panel: its title and legend
// Also used by text() to centre lines vertically and by draw_value_axis to thin out labels.
constexpr double kFontSize = 11.0;
constexpr double kHalfFrame = 0.5 * kFrameSeconds;  // seconds a frame's values stand for on each side
constexpr double kSpectrumTopHz = 4000.0;
// Fixes the span of the colour scale; draw_page moves only its top.
constexpr double kSpectrumRangeDb = 90.0;  // levels shown below the loudest

// Heights of the plot areas when the size is left to us.
int natural_height(PanelKind kind) {
  // These serve twice: default_height adds them up, and make_layout uses their ratios to share out
  // a height the user gave.
  switch (kind) {
    case PanelKind::Waveform: return 110;
    case PanelKind::Spectrogram: return 240;
    case PanelKind::Pitch: return 140;
    case PanelKind::Lsf: return 190;
    case PanelKind::Voicing: return 80;
    case PanelKind::Level: return 120;
  }
  return 100;
}

// Components run from 0 to 1, as cairo takes them, unlike the 0 to 255 bytes of Rgb.
struct Colour {
  double r, g, b;
};
constexpr Colour kInk{0.12, 0.12, 0.14};
constexpr Colour kGrid{0.86, 0.86, 0.88};
constexpr Colour kPitchColour{0.90, 0.10, 0.10};  // red: no other mark in the pitch panel uses it
constexpr Colour kPvColour{0.10, 0.30, 0.65};
constexpr Colour kVoicedShade{1.00, 0.80, 0.45};
constexpr Colour kSignalColour{0.25, 0.25, 0.28};
constexpr Colour kCodedColour{0.55, 0.20, 0.70};
constexpr Colour kWaveColour{0.15, 0.35, 0.55};
// Ten distinguishable hues for the LSF tracks, low to high.
constexpr std::array<Colour, kLsfTracks> kLsfColours{{{0.12, 0.47, 0.71},
                                                      {1.00, 0.50, 0.05},
                                                      {0.17, 0.63, 0.17},
                                                      {0.84, 0.15, 0.16},
                                                      {0.58, 0.40, 0.74},
                                                      {0.55, 0.34, 0.29},
                                                      {0.89, 0.47, 0.76},
                                                      {0.50, 0.50, 0.50},
                                                      {0.74, 0.74, 0.13},
                                                      {0.09, 0.75, 0.81}}};

void set_colour(cairo_t* cr, const Colour& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A path that ends in a slash has an empty last component; the whole name is shown then.
std::string short_name(const std::string& name) {
  const std::string base = std::filesystem::path(name).filename().string();
  return base.empty() ? name : base;
}

std::string format_number(double v, int decimals) {
  // Anything that would round to zero is made exactly zero. With one decimal, -0.04 lies under the
  // limit of 0.05 and prints as "0.0".
  if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;  // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A step of 1, 2 or 5 times a power of ten that gives ticks at least
// `min_px` apart over `range` drawn in `px` pixels.
double nice_step(double range, double px, double min_px) {
  // The smallest step that keeps ticks min_px apart. For 3 s over 1040 px at 70 px this is 0.202,
  // so p is 0.1; 0.2 is just too small and the answer is 0.5. The range must be above zero for the
  // logarithm.
  const double raw = range * min_px / std::max(px, 1.0);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  // Reached only if rounding in the logarithm leaves raw a hair above 10 * p.
  return 10.0 * p;
}

// Just enough decimals to tell neighbouring ticks apart: 0.5 and 0.2 give 1, 0.05 gives 2. The
// 1e-9 stops a step such as 0.01 from being pushed to one decimal more by rounding.
int decimals_for(double step) { return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

// Maps a value to a page y, with low at the bottom edge and high at the top, since y grows
// downwards. The result isn't clamped: a value outside the range lands outside the box, and the
// clip in draw_panel cuts it off.
double y_of(const PlotBox& b, double v) {
  double u;
  if (b.logScale) {
    // On the 50 to 500 Hz pitch axis, 158 Hz falls at half height. The lower bound of 1e-9 keeps a
    // zero or negative value from reaching the logarithm.
    u = (std::log(std::max(v, 1e-9)) - std::log(b.low)) / (std::log(b.high) - std::log(b.low));
  } else {
    u = (v - b.low) / (b.high - b.low);
  }
  return b.y + b.h - u * b.h;
}

void text(cairo_t* cr, const std::string& s, double x, double y, double align_x, double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.x_advance * align_x, y + kFontSize * 0.35 - (align_y - 0.5) * kFontSize);
  cairo_show_text(cr, s.c_str());
}

// Uses the font size set at the time of the call, so measure only after setting the size the text
// will be drawn in.
double text_width(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// ---- traces ------------------------------------------------------------

using ValueOf = std::function<double(const FramePoint&)>;  // NaN: no value (a gap in the trace)

// Draws one value per frame as a line through the frames' times, in the
// current colour and line width. A frame without a value breaks the line;
// the ends of a run reach half a frame out, so that a single frame still
// shows. Where frames lie closer than a pixel, each pixel column instead
// fills the span of its values and of the last value before it, one pixel
// wide: the same picture as the line, at a fraction of the cost.
void trace(cairo_t* cr, const Layout& L, const PlotBox& b, const std::vector<FramePoint>& frames,
           const ValueOf& value) {
  // The time range must not be empty, as its length is the divisor.
  const double px_per_frame = kFrameSeconds / (L.to - L.from) * b.w;
  const double half_width = 0.5 * cairo_get_line_width(cr);
  // Two frames beyond either end are kept, so that the line enters and leaves the panel instead of
  // starting inside it. Both binary searches rely on frames being sorted by time.
  auto first = std::lower_bound(frames.begin(), frames.end(), L.from - 2 * kFrameSeconds,
                                [](const FramePoint& p, double t) { return p.time < t; });
  auto last = std::upper_bound(first, frames.end(), L.to + 2 * kFrameSeconds,
                               [](double t, const FramePoint& p) { return t < p.time; });
  // The dense case. One rectangle is collected per pixel column and all of them are filled at the
  // end.
  if (px_per_frame < 1.0) {
    constexpr long kNone = std::numeric_limits<long>::min();
    long column = kNone;
    double lo = 0.0;
    double hi = 0.0;
    bool joined = false;  // the previous frame had a value
    double previous = 0.0;
    // Whole-pixel boxes without antialiasing take cairo's fast path.
    auto flush = [&]() {
      if (column != kNone) {
        const double top = std::floor(lo - half_width + 0.5);
        // At least one pixel high, so a thin line can't vanish through rounding.
        const double bottom = std::max(top + 1.0, std::floor(hi + half_width + 0.5));
        cairo_rectangle(cr, static_cast<double>(column), top, 1.0, bottom - top);
      }
      column = kNone;
    };
    for (auto it = first; it != last; ++it) {
      const double v = value(*it);
      if (std::isnan(v)) {
        // The next value must not be joined to the one before the gap.
        joined = false;
        continue;
      }
      const double y = y_of(b, v);
      const long c = static_cast<long>(std::floor(L.x_of(it->time, b)));
      if (c != column) {
        flush();
        column = c;
        lo = hi = y;
        // Stretching the new column to the previous frame's y closes the vertical step between
        // columns, as the line segment would.
        if (joined) {
          lo = std::min(lo, previous);
          hi = std::max(hi, previous);
        }
      } else {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
      previous = y;
      joined = true;
    }
    // The last column has no successor to trigger its flush.
    flush();
    // The caller's setting is put back after the fill, because later strokes on the same context
    // depend on it.
    const cairo_antialias_t antialias = cairo_get_antialias(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(cr);
    cairo_set_antialias(cr, antialias);
    return;
  }
  // The sparse case. `open` tells whether a run has been started but not yet stroked.
  bool open = false;
  double last_x = 0.0;
  double last_y = 0.0;
  auto close_run = [&]() {
    if (open) {
      // A run of a single frame goes from half a frame before its time to half a frame after it, a
      // flat dash one frame long.
      cairo_line_to(cr, last_x + 0.5 * px_per_frame, last_y);
      cairo_stroke(cr);
    }
    open = false;
  };
  for (auto it = first; it != last; ++it) {
    const double v = value(*it);
    if (std::isnan(v)) {
      // Stroking here ends the path, so the next value starts a new run and no line crosses the
      // gap.
      close_run();
      continue;
    }
    const double x = L.x_of(it->time, b);
    const double y = y_of(b, v);
    if (!open) {
      cairo_move_to(cr, x - 0.5 * px_per_frame, y);
      open = true;
    }
    cairo_line_to(cr, x, y);
    last_x = x;
    last_y = y;
  }
  // A run that lasts to the final frame is still unstroked at this point.
  close_run();
}

// Fills the time spans of voiced frames, merged where they touch.
void shade_voiced(cairo_t* cr, const Layout& L, const PlotBox& b, const std::vector<FramePoint>& frames) {
  // The current span, in seconds; it means something only while `run` is true.
  double start = 0.0;
  double end = 0.0;
  bool run = false;
  auto emit = [&]() {
    // The first and last spans may reach past the time range and are cut to the box here.
    const double x0 = std::max<double>(b.x, L.x_of(start, b));
    const double x1 = std::min<double>(b.x + b.w, L.x_of(end, b));
    if (x1 > x0) cairo_rectangle(cr, x0, b.y, x1 - x0, b.h);
  };
  for (const FramePoint& p : frames) {
    // Tests the frame's edges and not its centre, so a frame that is only partly in range is still
    // shaded.
    if (p.time + kHalfFrame < L.from || p.time - kHalfFrame > L.to) continue;
    if (!p.voiced) continue;
    const double s = p.time - kHalfFrame;
    // Neighbouring frames meet at one time that is computed in two ways; the 1e-9 s absorbs the
    // rounding difference. An unvoiced frame between them leaves a distance of a whole frame, so
    // the spans stay apart.
    if (run && s <= end + 1e-9) {
      end = p.time + kHalfFrame;
      continue;
    }
    if (run) emit();
    start = s;
    end = p.time + kHalfFrame;
    run = true;
  }
  if (run) emit();
  cairo_fill(cr);
}

// ---- axes, legends -----------------------------------------------------

struct Tick {
  double value;
  std::string label;
};

std::vector<Tick> value_ticks(const PlotBox& b) {
  std::vector<Tick> ticks;
  if (b.logScale) {
    // Steps of equal size would crowd at the top of a logarithmic axis, so round values are listed
    // by hand. Another axis range needs other values here.
    for (double v : {50.0, 70.0, 100.0, 150.0, 200.0, 300.0, 500.0}) {
      if (v >= b.low && v <= b.high) ticks.push_back({v, format_number(v, 0)});
    }
    return ticks;
  }
  const double step = nice_step(b.high - b.low, b.h, 28.0);
  const int decimals = decimals_for(step);
  // Starts at the first multiple of the step inside the range. The level panel at 120 px, from
  // -100 to 0, needs at least 23.3 per tick and gets -100, -50 and 0. The small slack keeps the
  // top tick when the additions overshoot it slightly.
  for (double v = std::ceil(b.low / step) * step; v <= b.high + step * 1e-6; v += step) {
    ticks.push_back({v, format_number(v, decimals)});
  }
  return ticks;
}

std::vector<Tick> time_ticks(const Layout& L, int width) {
  std::vector<Tick> ticks;
  const double step = nice_step(L.to - L.from, width, 70.0);
  const int decimals = decimals_for(step);
  // The 1e-9 keeps a tick that falls exactly on the start when the division comes out slightly too
  // large.
  for (double t = std::ceil(L.from / step - 1e-9) * step; t <= L.to + step * 1e-6; t += step) {
    ticks.push_back({t, format_number(t, decimals)});
  }
  return ticks;
}

void draw_grid(cairo_t* cr, const Layout& L, const PlotBox& b, const std::vector<Tick>& tticks) {
  cairo_set_line_width(cr, 1.0);
  set_colour(cr, kGrid);
  for (const Tick& t : value_ticks(b)) {
    // A 1 px line centred on a half coordinate covers one pixel row; on a whole coordinate it
    // would blur over two.
    const double y = std::round(y_of(b, t.value)) + 0.5;
    cairo_move_to(cr, b.x, y);
    cairo_line_to(cr, b.x + b.w, y);
  }
  for (const Tick& t : tticks) {
    const double x = std::round(L.x_of(t.value, b)) + 0.5;
    cairo_move_to(cr, x, b.y);
    cairo_line_to(cr, x, b.y + b.h);
  }
  cairo_stroke(cr);
}

void draw_value_axis(cairo_t* cr, const PlotBox& b, const std::string& unit) {
  set_colour(cr, kInk);
  cairo_set_line_width(cr, 1.0);
  // Starts far away, so that the first label is always printed.
  double last_label = -1e9;  // labels closer than a line of text are left out
  for (const Tick& t : value_ticks(b)) {
    const double y = std::round(y_of(b, t.value)) + 0.5;
    cairo_move_to(cr, b.x - 4, y);
    cairo_line_to(cr, b.x, y);
    cairo_stroke(cr);
    // Only the label is dropped; its tick mark is already drawn. Labels need 12 px between them,
    // which matters on the logarithmic axis, where the listed values aren't evenly spaced.
    if (std::abs(y - last_label) < kFontSize + 1) continue;
    text(cr, t.label, b.x - 7, y, 1.0, 0.5);
    last_label = y;
  }
  // The shift and rotation serve the unit alone and must be undone before anything else is drawn.
  // A quarter turn backwards makes it read from bottom to top.
  cairo_save(cr);
  cairo_translate(cr, 14, b.y + b.h / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, unit, 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

void draw_frame(cairo_t* cr, const PlotBox& b) {
  set_colour(cr, kInk);
  cairo_set_line_width(cr, 1.0);
  // The line runs half a pixel outside the box, so it covers no data.
  cairo_rectangle(cr, b.x - 0.5, b.y - 0.5, b.w + 1.0, b.h + 1.0);
  cairo_stroke(cr);
}

// A row of the legend. Entries are built as aggregates, so the order of the fields matters: a
// third value of true asks for a filled swatch.
struct LegendEntry {
  std::string label;
  Colour colour;
  bool fill = false;  // a filled swatch instead of a line
  double width = 2.0;
};

double legend_width(cairo_t* cr, const std::vector<LegendEntry>& entries) {
  constexpr double kSwatch = 16.0;
  double w = 0.0;
  // Must add up the same distances as draw_header uses: a 16 px swatch, 4 px, the label, and 10 px
  // between entries. If they differ, the legend no longer ends at the plot's right edge.
  for (const LegendEntry& e : entries) w += kSwatch + 4.0 + text_width(cr, e.label) + (w > 0 ? 10.0 : 0.0);
  return w;
}

// The panel's title at the left and its legend, one row, at the right of the
// band above the plot area: nothing covers the data. A title that would run
// into the legend gives way to the panel's short name, or to nothing.
void draw_header(cairo_t* cr, const PlotBox& b, const std::string& title, const std::vector<LegendEntry>& entries) {
  constexpr double kSwatch = 16.0;
  const double y = b.y - kHeader / 2.0 - 1.0;
  const double lw = legend_width(cr, entries);
  // The legend is set right-aligned by starting its full width before the right edge.
  double x = b.x + b.w - lw;
  for (const LegendEntry& e : entries) {
    set_colour(cr, e.colour);
    if (e.fill) {
      cairo_rectangle(cr, x, y - 5, kSwatch, 10);
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, e.width);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + kSwatch, y);
      cairo_stroke(cr);
    }
    set_colour(cr, kInk);
    text(cr, e.label, x + kSwatch + 4, y, 0.0, 0.5);
    x += kSwatch + 4 + text_width(cr, e.label) + 10;
  }
  // What is left for the title, with at least 16 px between it and the legend.
  const double room = b.w - lw - 16.0;
  std::string shown = title;
  // The long title is tried first, then the panel's short name; if that doesn't fit either, the
  // header shows the legend alone.
  if (text_width(cr, shown) > room) shown = panel_name(b.kind);
  if (text_width(cr, shown) > room) return;
  set_colour(cr, kInk);
  text(cr, shown, b.x, y, 0.0, 0.5);
}

// The speech itself: per pixel column the lowest and highest sample in it,
// full scale at the top and bottom edges.
void draw_waveform(cairo_t* cr, const Layout& L, const PlotBox& b, const PlotSource& src) {
  set_colour(cr, kGrid);
  cairo_set_line_width(cr, 1.0);
  const double mid = b.y + b.h / 2.0;
  cairo_move_to(cr, b.x, mid);
  cairo_line_to(cr, b.x + b.w, mid);
  cairo_stroke(cr);
  // The zero line is already drawn, so an input without samples still shows an axis.
  if (src.pcm.empty()) return;
  set_colour(cr, kWaveColour);
  const double seconds_per_px = (L.to - L.from) / b.w;
  const auto count = static_cast<std::int64_t>(src.pcm.size());
  for (int c = 0; c < b.w; ++c) {
    const double t0 = L.from + c * seconds_per_px;
    auto first = static_cast<std::int64_t>(std::floor((t0 - src.pcmStart) * kCodecRate));
    auto last = static_cast<std::int64_t>(std::floor((t0 + seconds_per_px - src.pcmStart) * kCodecRate));
    first = std::max<std::int64_t>(first, 0);
    // When zoomed in so far that a column is shorter than one sample, it still takes one, and
    // neighbouring columns repeat it. The upper limit leaves columns after the end of the sound
    // empty.
    last = std::min<std::int64_t>(std::max(last, first + 1), count);
    if (first >= last) continue;
    // Starts from the opposite extremes of a 16-bit sample; the check above ensures that at least
    // one sample replaces them.
    int lo = 32767;
    int hi = -32768;
    for (std::int64_t i = first; i < last; ++i) {
      lo = std::min<int>(lo, src.pcm[static_cast<std::size_t>(i)]);
      hi = std::max<int>(hi, src.pcm[static_cast<std::size_t>(i)]);
    }
    // Full scale is 32768 to either side of the middle, so -32768 lands exactly on the bottom edge
    // and 32767 just below the top.
    const double top = b.y + b.h * (0.5 - hi / 65536.0);
    const double bottom = b.y + b.h * (0.5 - lo / 65536.0);
    // Silence has no height, and the minimum of 1 px makes it a visible line.
    cairo_rectangle(cr, b.x + c, top, 1.0, std::max(1.0, bottom - top));
  }
  cairo_fill(cr);
}

// ---- panels ------------------------------------------------------------

double pitch_or_gap(const FramePoint& p) { return p.voiced ? p.pitchHz : std::nan(""); }

// Level limits in dB for the colours. draw_page makes one for the whole page, so the same colour
// means the same level in both inputs.
struct SpectrumScale {
  double top;
  double floor;
};

void draw_spectrogram(cairo_t* cr, const PlotBox& b, const Spectrogram& s, const SpectrumScale& scale) {
  // The spectrogram must have been computed for this very box, one column and one row per pixel.
  // With any other size the image is left out and only the tracks and axes are drawn.
  if (s.columns != b.w || s.rows != b.h) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.w, b.h);
  // cairo reports a failed creation through the surface's status, not through a null pointer, and
  // the failed surface is released like any other.
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    throw ToolError(kExitIo, "cannot make the spectrogram image (out of memory?)");
  }
  // The pixels are written behind cairo's back: flush before touching them and mark dirty
  // afterwards, or cairo may use stale contents.
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  const double range = scale.top - scale.floor;
  for (int r = 0; r < b.h; ++r) {
    // The stride counts bytes and may exceed 4 * width, so a row is located in bytes before the
    // cast.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
    for (int c = 0; c < b.w; ++c) {
      const Rgb rgb = colormap((s.at(r, c) - scale.floor) / range);
      // RGB24 is a 32-bit native-endian word with red in bits 16 to 23, and write_png unpacks it
      // with the same shifts.
      row[c] = (static_cast<std::uint32_t>(rgb.r) << 16) | (static_cast<std::uint32_t>(rgb.g) << 8) | rgb.b;
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_set_source_surface(cr, img, b.x, b.y);
  // Without interpolation, cells keep their own colours even when an SVG or PDF is scaled up.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  // Only this function's reference goes; the context still holds its own while the image is its
  // source.
  cairo_surface_destroy(img);
}

void draw_colour_bar(cairo_t* cr, const PlotBox& b, const SpectrumScale& scale) {
  const double x = b.x + b.w + 12;
  constexpr double kBarWidth = 12.0;
  // Runs from the bottom edge to the top, so stop 0, the quiet end, is at the bottom.
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, b.y + b.h, 0, b.y);
  for (std::size_t i = 0; i < kViridisAnchors.size(); ++i) {
    const Rgb& c = kViridisAnchors[i];
    // Ten anchors give stops at i / 9. The gradient blends linearly between them, as the table
    // behind colormap() does, so the bar matches the image.
    cairo_pattern_add_color_stop_rgb(grad, static_cast<double>(i) / (kViridisAnchors.size() - 1), c.r / 255.0,
                                     c.g / 255.0, c.b / 255.0);
  }
  cairo_rectangle(cr, x, b.y, kBarWidth, b.h);
  cairo_set_source(cr, grad);
  cairo_fill(cr);
  cairo_pattern_destroy(grad);
  set_colour(cr, kInk);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, x - 0.5, b.y - 0.5, kBarWidth + 1, b.h + 1);
  cairo_stroke(cr);
  const double step = nice_step(scale.top - scale.floor, b.h, 24.0);
  // With limits of -110 and -20 on a bar 240 px high, the least step is 9 dB, so the labels come
  // every 10 dB.
  for (double v = std::ceil(scale.floor / step) * step; v <= scale.top + 1e-9; v += step) {
    const double y = b.y + b.h - (v - scale.floor) / (scale.top - scale.floor) * b.h;
    text(cr, format_number(v, 0), x + kBarWidth + 4, y, 0.0, 0.5);
  }
  cairo_save(cr);
  cairo_translate(cr, x + kBarWidth + 44, b.y + b.h / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, "level (dBFS)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

void draw_panel(cairo_t* cr, const Layout& L, const PlotBox& b, const PlotSource& src, const Spectrogram& spec,
                const SpectrumScale& scale, const std::vector<Tick>& tticks) {
  // Tells the two inputs apart in the titles and shows whether the tracks come from the decoder or
  // the encoder.
  const std::string who = short_name(src.name) + (src.decoded ? " (decoded)" : " (encoder analysis)");
  cairo_save(cr);
  // Everything up to the matching restore is cut to the plot area, which trace() needs because its
  // lines run past the ends and may leave the value range.
  cairo_rectangle(cr, b.x, b.y, b.w, b.h);
  cairo_clip(cr);
  if (b.kind != PanelKind::Spectrogram) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  std::vector<LegendEntry> legend;
  std::string title;
  std::string unit;
  switch (b.kind) {
    case PanelKind::Waveform:
      draw_grid(cr, L, b, tticks);
      draw_waveform(cr, L, b, src);
      title = "waveform of the " + std::string(src.decoded ? "decoded speech" : "input") + ", " + who;
      unit = "amplitude";
      legend.push_back({std::string(src.decoded ? "decoded" : "input") + " speech", kWaveColour});
      break;
    case PanelKind::Spectrogram: {
      draw_spectrogram(cr, b, spec, scale);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      // The track is drawn twice, first as a wide dark band and then in red on top, so that it
      // stands out against both dark and bright parts of the colour map.
      cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
      cairo_set_line_width(cr, 3.5);
      trace(cr, L, b, src.frames, pitch_or_gap);
      set_colour(cr, kPitchColour);
      cairo_set_line_width(cr, 1.6);
      trace(cr, L, b, src.frames, pitch_or_gap);
      title = "spectrogram of the " + std::string(src.decoded ? "decoded speech" : "input") + ", " + who;
      unit = "frequency (Hz)";
      legend.push_back({"pitch, voiced frames", kPitchColour});
      break;
    }
    case PanelKind::Pitch:
      draw_grid(cr, L, b, tticks);
      set_colour(cr, kPitchColour);
      cairo_set_line_width(cr, 2.0);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      trace(cr, L, b, src.frames, pitch_or_gap);
      title = "pitch, " + who;
      unit = "pitch (Hz)";
      legend.push_back({"pitch, voiced frames", kPitchColour});
      break;
    case PanelKind::Lsf:
      draw_grid(cr, L, b, tticks);
      cairo_set_line_width(cr, 1.3);
      for (int i = 0; i < kLsfTracks; ++i) {
        set_colour(cr, kLsfColours[static_cast<std::size_t>(i)]);
        trace(cr, L, b, src.frames, [i](const FramePoint& p) { return p.lsf[static_cast<std::size_t>(i)]; });
      }
      title = "line spectral frequencies, " + who;
      unit = "LSF (Hz)";
      for (int i = 0; i < kLsfTracks; ++i) {
        legend.push_back({std::to_string(i + 1), kLsfColours[static_cast<std::size_t>(i)]});
      }
      break;
    case PanelKind::Voicing:
      // The shading is opaque and must come first, or it would hide the grid and the probability
      // curve.
      set_colour(cr, kVoicedShade);
      shade_voiced(cr, L, b, src.frames);
      draw_grid(cr, L, b, tticks);
      set_colour(cr, kPvColour);
      cairo_set_line_width(cr, 1.5);
      trace(cr, L, b, src.frames, [](const FramePoint& p) { return p.pv; });
      title = "voicing, " + who;
      unit = "voicing";
      legend.push_back({"voicing probability", kPvColour});
      legend.push_back({"voiced frame", kVoicedShade, true});
      break;
    case PanelKind::Level:
      draw_grid(cr, L, b, tticks);
      cairo_set_line_width(cr, 1.4);
      set_colour(cr, kSignalColour);
      trace(cr, L, b, src.frames, [](const FramePoint& p) { return p.signalDbfs; });
      set_colour(cr, kCodedColour);
      trace(cr, L, b, src.frames, [](const FramePoint& p) { return p.codedDbfs; });
      title = "frame level, " + who;
      unit = "level (dBFS)";
      legend.push_back({std::string(src.decoded ? "decoded" : "input") + " speech, mean square", kSignalColour});
      legend.push_back({"coded residual energy", kCodedColour});
      break;
  }
  // Ends the clip. The header, frame and axis lie outside the plot area and would be invisible
  // under it.
  cairo_restore(cr);
  draw_header(cr, b, title, legend);
  draw_frame(cr, b);
  draw_value_axis(cr, b, unit);
  if (b.kind == PanelKind::Spectrogram) draw_colour_bar(cr, b, scale);
}

// Draws the whole page on any cairo surface, so PNG, SVG and PDF share this path. `spectrograms`
// is parallel to `sources`: PlotBox::source indexes both.
void draw_page(cairo_t* cr, const Layout& L, const std::vector<PlotSource>& sources,
               const std::vector<Spectrogram>& spectrograms) {
  // A fresh RGB24 image is black, so the page is painted first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);

  SpectrumScale scale{};
  double loudest = kSpectrumFloorDb;
  for (const Spectrogram& s : spectrograms) loudest = std::max<double>(loudest, s.max_db());
  // Rounded up to the next 10 dB and never above 0. A loudest level of -23.4 gives a top of -20
  // and a floor of -110.
  scale.top = std::min(0.0, std::ceil(loudest / 10.0) * 10.0);
  // No level above the floor, as with silence, would put the scale uselessly low, so a fixed top
  // is used.
  if (loudest <= kSpectrumFloorDb) scale.top = -40.0;
  scale.floor = scale.top - kSpectrumRangeDb;

  // Title: what is drawn and on which time, shortened to fit the page.
  std::string names;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) names += " (upper panels) and ";
    names += short_name(sources[i].name);
  }
  if (sources.size() == 2) names += " (lower panels)";
  bool any_decoded = false;
  for (const PlotSource& s : sources) any_decoded = any_decoded || s.decoded;
  std::vector<std::string> titles;
  // The candidates go in from longest to shortest, because the loop below takes the first one that
  // fits.
  if (any_decoded) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "; input time: decoded speech drawn %d samples (%.1f ms) earlier", kDecoderDelay,
                  1000.0 * kDecoderDelay / kCodecRate);
    titles.push_back(names + buf);
    std::snprintf(buf, sizeof buf, "; decoded speech drawn %.1f ms earlier", 1000.0 * kDecoderDelay / kCodecRate);
    titles.push_back(names + buf);
  }
  titles.push_back(names);
  // Must be set before measuring, since the title is larger than the other text.
  cairo_set_font_size(cr, kFontSize + 2);
  // If nothing fits, the plain names are used and may run off the page.
  std::string title = titles.back();
  for (const std::string& t : titles) {
    if (text_width(cr, t) <= L.width - kLeft - 8) {
      title = t;
      break;
    }
  }
  set_colour(cr, kInk);
  text(cr, title, kLeft, kTop / 2.0, 0.0, 0.5);
  cairo_set_font_size(cr, kFontSize);

  int plot_width = 0;
  for (const PlotBox& b : L.boxes) plot_width = std::max(plot_width, b.w);
  // Computed once for the page, so the vertical grid lines of all panels and the axis below them
  // agree.
  const std::vector<Tick> tticks = time_ticks(L, plot_width);
  for (const PlotBox& b : L.boxes) {
    draw_panel(cr, L, b, sources[static_cast<std::size_t>(b.source)],
               spectrograms[static_cast<std::size_t>(b.source)], scale, tticks);
  }
  // The shared time axis, under the last panel.
  if (!L.boxes.empty()) {
    // make_layout gives all boxes the same x and width, so the last one can stand for all of them.
    const PlotBox& b = L.boxes.back();
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1.0);
    for (const Tick& t : tticks) {
      const double x = std::round(L.x_of(t.value, b)) + 0.5;
      cairo_move_to(cr, x, b.y + b.h);
      cairo_line_to(cr, x, b.y + b.h + 4);
      cairo_stroke(cr);
      text(cr, t.label, x, b.y + b.h + 12, 0.5, 0.5);
    }
    text(cr, "time (s)", b.x + b.w / 2.0, b.y + b.h + 30, 0.5, 0.5);
  }
}

// The closure handed to cairo and libpng. It carries the text of a write failure past C code that
// can only pass on a status.
struct StreamTarget {
  OutputFile* file;
  std::string error;
};

// An exception must not travel through the C library that calls this, so it is caught here and
// turned into a status.
cairo_status_t write_to_output(void* closure, const unsigned char* data, unsigned int length) {
  auto* target = static_cast<StreamTarget*>(closure);
  try {
    target->file->write(data, length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::exception& e) {
    // The first failure is the cause; later ones are likely to be its consequences.
    if (target->error.empty()) target->error = e.what();
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

// Prefers the message of a failed write over cairo's own, which would only say that writing
// failed.
void check_cairo(cairo_status_t status, const StreamTarget& target, const std::string& what) {
  if (status == CAIRO_STATUS_SUCCESS) return;
  if (!target.error.empty()) throw ToolError(kExitIo, target.error);
  throw ToolError(kExitIo, target.file->name() + ": " + what + ": " + cairo_status_to_string(status));
}

// Writes an RGB24 image surface as an 8-bit RGB PNG. cairo's own writer
// leaves libpng at its defaults, which try every row filter on every row and
// compress at zlib's level 6: a third of the time of a large comparison.
// One filter (Paeth, the best for these pictures) at level 4 is four times
// faster for files a few per cent larger.
void write_png(cairo_surface_t* surface, StreamTarget& target) {
  // The pixels are read directly below, so pending drawing has to be completed first.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    // Also right when the first call failed: libpng accepts a pointer to null here.
    png_destroy_write_struct(&png, nullptr);
    throw ToolError(kExitIo, target.file->name() + ": cannot start the PNG (out of memory?)");
  }
  // Made before setjmp, so a jump back skips no destructor, and throwing from the error branch
  // frees it normally.
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  // libpng reports errors by longjmp: nothing with a destructor may be made
  // between here and the end of the writing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (!target.error.empty()) throw ToolError(kExitIo, target.error);
    throw ToolError(kExitIo, target.file->name() + ": cannot write the PNG");
  }
  png_set_write_fn(
      png, &target,
      [](png_structp p, png_bytep bytes, png_size_t length) {
        auto* t = static_cast<StreamTarget*>(png_get_io_ptr(p));
        if (write_to_output(t, bytes, static_cast<unsigned int>(length)) != CAIRO_STATUS_SUCCESS) {
          // png_error doesn't return: it jumps to the setjmp above. By then the exception in
          // write_to_output has been caught and finished.
          png_error(p, "write error");
        }
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_level(png, 4);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // PNG wants the bytes in the order red, green, blue; the casts drop the higher bits.
      row[3 * static_cast<std::size_t>(x)] = static_cast<png_byte>(px[x] >> 16);
      row[3 * static_cast<std::size_t>(x) + 1] = static_cast<png_byte>(px[x] >> 8);
      row[3 * static_cast<std::size_t>(x) + 2] = static_cast<png_byte>(px[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void draw_to(const Layout& layout, const std::vector<PlotSource>& sources,
             const std::vector<Spectrogram>& spectrograms, ImageFormat format, OutputFile& file) {
  // Must be declared before the surface. SVG and PDF surfaces keep its address and may still write
  // while being destroyed, and destruction runs in reverse order.
  StreamTarget target{&file, {}};
  SurfacePtr surface(nullptr, &cairo_surface_destroy);
  switch (format) {
    case ImageFormat::Png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
      break;
    case ImageFormat::Svg:
      surface.reset(cairo_svg_surface_create_for_stream(&write_to_output, &target, layout.width, layout.height));
      break;
    case ImageFormat::Pdf:
      surface.reset(cairo_pdf_surface_create_for_stream(&write_to_output, &target, layout.width, layout.height));
      break;
  }
  check_cairo(cairo_surface_status(surface.get()), target, "cannot start the picture");
  ContextPtr cr(cairo_create(surface.get()), &cairo_destroy);
  draw_page(cr.get(), layout, sources, spectrograms);
  // A cairo context keeps its first error and ignores later drawing, so one check after the page
  // covers all of it.
  check_cairo(cairo_status(cr.get()), target, "drawing failed");
  if (format == ImageFormat::Png) {
    write_png(surface.get(), target);
  } else {
    // SVG and PDF surfaces may write out their remaining data only now. Finishing explicitly, and
    // not through the destructor, lets a late write failure be reported.
    cairo_surface_finish(surface.get());
    check_cairo(cairo_surface_status(surface.get()), target, "cannot write the picture");
  }
}

}  // namespace

// These names are also output: describe_layout prints them, and draw_header uses them as short
// titles.
const char* panel_name(PanelKind kind) {
  switch (kind) {
    case PanelKind::Waveform: return "waveform";
    case PanelKind::Spectrogram: return "spectrogram";
    case PanelKind::Pitch: return "pitch";
    case PanelKind::Lsf: return "lsf";
    case PanelKind::Voicing: return "voicing";
    case PanelKind::Level: return "level";
  }
  return "?";
}

// The six panels for one input take 84 px of margins, 880 of plots, 108 of headers and 30 of gaps:
// 1102. Two inputs at three quarters of the height take 84 + 1318 + 216 + 66 = 1684.
int default_height(const std::vector<PanelKind>& panels, int sources) {
  // Two sources share the page: each panel a little lower.
  const double share = sources > 1 ? 0.75 : 1.0;
  int h = kTop + kBottom;
  int n = 0;
  for (PanelKind k : panels) {
    for (int s = 0; s < sources; ++s) {
      // There is one gap fewer than there are panels, so the first adds none.
      h += static_cast<int>(natural_height(k) * share) + kHeader + (n > 0 ? kGap : 0);
      ++n;
    }
  }
  return std::clamp(h, kMinPlotHeight + kTop + kBottom, kMaxSide);
}

// Places one box per panel and input, grouped by panel, so that both inputs' versions of a panel
// stand together. Returns false when the page is too small or no panel is asked for; `out` may
// then be partly filled and must not be drawn.
bool make_layout(int width, int height, double from, double to, const std::vector<PanelKind>& panels, int sources,
                 Layout& out) {
  out = Layout{};
  out.width = width;
  out.height = height;
  out.from = from;
  out.to = to;
  const int count = static_cast<int>(panels.size()) * sources;
  const int plot_w = width - kLeft - kRight;
  // What remains for plots after margins, headers and gaps. It can be negative on a small page;
  // the height check in the loop handles that.
  const int avail = height - kTop - kBottom - kGap * (count - 1) - kHeader * count;
  // An empty panel list stops here, before `total` would be a zero divisor.
  if (count == 0 || plot_w < 50) return false;
  double total = 0.0;
  for (PanelKind k : panels) total += natural_height(k) * sources;
  int y = kTop + kHeader;
  double used = 0.0;
  for (PanelKind k : panels) {
    for (int s = 0; s < sources; ++s) {
      // Heights in proportion to the natural ones, rounded so that they add up.
      const double next = used + natural_height(k) * avail / total;
      // Taking differences of rounded running totals spreads the rounding error, so the heights
      // sum to `avail` and the last box ends exactly kBottom above the page's edge.
      const int h = static_cast<int>(std::lround(next) - std::lround(used));
      used = next;
      if (h < kMinPlotHeight) return false;
      PlotBox b{k, s, kLeft, y, plot_w, h, 0.0, 1.0, false};
      // These ranges fix the axes whatever the data, so two pictures can be compared. value_ticks
      // relies on the pitch limits.
      switch (k) {
        case PanelKind::Waveform: b.low = -1.0; b.high = 1.0; break;
        case PanelKind::Spectrogram: b.low = 0.0; b.high = kSpectrumTopHz; break;
        case PanelKind::Pitch: b.low = 50.0; b.high = 500.0; b.logScale = true; break;
        case PanelKind::Lsf: b.low = 0.0; b.high = 4000.0; break;
        case PanelKind::Voicing: b.low = 0.0; b.high = 1.0; break;
        case PanelKind::Level: b.low = -100.0; b.high = 0.0; break;
      }
      out.boxes.push_back(b);
      y += h + kGap + kHeader;
    }
  }
  return true;
}

void render(const Layout& layout, const std::vector<PlotSource>& sources,
            const std::vector<Spectrogram>& spectrograms, ImageFormat format, OutputFile& file) {
  // cairo keeps its font caches, and fontconfig its configuration, for the
  // life of the process; they go back once the picture's objects are gone,
  // also on a failure, so that leak checkers see none. One picture is drawn
  // per process.
  struct ReleaseCaches {
    // The order matters: cairo's cached fonts refer to fontconfig objects, so cairo lets go first.
    ~ReleaseCaches() {
      cairo_debug_reset_static_data();
      FcFini();
    }
  } release;
  // The picture's surface and context live inside draw_to, so they are gone before `release` is
  // destroyed. The file isn't committed here; that is left to the caller.
  draw_to(layout, sources, spectrograms, format, file);
}

std::string describe_layout(const Layout& L) {
  std::string out;
  char buf[256];
  for (const PlotBox& b : L.boxes) {
    // One line per box in drawing order, with the input numbered from 1 and the box in page
    // pixels. Together with low, high and scale this is enough to turn a position back into a time
    // and a value, as y_of does the other way.
    std::snprintf(buf, sizeof buf, "%s %d x=%d y=%d w=%d h=%d from=%.6f to=%.6f low=%g high=%g scale=%s\n",
                  panel_name(b.kind), b.source + 1, b.x, b.y, b.w, b.h, L.from, L.to, b.low, b.high,
                  b.logScale ? "log" : "linear");
    out += buf;
  }
  return out;
}

}  // namespace nb57::tool::plot
