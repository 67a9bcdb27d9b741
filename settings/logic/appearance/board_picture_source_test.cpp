/*
 * Tests the picture source without starting a process: Make passes in a starter that records the
 * arguments and returns a FakeChild. A test plays the child's part by writing pictures and marker
 * files into the cache folder and setting an exit code, then advances the manual queue so that the
 * poll timer notices. The fixture counts Drawn and keeps the log lines for the checks.
 */
#include "settings/logic/appearance/board_picture_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "common/pictures/preview_cache.h"

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;

// A child that runs until the test ends it.
struct FakeChild final : PictureChild {
  // Shared because the source owns the FakeChild and destroys it after its exit, while the test
  // still holds the state. An empty exit means the child is running.
  struct State {
    std::optional<int> exit;
  };
  std::shared_ptr<State> state;
  explicit FakeChild(std::shared_ptr<State> s) : state(std::move(s)) {}
  std::int32_t Pid() const override { return 4242; }
  std::optional<int> ExitCode() override { return state->exit; }
};

struct BoardPicturesFixture : ::testing::Test {
  base::testing::ScratchFolder root;
  common::PackShelf shelf{"/nonexistent"};
  common::ManualDispatcherQueue queue;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::shared_ptr<FakeChild::State>> children;
  std::string exe;
  std::string cache;
  int drawn = 0;
  bool refuse = false;

  void SetUp() override {
    // The file must exist, since the source keeps the program's path only for a regular file; its
    // content is never run.
    exe = root.write("Oskel", "#!/bin/sh\n");
    cache = root / "Cache";
  }
  // Entries in runs and children match by index. Set asks for the styles before the widgets, so on
  // a fresh cache 0 is the styles' child and 1 the widgets'.
  std::unique_ptr<BoardPictureSource> Make(const std::string& program) {
    auto source = std::make_unique<BoardPictureSource>(
        shelf, cache, program, queue, [this](const std::string& l) { log.push_back(l); },
        [this](const std::string&, const std::vector<std::string>& args,
               const std::string&) -> std::unique_ptr<PictureChild> {
          // Thrown before anything is recorded, so a refused start leaves runs and children as
          // they were.
          if (refuse) throw std::runtime_error("fork: 11");
          runs.push_back(args);
          children.push_back(std::make_shared<FakeChild::State>());
          return std::make_unique<FakeChild>(children.back());
        });
    source->Drawn.Subscribe([this] { ++drawn; });
    return source;
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(BoardPicturesFixture, SetAsksEachMissingPartWithTheCacheArguments) {
  // A pack from the shop: its folder goes along as "--pack-dir".
  std::string shop = root / "Shop/soft";
  fs::create_directories(shop);
  root.write("Shop/soft/pack.json", "{}");
  root.write("Shop/soft/Traced-soft.json", "{}");
  ASSERT_TRUE(shelf.SetOverlay({{"soft", shop}}));
  auto source = Make(exe);
  std::string folder = source->Set("soft", common::Language::SimplifiedChinese, true, 1.25);
  // The scale names the parent folder in percent: 1.25 gives "125".
  EXPECT_EQ(fs::path(folder).parent_path().filename(), "125");
  EXPECT_EQ(folder,
            common::BoardPictureCache::SetFolder(cache, 1.25, shelf.CacheName("soft"),
                                                 common::Language::SimplifiedChinese, true));
  ASSERT_EQ(runs.size(), 2u);
  // The source supplies the middle, from "--pack" to "--part"; ChildArguments puts the folder and
  // scale before it and the pack's folder after it.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--boards", folder, "--scale", "1.25", "--pack",
                                               "soft", "--lang", "zh-Hans", "--cards", "1",
                                               "--part", "styles", "--pack-dir", "soft=" + shop}));
  EXPECT_EQ(runs[1][11], "widgets");
  // The same set again while they run: nothing more.
  source->Set("soft", common::Language::SimplifiedChinese, true, 1.25);
  // The folder has no finished markers yet, so it is the remembered keys that stop a second pair
  // of children.
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_FALSE(source->Settled());
  EXPECT_TRUE(Logged("boards: drawing boards-"));
}

// The styles in view go to the child that draws the styles, to be drawn
// first; the widgets' child is asked as before.
TEST_F(BoardPicturesFixture, TheStylesInViewAreAskedFirst) {
  auto source = Make(exe);
  (void)source->Set("gradient", common::Language::English, false, 1, {"classic", "s-ticker"});
  ASSERT_EQ(runs.size(), 2u);
  auto first = std::find(runs[0].begin(), runs[0].end(), "--first");
  ASSERT_NE(first, runs[0].end());
  ASSERT_NE(first + 1, runs[0].end());
  EXPECT_EQ(*(first + 1), "classic,s-ticker");
  EXPECT_EQ(runs[0][11], "styles");
  EXPECT_EQ(runs[1][11], "widgets");
  EXPECT_EQ(std::find(runs[1].begin(), runs[1].end(), "--first"), runs[1].end());
}

TEST_F(BoardPicturesFixture, FinishedPartsAndBoardsAskNothing) {
  auto source = Make(exe);
  std::string folder = common::BoardPictureCache::SetFolder(cache, 1.5, "gradient",
                                                            common::Language::English, false);
  fs::create_directories(folder);
  // An empty marker is enough to finish a part, and it covers that part alone, so the widgets are
  // still asked for.
  std::ofstream(fs::path(folder) / "styles.done") << "";
  source->Set("gradient", common::Language::English, false, 1.5);
  ASSERT_EQ(runs.size(), 1u);  // widgets only
  EXPECT_EQ(runs[0][3], "1.5");
  EXPECT_EQ(runs[0][7], "en");
  EXPECT_EQ(runs[0][11], "widgets");
  EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "--pack-dir"), 0);  // built in

  common::BoardStyle style;
  style.Items = {{common::WidgetKind::Number, common::WidgetSize::M}};
  std::string mine = common::BoardPictureCache::MineFolder(cache, 1.5, "gradient",
                                                           common::Language::English, style);
  fs::create_directories(mine);
  // The user's own board has a single marker for the whole folder instead of one per part.
  std::ofstream(fs::path(mine) / "done.txt") << "";
  EXPECT_EQ(source->Mine("gradient", common::Language::English, style, 1.5), mine);
  EXPECT_EQ(runs.size(), 1u);
  // The folder depends on the style, so another width leads to a folder without a marker and a new
  // child.
  style.Width = common::BoardWidth::Large;
  source->Mine("gradient", common::Language::English, style, 1.5);
  ASSERT_EQ(runs.size(), 2u);
  // Two places earlier than in a set's arguments would suggest: "--style" follows the language
  // directly, with no "--cards" or "--part".
  EXPECT_EQ(runs[1][8], "--style");
  EXPECT_EQ(runs[1][9], style.Text());
}

TEST_F(BoardPicturesFixture, PollsPicturesAndRaisesDrawnUntilTheChildrenEnd) {
  auto source = Make(exe);
  std::string folder = source->Set("gradient", common::Language::English, false, 1);
  ASSERT_EQ(children.size(), 2u);
  bool settled = false;
  // Two children are running, so the callback is stored and runs from the poll that finds both
  // ended.
  source->WhenSettled([&] { settled = true; });
  queue.Advance(0.3);
  // The folder does not exist yet and counts as 0, which still differs from the initial -1.
  EXPECT_EQ(drawn, 1);  // the first count
  queue.Advance(0.3);
  EXPECT_EQ(drawn, 1);  // nothing new
  fs::create_directories(folder);
  std::ofstream(fs::path(folder) / "classic.png") << "png";
  // Not a ".png", so it must not add to the count.
  std::ofstream(fs::path(folder) / "notes.txt") << "";
  queue.Advance(0.3);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(BoardPictureSource::Pictures(folder), 1);
  std::ofstream(fs::path(folder) / "styles.done") << "";
  std::ofstream(fs::path(folder) / "widgets.done") << "";
  // Both exits fall into one poll. Each raises Drawn, and the count after them raises it again, so
  // drawn goes from 2 to 5; the check asks for at least 4.
  children[0]->exit = 0;
  children[1]->exit = 0;
  queue.Advance(0.3);
  EXPECT_TRUE(settled);
  EXPECT_TRUE(source->Settled());
  EXPECT_GE(drawn, 4);  // once per exit
  EXPECT_TRUE(Logged("drawn in"));
  EXPECT_TRUE(Logged("(exit 0)"));
  EXPECT_EQ(BoardPictureSource::Pictures(root / "nowhere"), 0);
}

// A child still drawing after many minutes (a below-normal one on a busy
// machine) is waited for; a part a child left undrawn is asked once more in
// this run, and no more.
TEST_F(BoardPicturesFixture, ASlowChildIsWaitedForAndAnUndrawnPartAskedOnceMore) {
  auto source = Make(exe);
  source->Set("gradient", common::Language::English, false, 1);
  ASSERT_EQ(children.size(), 2u);
  // No marker was written, so this exit leaves the widgets undrawn and frees their key for one
  // more request.
  children[1]->exit = 1;  // widgets failed at once
  // Twenty minutes on the queue's clock: the styles' child has no exit code, and time alone does
  // not end the wait.
  queue.Advance(1200);
  EXPECT_FALSE(source->Settled()) << "the styles are still being drawn";
  EXPECT_FALSE(Logged("has not ended"));
  children[0]->exit = 1;  // the styles, undrawn at last
  queue.Advance(0.3);
  EXPECT_TRUE(source->Settled());
  source->Set("gradient", common::Language::English, false, 1);
  // The two first runs plus one retry for each part.
  EXPECT_EQ(runs.size(), 4u);  // both asked once more
  children[2]->exit = 1;
  children[3]->exit = 1;
  queue.Advance(0.6);
  source->Set("gradient", common::Language::English, false, 1);
  // Both keys are already in the retried set, so the second failure leaves them marked as asked.
  EXPECT_EQ(runs.size(), 4u);  // not a third time
}

TEST_F(BoardPicturesFixture, WithoutTheIslandProgramOrAStartNothingRuns) {
  // No such file, so the source has no program and Ask returns before it starts or remembers
  // anything.
  auto none = Make(root / "no-Oskel");
  none->Set("gradient", common::Language::English, false, 1);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(none->Settled());
  bool settled = false;
  none->WhenSettled([&] { settled = true; });
  // With no child running, the callback is called inside WhenSettled itself, without a poll.
  EXPECT_TRUE(settled);

  refuse = true;
  auto failing = Make(exe);
  // The exception from the starter is caught in Ask, so Set still returns normally and no child is
  // added.
  failing->Set("gradient", common::Language::English, false, 1);
  EXPECT_TRUE(failing->Settled());
  refuse = false;
  failing->Set("gradient", common::Language::English, false, 1);
  EXPECT_TRUE(runs.empty());  // stays asked until the program starts again
  queue.Advance(1);
  // A failed start returns before the poll timer is made, so advancing the clock raises nothing.
  EXPECT_EQ(drawn, 0);
}

}  // namespace
}  // namespace oskel::settings
