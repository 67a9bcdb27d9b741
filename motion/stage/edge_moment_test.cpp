/*
 * Follows one finish moment through a scene and compares positions, scales and opacities at chosen
 * times. The helpers supply a moment that begins at 10 and lasts 3.7 s, a window 400 wide and a
 * fixed body shape. Sampled boxes are in stage coordinates and the parts in window coordinates,
 * hence the 200 taken from x in the comparisons.
 */
#include "motion/stage/edge_moment.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

MomentGroup oneFinish() {
  MomentGroup group;
  FinishMoment finish;
  finish.TeamId = "a";
  finish.RunId = "r-1";
  finish.Name = "ada";
  finish.Ordinal = 1;
  finish.DurationSeconds = 59;
  group.Items = {finish};
  group.Serial = 7;
  group.Length = 3.7;
  group.Began = true;
  group.BeganAt = 10;
  return group;
}

StageSettings window() {
  StageSettings settings;
  settings.WindowWidth = 400;
  settings.WindowHeight = 600;
  return settings;
}

BodyShape fallback(int) {
  return BodyShape::Fallback(0.704);
}

TEST(EdgeMomentScene, ComesOutOfItsRestingPlaceHopsSpeaksAndSinksBack) {
  auto layout = EdgeLayout::Make(common::ScreenEdge::Left, 400, 600, std::nullopt);
  // The head rests at 234 along the edge and shows 13 of its body. With no drawings map, the
  // drawing comes from the ordinal.
  EdgeMomentScene scene(oneFinish(), window(), layout, {{"a", {234, 13}}}, fallback, nullptr,
                        false);
  ASSERT_EQ(scene.Parts.size(), 1u);
  const auto& part = scene.Parts[0];
  EXPECT_EQ(part.Key, "a");
  // The shape's larger side cancels out, leaving the two target sizes, 26 at rest and 30 out.
  EXPECT_DOUBLE_EQ(part.StartScale, 26.0 / 30.0);
  EXPECT_EQ(scene.Words, "ada · Finished · 59s");
  EXPECT_EQ(scene.Speakers(), std::vector<std::string>{"ada"});
  EXPECT_LT(scene.BubbleBox.X, 0);  // stage coordinates: left of the window's middle

  auto centre = [](const MomentCharacterView& view) { return view.Box.Centre(); };
  // A time before the beginning gives the resting pose with the bubble unseen.
  auto before = scene.At(9);
  ASSERT_EQ(before.Characters->size(), 1u);
  EXPECT_EQ(centre(before.Characters->front()), (Vec{part.Rest.X - 200, part.Rest.Y}));
  EXPECT_DOUBLE_EQ(before.Characters->front().Transform.Sx, part.StartScale);
  EXPECT_EQ(before.Bubble->Opacity, 0);

  auto hop = scene.At(10 + 0.565);  // the top of the hop, fully out
  EXPECT_NEAR(centre(hop.Characters->front()).Y, part.Out.Y - 32, 1e-6);
  EXPECT_DOUBLE_EQ(scene.At(12).Bubble->Opacity, 1);
  // That is 0.15 s into a fade of 0.08 * 3.7 = 0.296 s, so just over half.
  EXPECT_NEAR(scene.At(10 + 0.45).Bubble->Opacity, (0.15 / 3.7) / 0.08,
              1e-9);  // fading in from 0.3 s
  EXPECT_EQ(scene.At(10 + 3.6).Bubble->Opacity, 0);

  // The sinking began at 3.2 s, so 0.46 s later both its spring and its scale have settled.
  auto sunk = scene.At(10 + 3.7 - 0.04);
  EXPECT_EQ(centre(sunk.Characters->front()), (Vec{part.Sunk.X - 200, part.Sunk.Y}));
  EXPECT_DOUBLE_EQ(sunk.Characters->front().Transform.Sx, part.StartScale);
  EXPECT_LT(part.Sunk.X, part.Rest.X);  // beyond the left screen edge
  EXPECT_EQ(sunk.EndsAt, 13.7);
  EXPECT_EQ(sunk.Bubble->Style, BubbleStyle::Edge);
}

TEST(EdgeMomentScene, MirrorsOnTheRightShrinksInAStripAndSpeaksPerRun) {
  auto right = EdgeLayout::Make(common::ScreenEdge::Right, 400, 600, common::EdgeShape::Attached);
  // The map is keyed by run here because the scene speaks per agent; the team's key would find
  // nothing.
  OrdinalMap<int> drawings{{"r-1", 5}};
  EdgeMomentScene scene(oneFinish(), window(), right, {}, fallback, &drawings, true);
  ASSERT_EQ(scene.Parts.size(), 1u);
  EXPECT_EQ(scene.Parts[0].Key, "r-1");
  EXPECT_EQ(scene.Parts[0].Drawing, 5);
  EXPECT_EQ(scene.Parts[0].Sunk, scene.Parts[0].Rest);  // a strip's head shrinks where it rests
  auto late = scene.At(10 + 3.6);
  EXPECT_LT(late.Characters->front().Transform.Sx, 0);
  // At 3.6 s the shrinking, which takes 0.3 s from 3.2 s, has reached its 0.05. Sx has the same
  // size but is negative, which mirrors the drawing.
  EXPECT_NEAR(late.Characters->front().Transform.Sy, 0.05, 1e-9);

  StageSettings still = window();
  still.ReduceMotion = true;
  EdgeMomentScene quiet(oneFinish(), still, right, {}, fallback, nullptr, false);
  // Before the beginning the fade holds its first value, so a still head is invisible rather than
  // waiting at the edge.
  EXPECT_EQ(quiet.At(9).Characters->front().Opacity, 0);
  EXPECT_EQ(quiet.At(12).Characters->front().Opacity, 1);
}

}  // namespace
}  // namespace oskel::motion
