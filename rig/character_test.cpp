#include "rig/character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "rig/character_test_support.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"
#include "rig/traced/traced_scene.h"
#include "rig/traced/track_math.h"

namespace oskel::rig {
namespace {

using testing::RigHost;
using testing::SmallPack;
using S = CharacterState;

TEST(CharacterTest, CreateCharacterSeedsAndBuildsTheStateDrawing) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto a = h.rig->CreateCharacter(pack, 3, S::Idle, 92, MotionLevel::Full);
  auto b = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Full);
  auto c = h.rig->CreateCharacter(pack, 1, S::Done, 92, MotionLevel::Still, 77);
  EXPECT_EQ(a->Seed(), 1);
  EXPECT_EQ(b->Seed(), 2);
  EXPECT_EQ(c->Seed(), 77);
  EXPECT_EQ(a->Index(), 1) << "wrapped";
  EXPECT_EQ(a->Performance(), "gradient-1-idle-0");
  EXPECT_EQ(h.rig->Characters().size(), 3u);
  ASSERT_FALSE(h.log.empty());
  EXPECT_EQ(h.log[0].rfind(
                "gradient #1 Idle: Traced-gradient-1-idle-0.json.zlib 'gradient-1-idle-0' in ", 0),
            0u)
      << h.log[0];
  EXPECT_NE(h.log[0].find(" ms, "), std::string::npos);
  EXPECT_NE(h.log[0].find(" animations, 1 eyes, 1 gaze"), std::string::npos) << h.log[0];
  c->Dispose();
  c->Dispose();
  EXPECT_EQ(h.rig->Characters().size(), 2u);
  EXPECT_EQ(c->Scene(), nullptr);
}

// A pack whose every drawing is one file is read once in the process, by
// what the file holds, not by its name: the drawing check judges it once for
// all its characters, and the characters of two rig contexts, each asking
// for it under other names, find it read.
TEST(CharacterTest, AFileOfManyDrawingsIsReadOnceInTheProcess) {
  testing::SmallPack p("gradient", "gradient", 6, {{"idle", 2}, {"think", 2}});
  // Three thousand stops nobody uses, under a name no other test reads.
  std::string json = traced::testing::CountedJson({traced::testing::CountedKind::Unused, 3000});
  json.replace(json.find(R"("counted")"), 9, R"("read once for many drawings")");
  const std::string bytes = traced::Performance::Deflate(json);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(p.dir.path()))
    if (entry.path().string().ends_with(".json.zlib")) {
      p.dir.write(entry.path().filename().string(), bytes);
      ++files;
    }
  ASSERT_EQ(files, 6 * 4);
  traced::KnownDrawings& known = traced::KnownDrawings::Process();
  const std::size_t before = known.Reads();
  EXPECT_EQ(DrawingCheck::Refusal(p.dir.path()), std::nullopt);
  EXPECT_EQ(known.Reads(), before + 1);
  auto pack = p.Load();
  testing::RigHost one, other;
  std::vector<std::unique_ptr<Character>> made;
  for (testing::RigHost* host : {&one, &other})
    for (int i = 0; i < 6; ++i)
      for (CharacterState state : {CharacterState::Idle, CharacterState::Think}) {
        made.push_back(host->rig->CreateCharacter(pack, i, state, 40, MotionLevel::Full));
        EXPECT_NE(made.back()->Scene(), nullptr);
      }
  EXPECT_EQ(known.Reads(), before + 1);
  for (auto& c : made) c->Dispose();
}

// A pass is kept in a file below the state folder that holds the verdicts'
// folder, and only while that stands: a state folder removed while a
// process of ours checks packs is not made again by a verdict.
TEST(CharacterTest, AVerdictIsKeptOnlyBelowAStateFolderThatStands) {
  base::testing::ScratchFolder scratch("verdicts");
  const std::string root = scratch / "state", files = root + "/Cache/Previews/none/checked";
  DrawingCheck::KeepVerdictsIn(files, root);
  SmallPack gone, standing;
  EXPECT_EQ(DrawingCheck::Refusal(gone.dir.path()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root)) << "made again by a verdict";
  std::filesystem::create_directory(root);
  EXPECT_EQ(DrawingCheck::Refusal(standing.dir.path()), std::nullopt);
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files))
    kept += entry.path().extension() == ".txt";
  EXPECT_EQ(kept, 1u) << "the pass of the pack checked while the state folder stood";
  DrawingCheck::KeepVerdictsIn("", "");
}

TEST(CharacterTest, StatesStretchVisitsAndCrossFades) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto c = h.rig->CreateCharacter(pack, 0, S::Think, 92, MotionLevel::Full);
  int builds = c->Builds();
  auto clip = c->Clip();
  ASSERT_TRUE(clip);
  c->SetState(S::Edit);
  EXPECT_EQ(c->Builds(), builds) << "the working stretch goes on";
  EXPECT_EQ(c->Clip(), clip);
  EXPECT_EQ(c->State(), S::Edit);

  auto working = c->Scene();
  c->SetState(S::Idle);
  EXPECT_EQ(c->Builds(), builds + 1);
  EXPECT_EQ(c->Fading(), working) << "the old scene fades out above the new one";
  ASSERT_TRUE(working->Registration);
  double still = traced::TrackMath::Shown(1.1, std::fmod(c->MotionPhase(), 2), 2, false) * 2 /
                 (2 + traced::kLoopTail);
  EXPECT_NEAR(std::get<double>(working->Registration->Controller()->Get(comp::prop::Progress)),
              still, 1e-9)
      << "it stops on the pose time 1.1 shows";
  EXPECT_EQ(c->Performance(), "gradient-0-idle-0");
  // Both scenes have eyes: the opacity cuts half way, while the eyes squash.
  auto* old = comp::AsRetained(working->Visual);
  EXPECT_DOUBLE_EQ(old->ScalarAt(comp::prop::Opacity, h.compositor.Now() + 0.10, -1), 1);
  EXPECT_DOUBLE_EQ(old->ScalarAt(comp::prop::Opacity, h.compositor.Now() + 0.12, -1), 0);
  h.Advance(0.31);
  EXPECT_EQ(c->Fading(), nullptr);
  EXPECT_TRUE(working->Released);

  c->SetState(S::Done);
  c->SetState(S::Idle);
  EXPECT_EQ(c->Performance(), "gradient-0-idle-1") << "a second visit draws the next variant";
  c->SetState(S::Done);
  c->SetState(S::Idle);
  EXPECT_EQ(c->Performance(), "gradient-0-idle-0") << "wrapped by the variant count";
  c->SetState(S::Done);
  c->SetState(S::Idle);
  c->SetDrawing(pack, 1);
  EXPECT_EQ(c->Performance(), "gradient-1-idle-0") << "a new drawing counts again";

  c->SetFrozenTime(0.5);
  auto before = c->Scene();
  c->SetState(S::Asleep);
  EXPECT_EQ(c->Fading(), nullptr) << "frozen: no cross-fade";
  EXPECT_TRUE(before->Released);
}

// A character shown from a picture draws what the live one draws at its
// pose, as one sprite that holds nothing of the account once drawn, holds
// its pose without cross-fades, and draws its next state's picture.
TEST(CharacterTest, APictureDrawsThePoseAndKeepsNoScene) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto live = h.rig->CreateCharacter(pack, 0, S::Idle, 40, MotionLevel::Full, 5);
  live->SetFrozenTime(1.1);
  auto picture = h.rig->CreateCharacter(pack, 0, S::Idle, 40, MotionLevel::Full, 5, std::nullopt,
                                        std::nullopt, Showing::Picture);
  EXPECT_EQ(picture->Shows(), Showing::Picture);
  EXPECT_EQ(picture->FrozenTime(), 1.1) << "a picture holds the pose a still shows";
  ASSERT_NE(picture->Scene(), nullptr);
  EXPECT_EQ(picture->Scene()->Memory, nullptr);
  EXPECT_EQ(picture->Scene()->VisualCount, 1);
  EXPECT_EQ(picture->Performance(), "gradient-0-idle-0");

  auto drawn = [&](Character& c) {
    return gfx::CairoRenderer::Render(*c.Visual(), h.compositor.Now(), 80, 80, 2);
  };
  auto a = drawn(*live), b = drawn(*picture);
  // Alike but for the outline's edge pixels, which the picture softens.
  int coloured = 0, apart = 0;
  for (std::size_t i = 3; i < a.Bgra->size(); i += 4) {
    coloured += (*a.Bgra)[i] > 0;
    int most = 0;
    for (std::size_t k = i - 3; k <= i; ++k)
      most = std::max(most, std::abs(int((*a.Bgra)[k]) - int((*b.Bgra)[k])));
    apart += most > 24;
  }
  EXPECT_GT(coloured, 1000);
  EXPECT_LT(apart, coloured / 4) << apart << " of " << coloured << " pixels differ";

  picture->SetFrozenTime(std::nullopt);
  EXPECT_EQ(picture->FrozenTime(), 1.1);
  picture->SetState(S::Asleep);
  EXPECT_EQ(picture->Performance(), "gradient-0-asleep-0");
  EXPECT_EQ(picture->Fading(), nullptr);
  EXPECT_EQ(picture->Scene()->Memory, nullptr);
}

// A drawing whose black outline runs along the edge of its view box, as the
// outlines of many emoji do, with black eyes; it stands still.
std::string OutlinedScene() {
  return R"({"name":"outlined","duration":2,"once":false,"vb":[0,0,100,100],"nodes":[
 {"id":"root","tag":"svg","props":{},"tracks":{}},
 {"id":"body","tag":"path","parent":"root","props":{"path":"M3 50 C3 24 24 3 50 3 C76 3 97 24 97 50 C97 76 76 97 50 97 C24 97 3 76 3 50 Z",
  "fill":"#f6c945","stroke":"#000000","stroke-width":5,"stroke-linejoin":"round"},"tracks":{}},
 {"id":"eyes","tag":"g","parent":"root","attrs":{"class":"eye"},"props":{},"tracks":{}},
 {"id":"e1","tag":"path","parent":"eyes","props":{"path":"M33 35 H43 V48 H33 Z","fill":"#000000"},"tracks":{}},
 {"id":"e2","tag":"path","parent":"eyes","props":{"path":"M57 35 H67 V48 H57 Z","fill":"#000000"},"tracks":{}}
]})";
}

// The character drawn over a ground of one colour with room around its box
// for its halo, its place `at` DIP past whole ones, as a view places it.
comp::Pixels OnGround(RigHost& h, Character& c, comp::Color ground, double scale, float at) {
  constexpr float kRoom = 30;
  auto& compositor = h.compositor;
  auto root = compositor.Create(comp::ObjectKind::ContainerVisual);
  auto floor = compositor.Create(comp::ObjectKind::SpriteVisual);
  auto brush = compositor.Create(comp::ObjectKind::ColorBrush);
  brush->Set(comp::prop::Color, ground);
  floor->Set(comp::prop::Brush, brush);
  const comp::Vector2 box = c.BoxSize();
  const comp::Vector2 size{box.X + 2 * kRoom, box.Y + 2 * kRoom};
  floor->Set(comp::prop::Size, size);
  auto place = compositor.Create(comp::ObjectKind::ContainerVisual);
  place->Set(comp::prop::Offset, comp::Vector3{kRoom + at, kRoom + at, 0});
  root->InsertAtTop(floor);
  root->InsertAtTop(place);
  place->InsertAtTop(c.Visual());
  auto out = gfx::CairoRenderer::Render(*root, compositor.Now(),
                                        static_cast<int>(std::ceil(size.X * scale)),
                                        static_cast<int>(std::ceil(size.Y * scale)), scale);
  place->Remove(c.Visual());
  return out;
}

// How far two pictures of one size lie apart: the mean absolute difference
// of their channels (0..255), and the share of pixels one of whose
// channels is off by more than 32.
struct Apart {
  double Mean = 0, Off = 0;
};
Apart Compare(const comp::Pixels& a, const comp::Pixels& b) {
  long sum = 0, off = 0;
  for (std::size_t i = 0; i < a.Bgra->size(); i += 4) {
    int most = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      int d = std::abs(int((*a.Bgra)[k]) - int((*b.Bgra)[k]));
      sum += d;
      most = std::max(most, d);
    }
    off += most > 32;
  }
  const double n = static_cast<double>(a.Bgra->size()) / 4;
  return {static_cast<double>(sum) / (n * 4), static_cast<double>(off) / n};
}

// A figure drawn from a picture looks as the same figure live at rest
// beside it, halo included, on the light ground and on the dark panel, in
// a glowing pack's new colours too; a picture its host holds at a time
// shows that time's pose and, as the live figure held so, no light. A
// picture kept the pose alone: without the halo a black outline vanished
// on the dark panel, and a held figure showed the pose of 1.1 s.
TEST(CharacterTest, APictureLooksAsTheFigureAtRestBesideIt) {
  const comp::Color light{255, 238, 238, 238}, dark{255, 30, 31, 36};
  struct Case {
    const char* what;
    const char* pack;
    bool outlined;
    comp::Color ground;
    std::optional<double> held;
    double scale = 2;
    float at = 0;
    bool recoloured = false;
  };
  const std::vector<Case> cases{
      {"light ground", "gradient", false, light, {}},
      {"dark panel", "gradient", false, dark, {}},
      {"outlined, light ground", "gradient", true, light, {}},
      {"outlined, dark panel", "gradient", true, dark, {}},
      {"soft light, dark panel", "soft", true, dark, {}},
      {"outlined, dark panel, at 150 %", "gradient", true, dark, {}, 1.5},
      {"outlined, dark panel, new colours", "gradient", true, dark, {}, 2, 0, true},
      {"held at 1.1 s", "gradient", true, dark, 1.1},
      {"held at 0.5 s", "gradient", false, dark, 0.5},
      {"outlined, between pixels", "gradient", true, dark, {}, 2, 0.3f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SmallPack p(k.pack, k.pack);
    if (k.outlined) p.DrawEverything(OutlinedScene());
    auto pack = p.Load();
    RigHost h;
    h.rig->SetScale(k.scale);
    // At rest the live figure does not move; the picture stands for one
    // that would.
    auto live =
        h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Still, 5, std::nullopt, k.held);
    auto picture = h.rig->CreateCharacter(pack, 0, S::Think, 40, MotionLevel::Full, 5, std::nullopt,
                                          k.held, Showing::Picture);
    ASSERT_EQ(picture->Shows(), Showing::Picture);
    ASSERT_EQ(live->LightKind(), k.held ? "" : "working");
    if (k.recoloured) {
      h.rig->Palettes = [](const Pack&, int) {
        return std::optional<std::vector<LightColour>>{
            {{1, 0.1, 0.1}, {0.9, 0.2, 0.1}, {1, 0.1, 0.3}}};
      };
      h.rig->ColoursChanged();
    }
    const auto a = OnGround(h, *live, k.ground, k.scale, k.at);
    const auto b = OnGround(h, *picture, k.ground, k.scale, k.at);
    const Apart d = Compare(a, b);
    // Placed between pixels a picture is sampled once more than the live
    // figure: its edges soften a little.
    EXPECT_LT(d.Mean, k.at ? 1 : 0.1);
    EXPECT_LT(d.Off, k.at ? 0.02 : 0.001);
    EXPECT_EQ(picture->Scene()->VisualCount, 1);
    EXPECT_EQ(picture->Scene()->Memory, nullptr);
  }
}

// A live character turns into a picture of itself, its scene's room given
// back; a picture comes back to life only where its scene has room, and
// stays the picture it was (drawn, saying nothing) where it has none.
TEST(CharacterTest, APictureComesBackToLifeOnlyWhereItsSceneHasRoom) {
  SmallPack p;
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Think, 40, MotionLevel::Full, 5);
  ASSERT_EQ(c->Shows(), Showing::Live);
  ASSERT_NE(c->Scene()->Memory, nullptr);
  const std::size_t bytes = c->SceneBytes();
  EXPECT_GT(bytes, 0u);
  EXPECT_TRUE(c->SetShowing(Showing::Picture));
  EXPECT_EQ(c->Shows(), Showing::Picture);
  EXPECT_EQ(c->Scene()->Memory, nullptr) << "a picture keeps no scene";
  EXPECT_EQ(c->FrozenTime(), 1.1);

  traced::SceneMemory& memory = traced::SceneMemory::Process();
  traced::KnownDrawings::Process().LetGo();
  {
    traced::SceneMemory::Hold others(memory);
    ASSERT_TRUE(others.GrowTo({memory.Budget() - memory.Held(), 0, 0}));
    h.log.clear();
    EXPECT_FALSE(c->SetShowing(Showing::Live));
    EXPECT_EQ(c->Shows(), Showing::Picture);
    ASSERT_NE(c->Scene(), nullptr) << "the picture stays";
    EXPECT_EQ(c->FrozenTime(), 1.1);
    EXPECT_TRUE(h.log.empty()) << h.log[0];
  }
  EXPECT_TRUE(c->SetShowing(Showing::Live));
  EXPECT_EQ(c->Shows(), Showing::Live);
  ASSERT_NE(c->Scene()->Memory, nullptr);
  EXPECT_EQ(c->FrozenTime(), std::nullopt);
  EXPECT_TRUE(c->MovesFully());
}

// In a host that draws past its room from pictures, a character whose
// scene finds no room turns into a picture; one that finds no room even
// for the scene a picture is drawn from shows the stand-in pack's rest
// drawing, says so once (not "not drawn"), and draws its own again once
// room frees. Before, it showed nothing.
TEST(CharacterTest, WithNoRoomEvenForAPictureTheStandInShowsAndSaysSoOnce) {
  SmallPack squares("heroes", "gradient", 2);
  squares.DrawEverything(testing::SquaresScene(300));
  SmallPack plain;
  RigHost h;
  auto standIn = plain.Load();
  auto pack = squares.Load();
  int asked = 0;
  h.rig->MakeRoom = [&](RigCharacter&) {
    ++asked;
    return false;
  };
  h.rig->StandIn = [&] { return standIn; };
  std::size_t small = 0, large = 0;
  {
    auto a = h.rig->CreateCharacter(standIn, 1, S::Idle, 40, MotionLevel::Full);
    auto b = h.rig->CreateCharacter(pack, 1, S::Idle, 40, MotionLevel::Full);
    small = a->SceneBytes();
    large = b->SceneBytes();
  }
  ASSERT_LT(4 * small, large);

  traced::SceneMemory& memory = traced::SceneMemory::Process();
  traced::KnownDrawings::Process().LetGo();
  auto others = std::make_unique<traced::SceneMemory::Hold>(memory);
  ASSERT_TRUE(others->GrowTo({memory.Budget() - memory.Held() - large / 2, 0, 0}));
  h.log.clear();
  auto c = h.rig->CreateCharacter(pack, 1, S::Think, 40, MotionLevel::Full);
  EXPECT_GT(asked, 0) << "the host was asked for room";
  EXPECT_EQ(c->Shows(), Showing::Picture);
  EXPECT_TRUE(c->StandsIn());
  ASSERT_NE(c->Scene(), nullptr);
  EXPECT_EQ(c->Performance(), "gradient-1-idle-0");
  c->SetState(S::Edit);
  EXPECT_TRUE(c->StandsIn());
  int said = 0;
  for (const auto& line : h.log) {
    EXPECT_EQ(line.find("not drawn"), std::string::npos) << line;
    said += line.find("the default pack's drawing stands in") != std::string::npos;
  }
  EXPECT_EQ(said, 1);

  others.reset();
  c->Rebuild(false);
  EXPECT_FALSE(c->StandsIn());
  EXPECT_EQ(c->Performance(), "squares");
  EXPECT_TRUE(c->SetShowing(Showing::Live));
}

// The scene a character shows stays while its next one is built, for a
// cross-fade, only where the account has room for both: else it goes first
// and the next is built in its room, where it showed its old state and the
// log said the next "not drawn".
TEST(CharacterTest, TheSceneShownGivesWayToTheNextWhereThereIsNoRoomForBoth) {
  SmallPack p;
  p.DrawEverything(testing::SquaresScene(100));
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Idle, 92, MotionLevel::Full);
  ASSERT_NE(c->Scene(), nullptr);
  const std::size_t scene = c->Scene()->Memory->Bytes();
  // What other tests left read gives way to scenes: it goes first here.
  traced::KnownDrawings::Process().LetGo();
  auto& account = traced::SceneMemory::Process();
  ASSERT_TRUE(account.Held() + scene < account.Budget());
  traced::SceneMemory::Hold tight(account);
  tight.Built();
  ASSERT_TRUE(tight.GrowTo({account.Budget() - account.Held() - scene / 2, 0, 0}));
  h.log.clear();
  auto shown = c->Scene();
  c->SetState(S::Asleep);
  EXPECT_NE(c->Scene(), shown) << "the next scene is built";
  EXPECT_TRUE(shown->Released);
  EXPECT_EQ(c->Fading(), nullptr) << "no room for a cross-fade";
  for (const auto& line : h.log) EXPECT_EQ(line.find("not drawn"), std::string::npos) << line;
}

TEST(CharacterTest, MissingStateDrawsTheRestDrawingAndNamesTheMiss) {
  SmallPack p;
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Idle, 92, MotionLevel::Still);
  h.log.clear();
  c->SetState(S::Help);
  EXPECT_EQ(c->Performance(), "gradient-0-idle-0");
  ASSERT_GE(h.log.size(), 1u);
  EXPECT_EQ(h.log[0],
            "gradient #0: 'Help' 0 not drawn (RigError: gradient #0 has no 'help'); it shows what "
            "it can");
}

// A pose that cannot be drawn shows the rest drawing in its place, and the
// log says so once for the character, not once for each clip that tries
// another of its poses (a line for every variant of every working state).
TEST(CharacterTest, APoseTheRestDrawingStandsInForIsSaidOnce) {
  SmallPack p("gradient", "gradient", 1, {{"idle", 1}, {"think", 5}, {"read", 2}, {"run", 2}});
  for (const auto& entry : std::filesystem::directory_iterator(p.dir.path()))
    if (const std::string name = entry.path().filename().string();
        name.ends_with(".json.zlib") && name.find("-idle-") == std::string::npos)
      p.dir.write(name, "not a drawing");
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Think, 50, MotionLevel::Full);
  const auto missed = h.rig->MissedCount();
  for (S state : {S::Idle, S::Run, S::Read, S::Think}) {
    c->SetState(state);
    for (int i = 0; i < 300; ++i) h.Advance(0.1);
  }
  EXPECT_EQ(c->Performance(), "gradient-0-idle-0");
  EXPECT_GT(h.rig->MissedCount(), missed + 3) << "every try is counted";
  std::vector<std::string> said;
  for (const auto& line : h.log)
    if (line.find(" not drawn (") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 1u) << said[1];
  EXPECT_EQ(said[0].rfind("gradient #0: Traced-gradient-0-", 0), 0u) << said[0];
  EXPECT_EQ(said[0].find("-idle-"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("); it shows what it can"), std::string::npos) << said[0];
}

// A pose the drawing check refused is drawn as the rest drawing at once,
// its file not tried: said once for the file, whichever character draws it
// and however often, and not counted as a part left out (a picture run
// fails a set for that). While the poses are not judged (a pack worn as soon
// as its rest drawings pass), every pose is drawn so, and nothing is said.
TEST(CharacterTest, APoseTheCheckRefusedIsDrawnAsTheRestDrawingWithoutTryingIt) {
  // The first character's working poses are junk: whichever clip it plays
  // is refused.
  const std::vector<std::string> broken{"think", "read", "edit", "run"};
  SmallPack p("gradient", "gradient", 2,
              {{"idle", 1}, {"think", 1}, {"read", 1}, {"edit", 1}, {"run", 1}});
  for (const auto& state : broken)
    p.dir.write("Traced-gradient-0-" + state + "-0.json.zlib", std::string("\x00\xff\x13junk!", 8));
  auto pack = DrawingCheck::Load(p.dir.path());
  ASSERT_EQ(pack->RefusedPoses.size(), broken.size());
  RigHost h;
  std::vector<std::unique_ptr<Character>> made;
  for (int k = 0; k < 3; ++k) {
    made.push_back(h.rig->CreateCharacter(pack, 0, S::Think, 50, MotionLevel::Full));
    made.back()->Rebuild(false);
    EXPECT_EQ(made.back()->Performance(), "gradient-0-idle-0");
  }
  for (int i = 0; i < 100; ++i) h.Advance(0.1);
  auto own = h.rig->CreateCharacter(pack, 1, S::Think, 50, MotionLevel::Full);
  EXPECT_EQ(own->Performance().rfind("gradient-1-", 0), 0u);
  EXPECT_EQ(own->Performance().find("-idle-"), std::string::npos)
      << "a pose the check passed is drawn";
  EXPECT_EQ(h.rig->MissedCount(), 0) << "a refused pose was tried";
  std::map<std::string, int> said;
  for (const auto& line : h.log) {
    for (const auto& state : broken)
      said[state] += line.find("Traced-gradient-0-" + state + "-0.json.zlib cannot be drawn (") !=
                     std::string::npos;
    EXPECT_EQ(line.find(" not drawn ("), std::string::npos) << line;
  }
  for (const auto& [state, n] : said) EXPECT_LE(n, 1) << state << " said more than once";
  EXPECT_GE(said["think"] + said["read"] + said["edit"] + said["run"], 1);

  pack->PosesJudged = false;
  h.log.clear();
  own->Rebuild(false);
  EXPECT_EQ(own->Performance(), "gradient-1-idle-0");
  EXPECT_TRUE(h.log.empty() || h.log.back().find("cannot be drawn") == std::string::npos);
  EXPECT_EQ(h.rig->MissedCount(), 0);
  for (auto& c : made) c->Dispose();
  own->Dispose();
}

// A posed character is built once, frozen. On trial beside scenes that
// hold the room, it is made without a scene and nothing is said (no line,
// no rest drawing in its place, nothing kept against a later miss), but the
// trial counts it; made again off trial, its miss is said.
TEST(CharacterTest, APosedCharacterOnTrialForTheRoomIsMadeEmptyAndSaysNothing) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto posed = h.rig->CreatePosed(pack, 0, S::Think, 92, 1.1);
  ASSERT_TRUE(posed->Scene());
  EXPECT_EQ(posed->Builds(), 1);
  EXPECT_EQ(posed->FrozenTime(), 1.1);
  posed->Dispose();

  traced::SceneMemory& memory = traced::SceneMemory::Process();
  traced::SceneMemory::Hold others(memory);
  traced::KnownDrawings::Process().LetGo();
  ASSERT_TRUE(others.GrowTo({memory.Budget() - memory.Held(), 0, 0}));
  h.log.clear();
  const auto missed = h.rig->MissedCount();
  {
    RigContext::Trial trial(*h.rig);
    auto tried = h.rig->CreatePosed(pack, 1, S::Think, 92, 1.1);
    EXPECT_FALSE(tried->Scene());
    EXPECT_TRUE(h.log.empty()) << h.log[0];
    EXPECT_GT(trial.Missed(), 0);
    tried->Dispose();
  }
  EXPECT_EQ(h.rig->MissedCount(), missed);
  auto alone = h.rig->CreatePosed(pack, 1, S::Think, 92, 1.1);
  EXPECT_FALSE(alone->Scene());
  ASSERT_FALSE(h.log.empty());
  EXPECT_EQ(h.log[0].rfind("gradient #1: Traced-gradient-1-think-", 0), 0u) << h.log[0];
  EXPECT_NE(h.log[0].find(".json.zlib not drawn ("), std::string::npos) << h.log[0];
}

TEST(CharacterTest, SizesRiseStepsAndOneRebuildForStateAndLimit) {
  SmallPack p;
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Idle, 92, MotionLevel::Full);
  int builds = c->Builds();
  for (double s : {0.0, -4.0, 92.0, std::nan("")}) c->SetSize(s);
  EXPECT_EQ(c->Builds(), builds);
  c->SetSize(46);
  EXPECT_EQ(c->Builds(), builds + 1);
  EXPECT_EQ(std::get<comp::Vector2>(c->Visual()->Get(comp::prop::Size)), (comp::Vector2{46, 46}));

  struct Case {
    std::optional<double> in, out;
  };
  for (auto [in, out] : {Case{11.5, 12}, Case{12, std::nullopt}, Case{30, std::nullopt},
                         Case{-3, 0}, Case{std::nullopt, std::nullopt}, Case{4.4, 4}})
    EXPECT_EQ(Character::RiseStep(in), out) << (in ? *in : -1);

  builds = c->Builds();
  c->Set(S::Done, MotionLevel::Full, 5);
  EXPECT_EQ(c->Builds(), builds + 1);
  EXPECT_EQ(c->RiseLimit(), 5);
}

TEST(CharacterTest, WorkingClipsScheduleAndSlotsDieWithTheCharacter) {
  SmallPack p;
  RigHost h;
  auto c = h.rig->CreateCharacter(p.Load(), 0, S::Run, 92, MotionLevel::Full);
  ASSERT_TRUE(c->Clip());
  auto due = c->ClipDue();
  ASSERT_TRUE(due);
  EXPECT_NEAR(*due, c->Clip()->Length, 1e-9);
  EXPECT_NE(c->ActingRoot(), nullptr) << "a working character acts in its own layers";
  EXPECT_EQ(c->LightKind(), "working") << "the gradient pack glows";
  h.Advance(*due + 0.01);
  EXPECT_EQ(c->ClipCount(), 1);
  EXPECT_TRUE(c->ClipDue());

  c->SetState(S::Idle);
  EXPECT_EQ(c->ActingRoot(), nullptr);
  EXPECT_FALSE(c->ClipDue());

  c->SetState(S::Think);
  c->Dispose();
  h.Advance(30);  // a slot firing after disposal does nothing
  EXPECT_EQ(h.rig->TimerFaults, 0);
}

// A window draws no frame ahead of a character's timer, whose work changes
// what it shows: the context knows when the first of them fires.
TEST(CharacterTest, TheContextKnowsWhenTheFirstOfItsCharactersTimersFires) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  h.Advance(3.5);
  auto standing = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Full);
  EXPECT_TRUE(std::isinf(h.rig->NextTimer())) << "a standing character times nothing";
  auto running = h.rig->CreateCharacter(pack, 0, S::Run, 92, MotionLevel::Full);
  auto blinking = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Accents);
  ASSERT_TRUE(running->ClipDue());
  ASSERT_TRUE(blinking->AccentDue());
  double clip = h.queue.Now() + *running->ClipDue(),
         accent = h.queue.Now() + *blinking->AccentDue();
  ASSERT_NE(clip, accent);
  EXPECT_DOUBLE_EQ(h.rig->NextTimer(), std::min(clip, accent));
  (clip < accent ? running : blinking)->Dispose();
  EXPECT_DOUBLE_EQ(h.rig->NextTimer(), std::max(clip, accent)) << "a gone character's timers go";
  h.Advance(std::max(clip, accent) - h.queue.Now() + 0.01);
  EXPECT_GT(h.rig->NextTimer(), h.queue.Now()) << "the fired timer armed its next";
  running->SetState(S::Idle);
  blinking->SetState(S::Idle);
  blinking->Set(S::Idle, MotionLevel::Full, std::nullopt);
  EXPECT_TRUE(std::isinf(h.rig->NextTimer()));
}

// The work of the characters' timers, done ahead as at their times while
// frames are drawn ahead, shows what it would have shown done at them: one
// twin's queue moves frame by frame, the other's a row of ten at a time,
// each frame's timers done just before that frame is drawn.
TEST(CharacterTest, TimersRunAheadAsAtTheirTimesShowWhatTheyWouldThen) {
  SmallPack p;
  auto pack = p.Load();
  struct Twin {
    RigHost h;
    std::vector<std::unique_ptr<Character>> cast;
    std::vector<gfx::FrameRenderer> frames;
    explicit Twin(const std::shared_ptr<Pack>& pack) : frames(3) {
      h.compositor.FollowClock([this] { return h.queue.Now(); });
      h.Advance(1.3);
      cast.push_back(h.rig->CreateCharacter(pack, 0, S::Run, 40, MotionLevel::Full));
      cast.push_back(h.rig->CreateCharacter(pack, 1, S::Think, 40, MotionLevel::Full));
      cast.push_back(h.rig->CreateCharacter(pack, 0, S::Idle, 40, MotionLevel::Accents));
    }
    std::vector<std::vector<std::uint8_t>> Shown(double t) {
      std::vector<std::vector<std::uint8_t>> out;
      for (std::size_t i = 0; i < cast.size(); ++i) {
        frames[i].Render(*cast[i]->Visual(), t, 40, 40, 1);
        out.push_back(*frames[i].Picture().Bgra);
      }
      return out;
    }
  } atTimes(pack), ahead(pack);
  const double start = atTimes.h.queue.Now();
  ASSERT_EQ(ahead.h.queue.Now(), start);
  int ranAhead = 0;
  constexpr int kFrames = 30 * 12, kRow = 10;
  for (int row = 0; row < kFrames; row += kRow) {
    ahead.h.Advance(start + row / 30.0 - ahead.h.queue.Now());
    for (int i = row; i < row + kRow; ++i) {
      const double t = start + i / 30.0;
      atTimes.h.Advance(t - atTimes.h.queue.Now());
      if (ahead.h.rig->RunTimersBy(t)) ++ranAhead;
      ASSERT_TRUE(ahead.Shown(t) == atTimes.Shown(t)) << "frame " << i;
    }
  }
  EXPECT_GE(ranAhead, 3) << "clip ends came within rows";
  for (std::size_t i = 0; i < ahead.cast.size(); ++i) {
    EXPECT_EQ(ahead.cast[i]->ClipCount(), atTimes.cast[i]->ClipCount());
    EXPECT_EQ(ahead.cast[i]->Builds(), atTimes.cast[i]->Builds());
  }
  EXPECT_EQ(ahead.h.rig->TimerFaults, 0);
}

TEST(CharacterTest, NewDevicesRebuildEveryCharacterAndScaleRebuildsToo) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto a = h.rig->CreateCharacter(pack, 0, S::Idle, 40, MotionLevel::Full);
  auto b = h.rig->CreateCharacter(pack, 1, S::Think, 40, MotionLevel::Full);
  int before = a->Builds() + b->Builds();
  h.rig->Graphics().MarkLost(gfx::DeviceLostException::kDeviceRemoved);
  EXPECT_TRUE(h.rig->CheckDevice("settled"));
  h.queue.RunPending();
  EXPECT_EQ(h.rig->Generation(), 1);
  EXPECT_EQ(a->Builds() + b->Builds(), before + 2);
  EXPECT_EQ(h.log.back(), "new GPU devices (generation 1); 2 of 2 characters drawn again");
  h.rig->SetScale(2);
  EXPECT_EQ(a->Builds() + b->Builds(), before + 4);
  EXPECT_EQ(a->Scene()->Visual->Parent(), a->Visual().get()) << "one scene shown, no cross-fade";
  EXPECT_EQ(a->Fading(), nullptr);
}

TEST(CharacterTest, AccentsBlinkOnTheirOwnPeriodOnlyWhenStanding) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto still = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Still);
  auto full = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Full);
  auto accents = h.rig->CreateCharacter(pack, 0, S::Idle, 92, MotionLevel::Accents);
  EXPECT_FALSE(still->AccentDue());
  EXPECT_FALSE(full->AccentDue());
  ASSERT_TRUE(accents->AccentDue());
  EXPECT_NEAR(*accents->AccentDue(), 9 + 0.25 * accents->MotionPhase(), 1e-9);
  h.Advance(*accents->AccentDue() + 0.2);
  auto target = accents->Scene()->BlinkTargets.at(0).first;
  auto* eye = comp::AsRetained(target->Visual);
  EXPECT_TRUE(eye->Animated(comp::prop::Scale));
  EXPECT_TRUE(accents->AccentDue()) << "and the next one is scheduled";
}

TEST(GazeTest, OffsetsForPointsAroundTheBox) {
  using V = comp::Vector2;
  V c{50, 50};
  struct Case {
    V point;
    RigKind rig;
    double fill;
    V out;
  };
  const Case cases[] = {
      {{50, 50}, RigKind::Gradient, 0.704, {0, 0}},
      {{80, 50}, RigKind::Gradient, 0.704, {0.75f, 0}},
      {{170, 50}, RigKind::Gradient, 0.704, {1.5f, 0}},
      {{50, -70}, RigKind::Gradient, 0.704, {0, -0.45f}},
      {{50, 170}, RigKind::Gradient, 0.704, {0, 1.5f}},
      {{50, -70}, RigKind::Gradient, 1.0, {0, -6}},
      {{50, -70}, RigKind::Soft, 0.704, {0, -(0.6f * 100 * 7 / 200)}},
      {{50, 170}, RigKind::Soft, 0.704, {0, 0.7f * 100 * 7 / 200}},
  };
  for (const auto& k : cases) {
    V o = Gaze::Offset(c, 100, k.point, k.rig, k.fill, false);
    EXPECT_NEAR(o.X, k.out.X, 1e-5) << k.point.X << "," << k.point.Y;
    EXPECT_NEAR(o.Y, k.out.Y, 1e-5) << k.point.X << "," << k.point.Y;
  }
  EXPECT_EQ(Gaze::Offset(c, 0, {90, 50}, RigKind::Gradient, 1, false), (V{0, 0}));
  EXPECT_EQ(Gaze::Offset(c, 100, {INFINITY, 50}, RigKind::Gradient, 1, false), (V{0, 0}));
  V eyes = Gaze::Offset(c, 192, {170, 50}, RigKind::Gradient, 0.7, true);
  EXPECT_NEAR(eyes.X, 4, 1e-5);
  for (S s : {S::Done, S::Dizzy, S::Asleep}) EXPECT_FALSE(Gaze::CanLook(s));
  for (S s : {S::Idle, S::Think, S::Read, S::Edit, S::Run, S::Help}) EXPECT_TRUE(Gaze::CanLook(s));
}

TEST(GazeTest, LookAtThrottlesMovesTheEyesAndReadsTheirBounds) {
  SmallPack p;
  RigHost h;
  auto pack = p.Load();
  auto c = h.rig->CreateCharacter(pack, 0, S::Idle, 100, MotionLevel::Accents);
  h.Advance(1);
  c->LookAt(comp::Vector2{170, 50});
  EXPECT_NEAR(c->GazeOffset().X, 1.5, 1e-5);
  c->LookAt(comp::Vector2{-70, 50});
  EXPECT_NEAR(c->GazeOffset().X, 1.5, 1e-5) << "a second look within 0.1 s is ignored";
  auto gaze = c->Scene()->GazeLayers.at(0);
  EXPECT_TRUE(comp::AsRetained(gaze->Visual)->Animated(comp::prop::Offset)) << "the eyes travel";
  c->LookAt(std::nullopt);
  EXPECT_EQ(c->GazeOffset(), (comp::Vector2{0, 0})) << "a look ahead is never throttled";

  c->SetFrozenTime(1.1);
  h.Advance(1);
  c->LookAt(comp::Vector2{170, 50});
  auto* shown = comp::AsRetained(c->Scene()->GazeLayers.at(0)->Visual);
  EXPECT_FALSE(shown->Animated(comp::prop::Offset)) << "a frozen character places its eyes at once";
  EXPECT_NEAR(shown->Vector3At(comp::prop::Offset, 0).X, 1.5, 1e-4);

  c->SetState(S::Done);
  EXPECT_EQ(c->GazeOffset(), (comp::Vector2{0, 0})) << "done looks ahead";
  h.Advance(1);
  c->LookAt(comp::Vector2{170, 50});
  EXPECT_EQ(c->GazeOffset(), (comp::Vector2{0, 0}));

  auto eyes = c->EyesBounds();
  ASSERT_TRUE(eyes);
  EXPECT_NEAR(eyes->X, 35, 1e-4);
  EXPECT_NEAR(eyes->Y, 35, 1e-4);
  EXPECT_NEAR(eyes->Width, 30, 1e-4);
  EXPECT_NEAR(eyes->Height, 10, 1e-4);
}

}  // namespace
}  // namespace oskel::rig
