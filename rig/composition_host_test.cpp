#include "rig/composition_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// Frames come no faster than the pacing's rate nor the display's, just after
// a clocked pose changes, and not at all at rest.
TEST(FramePacingTest, NextFrame) {
  using Report = comp::RetainedCompositor::MotionReport;
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto grid = [](double t) { return (std::floor(t * 30) + 1) / 30; };
  struct Case {
    const char* what;
    Report report;
    double display;
    std::function<double(double)> pose;
    std::optional<double> next;
  } cases[] = {
      {"at rest", {false, inf}, 60, {}, std::nullopt},
      {"a change due later", {false, 12.5}, 60, {}, 12.5},
      {"a change overdue", {false, 9}, 60, {}, 10.001},
      {"moving on a 60 Hz display", {true, inf}, 60, {}, 10 + 1.0 / 30},
      {"moving on a 20 Hz display", {true, inf}, 20, {}, 10.05},
      {"no clocked pose", {true, inf}, 60, [](double) { return inf; }, 10 + 1.0 / 30},
      {"just after the next pose", {true, inf}, 60, grid, grid(10) + FramePacing::kAfterPose},
      {"a pose about to turn over: a refresh later",
       {true, inf},
       60,
       [](double t) { return t + 0.004; },
       10 + 1.0 / 60},
  };
  for (const auto& c : cases) {
    auto next = FramePacing::Next(c.report, 10, c.display, c.pose);
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.what;
    if (next) {
      EXPECT_NEAR(*next, *c.next, 1e-9) << c.what;
    }
  }
  EXPECT_TRUE(FramePacing::Covers(10.03, 10));
  EXPECT_FALSE(FramePacing::Covers(10.2, 10)) << "a far change: drawn at once";
}

}  // namespace
}  // namespace oskel::rig
