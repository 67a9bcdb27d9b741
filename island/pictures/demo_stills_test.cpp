/*
 * Runs the demonstration stills against a retained composition tree and a hand-advanced queue, so
 * two minutes of schedule pass without waiting. The Island fixture supplies the visual, the stage
 * seam and the callbacks, and records what the stills log, where they point and how often they
 * finish. The tests then compare those records with the files and the list on disk.
 */
#include "island/pictures/demo_stills.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {
namespace {

using namespace rig::comp;

struct Island {
  RetainedCompositor compositor;
  // Made by the compositor, so it has to be declared after it.
  ObjectRef root = compositor.Create(ObjectKind::ContainerVisual);
  common::ManualDispatcherQueue queue;
  std::vector<std::string> lines;
  std::vector<std::string> pointed;
  int done = 0;
  Island() {
    root->Set(prop::Size, Vector2{60, 30});
    auto dot = compositor.Create(ObjectKind::SpriteVisual);
    auto brush = compositor.Create(ObjectKind::ColorBrush);
    brush->Set(prop::Color, Color::FromArgb(255, 0, 128, 0));
    dot->Set(prop::Brush, brush);
    dot->Set(prop::Size, Vector2{10, 5});
    // The dot covers x 2 to 12 and y 20 to 25 of the 60 x 30 root, close to the left and bottom
    // edges on purpose: the picture size checked below depends on it.
    dot->Set(prop::Offset, Vector3{2, 20, 0});
    root->InsertAtTop(dot);
  }
  // Plays until the queue's own time reaches endsAt, so Advance alone decides when the
  // demonstration ends. Pointing at nothing is recorded as "-".
  void Start(const std::string& folder, double endsAt) {
    DemoStills::StageSeam seam{
        [] {
          return std::vector<std::string>{"demo:a", "demo:b"};
        },
        [this](const std::optional<std::string>& t) { pointed.push_back(t ? *t : "-"); }};
    DemoStills::Start(
        root, queue, folder, seam, [this, endsAt] { return queue.Now() < endsAt; },
        [this](const std::string& l) { lines.push_back(l); }, [this] { ++done; });
  }
};

// The file names in stills.txt, in list order. The first line has to be the header; on the others
// the name ends at the first double blank, so "after-3s.png  18.0 s" gives "after-3s.png".
std::vector<std::string> Listed(const std::string& folder) {
  std::vector<std::string> names;
  std::istringstream in(*base::readFileLimited(folder + "/stills.txt", 1 << 16));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("# Oskel --demo-stills:", 0), 0u);
  while (std::getline(in, line)) names.push_back(line.substr(0, line.find("  ")));
  return names;
}

TEST(DemoStillsTest, AnEndAtFifteenSecondsGivesEachShotOnce) {
  base::testing::ScratchFolder dir("demo-stills");
  Island island;
  island.Start(dir.path() + "/shots", 15);
  // Goes well past 15 + 6 s, so both shots after the end are due.
  island.queue.Advance(30);
  ASSERT_EQ(island.done, 1);
  // The last shot at 6.05 s after the end is also "after-6s": it replaces
  // the earlier one in the list as it does on disk.
  EXPECT_EQ(Listed(dir.path() + "/shots"),
            (std::vector<std::string>{"demo-02s.png", "demo-06s.png", "demo-10s.png",
                                      "demo-14s.png", "after-3s.png", "after-6s.png"}));
  EXPECT_TRUE(island.pointed.empty()) << "no hover: the demonstration ended before 21 s";
  EXPECT_EQ(island.lines.back(),
            "demo stills: 6 written to " + base::testing::ShownPath(dir / "shots"));
  auto png = rig::gfx::ReadPng(dir.path() + "/shots/after-6s.png");
  ASSERT_TRUE(png);
  // The 10 x 5 dot with 16 pixels on each side, not the 60 x 30 root.
  EXPECT_EQ(png->Width, 10 + 32);
  EXPECT_EQ(png->Height, 5 + 32) << "content near the edge: the margin reaches outside the window";
  std::string text = *base::readFileLimited(dir.path() + "/shots/stills.txt", 1 << 16);
  auto at = text.find("after-3s.png  18.");
  ASSERT_NE(at, std::string::npos) << text;
  // Skips 18 characters: the 17 searched for and one decimal of the time, whose exact value is
  // left open. The 2 teams are the two identifiers of the seam.
  EXPECT_EQ(text.substr(at + 18, 72),
            " s after the start: 2 teams on the island (the demonstration has ended)\n");
}

TEST(DemoStillsTest, HoversOnTheFirstTeamAndStopsAtTwoMinutes) {
  base::testing::ScratchFolder dir("demo-stills-long");
  Island island;
  // An end at 1000 s is never reached here, so the limit of two minutes has to finish the run.
  island.Start(dir.path(), 1000);
  island.queue.Advance(119);
  EXPECT_EQ(island.done, 0);
  island.queue.Advance(2);
  ASSERT_EQ(island.done, 1);
  auto names = Listed(dir.path());
  // One shot each 4 s from 2 to 118 s: (118 - 2) / 4 + 1 = 30. Index 5 is 2 + 5 * 4 = 22 s, inside
  // the hover from 21 to 25 s.
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names[5], "demo-22s-hover.png");
  EXPECT_EQ(names[6], "demo-26s.png");
  EXPECT_EQ(names.back(), "demo-118s.png");
  EXPECT_EQ(island.pointed, (std::vector<std::string>{"demo:a", "-"}));
}

// Without a visual the run still reports done once, and the empty seam and null `playing` must not
// be called. Writing an empty list of shots just logs a line.
TEST(DemoStillsTest, NoWindowNoPicture) {
  Island island;
  DemoStills::Start(
      nullptr, island.queue, "x", {}, nullptr,
      [&](const std::string& l) { island.lines.push_back(l); }, [&] { ++island.done; });
  EXPECT_EQ(island.done, 1);
  EXPECT_EQ(island.lines, std::vector<std::string>{"demo stills: no window"});
  island.lines.clear();
  DemoStills::Write({}, "x", [&](const std::string& l) { island.lines.push_back(l); });
  EXPECT_EQ(island.lines, std::vector<std::string>{"demo stills: no frame arrived"});
}

}  // namespace
}  // namespace oskel::island
