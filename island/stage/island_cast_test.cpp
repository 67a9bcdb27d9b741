#include "island/stage/island_cast.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "island/stage/stage_test_support.h"
#include "motion/cast/agent_cast_file.h"

namespace oskel::island {
namespace {

int Count(const std::vector<std::string>& log, const std::string& start) {
  int n = 0;
  for (const auto& l : log) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(IslandCast, WearsOncePerDressAndFallsBackToGradient) {
  testing::StageRig s;  // wears gradient at construction
  EXPECT_EQ(Count(s.log, "cast: wearing gradient (worn), 22 drawings"), 1) << s.log.front();
  EXPECT_FALSE(s.cast.Wear({"gradient", true}, false));
  EXPECT_FALSE(s.cast.Wear({"gradient", true}, true)) << "force re-wears only from another folder";
  EXPECT_EQ(Count(s.log, "cast: wearing"), 1);

  EXPECT_TRUE(s.cast.Wear({"soft", false}, false));
  EXPECT_EQ(s.cast.Info().Id, "soft");
  EXPECT_EQ(s.cast.PreviousPack()->Id, "gradient");
  EXPECT_EQ(s.cast.Guard(rig::CharacterState::Think), rig::CharacterState::Idle)
      << "a try-on rests";
  EXPECT_EQ(s.cast.Guard(rig::CharacterState::Done), rig::CharacterState::Done);

  s.log.clear();
  EXPECT_TRUE(s.cast.Wear({"no-such-pack", true}, false));
  ASSERT_GE(s.log.size(), 2u);
  EXPECT_EQ(s.log[0], "cast: pack 'no-such-pack' is not in " + s.shelf.RootFolder());
  EXPECT_EQ(s.cast.Worn()->PackId, "gradient");
  EXPECT_TRUE(s.cast.Worn()->Own);
}

TEST(IslandCast, NoDefaultPackMeansNoCharacters) {
  base::testing::ScratchFolder empty;
  common::PackShelf shelf(empty.path());
  std::vector<std::string> log;
  IslandCast cast({}, shelf, [&](const std::string& l) { log.push_back(l); });
  EXPECT_FALSE(cast.Wear({"soft", true}, false));
  EXPECT_EQ(log.back(),
            "cast: no pack to wear (gradient, and the default is missing): no characters");
  EXPECT_EQ(cast.Make(0, rig::CharacterState::Idle, 40, rig::MotionLevel::Still, 1, std::nullopt),
            nullptr);
  EXPECT_EQ(cast.Info().Id, "gradient") << "the stage keeps the default pack facts";
}

TEST(CastRules, DressAndStateWords) {
  common::OskelSettings settings;
  settings.pack = "soft";
  settings.tryOn = "soft";
  EXPECT_EQ(CastRules::DressFor(settings), (Dress{"soft", true}));
  settings.tryOn = "blobs";
  EXPECT_EQ(CastRules::DressFor(settings), (Dress{"blobs", false}));
  EXPECT_EQ(CastRules::DressFor(settings).Text(), "blobs (trying on: rest and cheer only)");
  EXPECT_EQ(CastRules::ParseState(" Working "), rig::CharacterState::Think);
  EXPECT_EQ(CastRules::ParseState("CHEER"), rig::CharacterState::Done);
  EXPECT_EQ(CastRules::ParseState("sleeping"), std::nullopt);
  EXPECT_EQ(CastRules::ParseState(std::nullopt), std::nullopt);
}

TEST(AgentCastKeeper, WritesTheNewestAndLogsAFailingStreakOnce) {
  base::testing::ScratchFolder dir;
  std::vector<std::string> log;
  AgentCastKeeper keeper(dir.path(), [&](const std::string& l) { log.push_back(l); });
  EXPECT_TRUE(keeper.Flush(1)) << "nothing pending";
  EXPECT_FALSE(keeper.Load().has_value());
  EXPECT_EQ(log.back(), "agents: no cast file to restore");
  motion::CastSaved a, b;
  a.SavedAt = 100;
  b.SavedAt = 200;
  keeper.Keep(a);
  keeper.Keep(b);
  ASSERT_TRUE(keeper.Flush(30));
  EXPECT_GE(keeper.Writes(), 1);
  EXPECT_LE(keeper.Writes(), 2);
  auto saved = motion::AgentCastFile::Load(dir.path());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->SavedAt, 200) << "the newest cast is the one on disk";

  // A folder that cannot be written: one long line, then only counts.
  base::testing::ScratchFolder other;
  std::string blocked = other / "file";
  { std::ofstream(blocked) << "x"; }
  AgentCastKeeper stuck(blocked + "/state", [&](const std::string& l) { log.push_back(l); });
  log.clear();
  stuck.Keep(a);
  ASSERT_TRUE(stuck.Flush(30));
  stuck.Keep(b);
  ASSERT_TRUE(stuck.Flush(30));
  EXPECT_EQ(stuck.Failures(), 2);
  EXPECT_EQ(Count(log, "agents: the cast file could not be written (the cast stays in memory"), 1);
}

}  // namespace
}  // namespace oskel::island
