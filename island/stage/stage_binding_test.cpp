#include "island/stage/stage_binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/hash.h"
#include "island/stage/island_demo.h"
#include "island/stage/rig_island_host.h"
#include "island/stage/stage_test_support.h"
#include "rig/character_test_support.h"
#include "rig/composition_host.h"
#include "rig/drawing_check.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/scene_memory.h"

namespace oskel::island {
namespace {

using rig::comp::ObjectKind;

TEST(StageBinding, SameFrameTwiceMakesNoCompositionCall) {
  testing::StageRig s;
  s.Show(testing::Teams(12, 1));
  s.Advance(8);  // arrivals settle
  auto frame = s.stage->Stage().Sample(s.queue.Now());
  ASSERT_GT(motion::itemsOf(frame.Characters).size(), 0u);
  s.stage->Binding().Apply(frame);
  s.counting.Reset();
  s.stage->Binding().Apply(frame);
  const auto& c = s.counting.Count();
  EXPECT_EQ(c.Sets, 0u);
  EXPECT_EQ(c.Visuals(), 0u);
  EXPECT_EQ(c.Started, 0u);
  EXPECT_EQ(s.cast.Alive(), s.cast.Alive());
}

TEST(StageBinding, FiguresFollowTheirKeysAndLeave) {
  testing::StageRig s;
  s.Show(testing::Teams(3, 1));
  s.Advance(8);
  auto& b = s.stage->Binding();
  std::size_t alive = s.cast.Alive();
  EXPECT_GE(alive, 3u);
  EXPECT_NE(b.Describe().find("3 standing"), std::string::npos) << b.Describe();
  // One team goes: its figure walks out and is then dropped with its character.
  s.Show(testing::Teams(2, 2));
  s.Advance(20);
  EXPECT_NE(b.Describe().find("2 standing, 0 leaving"), std::string::npos) << b.Describe();
  EXPECT_LT(s.cast.Alive(), alive);
  b.Clear();
  EXPECT_EQ(s.cast.Alive(), 0u) << "clearing gives every character back";
  EXPECT_EQ(b.TextBrushes(), 0u);
}

TEST(StageBinding, ACastDisposedFirstLeavesNothingDangling) {
  testing::StageRig s;
  s.Show(testing::Teams(3, 1));
  s.Advance(2);
  s.cast.Dispose();
  s.stage->Binding().Apply(s.stage->Stage().Sample(s.queue.Now()));
  s.stage->Binding().LookAt(rig::comp::Vector2{1, 1});
  EXPECT_NE(s.stage->Binding().Describe().find("standing team"), std::string::npos);
  s.stage->Binding().Clear();
}

TEST(StageBinding, GroundLooksHaloAndLogOnce) {
  testing::StageRig s;
  auto& b = s.stage->Binding();
  Ground clear{GroundKind::Clear, true, 0};
  b.SetGround(clear);
  b.SetGround(clear);
  int lines = 0;
  for (const auto& l : s.log) lines += l == "island: closed look clear (light)";
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(b.ShadowMode(), 1);
  b.SetEdgeGround(Ground{GroundKind::Frosted, false, 0.5});
  EXPECT_EQ(b.ShadowMode(), 2) << "an edge look without a strip casts the small shadow";
  b.NoShadows = true;
  EXPECT_EQ(b.ShadowMode(), 0);
  EXPECT_TRUE(s.Logged("island: edge look frosted (dark, transparency 0.5)"));
}

TEST(StageBinding, SeedIsFnvOverUtf16Units) {
  EXPECT_EQ(StageBinding::Seed(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(StageBinding::Seed("ab"), base::fnv1a64("ab"));
  EXPECT_NE(StageBinding::Seed("\xe4\xb8\xad"), base::fnv1a64("\xe4\xb8\xad"))
      << "one unit, not three bytes";
}

// A stage drawn into pixels at scale 1, as the island window shows it,
// each tick drawing a frame.
struct DrawnStage {
  testing::StageRig s{880, 150};
  rig::PixelsTarget target;
  rig::CompositionHost host{s.retained, target, true};
  DrawnStage() {
    host.Resize(880, 150, 1);
    host.Content()->InsertAtTop(s.root);
    s.stage->SetRender([this] { host.Draw(s.queue.Now()); });
  }
  ~DrawnStage() { host.Dispose(); }
};

// The island drawn as the window shows it: the built-in characters stand
// inside the island's rectangle and nothing is drawn far below it.
TEST(StageBinding, RealFrameDrawsCharactersInsideTheIsland) {
  DrawnStage drawn;
  auto& [s, target, host] = drawn;
  EXPECT_EQ(target.Frames, 0) << "nothing is drawn before a tick";
  s.Show(testing::Teams(4, 1));
  s.Advance(6);
  s.stage->Tick();
  ASSERT_GE(target.Frames, 1);
  ASSERT_EQ(target.Last.Width, 880);
  const auto& frame = *s.stage->Binding().LastFrame();
  int inside = 0, coloured = 0;
  for (const auto& c : motion::itemsOf(frame.Characters)) {
    int x0 = static_cast<int>(c.Box.X + 440), y0 = static_cast<int>(c.Box.Y);
    for (int y = std::max(0, y0); y < std::min(150, y0 + static_cast<int>(c.Box.Height)); ++y)
      for (int x = std::max(0, x0); x < std::min(880, x0 + static_cast<int>(c.Box.Width)); ++x) {
        const auto* p = target.Last.Row(y) + x * 4;
        if (p[3] > 200) ++inside;
        if (p[3] > 200 && (p[0] > 40 || p[1] > 40 || p[2] > 40)) ++coloured;
      }
  }
  EXPECT_GT(inside, 200) << "opaque character pixels in the character boxes";
  EXPECT_GT(coloured, 100) << "characters are not black like the pill";
}

// The width in pixels of the coloured body drawn inside `box` (DIPs from the
// island's centre, at scale 1), from its leftmost to its rightmost column.
int DrawnWidth(const rig::comp::Pixels& p, const motion::Box& box) {
  int x0 = std::max(0, static_cast<int>(box.X + p.Width / 2.0 - box.Width * 0.25));
  int x1 = std::min(p.Width, static_cast<int>(box.X + p.Width / 2.0 + box.Width * 1.25));
  int y0 = std::max(0, static_cast<int>(box.Y + box.Height * 0.15));
  int y1 = std::min(p.Height, static_cast<int>(box.Y + box.Height * 0.85));
  int left = x1, right = x0 - 1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto* q = p.Row(y) + x * 4;
      int hi = std::max({q[0], q[1], q[2]}), lo = std::min({q[0], q[1], q[2]});
      if (q[3] > 200 && hi - lo > 60) left = std::min(left, x), right = std::max(right, x);
    }
  return right >= left ? right - left + 1 : 0;
}

// A character popped out by the pointer is drawn at the size the stage
// gives it, through island changes and after the pointer leaves, with the
// stage ticking on its own timer as on the island. The body fills about
// 0.7 of its box; a figure is judged once its box has stood still a frame.
TEST(StageBinding, PoppedCharactersKeepTheSizeTheStageGivesThem) {
  auto scene = DebugInput::Scene("hover-with-bubble", common::Language::English);
  ASSERT_TRUE(scene.has_value());
  DrawnStage drawn;
  auto& [s, target, host] = drawn;
  ScriptPlayer player(*s.stage, s.queue, *scene, [](const std::string&) {});
  player.Start(0);
  std::map<std::string, motion::Box> before;
  int checked = 0, popped = 0;
  for (int k = 1; k <= 195; ++k) {  // 6.5 s at 30 frames a second
    s.Advance(1.0 / 30.0);
    const auto& frame = *s.stage->Binding().LastFrame();
    std::map<std::string, motion::Box> boxes;
    for (const auto& c : motion::itemsOf(frame.Characters)) {
      boxes[c.Key()] = c.Box;
      const auto& x = c.Transform;
      auto was = before.find(c.Key());
      // A runner landing beside a character shares its pixels: not judged.
      if (was == before.end() || !(was->second == c.Box) || c.Opacity < 0.99 ||
          !motion::itemsOf(frame.Coins).empty() || std::abs(x.Sx - 1) > 0.02 ||
          std::abs(x.Sy - 1) > 0.02 || x.RotY != 0 || x.RotZ != 0)
        continue;
      double ratio = DrawnWidth(target.Last, c.Box) / c.Box.Width;
      EXPECT_TRUE(ratio > 0.55 && ratio < 0.9)
          << c.TeamId << (c.Hovered ? " (popped out)" : "") << " at " << k / 30.0 << " s: " << ratio
          << " of its " << c.Box.Width << " dip box";
      ++checked;
      popped += c.Hovered;
    }
    before = std::move(boxes);
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(popped, 20);
  player.Dispose();
}

TEST(StageBinding, PanelOpensPaintsAndHidesOnce) {
  testing::StageRig s;
  s.Show(testing::Teams(3, 1));
  s.Advance(3);
  s.stage->OpenPanel(motion::PanelTab::List);
  s.Advance(3);
  EXPECT_TRUE(s.Logged("panel open")) << s.stage->Describe();
  const auto& last = *s.stage->Binding().LastFrame();
  ASSERT_TRUE(last.Panel.has_value());
  EXPECT_GT(s.counting.Count().Of(ObjectKind::DrawingSurface) +
                s.counting.Count().Of(ObjectKind::SurfaceBrush),
            0u);
  // Closing: a frame without a panel hides it once; later ones cost nothing.
  s.stage->Point(motion::PointerTarget::None());
  s.stage->Stage().Click(motion::PointerTarget::None(), s.queue.Now());
  motion::StageFrame closed = last;
  closed.Panel.reset();
  s.stage->Binding().Apply(closed);
  s.counting.Reset();
  s.stage->Binding().Apply(closed);
  EXPECT_EQ(s.counting.Count().Sets, 0u);
}

// An island that wears a pack of squares (six characters, every drawing
// alike) in an account held but for room for as many of its scenes, at
// the largest side the panel draws, as the drawing check promises: a view
// of more figures than that must draw some from pictures.
struct TightRoom {
  base::testing::ScratchFolder packs{"island-packs"};
  rig::testing::SmallPack pack{"gradient", "gradient", 6};
  std::unique_ptr<testing::StageRig> s;
  std::unique_ptr<rig::traced::SceneMemory::Hold> tight;

  TightRoom() {
    pack.DrawEverything(rig::testing::SquaresScene(100));
    std::filesystem::copy(pack.dir.path(), packs / "gradient");
    s = std::make_unique<testing::StageRig>(880, 600, packs.path());
    s->cast.FitToRoom();
    std::size_t scene = 0;
    {
      auto probe = s->cast.Make(0, rig::CharacterState::Think, 50, rig::MotionLevel::Full, 1, {});
      if (!probe) return;
      scene = probe->Scene()->Memory->Bytes();
      s->cast.Release(probe);
    }
    s->rig->Log = [this](const std::string& line) { s->log.push_back("rig: " + line); };
    // What other tests left read gives way to scenes: it goes first here.
    rig::traced::KnownDrawings::Process().LetGo();
    auto& account = rig::traced::SceneMemory::Process();
    tight = std::make_unique<rig::traced::SceneMemory::Hold>(account);
    tight->Built();
    if (!tight->GrowTo({account.Budget() - account.Held() -
                            rig::DrawingCheck::kMostInOneView * scene - scene / 2,
                        0, 0}))
      tight.reset();
  }
  ~TightRoom() {
    s.reset();
    tight.reset();
  }
  // 40 teams, the stage tab open: more characters than the room holds.
  void ShowFortyTeamsWithTheStageTab() {
    s->Show(testing::Teams(40, 1));
    s->Advance(8);
    s->stage->OpenPanel(motion::PanelTab::Stage);
    s->Advance(8);
  }
  std::vector<const rig::Character*> Characters() const {
    std::vector<const rig::Character*> all;
    for (const auto* c : s->rig->Characters())
      if (const auto* character = dynamic_cast<const rig::Character*>(c)) all.push_back(character);
    return all;
  }
};

// An island of more characters than the account holds scenes of (40
// teams, the stage tab open): past that room the figures are drawn from
// pictures, and every figure shows its drawing, where the scenes past the
// room were left empty ("not drawn ... it shows what it can").
TEST(StageBinding, FiguresPastTheScenesTheCastKeepsAreDrawnFromPictures) {
  TightRoom room;
  ASSERT_TRUE(room.tight);
  auto& s = *room.s;
  room.ShowFortyTeamsWithTheStageTab();
  ASSERT_TRUE(s.stage->Binding().LastFrame()->Panel.has_value());
  EXPECT_GT(s.cast.Alive(), static_cast<std::size_t>(rig::DrawingCheck::kMostInOneView));
  EXPECT_GT(s.cast.Pictures(), 0u);
  for (const auto* character : room.Characters())
    EXPECT_NE(character->Scene(), nullptr) << character->Name() << " shows nothing";
  for (const auto& line : s.log) EXPECT_EQ(line.find("not drawn"), std::string::npos) << line;
  EXPECT_NE(s.stage->Describe().find(" of them drawn from still pictures)"), std::string::npos);
}

// The pictures are the least prominent figures (the panel's large row is
// live while its small rows are pictures), and when teams leave they come
// back to life: 40 teams, then 8, left 6 of 13 live where the account held
// 31 (the figures moved up into the large row stayed pictures, scaled up
// from their small ones). Every figure is built at the size of its place.
TEST(StageBinding, PicturesAreTheLeastProminentAndComeBackToLifeAsRoomFrees) {
  TightRoom room;
  ASSERT_TRUE(room.tight);
  auto& s = *room.s;
  room.ShowFortyTeamsWithTheStageTab();
  ASSERT_GT(s.cast.Pictures(), 0u);
  double largestPicture = 0, smallestLive = 1e9;
  for (const auto* c : room.Characters()) {
    if (c->Shows() == rig::Showing::Picture)
      largestPicture = std::max(largestPicture, c->Size());
    else
      smallestLive = std::min(smallestLive, c->Size());
  }
  EXPECT_LE(largestPicture, smallestLive) << "a larger place drawn from a picture";

  s.Show(testing::Teams(8, 2));
  s.Advance(20);
  ASSERT_TRUE(s.stage->Binding().LastFrame()->Panel.has_value());
  EXPECT_EQ(s.cast.Pictures(), 0u) << s.stage->Describe();
  for (const auto* c : room.Characters()) {
    ASSERT_NE(c->Scene(), nullptr) << c->Name();
    // Its figure does not scale it: it was built at the size of its place.
    const auto* inner = c->Visual()->Parent();
    ASSERT_NE(inner, nullptr);
    auto scale = std::get<rig::comp::Vector3>(inner->Get(rig::comp::prop::Scale));
    EXPECT_NEAR(scale.X, 1, 1e-4) << c->Name() << " built at " << c->Size();
  }
  for (const auto& line : s.log) EXPECT_EQ(line.find("not drawn"), std::string::npos) << line;
}

// A figure whose place grows in a frame at rest (none follows it) is built
// at its new size at once, where it stayed scaled up from its old one
// until the next frame that asked the same size, which might never come:
// a picture so scaled was a blurred enlargement beside sharp live figures.
TEST(StageBinding, AFigureWhosePlaceGrowsInAFrameAtRestIsBuiltAtItsNewSize) {
  testing::StageRig s;
  s.Show(testing::Teams(3, 1));
  s.Advance(8);
  auto frame = *s.stage->Binding().LastFrame();
  auto views = motion::itemsOf(frame.Characters);
  ASSERT_FALSE(views.empty());
  const double was = views[0].Box.Width;
  views[0].Box.Width *= 2;
  views[0].Box.Height *= 2;
  frame.Characters = motion::shareList(views);
  frame.Animating = false;
  s.stage->Binding().Apply(frame);
  int grown = 0;
  for (const auto* c : s.rig->Characters()) {
    const auto* character = dynamic_cast<const rig::Character*>(c);
    ASSERT_NE(character, nullptr);
    grown += std::abs(character->Size() - 2 * was) < 0.01;
    auto scale =
        std::get<rig::comp::Vector3>(character->Visual()->Parent()->Get(rig::comp::prop::Scale));
    EXPECT_NEAR(scale.X, 1, 1e-4) << character->Name() << " built at " << character->Size();
  }
  EXPECT_EQ(grown, 1);
}

// The built-in pack at 60 teams with the stage tab open: 53 characters,
// every one of them alive in the account (22 were drawn from pictures when
// the island kept 31 alive whatever they cost).
TEST(StageBinding, TheBuiltInPackIsAliveAtSixtyTeamsWithTheStageTabOpen) {
  testing::StageRig s(880, 600);
  s.cast.FitToRoom();
  s.Show(testing::Teams(60, 1));
  s.Advance(8);
  s.stage->OpenPanel(motion::PanelTab::Stage);
  s.Advance(8);
  ASSERT_TRUE(s.stage->Binding().LastFrame()->Panel.has_value());
  EXPECT_GT(s.cast.Alive(), static_cast<std::size_t>(rig::DrawingCheck::kMostInOneView));
  EXPECT_EQ(s.cast.Pictures(), 0u) << s.stage->Describe();
}

// Light pixels (text on the panel's black) in a rectangle of the drawn
// island, given in DIPs from the island's top left at scale 1.
int LightPixels(const rig::comp::Pixels& p, double x, double y, double w, double h) {
  int n = 0;
  for (int row = std::max(0, static_cast<int>(y));
       row < std::min(p.Height, static_cast<int>(y + h)); ++row)
    for (int col = std::max(0, static_cast<int>(x));
         col < std::min(p.Width, static_cast<int>(x + w)); ++col) {
      const auto* q = p.Row(row) + col * 4;
      n += std::min({q[0], q[1], q[2]}) > 60;
    }
  return n;
}

// An island that has shown no character yet (no agents since it started,
// or a demonstration that has just emptied it) opens a card that carries
// its empty line, its tab strip and its status, at the plan's height.
TEST(StageBinding, APanelOverNoAgentsPaintsItsEmptyLineTabsAndStatus) {
  struct Moment {
    const char* name;
    std::function<std::optional<common::IslandUpdate>(testing::StageRig&)> update;
  };
  const Moment moments[] = {
      {"an engine frame with no teams",
       [](testing::StageRig& s) { return s.tracker.Apply(testing::Teams(0, 1), 1); }},
      {"a demonstration's start",
       [](testing::StageRig&) {
         return std::optional<common::IslandUpdate>(IslandDemo::Clearing(1'800'000'000'000));
       }},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    DrawnStage drawn;
    auto& [s, target, host] = drawn;
    auto update = moment.update(s);
    ASSERT_TRUE(update.has_value());
    s.stage->Apply(*update);
    s.Advance(1);
    s.stage->OpenPanel(motion::PanelTab::List);
    s.Advance(3);
    ASSERT_TRUE(s.Logged("panel open")) << s.stage->Describe();
    const auto& panel = s.stage->Binding().LastFrame()->Panel;
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->Frame.Height, 126);
    EXPECT_EQ(panel->ContentOpacity, 1);

    std::string painted = s.stage->Binding().Describe();
    for (const char* line :
         {"panel painted: List, 524 x 126", "\"Nothing running\" [34,44 456x16]",
          "\"List\" [20,91 69x16]", "\"Stage\" [94,91 69x16]", "\"24 hours\" [168,91 69x16]",
          "\"0 running \xc2\xb7 0 ended \xc2\xb7 last 24 h\" [250,91 254x15.5]"})
      EXPECT_NE(painted.find(line), std::string::npos) << line << " in\n" << painted;

    // The pixels: the panel stands at its frame, x from the island's centre.
    ASSERT_GE(target.Frames, 1);
    double x = panel->Frame.X + target.Last.Width / 2.0, y = panel->Frame.Y;
    EXPECT_GT(LightPixels(target.Last, x + 34, y + 44, 456, 16), 40) << "the empty line";
    EXPECT_GT(LightPixels(target.Last, x + 20, y + 91, 222, 16), 40) << "the tab names";
    EXPECT_GT(LightPixels(target.Last, x + 250, y + 91, 254, 16), 40) << "the status";
    EXPECT_EQ(LightPixels(target.Last, x + 34, y + 62, 456, 12), 0) << "nothing between them";
  }
}

// A panel drawn small keeps its Latin lines as text, and shows lines in
// Chinese, Japanese or Korean too small to read as faint bars.
TEST(StageBinding, OnlyLinesInCjkTooSmallToReadAreDrawnAsBars) {
  struct Case {
    const char* text;
    double pixels, legible;
    bool readsAsText;
  };
  const Case cases[] = {
      {"Editing PanelContent.swift", 6.7, 7, true},
      {"\u7f16\u8f91PanelContent.swift", 6.7, 7, false},  // Chinese with Latin
      {"\u7f16\u8f91PanelContent.swift", 7.0, 7, true},
      {"\u7f16\u8f91PanelContent.swift", 6.7, 0, true},  // the island: always text
      {"42\u5206\u949f", 7.5, 7, true},
      {"\u3072\u3089\u304c\u306a", 5, 7, false},  // kana
      {"\ud55c\uad6d\uc5b4", 5, 7, false},        // hangul
      {"\U00020000", 5, 7, false},                // beyond the first plane
      {"caf\u00e9 \u2014 na\u00efve", 5, 7, true},
      {"\xff\xfe", 5, 7, true},  // not UTF-8: no CJK in it
  };
  for (const auto& c : cases)
    EXPECT_EQ(StageBinding::ReadsAsText(c.text, c.pixels, c.legible), c.readsAsText)
        << c.text << " at " << c.pixels;
}

TEST(RigIslandHost, SizesTheRootInDipsAndLeavesTheWindowOnDispose) {
  rig::comp::RetainedCompositor compositor;
  RigIslandHost host(compositor);
  host.Resize(1760, 300, 2);
  EXPECT_EQ(std::get<rig::comp::Vector2>(host.Root()->Get(rig::comp::prop::Size)),
            (rig::comp::Vector2{880, 150}));
  EXPECT_FALSE(host.Draw(0).Animating) << "nothing to draw into before Attach";
  rig::PixelsTarget target;
  host.Attach(target);
  host.Resize(1760, 300, 2);
  host.Draw(0);
  EXPECT_EQ(target.Last.Width, 1760);
  EXPECT_EQ(host.Root()->Parent(), host.Host()->Content().get());
  host.Dispose();
  EXPECT_EQ(host.Root()->Parent(), nullptr);

  rig::CompositionHost window(compositor, target, true);
  host.Attach(window);
  host.Resize(880, 150, 1);
  EXPECT_EQ(host.Root()->Parent(), window.Content().get());
  host.Dispose();
  EXPECT_EQ(host.Root()->Parent(), nullptr);
  EXPECT_EQ(window.Draw(0).Animating, false) << "a host it does not own stays usable";
}

}  // namespace
}  // namespace oskel::island

// Fontconfig keeps its caches for the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
