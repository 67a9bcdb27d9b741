/*
 * Checks the graphics wrapper against a retained compositor, with cairo and PNG files in a scratch
 * folder and no window. Equal pointers show that a cache was hit, and cache sizes show when one
 * was emptied. The expected numbers follow from small paths and pictures that can be worked out by
 * hand. Effect descriptions are tested here too, as they feed the factory cache.
 */
#include "rig/gfx/graphics.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/effect.h"

namespace oskel::rig::gfx {
namespace {

TEST(GraphicsTest, PathCachesAreBoundedAndShared) {
  comp::RetainedCompositor c;
  Graphics g(c);
  PathRef first = g.Path("M0 0 L1 1", false);
  EXPECT_EQ(g.Path("M0 0 L1 1", false), first);
  EXPECT_NE(g.Path("M0 0 L1 1", true), first) << "the fill rule is part of the key";
  // Two paths are in the cache at the start, so i runs from 2 to 8192 and brings it to 8193. The +
  // 5 makes the texts start at "L7 1", apart from the first one.
  for (std::size_t i = g.PathCacheSize(); i < Graphics::kPathCacheLimit + 1; ++i)
    g.Path("M0 0 L" + std::to_string(i + 5) + " 1", false);
  EXPECT_EQ(g.PathCacheSize(), Graphics::kPathCacheLimit + 1) << "full, not above";
  g.Path("M9 9 L9 10", false);
  EXPECT_EQ(g.PathCacheSize(), 1u) << "emptied before the next one went in";
}

TEST(GraphicsTest, BoundsAndTrackPaths) {
  comp::RetainedCompositor c;
  Graphics g(c);
  auto b = g.PathBounds("M0 0 C0 10 10 10 10 0 Z");
  ASSERT_TRUE(b);
  // At t = 0.5 both control points weigh 3/8, so y = 2 * 0.375 * 10 = 7.5.
  EXPECT_NEAR((*b)[3], 7.5, 0.01) << "the curve's extent, not its control points";
  // Nothing, a lone move and lines along one axis all span no area.
  for (const char* none : {"", "M5 5", "M0 0 L10 0", "M0 0 L0 10"})
    EXPECT_FALSE(g.PathBounds(none)) << none;
  auto first = g.PathBounds("L4 4 L0 4 Z");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0], 0) << "a figure without a move begins at (0, 0)";

  auto same = g.TrackPaths({"M0 0 L1 1", "M2 2 L3 3"}, false);
  // Texts of one structure take the cached route, so the very same path comes back.
  EXPECT_EQ(same[0], g.Path("M0 0 L1 1", false));
  // The second text has two figures, of two cubics (the quadratic and the line) and one; the first
  // text has one figure and has to be padded.
  auto alike = g.TrackPaths({"M0 0 L1 1 Z", "M0 0 Q1 1 2 2 L3 3 M5 5 L6 6"}, false);
  ASSERT_EQ(alike.size(), 2u);
  auto verbs = [](const PathRef& p) {
    std::string s;
    for (auto& g : p->Data.Segments)
      if (g.Verb != comp::PathVerb::Close) s += g.Verb == comp::PathVerb::Move ? 'M' : 'C';
    return s;
  };
  EXPECT_EQ(verbs(alike[0]), "MCCMC") << "as many figures and cubics per figure";
  EXPECT_EQ(verbs(alike[1]), "MCCMC");
}

TEST(GraphicsTest, DecodesWithinTheLimitAndDrawsSurfaces) {
  base::testing::ScratchFolder dir;
  comp::Pixels wide = comp::Pixels::Make(1000, 500);
  ASSERT_TRUE(WritePng(wide, dir / "wide.png").ok());
  comp::Pixels thin = comp::Pixels::Make(1000, 1);
  ASSERT_TRUE(WritePng(thin, dir / "thin.png").ok());
  comp::RetainedCompositor c;
  Graphics g(c);
  comp::Pixels small = g.Decode(dir / "wide.png", 100);
  EXPECT_EQ(small.Width, 100);
  EXPECT_EQ(small.Height, 50);
  EXPECT_EQ(g.Decode(dir / "wide.png", 2000).Width, 1000);
  // Scaling 1000 x 1 down to 10 would leave a hundredth of a row; the height is held at 1.
  EXPECT_EQ(g.Decode(dir / "thin.png", 10).Height, 1);
  EXPECT_THROW(g.Decode(dir / "missing.png", 10), std::runtime_error);
  EXPECT_EQ(g.Texture(dir / "wide.png", 100), g.Texture(dir / "wide.png", 100));
  // Every limit at or past the picture's own size is one decode and one texture.
  std::size_t decoded = g.PictureCacheSize();
  // Both limits come down to the picture's larger side, 1000, and so to one key.
  EXPECT_EQ(g.Texture(dir / "wide.png", 1000), g.Texture(dir / "wide.png", 7000));
  EXPECT_EQ(g.Decode(dir / "wide.png", 1001).Bgra, g.Decode(dir / "wide.png", 1000).Bgra);
  EXPECT_EQ(g.PictureCacheSize(), decoded);
  EXPECT_THROW(g.Texture(dir / "missing.png", 10), std::runtime_error);
  // What a decode takes, from the file's header: the file and the picture at
  // its own size while the one given back is made, and that one; a thin
  // picture as its own pixels.
  auto file = std::filesystem::file_size(dir / "thin.png");
  auto bytes = g.DecodingBytes(dir / "thin.png", 10);
  EXPECT_EQ(bytes.Held, file + 1000 * 4);
  EXPECT_EQ(bytes.Made, 10 * 1 * 4u);
  EXPECT_EQ(g.DecodingBytes(dir / "wide.png", 100).Made, 100 * 50 * 4u);
  EXPECT_EQ(g.DecodingBytes(dir / "wide.png", 7000).Made, 1000 * 500 * 4u);
  EXPECT_THROW(g.DecodingBytes(dir / "missing.png", 10), std::runtime_error);

  auto surface = g.Surface(4, 4);
  g.Draw(surface, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
  });
  auto px = std::get<comp::Pixels>(surface->Get(comp::prop::Pixels));
  // Bytes lie in the order B, G, R, A, so index 2 is red.
  EXPECT_EQ((*px.Bgra)[2], 255);

  // A target that falls into an error state stands for a lost device.
  try {
    // A restore without a save puts the context into an error state without any exception from the
    // action itself.
    g.Draw(surface, [](cairo_t* cr) { cairo_restore(cr); });
    ADD_FAILURE();
  } catch (const DeviceLostException& e) {
    EXPECT_STREQ(e.what(), "the GPU device was lost (0x8899000C)");
    EXPECT_TRUE(DeviceLostException::Is(e));
  }
  // The code outlives the exception, so the loss can still be asked for later.
  EXPECT_TRUE(DeviceLostException::Is(g.RemovedReason()));
  EXPECT_FALSE(DeviceLostException::Is(std::runtime_error("x")));
  EXPECT_STREQ(DeviceLostException(DeviceLostException::kDeviceRemoved).what(),
               "the GPU device was lost (0x887A0005)");
}

TEST(EffectTest, DescriptionsKeepTheirPropertiesAsData) {
  auto hue = Effect::HueRotation("Hue", std::string("src"));
  EXPECT_EQ(hue->Mapping.at("Angle"), (std::pair{0, comp::EffectMapping::Direct}));
  auto sat = Effect::Arithmetic("Sat", std::string("a"), std::string("b"), 1, 0);
  EXPECT_EQ(sat->Mapping.at("Source2Amount"), (std::pair{0, comp::EffectMapping::VectorZ}));
  auto gamma = Effect::Gamma("Tr", std::string("src"), 2.2f);
  // Four entries for each of four channels and the clamp make 17. Blue starts at 8, so its offset,
  // third of its four, is at 10, and alpha's disable flag is at 15.
  EXPECT_EQ(gamma->Properties.size(), 17u);
  EXPECT_EQ(std::get<bool>(gamma->Properties[15]), true) << "alpha disabled";
  EXPECT_EQ(std::get<bool>(gamma->Properties[16]), true) << "clamped";
  EXPECT_EQ(gamma->Mapping.at("BlueOffset").first, 10);

  comp::RetainedCompositor c;
  Graphics g(c);
  int made = 0;
  auto make = [&] {
    ++made;
    return Effect::Blur("Blur", std::string("src"));
  };
  // The lists differ but the key is the same, so whichever call runs second gets the first one's
  // factory and `make` runs once.
  EXPECT_EQ(g.Factory("blur", make, {"Blur.BlurAmount"}), g.Factory("blur", make, {}));
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace oskel::rig::gfx
