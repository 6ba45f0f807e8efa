// SPDX-License-Identifier: Apache-2.0
// The perceptual colour map of the spectrogram: viridis, from dark blue-violet
// (quiet) through teal and green to yellow (loud). Its lightness rises
// steadily, so that levels read correctly also in grey print and for
// colour-blind readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nb57::tool::plot {

struct Rgb {
  std::uint8_t r, g, b;
};

// The map's published anchor colours at ten evenly spaced positions 0, 1/9,
// ..., 1 (#440154 #482878 #3E4A89 #31688E #26828E #1F9E89 #35B779 #6DCD59
// #B4DE2C #FDE725).
inline constexpr std::array<Rgb, 10> kViridisAnchors{{
    {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E}, {0x26, 0x82, 0x8E},
    {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59}, {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25},
}};

inline constexpr std::size_t kColormapSize = 256;

// 256 entries interpolated linearly between neighbouring anchors, rounded.
constexpr std::array<Rgb, kColormapSize> make_viridis_table() {
  std::array<Rgb, kColormapSize> table{};
  constexpr std::size_t spans = kViridisAnchors.size() - 1;
  for (std::size_t i = 0; i < kColormapSize; ++i) {
    const double pos = static_cast<double>(i) * spans / (kColormapSize - 1);
    std::size_t k = static_cast<std::size_t>(pos);
    if (k >= spans) k = spans - 1;
    const double f = pos - static_cast<double>(k);
    auto mix = [f](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(a + (b - a) * f + 0.5);
    };
    const Rgb& lo = kViridisAnchors[k];
    const Rgb& hi = kViridisAnchors[k + 1];
    table[i] = {mix(lo.r, hi.r), mix(lo.g, hi.g), mix(lo.b, hi.b)};
  }
  return table;
}

inline constexpr std::array<Rgb, kColormapSize> kViridis = make_viridis_table();

// The colour for a level u, 0 (floor) to 1 (top); values outside are clamped.
inline Rgb colormap(double u) {
  if (!(u > 0.0)) return kViridis.front();
  if (u >= 1.0) return kViridis.back();
  return kViridis[static_cast<std::size_t>(u * (kColormapSize - 1) + 0.5)];
}

}  // namespace nb57::tool::plot
