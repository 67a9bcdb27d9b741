/*
 * Tests the still pictures from request to display without starting a real process. The fixture's
 * starter records each run's arguments and hands back a fake child, the test writes the picture
 * files itself, and the manual queue moves time on so that polls happen. A typical test draws,
 * runs the queue, writes a set or sets `exit`, then advances past a poll.
 */
#include "settings/logic/previews/picture_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "rig/character_test_support.h"

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;

struct PictureHost final : IPreviewHost {
  std::string picture;
  void Show(const rig::comp::ObjectRef&) override {}
  void ShowPlaceholder(double) override {}
  void ShowPicture(const std::string& file, double, int) override { picture = file; }
  void Clear() override { picture.clear(); }
  bool Loaded() const override { return true; }
  void WhenLoaded(std::function<void()> f) override { f(); }
};

// A child that ends when the test says so, drawing its sets or not.
struct FakeChild final : PictureCharacterPreview::Child {
  // Points at the fixture's `exit`, so a test can end a child the preview already owns.
  std::optional<int>* exit;
  explicit FakeChild(std::optional<int>* e) : exit(e) {}
  std::int32_t Pid() const override { return 4242; }
  std::optional<int> ExitCode() override { return *exit; }
};

struct StillsFixture : ::testing::Test {
  rig::testing::SmallPack pack{"gradient", "gradient", 5};
  base::testing::ScratchFolder root;
  common::PackShelf shelf{"/nonexistent"};
  common::ManualDispatcherQueue queue;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> runs;
  std::optional<int> exit;
  std::string exe;
  void SetUp() override {
    shelf.SetOverlay({{"gradient", pack.dir.path()}});
    // The file only has to exist for the preview to keep its path; the fake starter never runs it.
    exe = root.write("Oskel", "#!/bin/sh\n");
  }
  PictureCharacterPreview Make(const std::string& program) {
    // Built in the caller's place: the class can be neither copied nor moved.
    return PictureCharacterPreview(
        shelf, root.path(), program, queue, [this](const std::string& l) { log.push_back(l); },
        [this](const std::string&, const std::vector<std::string>& args, const std::string&) {
          runs.push_back(args);
          // Each new child begins as running; otherwise the second would end at once with the
          // first one's code.
          exit.reset();
          return std::make_unique<FakeChild>(&exit);
        });
  }
  // Writes a set as the island program would.
  void DrawSet(PictureCharacterPreview& p, double size, const std::optional<std::string>& state) {
    fs::path set = p.SetFolder("gradient", size, state);
    fs::create_directories(set);
    for (int i = 0; i < 5; ++i) std::ofstream(set / (std::to_string(i) + ".png")) << "png";
    // Written last, because this file marks the set as complete.
    std::ofstream(set / "done.txt") << "done";
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(StillsFixture, AChildDrawsTheSetsAndEachShowsWhenComplete) {
  auto p = Make(exe);
  p.SetScale(1.5);
  PictureHost a;
  auto handle = p.Draw("gradient", -1, 92, true, a);
  EXPECT_TRUE(a.picture.empty());
  queue.RunPending();
  ASSERT_EQ(runs.size(), 1u);
  // Each argument its own element; the scale's folder is "150".
  ASSERT_GE(runs[0].size(), 6u);
  EXPECT_EQ(runs[0][0], "--previews");
  EXPECT_EQ(fs::path(runs[0][1]).filename(), "150");
  EXPECT_EQ(runs[0][2], "--scale");
  EXPECT_EQ(runs[0][3], "1.5");
  EXPECT_EQ(runs[0][4], "--jobs");
  EXPECT_FALSE(p.Settled());
  DrawSet(p, 92, std::nullopt);
  // Half a second passes the 0.4 second poll interval, so each such step holds one poll.
  queue.Advance(0.5);
  EXPECT_EQ(fs::path(a.picture).filename(), "4.png") << "index -1 of five is the last";
  // The picture showed while the child still ran; only its exit settles the preview.
  exit = 0;
  queue.Advance(0.5);
  EXPECT_TRUE(p.Settled());
  EXPECT_TRUE(Logged("previews: idle stills: 1 pictures shown, 0 not drawn"));
  EXPECT_FALSE(handle->Undrawn());
  // A later draw of the same set shows at once, with no child.
  PictureHost b;
  auto again = p.Draw("gradient", 2, 92, true, b);
  EXPECT_EQ(fs::path(b.picture).filename(), "2.png");
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(StillsFixture, AFailedRunIsAskedOnceMore) {
  auto p = Make(exe);
  PictureHost a;
  auto handle = p.Draw("gradient", 0, 60, true, a);
  queue.RunPending();
  ASSERT_EQ(runs.size(), 1u);
  exit = 1;  // died, nothing drawn
  // This one step sees the exit and also starts the second run, whose starter clears `exit`. That
  // is why the test sets it again below.
  queue.Advance(0.5);
  EXPECT_EQ(runs.size(), 2u) << "asked once more";
  EXPECT_FALSE(handle->Undrawn()) << "still asked for";
  exit = 1;
  queue.Advance(0.5);
  EXPECT_EQ(runs.size(), 2u) << "only once";
  EXPECT_TRUE(p.Settled());
  EXPECT_TRUE(Logged("1 not drawn"));
  // Given up on: its page can say so.
  EXPECT_TRUE(handle->Undrawn());
}

// A below-normal child on a busy machine draws for many minutes: it is
// waited for, sets asked meanwhile wait for it, and its sets show when it
// has drawn them.
TEST_F(StillsFixture, ASlowChildIsWaitedForAndWhatIsAskedMeanwhileComesAfterIt) {
  auto p = Make(exe);
  PictureHost a, b;
  auto first = p.Draw("gradient", 0, 60, true, a);
  queue.RunPending();
  ASSERT_EQ(runs.size(), 1u);
  queue.Advance(1200);
  // The `Start` posted for this set returns because a child is running. The set is picked up from
  // the pending places once that child has ended.
  auto later = p.Draw("gradient", 0, 92, true, b);
  queue.Advance(1200);
  EXPECT_EQ(runs.size(), 1u) << "one child at a time, and that one is never ended";
  EXPECT_FALSE(p.Settled());
  DrawSet(p, 60, std::nullopt);
  exit = 0;
  queue.Advance(0.5);
  EXPECT_EQ(fs::path(a.picture).filename(), "0.png");
  ASSERT_EQ(runs.size(), 2u);
  // The element after "--jobs" holds the joined job list, and the set of size 60, already asked
  // for, needs no second run.
  EXPECT_NE(runs.back()[5].find("gradient:92"), std::string::npos) << runs.back()[5];
  EXPECT_FALSE(Logged("has not ended"));
}

TEST_F(StillsFixture, PosesWornOrTriedOnAndPlacesWithoutPictures) {
  auto p = Make(exe);
  PictureHost a, b, c;
  // A pack only tried on has "think" lowered to idle but keeps "done"; the worn one keeps "think".
  // The three draws therefore make three different sets, listed in the order they were asked for.
  auto think = p.DrawState("gradient", 0, 40, false, a, std::string("think"));
  auto done = p.DrawState("gradient", 0, 40, false, b, std::string("done"));
  auto worn = p.DrawState("gradient", 0, 40, true, c, std::string("think"));
  queue.RunPending();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][5], "gradient:40,gradient:40:done,gradient:40:think");

  PictureHost none;
  // An unknown pack counts as an empty place and asks for no run.
  auto missing = p.Draw("nosuch", 0, 40, true, none);
  EXPECT_EQ(p.EmptyPlaces(), 1);
}

TEST_F(StillsFixture, WithoutTheIslandProgramThePlacesStayEmpty) {
  auto p = Make(root.path() + "/NotThere");
  PictureHost a;
  auto handle = p.Draw("gradient", 0, 40, true, a);
  bool settled = false;
  // The draw has posted a `Start`, so this waits. That `Start` finds no program and finishes
  // straight away, which calls the waiter without a child.
  p.WhenSettled([&] { settled = true; });
  queue.RunPending();
  EXPECT_TRUE(settled);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(
      Logged("previews: Oskel is not beside this window; the characters' places stay empty"));
  EXPECT_TRUE(a.picture.empty());
}

}  // namespace
}  // namespace oskel::settings
