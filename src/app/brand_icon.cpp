/*
 * Draws the application icon in code as opaque RGBA pixels. Each pixel averages a 4 × 4 grid of
 * points, mapped into the 44-unit design and coloured by `mark_at`, which smooths edges that fall
 * inside a pixel.
 */
#include "app/brand_icon.hpp"

#include <cmath>

namespace app {

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour kBackground{0x12, 0x09, 0x10};
constexpr Colour kBrand{0xfd, 0x24, 0xcd};
constexpr Colour kCore{0x83, 0xf7, 0x00};

// Half-open on both axes, so squares that touch never both claim a point on their shared edge.
bool inside(double x, double y, double left, double top, double size) {
  return x >= left && x < left + size && y >= top && y < top + size;
}

// A square outline of stroke width 2, centred on the square's edges.
bool on_outline(double x, double y, double left, double top, double size) {
  return inside(x, y, left - 1, top - 1, size + 2) && !inside(x, y, left + 1, top + 1, size - 2);
}

// Opacity 0 keeps `under` and 1 gives `top`.
Colour over(Colour under, Colour top, double opacity) {
  return {under.r + (top.r - under.r) * opacity, under.g + (top.g - under.g) * opacity,
          under.b + (top.b - under.b) * opacity};
}

// The mark's colour at a point of its 44 × 44 design.
Colour mark_at(double x, double y) {
  Colour colour = kBackground;
  // Painted back to front, so later shapes cover earlier ones. This outline spans 16 to 44 with a
  // hole from 18 to 42, just reaching the design's edge.
  if (on_outline(x, y, 17, 17, 26)) colour = over(colour, kBrand, 0.3);
  if (on_outline(x, y, 9, 9, 26)) colour = over(colour, kBrand, 0.6);
  if (inside(x, y, 1, 1, 26)) colour = kBrand;
  if (inside(x, y, 10, 10, 8)) colour = kCore;
  return colour;
}

}  // namespace

IconPixels brand_icon_rgba() {
  constexpr int kSamples = 4;  // per axis, per pixel
  constexpr double kScale = 44.0 / kIconSide;
  IconPixels pixels{};
  for (std::size_t py = 0; py < kIconSide; ++py) {
    for (std::size_t px = 0; px < kIconSide; ++px) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of quarter pixels: 0.125, 0.375, 0.625 and 0.875.
          const double x = (static_cast<double>(px) + (sx + 0.5) / kSamples) * kScale;
          const double y = (static_cast<double>(py) + (sy + 0.5) / kSamples) * kScale;
          const Colour c = mark_at(x, y);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
        }
      }
      constexpr double kCount = kSamples * kSamples;
      // Rows run top to bottom, four bytes per pixel.
      std::uint8_t* out = &pixels[(py * kIconSide + px) * 4];
      // An average cannot exceed the brightest component, 0xfd, so the rounded value fits a byte.
      out[0] = static_cast<std::uint8_t>(std::lround(sum.r / kCount));
      out[1] = static_cast<std::uint8_t>(std::lround(sum.g / kCount));
      out[2] = static_cast<std::uint8_t>(std::lround(sum.b / kCount));
      out[3] = 255;
    }
  }
  return pixels;
}

}  // namespace app
