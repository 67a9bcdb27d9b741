/*
 * Draws a square icon as ARGB pixels, row by row: a rounded plate, a shaded disc left of centre
 * and two white eyes on it. Each shape's signed distance becomes a soft-edged coverage; the
 * plate's goes into alpha, and the colours are not multiplied by it.
 */
#include "island/platform/tray_art.h"

#include <algorithm>
#include <cmath>

namespace oskel::island {
namespace {

double Clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

std::uint32_t Byte(double v) {
  double r = std::nearbyint(v);  // halves to even in the default rounding mode
  return static_cast<std::uint32_t>(std::clamp(r, 0.0, 255.0));
}

}  // namespace

double TrayArt::RoundedRectDistance(double px, double py, double cx, double cy, double halfWidth,
                                    double halfHeight, double radius) {
  // Negative inside, zero on the edge, positive outside.
  double qx = std::abs(px - cx) - (halfWidth - radius);
  double qy = std::abs(py - cy) - (halfHeight - radius);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

std::optional<std::vector<std::uint32_t>> TrayArt::Create(int size) {
  if (size < 1 || size > 1024) return std::nullopt;
  const double s = size, c = s / 2;
  const double headX = 0.36 * s, R = 0.22 * s;
  // Keeps the eyes visible on small icons: at 16 pixels 0.055 * 16 is 0.88, so 0.9 is used.
  const double e = std::max(0.055 * s, 0.9);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(size) * size);
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col) {
      double px = col + 0.5, py = row + 0.5;
      // A pixel centre on the edge gets 0.5, and one half a pixel inside gets 1.
      double p = Clamp01(0.5 - RoundedRectDistance(px, py, c, c, c - 0.5, 0.31 * s, 0.31 * s));
      double h = Clamp01(0.5 - (std::hypot(px - headX, py - c) - R));
      auto eye = [&](double ex) {
        return Clamp01(0.5 - (std::hypot(px - ex, py - (c - 0.1 * R)) - e));
      };
      double k = std::max(eye(headX - 0.32 * R), eye(headX + 0.32 * R));
      // Runs from 0 to 1 across the disc's bounding box, top left to bottom right, taking its
      // colour from (255, 92, 160) to (255, 150, 60).
      double t = Clamp01(((px - (headX - R)) + (py - (c - R))) / (4 * R));
      double red = 18 + 237 * h, green = 18 + h * (74 + 58 * t), blue = 20 + h * (140 - 100 * t);
      red += (255 - red) * k;
      green += (255 - green) * k;
      blue += (255 - blue) * k;
      out[static_cast<std::size_t>(row) * size + col] =
          Byte(255 * p) << 24 | Byte(red) << 16 | Byte(green) << 8 | Byte(blue);
    }
  return out;
}

}  // namespace oskel::island
