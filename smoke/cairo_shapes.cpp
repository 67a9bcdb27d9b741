// Draws anti-aliased shapes and gradients with cairo into an image, writes
// it as PNG and compares it with the picture the Linux build drew (the
// golden in testdata). With OSKEL_UPDATE_GOLDENS=1 it writes the golden.
//
// Usage: smoke_cairo_shapes <golden.png> <out.png>

#include <cairo.h>

#include <cstdlib>
#include <numbers>
#include <string>

#include "smoke/smoke_check.h"

namespace {

constexpr double kPi = std::numbers::pi;

void Draw(cairo_t* cr) {
  // A rounded card with a vertical gradient.
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 6, 0, 74);
  cairo_pattern_add_color_stop_rgba(fill, 0, 0.15, 0.45, 0.95, 1);
  cairo_pattern_add_color_stop_rgba(fill, 1, 0.95, 0.35, 0.55, 0.9);
  double x = 6, y = 6, w = 108, h = 68, r = 14;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  // A circle lit by a radial gradient.
  cairo_pattern_t* light = cairo_pattern_create_radial(38, 32, 2, 42, 38, 20);
  cairo_pattern_add_color_stop_rgb(light, 0, 1, 1, 0.85);
  cairo_pattern_add_color_stop_rgb(light, 1, 0.9, 0.6, 0.1);
  cairo_arc(cr, 42, 38, 19.5, 0, 2 * kPi);
  cairo_set_source(cr, light);
  cairo_fill(cr);
  cairo_pattern_destroy(light);

  // A half-transparent square, turned.
  cairo_save(cr);
  cairo_translate(cr, 86, 40);
  cairo_rotate(cr, kPi / 7);
  cairo_rectangle(cr, -13, -13, 26, 26);
  cairo_set_source_rgba(cr, 0.1, 0.8, 0.4, 0.6);
  cairo_fill(cr);
  cairo_restore(cr);

  // A curve stroked with round ends.
  cairo_move_to(cr, 12, 66);
  cairo_curve_to(cr, 40, 46, 70, 82, 108, 58);
  cairo_set_line_width(cr, 3.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.2, 0.85);
  cairo_stroke(cr);
}

}  // namespace

int main(int argc, char** argv) {
  using oskel::smoke::Fail;
  if (argc != 3) return Fail("usage: smoke_cairo_shapes <golden.png> <out.png>");
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
  cairo_t* cr = cairo_create(picture);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  Draw(cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(picture, argv[2]) != CAIRO_STATUS_SUCCESS)
    return Fail(std::string("cannot write ") + argv[2]);
  const char* update = std::getenv("OSKEL_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    bool written = cairo_surface_write_to_png(picture, argv[1]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(picture);
    return written ? 0 : Fail(std::string("cannot write ") + argv[1]);
  }
  cairo_surface_t* golden = cairo_image_surface_create_from_png(argv[1]);
  int result = 0;
  std::string why;
  if (cairo_surface_status(golden) != CAIRO_STATUS_SUCCESS)
    result = Fail(std::string("cannot read ") + argv[1]);
  else if (!oskel::smoke::SameWithinRendererTolerance(picture, golden, why))
    result = Fail("the picture differs from the Linux build's: " + why);
  cairo_surface_destroy(golden);
  cairo_surface_destroy(picture);
  return result;
}
