/*
 * Shared helpers for the smoke programs: one reports a failure, one compares two cairo pictures,
 * and one measures how much of a picture differs from its commonest colour.
 */
#include "smoke/smoke_check.h"

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

namespace oskel::smoke {

// Returns 1 so that callers can use the result directly as their exit code.
int Fail(const std::string& message) {
  std::cerr << "smoke: " << message << "\n";
  return 1;
}

bool SameWithinRendererTolerance(cairo_surface_t* a, cairo_surface_t* b, std::string& why) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) {
    why = "the sizes differ";
    return false;
  }
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  if (pa == nullptr || pb == nullptr) {
    why = "a picture has no pixels";
    return false;
  }
  // Rows may be padded, and differently in each picture, so each is stepped by its own stride.
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  std::size_t off = 0, total = std::size_t(w) * std::size_t(h) * 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x)
      if (std::abs(int(pa[y * sa + x]) - int(pb[y * sb + x])) > 12) ++off;
  // A 120x80 picture has 38400 channels, so 384 may be off and 385 fail.
  if (off > total / 100) {
    why = std::to_string(off) + " of " + std::to_string(total) + " channels differ by more than 12";
    return false;
  }
  return true;
}

double InkShare(const unsigned char* bgra, int width, int height, int stride) {
  if (width <= 0 || height <= 0) return 0;
  std::map<std::uint32_t, std::size_t> counts;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, bgra + y * stride + x * 4, 4);
      ++counts[v];
    }
  std::size_t most = 0;
  // The commonest pixel value is taken as background: if 90 of 100 pixels share it, the result is
  // 0.1, and a single-colour picture gives 0.
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  double all = double(width) * double(height);
  return (all - double(most)) / all;
}

}  // namespace oskel::smoke
