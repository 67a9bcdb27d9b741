/*
 * Pins down the working light from its plain arithmetic to its effect on a live character. The
 * first three tests call WorkingLight directly and compare exact bytes, palettes and curves. The
 * later ones go through a rig, a scratch folder of previews or an edge shape source, with small
 * packs made for the purpose. Expected numbers in the character test follow from the soft look at
 * size 100, so a change in that look must be carried over there.
 */
#include "rig/working_light.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/scratch_folder.h"
#include "rig/character_test_support.h"
#include "rig/edge_shapes.h"
#include "rig/light_colours.h"

namespace oskel::rig {
namespace {

using testing::RigHost;
using testing::SmallPack;

// The round trip starts from the default palette. The accepted line has a double space on purpose,
// and the refused ones each break one rule: channel count, range, sign, number of colours or a
// trailing comma.
TEST(WorkingLightTest, BytesAndTheTextForm) {
  EXPECT_EQ(WorkingLight::Byte(0.5), 128) << "127.5 rounds to even";
  EXPECT_EQ(WorkingLight::Byte(126.5 / 255), 126);
  EXPECT_EQ(WorkingLight::Byte(-0.2), 0);
  EXPECT_EQ(WorkingLight::Byte(1.3), 255);
  EXPECT_EQ(WorkingLight::Byte(std::nan("")), 0);

  std::string line = WorkingLight::Format(WorkingLight::DefaultPalette());
  EXPECT_EQ(line, "255,242,209 255,219,194 245,247,219");
  auto back = WorkingLight::Parse("255,242,209  255,219,194 245,247,219");
  ASSERT_TRUE(back);
  // 255 comes back as exactly 1, but the other channels return as byte fractions, not as the 0.95
  // and 0.82 they were formatted from.
  EXPECT_EQ((*back)[0], (LightColour{1, 242 / 255.0, 209 / 255.0}));
  EXPECT_EQ(back->size(), 3u);
  for (const char* bad :
       {"255,242 255,219,194 245,247,219", "256,242,209 255,219,194 245,247,219",
        "-1,242,209 255,219,194 245,247,219", "255,242,209 255,219,194", "",
        "255,242,209 255,219,194 245,247,219 1,2,3", "255,242,209, 255,219,194 245,247,219",
        "255,+42,209 255,219,194 245,247,219"})
    EXPECT_FALSE(WorkingLight::Parse(bad)) << bad;
}

TEST(WorkingLightTest, MeasuresPalettesFromPictures) {
  std::uint8_t clear[4] = {0, 0, 0, 0};
  EXPECT_EQ(WorkingLight::Measure(1, 1, clear, 4, false), WorkingLight::DefaultPalette());
  // The claimed size needs 16 bytes and only 4 are given, so Measure has to stop before reading
  // any pixel.
  EXPECT_EQ(WorkingLight::Measure(2, 2, clear, 4, false), WorkingLight::DefaultPalette())
      << "too few bytes";
  // Alpha is 128 as well; dividing the grey by it gives white, which has no saturation, so the
  // default palette is expected. At 40 by 30 the picture is larger than the grid, so cells pool
  // several pixels.
  std::vector<std::uint8_t> grey(40 * 30 * 4, 128), red(40 * 30 * 4, 0);
  EXPECT_EQ(WorkingLight::Measure(40, 30, grey.data(), grey.size(), true),
            WorkingLight::DefaultPalette());
  // Bytes 2 and 3 of a pixel are red and alpha, which makes the picture solid red.
  for (std::size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 255;
  auto p = WorkingLight::Measure(40, 30, red.data(), red.size(), false);
  ASSERT_EQ(p.size(), 3u);
  // Every cell has the mean hue, so neither side collects colours and both take the fixed shift of
  // 0.035.
  EXPECT_EQ(p[0], (LightColour{1, 0, 0}));
  EXPECT_EQ(p[1], LightColour::FromHsb(-0.035, 1, 1));
  EXPECT_EQ(p[2], LightColour::FromHsb(0.035, 1, 1));
  EXPECT_NEAR(p[2].Hue(), 0.035, 1e-9);
}

TEST(WorkingLightTest, LooksCurvesAndTheFinishBurst) {
  auto soft = WorkingLight::Look(WorkingMaterial::Soft, 100);
  ASSERT_TRUE(soft);
  // The middle radius is (16 + 24) / 2 = 20, and twice that is the blur of 40 that the still halo
  // shows in the character test.
  EXPECT_DOUBLE_EQ((soft->RadiusLow + soft->RadiusHigh) * 0.5 * 2, 40);
  EXPECT_DOUBLE_EQ((soft->OpacityLow + soft->OpacityHigh) * 0.5, 0.805);
  EXPECT_FALSE(WorkingLight::Look(WorkingMaterial::Ink, 100));
  EXPECT_FALSE(WorkingLight::Effort(WorkingMove::Sway));
  EXPECT_EQ(WorkingLight::Effort(WorkingMove::Spin)->Seconds, 2.6);
  auto burst = WorkingLight::Finish(*WorkingLight::Look(WorkingMaterial::Light, 100),
                                    WorkingLight::DefaultPalette());
  EXPECT_EQ(burst.Opacity, (std::vector<double>{1, 1, 0}));
  EXPECT_NEAR(burst.Radius[2], (14.5 + 7) * 2.3, 1e-9);
  EXPECT_EQ(burst.Colours[1], WorkingLight::DefaultPalette()[0].Blended({1, 1, 1}, 0.3));
}

// Follows one character from still to moving to done. Blur radii are twice the radii of the look,
// hence the factor 2 in the expectations.
TEST(CharacterLightTest, HaloBreathesWhileWorkingAndDoneBloomsOnce) {
  SmallPack p("soft", "soft");
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, CharacterState::Run, 100, MotionLevel::Still);
  ASSERT_TRUE(c->Glows());
  ASSERT_NE(c->LightShadow(), nullptr);
  auto* halo = comp::AsRetained(c->LightShadow());
  EXPECT_DOUBLE_EQ(halo->ScalarAt(comp::prop::BlurRadius, 0, -1), 40)
      << "a still halo sits in the middle";
  EXPECT_DOUBLE_EQ(halo->ScalarAt(comp::prop::Opacity, 0, -1), 0.805);
  EXPECT_FALSE(halo->Animated(comp::prop::BlurRadius));

  c->SetMotion(MotionLevel::Full);
  halo = comp::AsRetained(c->LightShadow());
  EXPECT_TRUE(halo->Animated(comp::prop::BlurRadius)) << "a moving halo breathes";
  EXPECT_TRUE(halo->Animated(comp::prop::Color));
  double r = halo->ScalarAt(comp::prop::BlurRadius, 0.3, -1);
  // The bounds are twice the low radius of 16, and twice the high radius of 24 with 1.2 times the
  // effort radius of 8 on top.
  EXPECT_GE(r, 32 - 1e-9);
  EXPECT_LE(r, 2 * (24 + 1.2 * 8) + 1e-9);

  c->SetState(CharacterState::Done);
  ASSERT_TRUE(c->Bloomed());
  auto* bloom = comp::AsRetained(c->BloomShadow());
  double t0 = h.compositor.Now();
  // The bloom starts at the high radius, and 1.3 seconds later the burst of 1.2 seconds has faded
  // completely.
  EXPECT_NEAR(bloom->ScalarAt(comp::prop::BlurRadius, t0, -1), 2 * 24, 1e-4);
  EXPECT_NEAR(bloom->ScalarAt(comp::prop::Opacity, t0 + 1.3, -1), 0, 1e-9);
  auto first = c->BloomShadow();
  c->SetSize(80);
  // The same pointer proves that the running bloom was kept and not started anew.
  EXPECT_EQ(c->BloomShadow(), first) << "resizing while done does not bloom again";
  h.Advance(1.3);
  c->SetState(CharacterState::Idle);
  EXPECT_FALSE(c->Bloomed());
  c->SetState(CharacterState::Done);
  EXPECT_TRUE(c->Bloomed()) << "done again blooms again";
  EXPECT_NE(c->BloomShadow(), nullptr);
}

TEST(LightColoursTest, ReadsTheFirstFinishedSetOfThePack) {
  base::testing::ScratchFolder previews;
  std::filesystem::create_directories(previews / "100/gradient-92-think");
  std::filesystem::create_directories(previews / "100/gradient-92");
  std::filesystem::create_directories(previews / "100/gradient-48");
  previews.write("100/gradient-92-think/done.txt", "");
  previews.write("100/gradient-92-think/light.txt", "1,2,3 4,5,6 7,8,9\n");
  previews.write("100/gradient-48/light.txt", "1,2,3 4,5,6 7,8,9\n");  // not finished
  previews.write("100/gradient-92/done.txt", "");
  // The second palette has a single colour, so its line cannot be parsed; the third line must
  // still be found after it. It ends in a carriage return and newline, which must not spoil its
  // last channel.
  previews.write("100/gradient-92/light.txt",
                 LightColours::Text({WorkingLight::DefaultPalette(), {{1, 0, 0}}}) +
                     "255,0,0 0,255,0 0,0,255\r\n");
  LightColours colours(previews.path());
  Pack pack;
  pack.Id = "gradient";
  EXPECT_EQ(colours.Of(pack, 0), WorkingLight::Parse("255,242,209 255,219,194 245,247,219"));
  EXPECT_EQ(colours.Of(pack, 1), std::nullopt) << "a line that does not read";
  EXPECT_EQ(colours.Of(pack, 2)->at(1), (LightColour{0, 1, 0}));
  EXPECT_EQ(colours.Of(pack, 3), std::nullopt);
  EXPECT_EQ(colours.Of(pack, -1), std::nullopt);
  pack.Id = "soft";
  EXPECT_EQ(colours.Of(pack, 0), std::nullopt);
  EXPECT_FALSE(LightColours::Read(previews / "absent", "gradient"));
}

// Measuring the eyes needs a temporary character in the rig, so the test also checks that none is
// left behind. Indexes outside the pack and a source that returns a null pack must both give no
// shape.
TEST(EdgeShapesTest, BodyFromTheDescriptionEyesFromAStillCharacter) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  RigEdgeShapes shapes(*h.rig, [&] { return pack; });
  auto s = shapes.Shape(1);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->Body.X, 0.2, 1e-9);
  EXPECT_NEAR(s->Body.Width, 0.6, 1e-9);
  ASSERT_TRUE(s->Eyes);
  EXPECT_NEAR(s->Eyes->X, 0.35, 1e-6);
  EXPECT_NEAR(s->Eyes->Width, 0.3, 1e-6);
  EXPECT_TRUE(h.rig->Characters().empty()) << "the temporary character is gone";
  EXPECT_FALSE(shapes.Shape(2));
  EXPECT_FALSE(shapes.Shape(-1));
  RigEdgeShapes none(*h.rig, [] { return nullptr; });
  EXPECT_FALSE(none.Shape(0));
}

}  // namespace
}  // namespace oskel::rig
