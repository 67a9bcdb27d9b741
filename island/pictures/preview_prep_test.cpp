/*
 * Drives PreviewPrep without real processes or real waiting. PrepIsland sets up a program folder
 * with one pack and hands over a starter that records its arguments and returns a FakeChild, a
 * clock set by hand, and sinks for log lines and told lines. The tests call Prepare or
 * PrepareBoards, change the flags, the clock or the folders in between, and look at what was
 * started, killed or said. A run's end is played by calling its recorded callback.
 */
#include "island/pictures/preview_prep.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/character_test_support.h"

namespace oskel::island {
namespace {

// The flags belong to PrepIsland and are shared by its children: setting exited ends all runs at
// once, and a kill by itself leaves exited false.
struct FakeChild final : PreviewPrep::Child {
  std::int32_t pid;
  bool* exited;
  bool* killed;
  std::int32_t Pid() const override { return pid; }
  bool Exited() override { return *exited; }
  void Kill() override { *killed = true; }
};

struct PrepIsland {
  base::testing::ScratchFolder state{"prep-state"}, program{"prep-program"};
  rig::testing::SmallPack pack{"gradient", "gradient", 2};
  std::unique_ptr<common::PackShelf> shelf;
  std::vector<std::string> lines, told;
  std::vector<std::vector<std::string>> started;
  std::vector<PreviewPrep::Ended> ends;  // each started run's
  std::vector<std::string> folders;
  bool exited = false, killed = false;
  std::int64_t now = 1000;
  int drawn = 0;
  // Declared last and so destroyed first: it refers to the shelf, and its callbacks write into the
  // members above.
  std::unique_ptr<PreviewPrep> prep;

  PrepIsland() {
    std::filesystem::create_directories(program.path() + "/Packs");
    std::filesystem::copy(pack.dir.path(), program.path() + "/Packs/gradient",
                          std::filesystem::copy_options::recursive);
    (void)base::writeFileAtomically(program.path() + "/Oskel", "program");
    shelf = std::make_unique<common::PackShelf>(program.path() + "/Packs");
    prep = std::make_unique<PreviewPrep>(
        state.path(), *shelf, [this](const std::string& l) { lines.push_back(l); },
        [this] { ++drawn; }, program.path() + "/Oskel",
        [this](const std::string& exe, const std::vector<std::string>& args,
               const std::string& folder,
               PreviewPrep::Ended onExit) -> std::unique_ptr<PreviewPrep::Child> {
          EXPECT_EQ(exe, program.path() + "/Oskel");
          EXPECT_TRUE(onExit) << "every run is waited for";
          started.push_back(args);
          ends.push_back(std::move(onExit));
          folders.push_back(folder);
          auto c = std::make_unique<FakeChild>();
          // Counted after the push, so the first run is pid 41 and the next 42, as the expected
          // lines assume.
          c->pid = 40 + static_cast<int>(started.size());
          c->exited = &exited;
          c->killed = &killed;
          return c;
        },
        [this] { return now; }, [this](const std::string& l) { told.push_back(l); });
  }
};

TEST(PreviewPrepTest, OneRunAtATimeAndAStalledRunIsEnded) {
  PrepIsland island;
  island.prep->Prepare("after start", "gradient", {"gradient"}, 1.25);
  ASSERT_EQ(island.started.size(), 1u);
  const auto& args = island.started[0];
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(args[0], "--previews");
  EXPECT_EQ(std::filesystem::path(args[1]).filename(), "125");
  EXPECT_EQ(args[2], "--scale");
  EXPECT_EQ(args[3], "1.25");
  EXPECT_EQ(args[4], "--jobs");
  EXPECT_EQ(island.folders[0], island.program.path());
  ASSERT_EQ(island.lines.size(), 1u);
  EXPECT_EQ(island.lines[0].rfind("previews (after start): drawing ", 0), 0u);
  EXPECT_NE(island.lines[0].find(" casts for the settings window in the background (pid 41, 125%)"),
            std::string::npos);

  // The run started at 1000, so its age is now 299999 ms, one short of the bound; the next step
  // makes it 300000.
  island.now += 299999;
  island.prep->Prepare("settings changed", "gradient", {"gradient"}, 1.25);
  EXPECT_EQ(island.started.size(), 1u) << "still running";
  island.now += 1;
  island.prep->Prepare("settings changed", "gradient", {"gradient"}, 1.25);
  // exited is still false here: the killed run is replaced in the same call, without waiting for
  // its end.
  EXPECT_TRUE(island.killed);
  EXPECT_EQ(island.lines[1], "previews: the run (pid 41) has not ended in 5 minutes: ended");
  EXPECT_EQ(island.started.size(), 2u) << "a fresh run at once";
}

TEST(PreviewPrepTest, NothingStartsWithoutTheProgramOrWork) {
  PrepIsland island;
  // The pack and its missing pictures remain, so the absent program file alone holds both calls
  // back, and without a log line.
  std::filesystem::remove(island.program.path() + "/Oskel");
  island.prep->Prepare("after start", "gradient", {"gradient"}, 1);
  island.prep->PrepareBoards("after start", "gradient", common::Language::English, false,
                             std::nullopt, 1);
  EXPECT_TRUE(island.started.empty());
  EXPECT_TRUE(island.lines.empty());
}

TEST(PreviewPrepTest, BoardRunsStartTogetherAndWaitForTheLastSet) {
  PrepIsland island;
  island.prep->PrepareBoards("after start", "gradient", common::Language::English, false,
                             std::nullopt, 1.5);
  ASSERT_EQ(island.started.size(), 2u) << "styles and widgets";
  for (const auto& args : island.started) {
    EXPECT_EQ(args[0], "--boards");
    EXPECT_EQ(args[2], "--scale");
    EXPECT_EQ(args[3], "1.5");
  }
  EXPECT_NE(island.lines[0].find(" styles in the background (pid 41)"), std::string::npos)
      << island.lines[0];
  island.prep->PrepareBoards("settings changed", "gradient", common::Language::English, false,
                             std::nullopt, 1.5);
  EXPECT_EQ(island.started.size(), 2u);
  // Ends both runs through the shared flag. The fakes draw nothing, so the same two jobs are
  // missing again: 2 + 2 = 4.
  island.exited = true;
  island.prep->PrepareBoards("settings changed", "gradient", common::Language::English, false,
                             std::nullopt, 1.5);
  EXPECT_EQ(island.started.size(), 4u) << "the set ended; its pictures are still missing";
}

// A run that finds the state folder gone stops and fails, and its words go
// with the folder: the island says so, once however many runs stop so. A
// run that fails while the folder stands, or draws, is not told.
TEST(PreviewPrepTest, ARunStoppedByAGoneStateFolderIsToldOnce) {
  PrepIsland island;
  island.prep->Prepare("after start", "gradient", {"gradient"}, 1);
  island.prep->PrepareBoards("after start", "gradient", common::Language::English, false,
                             std::nullopt, 1);
  ASSERT_EQ(island.ends.size(), 3u) << "a preview run and two board runs";
  // The ends stand in starting order: 0 is the preview run, 1 and 2 the board runs. This failure
  // must not use up the one message, which is expected further down.
  island.ends[1](42, 1);
  island.ends[2](43, 0);
  EXPECT_TRUE(island.told.empty()) << "the state folder stands";

  std::filesystem::remove_all(island.state.path());
  // Success and an unreadable exit code both stay quiet, even with the folder gone.
  island.ends[0](41, 0);
  island.ends[1](42, std::nullopt);
  EXPECT_TRUE(island.told.empty()) << "no run failed";
  island.ends[0](41, 1);
  island.ends[2](43, 1);
  ASSERT_EQ(island.told.size(), 1u);
  EXPECT_EQ(island.told[0], "previews: the run (pid 41) stopped: the state folder " +
                                island.state.path() +
                                " is gone, and no picture is drawn into it again");
  // ends[0] was played twice, once with code 0 and once with 1; the board ends do not reach this
  // count.
  EXPECT_EQ(island.drawn, 2) << "the owner hears of each end of a preview run";
}

}  // namespace
}  // namespace oskel::island
