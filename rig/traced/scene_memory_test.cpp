#include "rig/traced/scene_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rig/comp/retained_tree.h"
#include "rig/gfx/graphics.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig::traced {
namespace {

const char* const kRefused =
    "performance: the scenes alive in this process would keep more than 256 MiB of offscreen and "
    "decoded pictures";

// A colour filter over a path five view boxes wide: within a scene's own
// bounds (200 of 256 pictures alive, 309 of 400 painted), and all of it kept
// while the scene lives, about 82 MB at the Recruit stage's 160 DIPs and two
// pixels per DIP.
std::unique_ptr<Performance> Hostile() {
  return Performance::Load(
      Performance::Deflate(testing::CostlyJson({testing::CostlyKind::Stack, 1, 5, 1})));
}

SceneOptions Largest() {
  SceneOptions o;
  o.Size = 160;
  o.Scale = 2;
  return o;
}

// Scenes alive at once share the process's budget: each is allowed alone,
// the one that would pass the budget is refused with the reason and holds
// nothing, and a released or destroyed scene makes room again.
TEST(SceneMemoryTest, ScenesAliveAtOnceAreRefusedPastTheBudgetAndAllowedOnceOthersAreFreed) {
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  ScenePack pack{"/nonexistent", RigKind::Gradient};
  auto perf = Hostile();
  SceneMemory memory(SceneMemory::kProcessBudget);
  std::vector<std::shared_ptr<SceneResult>> alive(5);
  std::size_t one = 0;
  enum Step { Build, Release, Drop };
  struct Case {
    Step step;
    int slot;
    bool built;
    int held;  // scenes' worth held after the step
  } steps[] = {
      {Build, 0, true, 1},   {Build, 1, true, 2},   {Build, 2, true, 3},   {Build, 3, false, 3},
      {Build, 4, false, 3},  {Release, 0, true, 2}, {Build, 3, true, 3},   {Build, 4, false, 3},
      {Drop, 1, true, 2},    {Build, 4, true, 3},   {Release, 2, true, 2}, {Drop, 3, true, 1},
      {Release, 4, true, 0}, {Release, 4, true, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(&s - steps));
    if (s.step == Build) {
      try {
        alive[s.slot] = TracedScene::Build(g, nullptr, pack, *perf, Largest(), memory);
        EXPECT_TRUE(s.built);
        EXPECT_LE(alive[s.slot]->LivePictures, kLivePicturesLimit);
        if (one == 0) one = alive[s.slot]->Memory->Bytes();
        EXPECT_EQ(alive[s.slot]->Memory->Bytes(), one);
      } catch (const RigError& e) {
        EXPECT_FALSE(s.built);
        EXPECT_EQ(e.what(), std::string(kRefused));
      }
    } else if (alive[s.slot]) {
      if (s.step == Release)
        alive[s.slot]->Release();
      else
        alive[s.slot].reset();
    }
    EXPECT_EQ(memory.Held(), static_cast<std::size_t>(s.held) * one);
  }
  EXPECT_GT(one, 75u << 20);
  EXPECT_LE(3 * one, SceneMemory::kProcessBudget);
  EXPECT_GT(4 * one, SceneMemory::kProcessBudget);
}

// The budget is counted alike for the scenes' own bounds of every kind: a
// scene that alone passes it is refused however small the offscreens it
// asks for one at a time, and an account is shared safely by scenes built on
// several threads at once (each with its own compositor, as the programs'
// workers have).
TEST(SceneMemoryTest, TheAccountIsSharedAcrossThreadsAndHoldsWhatItGrantsExactly) {
  auto perf = Hostile();
  {
    SceneMemory tight(50u << 20);
    comp::RetainedCompositor c;
    gfx::Graphics g(c);
    ScenePack pack{"/nonexistent", RigKind::Gradient};
    EXPECT_THROW(TracedScene::Build(g, nullptr, pack, *perf, Largest(), tight), RigError);
    EXPECT_EQ(tight.Held(), 0u);
    SceneOptions small = Largest();
    small.Size = 50;
    auto r = TracedScene::Build(g, nullptr, pack, *perf, small, tight);
    EXPECT_EQ(tight.Held(), r->Memory->Bytes());
  }
  SceneMemory memory(SceneMemory::kProcessBudget);
  std::vector<std::shared_ptr<SceneResult>> kept(8);
  std::vector<std::string> errors(8);
  struct Worker {
    comp::RetainedCompositor c;
    gfx::Graphics g{c};
    std::unique_ptr<Performance> perf = Hostile();
  };
  std::vector<std::unique_ptr<Worker>> own(8);
  for (auto& w : own) w = std::make_unique<Worker>();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&, i] {
      ScenePack pack{"/nonexistent", RigKind::Gradient};
      try {
        kept[i] = TracedScene::Build(own[i]->g, nullptr, pack, *own[i]->perf, Largest(), memory);
      } catch (const RigError& e) {
        errors[i] = e.what();
      }
    });
  for (auto& w : workers) w.join();
  std::size_t built = 0, one = 0;
  for (int i = 0; i < 8; ++i) {
    if (!kept[i]) {
      EXPECT_EQ(errors[i], kRefused);
      continue;
    }
    ++built;
    one = kept[i]->Memory->Bytes();
  }
  // Scenes refused part way hold nothing once refused, and never more are
  // built than fit together. (Eight builds growing at once can each take a
  // part and all be refused: none built is an answer too.)
  EXPECT_LE(built * one, SceneMemory::kProcessBudget);
  EXPECT_EQ(memory.Held(), built * one);
  for (auto& k : kept)
    if (k) k->Release();
  EXPECT_EQ(memory.Held(), 0u);
}

}  // namespace
}  // namespace oskel::rig::traced
