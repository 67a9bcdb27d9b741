#include "rig/traced/scene_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig::traced {
namespace {

// What a scene refused by an account of `budget` bytes is told.
std::string Refused(std::size_t budget) {
  return "performance: the scenes alive in this process would keep more than " +
         std::to_string(budget >> 20) + " MiB of offscreen and decoded pictures";
}

// A colour filter over a path five view boxes wide: within a scene's own
// bounds (200 of 256 pictures alive, 309 of 400 painted), and all of it
// alive while a frame is drawn, about 82 MB at the Recruit stage's 160 DIPs
// and two pixels per DIP: more than a process's scenes may take at once.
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

// A boil over a picture as large as the view box, moving: it keeps every
// level of its flipbook and the picture decoded while it lives, and makes
// the still content and its displacement map while it is built.
struct Keeper {
  base::testing::ScratchFolder dir;
  ScenePack pack{dir.path(), RigKind::Gradient};
  std::string json = R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"f","tag":"filter","parent":"r","attrs":{"id":"boil"},"props":{},"tracks":{}},
    {"id":"t","tag":"feTurbulence","parent":"f","props":{},"tracks":{"seed":{"times":[0,0.5],"values":[[0],[1]],"discrete":true}}},
    {"id":"d","tag":"feDisplacementMap","parent":"f","props":{"scale":[6]},"tracks":{}},
    {"id":"b","tag":"g","parent":"r","props":{"filter":"url(#boil)"},"tracks":{}},
    {"id":"i","tag":"image","parent":"b","props":{"href":"dot.png","x":[0],"y":[0],"width":[100],"height":[100]},"tracks":{}}]})json";
  Keeper() {
    comp::Pixels dot = comp::Pixels::Make(64, 64);
    for (auto& b : *dot.Bgra) b = 255;
    EXPECT_TRUE(gfx::WritePng(dot, dir / "dot.png").ok());
  }
  std::unique_ptr<Performance> Perf() const {
    return Performance::Load(Performance::Deflate(json));
  }
  static SceneOptions Options() {
    SceneOptions o = Largest();
    o.Animate = true;
    o.BoilLevels = 3;
    return o;
  }
  // What one such scene needs, built alone in an account with room for it.
  SceneMemory::Need One() const {
    comp::RetainedCompositor c;
    gfx::Graphics g(c);
    SceneMemory roomy(1u << 30);
    return TracedScene::Build(g, nullptr, pack, *Perf(), Options(), roomy)->Memory->Needs();
  }
};

// What `n` such scenes alive at once take: what each keeps, and one frame's
// need.
std::size_t Scenes(int n, const SceneMemory::Need& one) {
  return n == 0 ? 0 : n * one.Kept + one.Frame;
}

// Scenes alive at once share the process's budget: each is allowed alone,
// the one that would pass the budget is refused with the reason and holds
// nothing, and a released or destroyed scene makes room again.
TEST(SceneMemoryTest, ScenesAliveAtOnceAreRefusedPastTheBudgetAndAllowedOnceOthersAreFreed) {
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  Keeper keeper;
  auto perf = keeper.Perf();
  const SceneMemory::Need one = keeper.One();
  // Room for three, and for the pictures the third makes while it is built.
  SceneMemory memory(Scenes(3, one) + one.Kept * 3 / 4);
  std::vector<std::shared_ptr<SceneResult>> alive(5);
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
        alive[s.slot] =
            TracedScene::Build(g, nullptr, keeper.pack, *perf, Keeper::Options(), memory);
        EXPECT_TRUE(s.built);
        EXPECT_LE(alive[s.slot]->LivePictures, kLivePicturesLimit);
        EXPECT_EQ(alive[s.slot]->Memory->Needs(), one);
      } catch (const RigError& e) {
        EXPECT_FALSE(s.built);
        EXPECT_EQ(e.what(), Refused(memory.Budget()));
      }
    } else if (alive[s.slot]) {
      if (s.step == Release)
        alive[s.slot]->Release();
      else
        alive[s.slot].reset();
    }
    EXPECT_EQ(memory.Held(), Scenes(s.held, one));
  }
  // Built, it keeps its levels and its picture; the pictures it made while
  // built are given back.
  EXPECT_GT(one.Kept, 0u);
  EXPECT_EQ(one.Scratch, 0u);
}

// The budget is counted alike for the scenes' own bounds of every kind: a
// scene that alone passes it is refused however small the offscreens it
// asks for one at a time.
TEST(SceneMemoryTest, AScenePastTheBudgetAloneIsRefusedAndHoldsNothing) {
  auto perf = Hostile();
  SceneMemory tight(50u << 20);
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  ScenePack pack{"/nonexistent", RigKind::Gradient};
  EXPECT_THROW(TracedScene::Build(g, nullptr, pack, *perf, Largest(), tight), RigError);
  EXPECT_EQ(tight.Held(), 0u);
  EXPECT_EQ(tight.Building(), 0u);
  SceneOptions small = Largest();
  small.Size = 50;
  auto r = TracedScene::Build(g, nullptr, pack, *perf, small, tight);
  EXPECT_EQ(tight.Held(), r->Memory->Bytes());
  EXPECT_EQ(tight.Building(), 0u);
}

// An account is shared safely by scenes built on several threads at once
// (each with its own compositor, as the programs' workers have), and builds
// growing at once do not starve each other: of eight scenes that each fit
// alone but not two together, one is built however their growth
// interleaves, the others are refused with the reason and hold nothing.
TEST(SceneMemoryTest, OneOfManyScenesBuiltAtOnceThatEachFitAloneIsBuilt) {
  Keeper keeper;
  const SceneMemory::Need one = keeper.One();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SceneMemory memory(Scenes(1, one) + one.Kept * 3 / 4);
    std::vector<std::shared_ptr<SceneResult>> kept(8);
    std::vector<std::string> errors(8);
    struct Worker {
      comp::RetainedCompositor c;
      gfx::Graphics g{c};
      std::unique_ptr<Performance> perf;
    };
    std::vector<std::unique_ptr<Worker>> own(8);
    for (auto& w : own) {
      w = std::make_unique<Worker>();
      w->perf = keeper.Perf();
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
      workers.emplace_back([&, i] {
        try {
          kept[i] = TracedScene::Build(own[i]->g, nullptr, keeper.pack, *own[i]->perf,
                                       Keeper::Options(), memory);
        } catch (const RigError& e) {
          errors[i] = e.what();
        }
      });
    for (auto& w : workers) w.join();
    std::size_t built = 0;
    for (int i = 0; i < 8; ++i) {
      if (!kept[i]) {
        EXPECT_EQ(errors[i], Refused(memory.Budget()));
        continue;
      }
      ++built;
      EXPECT_EQ(kept[i]->Memory->Needs(), one);
    }
    EXPECT_EQ(built, 1u);
    EXPECT_EQ(memory.Held(), Scenes(static_cast<int>(built), one));
    EXPECT_EQ(memory.Building(), 0u);
    for (auto& k : kept)
      if (k) k->Release();
    EXPECT_EQ(memory.Held(), 0u);
  }
}

// The waiting itself, told step by step: a build that would be refused
// waits while an older build is in progress and takes the room it gives
// back; the oldest build, and any once the older ones are over, is refused
// at once; a scene already built never waits.
TEST(SceneMemoryTest, AGrowthPastTheBudgetWaitsForOlderBuildsInProgress) {
  using Need = SceneMemory::Need;
  SceneMemory memory(100);
  auto older = std::make_unique<SceneMemory::Hold>(memory);
  SceneMemory::Hold younger(memory);
  ASSERT_TRUE(older->GrowTo(Need{40, 0, 20}));
  EXPECT_FALSE(older->GrowTo(Need{120})) << "past the budget alone";
  bool grown = false;
  std::thread waiting([&] { grown = younger.GrowTo(Need{50, 20}); });
  // The younger build waits: nothing it asks for is granted, nor refused,
  // before the older one gives back.
  while (memory.Waiting() != 1) std::this_thread::yield();
  EXPECT_EQ(memory.Held(), 60u);
  older.reset();
  waiting.join();
  EXPECT_TRUE(grown);
  EXPECT_EQ(memory.Held(), 70u);
  // The oldest build left is refused at once.
  EXPECT_FALSE(younger.GrowTo(Need{50, 20, 40}));
  SceneMemory::Hold third(memory);
  EXPECT_TRUE(younger.GrowTo(Need{50, 20, 10}));
  younger.Built();
  EXPECT_EQ(memory.Held(), 70u) << "what the build made is given back";
  // Frames are drawn one after another: the largest frame's need is held once.
  EXPECT_FALSE(third.GrowTo(Need{20, 10, 20})) << "no older build in progress";
  EXPECT_TRUE(third.GrowTo(Need{20, 10, 10}));
  EXPECT_EQ(memory.Held(), 100u);
  third.Built();
  EXPECT_FALSE(third.GrowTo(Need{20, 31})) << "a scene built never waits";
  EXPECT_EQ(memory.Held(), 90u);
}

// A preview sheet of a pack whose 22 characters each hold a hostile
// drawing (the fuzzers' finds and scenes just within a scene's own bounds:
// pushed groups, a wide offscreen, one large picture shown small, a blur,
// twenty sizes of one picture), drawn still at the largest size: every scene
// is built within its bounds or refused with its reason, and what the ones
// built hold together, their frames' pushed groups and blur planes and the
// pictures they make while built included, stays within the process's
// budget.
TEST(SceneMemoryTest, ASheetOfHostileCharactersHoldsNoMoreThanTheBudget) {
  using testing::CostlyKind;
  base::testing::ScratchFolder dir;
  auto data = [](const std::string& name) {
    auto bytes =
        base::readFileLimited(std::string(OSKEL_TESTDATA_DIR) + "/testdata/" + name, 1 << 20);
    EXPECT_TRUE(bytes.ok()) << name;
    return bytes.ok() ? *bytes : std::string();
  };
  std::ofstream(dir / testing::kCostlyPicture, std::ios::binary) << data("picture-4096-1bit.png");
  std::vector<std::string> drawings;
  for (const char* file :
       {"performance-12-stack-1000.json.zlib", "performance-13-stack-100.json.zlib",
        "performance-14-nest.json.zlib", "performance-15-nest-twice.json.zlib",
        "performance-8-far-curves.json.zlib", "performance-9-wide-stroke.json.zlib"})
    drawings.push_back(data(file));
  drawings.push_back(Performance::Deflate(data("performance-10-far-curves-compact.json")));
  drawings.push_back(Performance::Deflate(data("performance-11-twenty-sizes-of-one-picture.json")));
  for (testing::CostlyScene k : {testing::CostlyScene{CostlyKind::Stack, 1, 5, 1},
                                 {CostlyKind::Stack, 10, 1, 1},
                                 {CostlyKind::Nest, 4, 1, 1},
                                 {CostlyKind::Images, 8, 8, 1},
                                 {CostlyKind::Blur, 1, 0.04, 1}})
    drawings.push_back(Performance::Deflate(testing::CostlyJson(k)));
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  ScenePack pack{dir.path(), RigKind::Gradient};
  SceneMemory memory(SceneMemory::kProcessBudget);
  std::vector<std::shared_ptr<SceneResult>> sheet;
  std::size_t kept = 0, frame = 0;
  int refusedForRoom = 0;
  for (int i = 0; i < 22; ++i) {
    auto perf = Performance::Load(drawings[static_cast<std::size_t>(i) % drawings.size()]);
    SCOPED_TRACE(std::to_string(i) + " " + perf->Name);
    try {
      auto r = TracedScene::Build(g, nullptr, pack, *perf, Largest(), memory);
      EXPECT_LE(r->LivePictures, kLivePicturesLimit);
      // What a frame of it keeps alive at once is held.
      EXPECT_GE(static_cast<double>(r->Memory->Bytes()), r->LivePictures * 4 * r->PictureArea);
      kept += r->Memory->Needs().Kept;
      frame = std::max(frame, r->Memory->Needs().Frame);
      sheet.push_back(r);
    } catch (const RigError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind("performance: ", 0), 0u) << what;
      refusedForRoom += what == Refused(memory.Budget());
    }
    EXPECT_EQ(memory.Held(), kept + frame);
    EXPECT_LE(memory.Held(), memory.Budget());
  }
  EXPECT_GT(sheet.size(), 0u);
  EXPECT_GT(refusedForRoom, 0) << "the sheet asks for more than the budget";
  sheet.clear();
  EXPECT_EQ(memory.Held(), 0u);
}

}  // namespace
}  // namespace oskel::rig::traced
