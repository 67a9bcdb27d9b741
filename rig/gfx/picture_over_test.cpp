#include "rig/gfx/picture_over.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace oskel::rig::gfx {
namespace {

using comp::Pixels;

// Premultiplied pixels of varied colour and alpha, some opaque, some
// clear, with a transparent rim as layers have.
Pixels Picture(int w, int h, unsigned seed) {
  Pixels p = Pixels::Make(w, h);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      seed = seed * 1103515245u + 12345u;
      unsigned v = seed >> 8;
      unsigned a = (v & 3) == 0 ? 255 : (v & 3) == 1 ? 0 : (v >> 2) & 255;
      std::uint8_t* q = p.Row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>(((v >> 10) & 255) * a / 255);
      q[1] = static_cast<std::uint8_t>(((v >> 13) & 255) * a / 255);
      q[2] = static_cast<std::uint8_t>(((v >> 16) & 255) * a / 255);
      q[3] = static_cast<std::uint8_t>(a);
    }
  return p;
}

cairo_surface_t* Surface(Pixels& p) {
  return cairo_image_surface_create_for_data(p.Bgra->data(), CAIRO_FORMAT_ARGB32, p.Width, p.Height,
                                             p.Width * 4);
}

struct Case {
  std::string Name;
  // Picture to user space, on top of the target's transform.
  double Angle, Scale, X, Y;
  double Alpha;
  std::function<void(cairo_t*)> Clip;  // device space
  bool Group = false;                  // into a pushed group, painted back at the end
  bool Mirrored = false;               // left for right
  // A straight scale by a round number puts many samples exactly between
  // two 1/128 steps, where the rounding of the transform decides; and a
  // straight transform samples every row at the same columns, so that a
  // column whose samples round the other way differs all the way down:
  // only the size of the difference holds then.
  bool Ties = false;
};

// Draws the picture as cairo does or through our loop, over a backdrop;
// `content` is passed on to the loop.
Pixels Draw(const Case& c, const Pixels& picture, bool ours, bool* taken = nullptr,
            const comp::PixelBox* content = nullptr, Steps steps = Steps::Widest) {
  Pixels target = Picture(64, 48, 7);
  Pixels source = picture;
  cairo_surface_t* t = Surface(target);
  cairo_surface_t* s = Surface(source);
  cairo_t* cr = cairo_create(t);
  cairo_rectangle(cr, 0, 0, 64, 48);
  cairo_clip(cr);
  if (c.Clip) c.Clip(cr);
  if (c.Group) {
    cairo_rectangle(cr, 3, 2, 50, 41);
    cairo_clip(cr);
    cairo_push_group(cr);
  }
  cairo_translate(cr, c.X, c.Y);
  cairo_rotate(cr, c.Angle);
  cairo_scale(cr, c.Mirrored ? -c.Scale : c.Scale, c.Scale);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_matrix_invert(&m);
  bool done = ours && PaintPictureOver(cr, picture, m, c.Alpha, content, steps);
  if (taken) *taken = done;
  if (!done) {
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, c.Alpha);
  }
  if (c.Group) {
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  cairo_surface_finish(t);
  cairo_surface_destroy(t);
  return target;
}

TEST(PictureOver, PaintsWhatCairoPaints) {
  const Pixels picture = Picture(23, 17, 3);
  auto rect = [](double x, double y, double w, double h) {
    return [=](cairo_t* cr) {
      cairo_rectangle(cr, x, y, w, h);
      cairo_clip(cr);
    };
  };
  const Case cases[] = {
      {"turned and halved, as a layer at 2x", 0.3, 0.5, 20.25, 8.7, 1, nullptr},
      {"turned the other way, at an alpha", -0.11, 0.5, 14.6, 20.1, 0.6, nullptr},
      {"faint", 0.05, 0.71, 30.3, 9.9, 0.13, nullptr},
      {"upside down and grown", 3.0, 1.7, 50.5, 40.2, 1, nullptr},
      {"turned a little, between pixels", 0.001, 0.5, 10.37, 5.81, 1, nullptr},
      {"mirrored, as a character facing left", 0, 0.5, 40.3, 7.7, 0.55, nullptr, false, true},
      {"past the target's edges", 0.7, 1.3, -6.2, 30.4, 1, nullptr},
      {"within a clip", 0.4, 0.9, 18.1, 4.4, 1, rect(22, 10, 13, 9)},
      {"within two clipped rectangles", 0.2, 1, 12.5, 6.5, 0.9,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 10, 5, 8, 30);
         cairo_rectangle(cr, 25, 12, 20, 6);
         cairo_clip(cr);
       }},
      {"into a group", 0.25, 0.6, 22.2, 11.3, 0.7, nullptr, true},
      {"straight, into a group", 0, 1 / 2.014, 22.2, 11.3, 0.7, nullptr, true},
      {"straight by a round scale, into a group", 0, 0.6, 22.2, 11.3, 0.7, nullptr, true, false,
       true},
      // Onto the target itself, where pixman's fast paths would paint them.
      {"straight and halved, between pixels", 0, 0.5, 20.25, 8.7, 1, nullptr, false, false, true},
      {"straight, at an alpha", 0, 1 / 2.014, 12.6, 7.35, 0.6, nullptr, false, false, true},
      {"straight and grown, within a clip", 0, 1.7, 9.1, 4.45, 0.8, rect(12, 6, 30, 21), false,
       false, true},
      {"moved by whole pixels", 0, 1, 14, 9, 0.7, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool taken = false;
    Pixels ours = Draw(c, picture, true, &taken);
    Pixels cairos = Draw(c, picture, false);
    ASSERT_TRUE(taken);
    int most = 0, differing = 0, changed = 0;
    Pixels backdrop = Picture(64, 48, 7);
    for (std::size_t i = 0; i < ours.Bgra->size(); ++i) {
      int d = std::abs(int((*ours.Bgra)[i]) - int((*cairos.Bgra)[i]));
      most = std::max(most, d);
      differing += d != 0;
      changed += (*cairos.Bgra)[i] != (*backdrop.Bgra)[i];
    }
    EXPECT_GT(changed, 40);  // the case paints something
    // Samples are placed by another rounding of the same transform than
    // pixman's: now and then one falls in the next 1/128 of a pixel, which
    // moves a channel by a step or two where neighbours differ the most
    // (this picture is noise).
    EXPECT_LE(most, 2);
    if (!c.Ties) {
      EXPECT_LE(differing, changed / 30);
    }
    // Samples on pixel centres take one pixel whole, however rounded.
    if (c.Angle == 0 && c.Scale == 1 && c.X == std::floor(c.X) && c.Y == std::floor(c.Y)) {
      EXPECT_EQ(differing, 0);
    }
  }
}

// Told where a picture holds anything, the loop skips the samples that
// read only clear pixels and paints the same bytes as without: content off
// the picture's middle, at its rim, a single pixel, and none.
TEST(PictureOver, PaintsTheSameToldWhereThePictureHoldsAnything) {
  const Case cases[] = {
      {"turned and halved", 0.3, 0.5, 20.25, 8.7, 1, nullptr},
      {"turned the other way, at an alpha", -0.11, 0.5, 14.6, 20.1, 0.6, nullptr},
      {"upside down and grown", 3.0, 1.7, 50.5, 40.2, 1, nullptr},
      {"turned a little, between pixels", 0.001, 0.5, 10.37, 5.81, 1, nullptr},
      {"mirrored", 0, 0.5, 40.3, 7.7, 0.55, nullptr, false, true},
      {"past the target's edges", 0.7, 1.3, -6.2, 30.4, 1, nullptr},
      {"straight, into a group", 0, 1 / 2.014, 22.2, 11.3, 0.7, nullptr, true},
  };
  const comp::PixelBox boxes[] = {
      {6, 4, 17, 11}, {0, 0, 23, 3}, {20, 9, 23, 17}, {11, 8, 12, 9}, {5, 5, 5, 5}};
  const Pixels noise = Picture(23, 17, 11);
  for (const comp::PixelBox& box : boxes) {
    Pixels picture = Pixels::Make(23, 17);
    for (int y = box.Top; y < box.Bottom; ++y)
      std::memcpy(picture.Row(y) + box.Left * 4, noise.Row(std::max(1, std::min(y, 15))) + 4,
                  static_cast<std::size_t>(box.Right - box.Left) * 4);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name + " holding " + std::to_string(box.Left) + "," + std::to_string(box.Top) +
                   " - " + std::to_string(box.Right) + "," + std::to_string(box.Bottom));
      bool whole = false, told = false;
      Pixels all = Draw(c, picture, true, &whole);
      Pixels within = Draw(c, picture, true, &told, &box);
      ASSERT_TRUE(whole && told);
      EXPECT_EQ(*all.Bgra, *within.Bgra);
    }
  }
}

// Four pixels a step, in SSE2 or AVX2, paint the bytes the loop paints one
// at a time: rows whose runs end anywhere in a step of four, at the
// target's right edge, at any alpha, with taps within the picture and
// past its edge (a picture without a clear rim), told or not where it
// holds anything.
TEST(PictureOver, PaintsTheSameBytesAPixelOrFourAtATime) {
  const Case cases[] = {
      {"turned and halved", 0.3, 0.5, 20.25, 8.7, 1, nullptr},
      {"turned the other way, at an alpha", -0.11, 0.5, 14.6, 20.1, 0.6, nullptr},
      {"faint", 0.05, 0.71, 30.3, 9.9, 0.13, nullptr},
      {"upside down and grown", 3.0, 1.7, 50.5, 40.2, 1, nullptr},
      {"mirrored", 0, 0.5, 40.3, 7.7, 0.55, nullptr, false, true},
      {"past the target's edges", 0.7, 1.3, -6.2, 30.4, 1, nullptr},
      {"over the right edge", -0.4, 0.8, 50.2, 12.6, 0.8, nullptr},
      {"within a clip", 0.4, 0.9, 18.1, 4.4, 1,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 22, 10, 13, 9);
         cairo_clip(cr);
       }},
      {"into a group", 0.25, 0.6, 22.2, 11.3, 0.7, nullptr, true},
  };
  Pixels rimless = Pixels::Make(37, 13);
  const Pixels noise = Picture(39, 15, 5);
  for (int y = 0; y < 13; ++y) std::memcpy(rimless.Row(y), noise.Row(y + 1) + 4, 37 * 4);
  const Pixels pictures[] = {Picture(23, 17, 3), rimless};
  const comp::PixelBox boxes[] = {{0, 0, 37, 17}, {3, 2, 20, 11}};
  for (const Pixels& picture : pictures)
    for (const comp::PixelBox& box : boxes)
      for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + " on a picture " + std::to_string(picture.Width) + " wide, told " +
                     std::to_string(box.Left) + "," + std::to_string(box.Top));
        bool one = false, four = false, widest = false;
        Pixels byOne = Draw(c, picture, true, &one, &box, Steps::One);
        Pixels byFour = Draw(c, picture, true, &four, &box, Steps::FourSse2);
        Pixels byWidest = Draw(c, picture, true, &widest, &box, Steps::Widest);
        ASSERT_TRUE(one && four && widest);
        EXPECT_EQ(*byOne.Bgra, *byFour.Bgra);
        EXPECT_EQ(*byOne.Bgra, *byWidest.Bgra);
      }
}

TEST(PictureOver, LeavesToCairoWhatItDoesNotPaint) {
  const Pixels picture = Picture(9, 9, 5);
  cairo_matrix_t turned;
  cairo_matrix_init_rotate(&turned, 0.2);
  Pixels target = Pixels::Make(16, 16);
  cairo_surface_t* t = Surface(target);
  struct Refusal {
    std::string Name;
    std::function<void(cairo_t*)> Set;
    cairo_matrix_t M;
  };
  cairo_matrix_t flat;
  cairo_matrix_init(&flat, 1, 0, 2, 0, 0, 0);  // no inverse
  const Refusal refusals[] = {
      {"a clip between pixels",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 1.5, 1, 5, 5);
         cairo_clip(cr);
       },
       turned},
      {"a turned clip",
       [](cairo_t* cr) {
         cairo_rotate(cr, 0.3);
         cairo_rectangle(cr, 2, 2, 5, 5);
         cairo_clip(cr);
       },
       turned},
      {"another operator", [](cairo_t* cr) { cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE); },
       turned},
      {"a flat transform", nullptr, flat},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.Name);
    cairo_t* cr = cairo_create(t);
    cairo_rectangle(cr, 0, 0, 16, 16);
    cairo_clip(cr);
    if (r.Set) r.Set(cr);
    EXPECT_FALSE(PaintPictureOver(cr, picture, r.M, 1));
    cairo_destroy(cr);
  }
  cairo_surface_finish(t);
  cairo_surface_destroy(t);
  for (std::uint8_t b : *target.Bgra) ASSERT_EQ(b, 0);  // nothing drawn by a refusal

  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 16, 16);
  cairo_t* cr = cairo_create(a8);
  cairo_rectangle(cr, 0, 0, 16, 16);
  cairo_clip(cr);
  EXPECT_FALSE(PaintPictureOver(cr, picture, turned, 1)) << "a target of alpha alone";
  cairo_destroy(cr);
  cairo_surface_destroy(a8);
}

}  // namespace
}  // namespace oskel::rig::gfx
