#include "rig/composition_host.h"

#include <gtest/gtest.h>

#include "rig/character_test_support.h"

namespace oskel::rig {
namespace {

TEST(CompositionHostTest, ContentInDipsDrawnAtTheScaleIntoPixels) {
  testing::SmallPack p;
  testing::RigHost h;
  PixelsTarget target;
  CompositionHost host(h.compositor, target, true);
  EXPECT_EQ(host.Draw(0).Animating, false) << "nothing drawn before a size";
  EXPECT_EQ(target.Frames, 0);
  host.Resize(200, 100, 2);
  auto c = h.rig->CreateCharacter(p.Load(), 0, CharacterState::Idle, 50, MotionLevel::Still);
  c->Visual()->Set(comp::prop::Offset, comp::Vector3{10, 0, 0});
  host.Content()->InsertAtTop(c->Visual());
  EXPECT_EQ(std::get<comp::Vector2>(host.Content()->Get(comp::prop::Size)),
            (comp::Vector2{100, 50}));
  auto report = host.Draw(0);
  EXPECT_FALSE(report.Animating) << "a still character does not move";
  ASSERT_EQ(target.Frames, 1);
  ASSERT_EQ(target.Last.Width, 200);
  ASSERT_EQ(target.Last.Height, 100);
  // The body fills 20..80 % of the 50 DIP box at x 10 DIP: pixels 40..100 at scale 2.
  auto alpha = [&](int x, int y) { return target.Last.Row(y)[x * 4 + 3]; };
  EXPECT_EQ(alpha(70, 60), 255);
  EXPECT_EQ(alpha(30, 60), 0);
  EXPECT_EQ(alpha(150, 50), 0);

  c->SetMotion(MotionLevel::Full);
  EXPECT_TRUE(host.Draw(0.1).Animating);
  c->Dispose();
  host.Dispose();
  host.Dispose();
  EXPECT_FALSE(host.Draw(0.2).Animating);
  EXPECT_EQ(target.Frames, 2);
}

}  // namespace
}  // namespace oskel::rig
