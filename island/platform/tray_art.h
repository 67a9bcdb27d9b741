#pragma once
// The tray picture drawn when no icon file can be loaded: a dark capsule
// with a pink-to-orange head and two white eyes, anti-aliased, so the island
// always has a recognisable tray icon.

#include <cstdint>
#include <optional>
#include <vector>

namespace oskel::island {

struct TrayArt {
  // size × size pixels, rows top down, each 0xAARRGGBB with straight alpha;
  // none for a size outside 1..1024.
  static std::optional<std::vector<std::uint32_t>> Create(int size);
  // Signed distance to a rounded rectangle (negative inside).
  static double RoundedRectDistance(double px, double py, double cx, double cy, double halfWidth,
                                    double halfHeight, double radius);
};

}  // namespace oskel::island
