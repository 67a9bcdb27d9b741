/*
 * Checks text sizes against each other and against loose bounds, and checks drawing by reading
 * alpha bytes back from a small image. The drawing steps share one canvas, so the text check
 * relies on the earlier shapes leaving the columns from 22 on empty.
 */
#include "rig/gfx/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace oskel::rig::gfx {
namespace {

TEST(TextMetricsTest, MeasuresLikeItDraws) {
  TextStyle plain{12, 400, "en-us", false, false, false, std::nullopt, false};
  EXPECT_EQ(TextMetrics::Width("", plain), 0);
  double w = TextMetrics::Width("Hello there", plain);
  EXPECT_GT(w, 40);
  EXPECT_LT(w, 90);
  TextStyle fancy = plain;
  fancy.Centre = fancy.Wrap = fancy.Trim = true;
  // Width switches the box flags off, so centring, wrapping and trimming must not change the
  // result.
  EXPECT_EQ(TextMetrics::Width("Hello there", fancy), w);
  TextStyle bold = plain;
  bold.Weight = 700;
  EXPECT_GT(TextMetrics::Width("Hello there", bold), w);
  EXPECT_GT(TextMetrics::Width("跟着光点蹦", plain), 40) << "Chinese has a face too";

  EXPECT_EQ(TextMetrics::Height("", plain, 100), TextMetrics::Height(" ", plain, 100));
  // Widths below 1 are raised to 1, so both calls lay out the same box.
  EXPECT_EQ(TextMetrics::Height("word", plain, 0.2), TextMetrics::Height("word", plain, 1));
  EXPECT_GT(TextMetrics::Height("many words to wrap here", plain, 30),
            2 * TextMetrics::Height("many", plain, 30));
}

TEST(CanvasTest, ShapesAndText) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
  cairo_t* cr = cairo_create(s);
  Canvas canvas(cr);
  Ink white{1, 1, 1, 1};
  canvas.RoundedCorners(0, 0, 20, 20, 50, 0, 0, 0, white);  // radius clamped to 10
  canvas.RoundedRectangle(0, 0, 0, 10, 2, white);           // nothing
  canvas.Polygon({{30, 0}, {40, 0}}, white);                // two points: nothing
  canvas.Text("", TextStyle{}, 0, 0, 10, 10, white);
  // Cairo may hold drawing back, so it is flushed before the pixels are read directly.
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // ARGB32 pixels are native 32-bit words with alpha in the top byte, which is byte 3 on a
  // little-endian machine.
  auto alpha = [&](int x, int y) { return d[y * stride + x * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "the rounded corner";
  EXPECT_EQ(alpha(19, 0), 255) << "the square one";
  EXPECT_EQ(alpha(35, 1), 0);
  canvas.Text("Hi", TextStyle{}, 22, 0, 18, 20, white);
  cairo_surface_flush(s);
  int inked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 22; x < 40; ++x) inked += alpha(x, y) > 0;
  EXPECT_GT(inked, 10);
  EXPECT_EQ((Ink{0, 0, NAN, 1}), (Ink{0, 0, NAN, 1}));
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace oskel::rig::gfx

// Fontconfig (under pango) keeps its font lists until the process ends and
// never frees them; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
