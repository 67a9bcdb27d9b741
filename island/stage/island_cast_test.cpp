#include "island/stage/island_cast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/stage/stage_test_support.h"
#include "motion/cast/agent_cast_file.h"
#include "rig/character_test_support.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"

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

// A cast that checks its packs on a thread of its own: a wear keeps what
// was worn until the verdict comes back through the queue, and the stage
// then wears what was asked last; the default pack a missing one falls back
// to is checked the same way; a disposed cast takes no verdict.
TEST(IslandCast, ChecksAsideAndWearsWhatWasAskedLastOnceTheVerdictIsIn) {
  common::ManualDispatcherQueue queue;
  rig::comp::RetainedCompositor compositor;
  common::PackShelf shelf(OSKEL_BUILT_PACKS_DIR);
  std::vector<std::string> log;
  auto logLine = [&](const std::string& l) { log.push_back(l); };
  std::shared_ptr<rig::RigContext> rig;
  IslandCast::Checks checks;
  checks.Post = [&](std::function<void()> verdict) { queue.TryEnqueue(std::move(verdict)); };
  IslandCast cast(
      [&] {
        rig = rig::RigContext::Create(compositor, queue, std::nullopt);
        return rig;
      },
      shelf, logLine, checks);
  auto stage = std::make_unique<IslandStage>(
      compositor, compositor.Create(rig::comp::ObjectKind::ContainerVisual), queue, cast,
      [](const std::vector<HitTarget>&) {}, logLine, [&] { return queue.Now(); });
  // Runs what comes back until `done`; the bound only ends a test whose
  // verdict never comes (a check runs below normal priority).
  auto until = [&](const std::function<bool()>& done) {
    const auto bound =
        std::chrono::steady_clock::now() + std::chrono::seconds(base::testing::kBelowNormalSeconds);
    while (!done() && std::chrono::steady_clock::now() < bound) {
      queue.RunPending();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };
  auto worn = [&] { return cast.Worn() ? cast.Worn()->PackId : std::string("nothing"); };

  stage->Wear({"soft", true}, false);
  EXPECT_EQ(worn(), "nothing") << "nothing is worn before the verdict";
  EXPECT_TRUE(cast.Checking());
  EXPECT_EQ(Count(log, "cast: pack 'soft' is checked before it is worn"), 1);
  ASSERT_TRUE(until([&] { return worn() == "soft"; }))
      << "soft's verdict never came; worn: " << worn();
  EXPECT_EQ(stage->Settings().Pack.Id, "soft") << "the stage takes the pack's facts";

  // Two asks while the first is checked: the last is worn.
  stage->Wear({"gummy", true}, false);
  stage->Wear({"blobs", false}, false);
  EXPECT_EQ(worn(), "soft") << "what is worn stays meanwhile";
  ASSERT_TRUE(until([&] { return !cast.Checking(); }))
      << "the checks never ended; worn: " << worn();
  queue.RunPending();
  EXPECT_EQ(worn(), "blobs");
  EXPECT_TRUE(stage->Settings().TryOn);

  stage->Wear({"no-such-pack", true}, false);
  EXPECT_EQ(worn(), "blobs");
  ASSERT_TRUE(until([&] { return worn() == "gradient"; }))
      << "the default pack's verdict never came; worn: " << worn();

  stage->Wear({"heads", true}, false);
  stage->Dispose();
  cast.Dispose();
  queue.RunPending();
  EXPECT_EQ(worn(), "gradient");
  if (rig) rig->Dispose();
}

// Built-in `soft` with one pose file deleted, or eight bytes of junk in
// its place, is worn, not refused for the default pack: the pose is drawn
// as its character's rest drawing, and said once in the log, however many
// characters draw it and however often. Checked aside, the pack is worn as
// soon as its rest drawings pass, before its poses are judged, and its
// figures are drawn in their poses once they are.
TEST(IslandCast, APackWithABrokenPoseIsWornWithItsRestDrawingInItsPlace) {
  // The default pack so damaged too: it left the island with names alone.
  const std::pair<std::string, bool> damaged[] = {
      {"soft", false}, {"soft", true}, {"gradient", true}};
  for (const auto& [id, junk] : damaged) {
    SCOPED_TRACE(id + (junk ? " junk" : " deleted"));
    const std::string pose = "Traced-" + id + "-0-think-1.json.zlib";
    base::testing::ScratchFolder packs("damaged-packs");
    for (const char* copied : {"gradient", "soft"})
      std::filesystem::copy(std::string(OSKEL_BUILT_PACKS_DIR) + "/" + copied, packs / copied);
    const std::string file = packs / id + "/" + pose;
    ASSERT_TRUE(std::filesystem::exists(file));
    if (junk)
      packs.write(id + "/" + pose, std::string("\x00\xff\x13junk!", 8));
    else
      std::filesystem::remove(file);
    common::PackShelf shelf(packs.path());
    common::ManualDispatcherQueue queue;
    rig::comp::RetainedCompositor compositor;
    std::vector<std::string> log;
    auto logLine = [&](const std::string& l) { log.push_back(l); };
    std::shared_ptr<rig::RigContext> rig;
    IslandCast::Checks checks;
    checks.Post = [&](std::function<void()> verdict) { queue.TryEnqueue(std::move(verdict)); };
    IslandCast cast(
        [&] {
          rig = rig::RigContext::Create(compositor, queue, std::nullopt);
          rig->Log = logLine;
          return rig;
        },
        shelf, logLine, checks);
    cast.OnChecked([&] { cast.Wear(cast.Asked()->first, cast.Asked()->second); });
    const auto bound =
        std::chrono::steady_clock::now() + std::chrono::seconds(base::testing::kBelowNormalSeconds);
    auto until = [&](const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < bound) {
        queue.RunPending();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return done();
    };
    cast.Wear({id, true}, false);
    ASSERT_TRUE(until([&] { return cast.WornPack() != nullptr; })) << "never worn";
    EXPECT_EQ(cast.Worn()->PackId, id) << log.back();
    auto* first = cast.Make(0, rig::CharacterState::Think, 50, rig::MotionLevel::Full, 1, {});
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->Scene(), nullptr) << "a figure blank while its poses are checked";
    ASSERT_TRUE(until([&] { return !cast.Checking(); })) << "the poses' verdict never came";
    EXPECT_TRUE(cast.WornPack()->PosesJudged);
    EXPECT_EQ(cast.WornPack()->RefusedPoses.count(pose), 1u);
    std::vector<rig::Character*> made{first};
    for (int k = 0; k < 3; ++k)
      made.push_back(cast.Make(0, rig::CharacterState::Think, 50, rig::MotionLevel::Full,
                               static_cast<std::uint64_t>(k + 2), {}));
    for (int i = 0; i < 60; ++i) {
      queue.Advance(0.1);
      queue.RunPending();
    }
    for (auto* c : made) {
      ASSERT_NE(c->Scene(), nullptr);
      c->Rebuild(false);
    }
    EXPECT_EQ(cast.Blank(), 0u);
    EXPECT_EQ(rig->MissedCount(), 0) << "the broken pose was tried";
    int said = 0;
    for (const auto& line : log) {
      said += line.find(pose + " cannot be drawn (") != std::string::npos;
      EXPECT_EQ(line.find("did not load"), std::string::npos) << line;
    }
    EXPECT_EQ(said, 1);
    for (auto* c : made) cast.Release(c);
    cast.Dispose();
    rig->Dispose();
  }
}

// A figure that finds no room even for the scene a picture is drawn from
// shows the default pack's rest drawing, whether or not a wear ever asked
// for the default pack, with the checks in place or on the cast's thread.
// Before, the stand-in was there only once the default pack had been worn:
// a cast that wore another from the start showed nothing.
TEST(IslandCast, AFigureWithNoRoomStandsInWhicheverPackWasWornBefore) {
  rig::testing::SmallPack plain("gradient", "gradient", 2);
  rig::testing::SmallPack heroes("heroes", "gradient", 2);
  heroes.DrawEverything(rig::testing::SquaresScene(300));
  base::testing::ScratchFolder root;
  for (auto* p : {&plain, &heroes})
    std::filesystem::copy(p->dir.path(), std::filesystem::path(root.path()) / p->id,
                          std::filesystem::copy_options::recursive);
  struct Case {
    const char* name;
    bool aside;         // the checks run on the cast's thread
    bool defaultFirst;  // the default pack is worn before the other
  };
  for (const Case k : {Case{"another pack from the start", false, false},
                       Case{"another pack from the start, checked aside", true, false},
                       Case{"the default pack, then another", false, true}}) {
    SCOPED_TRACE(k.name);
    common::ManualDispatcherQueue queue;
    rig::comp::RetainedCompositor compositor;
    common::PackShelf shelf(root.path());
    std::vector<std::string> log;
    std::shared_ptr<rig::RigContext> rig;
    IslandCast::Checks checks;
    if (k.aside)
      checks.Post = [&](std::function<void()> verdict) { queue.TryEnqueue(std::move(verdict)); };
    IslandCast cast(
        [&] {
          rig = rig::RigContext::Create(compositor, queue, std::nullopt);
          rig->Log = [&](const std::string& l) { log.push_back(l); };
          return rig;
        },
        shelf, [&](const std::string& l) { log.push_back(l); }, checks);
    cast.FitToRoom();
    // As the stage does: a verdict wears what was asked last.
    cast.OnChecked([&] { cast.Wear(cast.Asked()->first, cast.Asked()->second); });
    auto wear = [&](const std::string& id) {
      cast.Wear({id, true}, false);
      const auto bound = std::chrono::steady_clock::now() +
                         std::chrono::seconds(base::testing::kBelowNormalSeconds);
      while ((cast.Checking() || !cast.Worn() || cast.Worn()->PackId != id) &&
             std::chrono::steady_clock::now() < bound) {
        queue.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      queue.RunPending();
      ASSERT_TRUE(cast.Worn() && cast.Worn()->PackId == id && !cast.Checking());
    };
    if (k.defaultFirst) wear("gradient");
    wear("heroes");

    auto* sized =
        cast.Make(1, rig::CharacterState::Idle, 40, rig::MotionLevel::Full, 1, std::nullopt);
    ASSERT_NE(sized, nullptr);
    const std::size_t large = sized->SceneBytes();
    cast.Release(sized);
    auto& memory = rig::traced::SceneMemory::Process();
    rig::traced::KnownDrawings::Process().LetGo();
    {
      // Others hold all the room but half a heroes scene: room for a plain
      // drawing, none for the heroes' own even as a picture.
      rig::traced::SceneMemory::Hold others(memory);
      ASSERT_TRUE(others.GrowTo({memory.Budget() - memory.Held() - large / 2, 0, 0}));
      log.clear();
      auto* c =
          cast.Make(1, rig::CharacterState::Think, 40, rig::MotionLevel::Full, 2, std::nullopt);
      ASSERT_NE(c, nullptr);
      EXPECT_TRUE(c->StandsIn());
      ASSERT_NE(c->Scene(), nullptr) << "the figure shows something";
      EXPECT_EQ(c->Performance(), "gradient-1-idle-0");
      EXPECT_EQ(cast.StandIns(), 1u);
      EXPECT_EQ(cast.Blank(), 0u);
      int said = 0;
      for (const auto& line : log) said += line.find("stands in") != std::string::npos;
      EXPECT_EQ(said, 1);
    }
    cast.Dispose();
    if (rig) rig->Dispose();
  }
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
  EXPECT_EQ(Count(log, "agents: the cast file could not be written ("), 1);
}

}  // namespace
}  // namespace oskel::island
