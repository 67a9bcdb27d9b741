#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "rig/character.h"
#include "rig/character_test_support.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig {
namespace {

using testing::RigHost;
using testing::SmallPack;
using S = CharacterState;

// A pack whose thinking pieces differ: each its own colour and its own
// moving body, so that a piece shown at the wrong time or in the wrong pose
// shows as pixels.
struct ThinkingPack : SmallPack {
  ThinkingPack() : SmallPack("gradient", "gradient", 1, {{"idle", 1}, {"think", 3}}) {
    Draw(*this);
  }
  static void Draw(SmallPack& p);
};

void ThinkingPack::Draw(SmallPack& p) {
  const char* fills[] = {"#ff3020", "#2060ff", "#20c040"};
  for (int v = 0; v < 3; ++v) {
    std::string name = "gradient-0-think-" + std::to_string(v);
    std::string json = testing::SmallScene(name);
    json.replace(json.find("#ff3020"), 7, fills[v]);
    json.replace(json.find("[1,0,0,1,0,4]"), 13, "[1,0,0,1," + std::to_string(3 * v + 2) + ",4]");
    p.dir.write("Traced-" + name + ".json.zlib", traced::Performance::Deflate(json));
  }
}

// The tolerance the renderer's tests compare pictures by: a mean
// difference of at most 0.5 of 255, and at most 0.1 % of the channels off by
// more than 16.
void ExpectSamePicture(const comp::Pixels& a, const comp::Pixels& b, double t) {
  ASSERT_EQ(a.Width, b.Width);
  ASSERT_EQ(a.Height, b.Height);
  const auto& pa = *a.Bgra;
  const auto& pb = *b.Bgra;
  ASSERT_EQ(pa.size(), pb.size());
  double sum = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    int d = std::abs(static_cast<int>(pa[i]) - static_cast<int>(pb[i]));
    sum += d;
    off += d > 16;
  }
  EXPECT_LE(sum / static_cast<double>(pa.size()), 0.5) << "at " << t << " s";
  EXPECT_LE(static_cast<double>(off), 0.001 * static_cast<double>(pa.size())) << "at " << t << " s";
}

struct Figure {
  RigHost h;
  std::unique_ptr<Character> c;
  Figure(const std::shared_ptr<Pack>& pack, bool keeps, ClockMode clock)
      : h(RigOptions{.Clock = clock}) {
    h.compositor.FollowClock([this] { return h.queue.Now(); });
    h.rig->KeepScenes = keeps;
    c = h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Full, 7);
  }
  comp::Pixels Picture() const {
    return gfx::CairoRenderer::Render(*c->Visual(), h.queue.Now(), 96, 96, 2);
  }
};

void ShowsWhatOneBuiltAnewShows(ClockMode clock) {
  ThinkingPack p;
  auto pack = p.Load();
  Figure keeping(pack, true, clock), anew(pack, false, clock);
  int switches = 0;
  std::string shown = keeping.c->Performance();
  for (int i = 0; i < 90 * 8; ++i) {
    for (Figure* f : {&keeping, &anew}) f->h.Advance(0.125);
    const double t = keeping.h.queue.Now();
    ASSERT_EQ(keeping.c->Performance(), anew.c->Performance()) << "at " << t << " s";
    if (keeping.c->Performance() != shown) ++switches, shown = keeping.c->Performance();
    ExpectSamePicture(keeping.Picture(), anew.Picture(), t);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(switches, 3) << "the figure changed pieces";
  EXPECT_GT(keeping.c->Revived(), 0) << "a kept scene was shown again";
  EXPECT_EQ(anew.c->Revived(), 0);
  EXPECT_EQ(anew.c->KeptScenes(), 0u);
  EXPECT_LE(keeping.c->KeptScenes(), Character::kKeptScenes);
  EXPECT_GT(Character::KeptSceneBytes(), 0u);
  // Leaving the working pieces lets them go.
  keeping.c->SetState(S::Idle);
  keeping.h.Advance(1);
  EXPECT_EQ(keeping.c->KeptScenes(), 0u);
  EXPECT_EQ(Character::KeptSceneBytes(), 0u);
}

// A thinking figure comes back to the pieces it alternates between: the
// scenes it faded out are shown again, not built anew from their files, and
// it shows at every moment what a twin that builds every scene anew shows,
// cross-fades, blinks and all.
TEST(CharacterScenesTest, AKeptSceneShowsWhatOneBuiltAnewShows) {
  for (ClockMode clock : {ClockMode::Compositor, ClockMode::Timer}) {
    SCOPED_TRACE(ToString(clock));
    ShowsWhatOneBuiltAnewShows(clock);
    if (HasFailure()) return;
  }
}

// Kept scenes take only room the account has to spare: none is kept while
// the account holds more than its share, and those kept give way to any
// scene that needs their room, where without them it would have found it.
TEST(CharacterScenesTest, KeptScenesTakeOnlyRoomToSpareAndGiveItWay) {
  // Scenes of some 1 MiB each, their document a tenth of that.
  SmallPack p("gradient", "gradient", 1, {{"idle", 1}, {"think", 3}});
  p.DrawEverything(testing::SquaresScene(300));
  auto pack = p.Load();
  auto& account = traced::SceneMemory::Process();
  auto& known = traced::KnownDrawings::Process();
  RigHost h;
  auto a = h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Full, 7);
  for (int i = 0; i < 90 && a->KeptScenes() == 0; ++i) h.Advance(1);
  ASSERT_GT(a->KeptScenes(), 0u);
  const std::size_t kept = Character::KeptSceneBytes();
  ASSERT_GT(kept, 0u);
  // What a figure whose first piece is the one `a` keeps needs, its
  // document read too.
  std::size_t need = 0;
  {
    known.LetGo();
    const std::size_t before = account.Held();
    auto b = h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Full, 7);
    need = account.Held() - before;
  }
  ASSERT_GT(need, kept / 4);

  // With less room left than it needs, and more once the kept scenes go, a
  // new figure finds its room where they were.
  {
    known.LetGo();
    traced::SceneMemory::Hold others(account);
    others.Built();
    ASSERT_TRUE(others.GrowTo({account.Budget() - account.Held() - (need - kept / 4), 0, 0}));
    auto b = h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Full, 7);
    ASSERT_NE(b->Scene(), nullptr) << (h.log.empty() ? "" : h.log.back());
    EXPECT_NE(b->Scene()->Memory, nullptr) << "its own scene, not a stand-in";
    for (const auto& line : h.log) EXPECT_EQ(line.find("not drawn"), std::string::npos) << line;
    EXPECT_EQ(a->KeptScenes(), 0u) << "the kept scenes gave way";
    EXPECT_EQ(Character::KeptSceneBytes(), 0u);
    EXPECT_LE(account.Held(), account.Budget());
  }

  // With the account more than half full, nothing more is kept.
  {
    traced::SceneMemory::Hold others(account);
    others.Built();
    ASSERT_TRUE(others.GrowTo({account.Budget() / 2, 0, 0}));
    const int before = a->Revived();
    for (int i = 0; i < 60; ++i) {
      h.Advance(1);
      EXPECT_EQ(a->KeptScenes(), 0u);
    }
    EXPECT_EQ(a->Revived(), before);
  }
}

}  // namespace
}  // namespace oskel::rig
