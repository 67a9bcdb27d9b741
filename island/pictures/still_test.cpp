/*
 * Checks when a grab draws anew and when it hands back its last picture, and what taking and
 * saving a still leave on disk and in the log. A small tree with one red dot supplies the known
 * content that the expected bounds and file sizes come from. Time moves only by hand, through the
 * compositor for animations and through the queue for the timer.
 */
#include "island/pictures/still.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {
namespace {

using namespace rig::comp;

// The compositor is declared first because the initialisers of `root` and `dot` create from it,
// and members are set up in declaration order. The dot's 4 x 3 at 10,5 is what later sizes are
// worked out from.
struct Tree {
  RetainedCompositor compositor;
  ObjectRef root = compositor.Create(ObjectKind::ContainerVisual);
  ObjectRef dot = compositor.Create(ObjectKind::SpriteVisual);
  Tree(Vector2 size = {40, 20}) {
    root->Set(prop::Size, size);
    auto brush = compositor.Create(ObjectKind::ColorBrush);
    brush->Set(prop::Color, Color::FromArgb(255, 255, 0, 0));
    dot->Set(prop::Brush, brush);
    dot->Set(prop::Size, Vector2{4, 3});
    dot->Set(prop::Offset, Vector3{10, 5, 0});
    root->InsertAtTop(dot);
  }
};

TEST(StillGrabTest, DrawsOnlyWhenTheTreeChangedOrMoves) {
  Tree tree;
  Still::Grab grab(tree.root);
  auto first = grab.Latest();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width, 40);
  EXPECT_EQ(first->Height, 20);
  EXPECT_EQ(Picture::AlphaBounds(*first), (PixelBounds{10, 5, 4, 3}));
  tree.compositor.SetTime(1);
  EXPECT_EQ(grab.Latest()->Bgra, first->Bgra) << "nothing changed: the same picture";

  tree.dot->Set(prop::Offset, Vector3{0, 0, 0});
  auto moved = grab.Latest();
  EXPECT_NE(moved->Bgra, first->Bgra);
  EXPECT_EQ(Picture::AlphaBounds(*moved).X, 0);

  auto slide = Animation::KeyFrames(ValueKind::Vector3);
  slide->Insert(0, Vector3{0, 0, 0});
  slide->Insert(1, Vector3{20, 0, 0});
  // It starts at time 1, set above, and covers 20 px in 2 s. At time 2 it is half way, hence x 10
  // below.
  slide->Duration = 2;
  tree.dot->StartAnimation(prop::Offset, slide);
  auto a = grab.Latest();
  EXPECT_EQ(grab.Latest()->Bgra, a->Bgra) << "same time: the same picture";
  tree.compositor.SetTime(2);
  auto b = grab.Latest();
  EXPECT_NE(b->Bgra, a->Bgra) << "an animation runs: time moves the picture";
  EXPECT_EQ(Picture::AlphaBounds(*b).X, 10);
  // The slide ended at time 3. This draw is still needed, as the previous one was made in motion;
  // it records the rest that lets time 11 reuse it.
  tree.compositor.SetTime(10);
  auto end = grab.Latest();
  tree.compositor.SetTime(11);
  EXPECT_EQ(grab.Latest()->Bgra, end->Bgra) << "at rest again";

  int drawn = grab.Drawn();
  grab.Dispose();
  // Without Dispose this change would raise a new drawing; the unchanged count shows that none was
  // made.
  tree.dot->Set(prop::Offset, Vector3{1, 1, 0});
  EXPECT_EQ(grab.Latest()->Bgra, end->Bgra) << "after Dispose the last picture stays";
  EXPECT_EQ(grab.Drawn(), drawn);
}

TEST(StillGrabTest, RefusesWhatItCannotCaptureAndWaitsForASize) {
  Tree sizeless(Vector2{0, 0});
  Still::Grab grab(sizeless.root);
  EXPECT_FALSE(grab.Latest());
  // The refused ask before this left no state that would block a drawing, so the same grab works
  // once there is a size.
  sizeless.root->Set(prop::Size, Vector2{2.5f, 1});
  ASSERT_TRUE(grab.Latest());
  EXPECT_EQ(grab.Latest()->Width, 3) << "rounded up";
  EXPECT_THROW(Still::Grab(nullptr), std::invalid_argument);
  // A brush belongs to the retained tree but is no visual, so it fails the second half of the
  // constructor's check.
  EXPECT_THROW(Still::Grab(sizeless.compositor.Create(ObjectKind::ColorBrush)),
               std::invalid_argument);
}

TEST(StillTest, TakeWaitsASecondThenWritesThreePictures) {
  base::testing::ScratchFolder dir("still");
  Tree tree;
  common::ManualDispatcherQueue queue;
  std::vector<std::string> lines;
  int done = 0;
  Still::Take(
      tree.root, queue, dir.path() + "/sub/shot.png",
      [&](const std::string& l) { lines.push_back(l); }, [&] { ++done; });
  // Three ticks have passed, at 0.25, 0.5 and 0.75 s; the next advance reaches 1.1 s and so takes
  // in the fourth.
  queue.Advance(0.9);
  EXPECT_EQ(done, 0) << "no sooner than the fourth tick";
  queue.Advance(0.2);
  ASSERT_EQ(done, 1);
  // Twenty more ticks would fit in here if the timer were still running.
  queue.Advance(5);
  EXPECT_EQ(done, 1);
  std::string base = dir.path() + "/sub/shot";
  for (std::string f : {".alpha.png", ".png", "-x3.png"})
    EXPECT_TRUE(base::fileExists(base + f)) << f;
  auto png = rig::gfx::ReadPng(base + ".png");
  ASSERT_TRUE(png);
  // The margin adds 12 px on each side: 4 + 24 = 28 and 3 + 24 = 27. The enlarged copy is 3 × 28 =
  // 84 wide.
  EXPECT_EQ(png->Width, 28);
  EXPECT_EQ(png->Height, 27);
  auto x3 = rig::gfx::ReadPng(base + "-x3.png");
  ASSERT_TRUE(x3);
  EXPECT_EQ(x3->Width, 84);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "still: " + oskel::base::testing::ShownPath(base) +
                          ".png (28 x 27 px, drawn content 4 x 3 at 10,5 of the 40 x 20 window)");
}

TEST(StillTest, TakeGivesUpAfterTenSecondsAndReportsCaptureFailures) {
  Tree tree(Vector2{0, 0});
  common::ManualDispatcherQueue queue;
  std::vector<std::string> lines;
  int done = 0;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // The path is never touched, as folders are made only in Save, which needs a picture.
  Still::Take(tree.root, queue, "/nonexistent/x.png", log, [&] { ++done; });
  // The 39th tick falls at 9.75 s and the 40th, the last allowed, at 10 s.
  queue.Advance(9.8);
  EXPECT_EQ(done, 0);
  queue.Advance(0.3);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "still: no frame arrived");

  Still::Take(nullptr, queue, "x.png", log, [&] { ++done; });
  EXPECT_EQ(done, 2);
  // A search for the prefix at position 0 only, which leaves the exception's own text open.
  EXPECT_EQ(lines.back().rfind("still: capture failed: ", 0), 0u);
}

TEST(StillTest, SaveOfATransparentWindowFramesItInLightGrey) {
  base::testing::ScratchFolder dir("still-save");
  std::vector<std::string> lines;
  Still::Save(NewPixels(10, 6), dir.path() + "/empty.png",
              [&](const std::string& l) { lines.push_back(l); });
  auto png = rig::gfx::ReadPng(dir.path() + "/empty.png");
  ASSERT_TRUE(png);
  // With nothing drawn, the whole 10 x 6 window counts as the content: 10 + 24 = 34 and 6 + 24 =
  // 30.
  EXPECT_EQ(png->Width, 34);
  EXPECT_EQ(png->Height, 30);
  // The first column, the last one of the left margin and the last of the picture, all in the top
  // margin row.
  for (int x : {0, 11, 33}) {
    const std::uint8_t* q = png->Row(0) + x * 4;
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{238, 238, 238, 255}));
  }
}

}  // namespace
}  // namespace oskel::island
