/*
 * Tests the choice of preview mode and the life of a live character: asked for, built on the
 * queue, shown, parked and reused. The queue is run by hand, so a test sees what holds before
 * `RunPending` and what holds after it. The host records what it was last given, and the preview's
 * own counts tell a build from a reuse.
 */
#include "settings/logic/previews/character_preview.h"

#include <gtest/gtest.h>

#include "rig/character_test_support.h"

namespace oskel::settings {
namespace {

TEST(PreviewMode, FromTheEnvironmentWord) {
  struct Case {
    std::optional<std::string> text;
    PreviewMode want;
    const char* line;
  };
  // Case and surrounding spaces do not matter. No text at all and the word "full" both give the
  // default mode, which is idle stills.
  const Case cases[] = {
      {std::string(" Accents "), {false, rig::MotionLevel::Accents}, "live characters (Accents)"},
      {std::string("resting"), {false, rig::MotionLevel::Accents}, "live characters (Accents)"},
      {std::string("LIVE"), {false, rig::MotionLevel::Still}, "live characters (Still)"},
      {std::string("full"), {}, "idle stills (drawn once, kept as pictures)"},
      {std::nullopt, {}, "idle stills (drawn once, kept as pictures)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig::CastRules::PreviewModeFor(c.text), c.want) << c.text.value_or("none");
    EXPECT_EQ(rig::CastRules::PreviewModeFor(c.text).Text(), c.line);
  }
}

struct Host final : IPreviewHost {
  rig::comp::ObjectRef shown;
  double disc = 0;
  bool loaded = true;
  std::function<void()> onLoaded;
  void Show(const rig::comp::ObjectRef& visual) override { shown = visual; }
  void ShowPlaceholder(double diameter) override { disc = diameter; }
  void ShowPicture(const std::string&, double, int) override {}
  void Clear() override {
    shown.reset();
    disc = 0;
  }
  bool Loaded() const override { return loaded; }
  void WhenLoaded(std::function<void()> f) override { onLoaded = std::move(f); }
};

// `preview` is declared last and so destroyed first, while the shelf, compositor, queue and log it
// refers to still exist.
struct PreviewFixture : ::testing::Test {
  rig::testing::SmallPack pack{"gradient", "gradient", 5};
  common::PackShelf shelf{"/nonexistent"};
  common::ManualDispatcherQueue queue;
  rig::comp::RetainedCompositor compositor;
  std::vector<std::string> log;
  RigCharacterPreview preview{
      shelf, compositor, queue, 1, rig::MotionLevel::Full, [this](const std::string& l) {
        log.push_back(l);
      }};
  void SetUp() override { shelf.SetOverlay({{"gradient", pack.dir.path()}}); }
};

// Of five characters, -1 wraps to 4, so the second draw has the first one's key. Ending the first
// handle parks its character, and the second draw takes it without the queue running.
TEST_F(PreviewFixture, BuildsInSlicesAndReusesWhatAPageLetGo) {
  EXPECT_EQ(preview.Motion(), rig::MotionLevel::Accents);  // full is lowered
  Host a, b;
  auto first = preview.Draw("gradient", -1, 92, true, a);
  EXPECT_FALSE(a.shown) << "never built inline";
  EXPECT_FALSE(preview.Settled());
  bool settled = false;
  preview.WhenSettled([&] { settled = true; });
  queue.RunPending();
  ASSERT_TRUE(a.shown);
  EXPECT_TRUE(settled);
  EXPECT_EQ(preview.Count().Built, 1);
  // Index -1 of five characters is the last one; the box is centred.
  first.reset();
  EXPECT_FALSE(a.shown);
  EXPECT_EQ(preview.Parked(), 1u);
  auto second = preview.Draw("gradient", 4, 92, true, b);
  EXPECT_TRUE(b.shown) << "a parked character of the same key shows at once";
  EXPECT_EQ(preview.Count().Reused, 1);
  EXPECT_EQ(preview.Count().Built, 1);
}

TEST_F(PreviewFixture, AHostNotShownYetAndAMissingPack) {
  Host later;
  // An unloaded host is only left a callback, so running the queue builds nothing until `onLoaded`
  // puts the character in line.
  later.loaded = false;
  auto handle = preview.Draw("gradient", 0, 60, true, later);
  queue.RunPending();
  EXPECT_EQ(preview.Count().Built, 0);
  ASSERT_TRUE(later.onLoaded);
  later.onLoaded();
  queue.RunPending();
  EXPECT_EQ(preview.Count().Built, 1);
  EXPECT_TRUE(later.shown);

  Host none;
  // Both draws count a placeholder, 60 * 0.78 = 46.8 across, but the missing pack is logged once.
  auto a = preview.Draw("nosuch", 0, 60, true, none);
  auto b = preview.Draw("nosuch", 1, 60, true, none);
  EXPECT_NEAR(none.disc, 60 * 0.78, 1e-9);
  EXPECT_EQ(preview.Count().Placeholders, 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "previews: pack nosuch is not in /nonexistent"), 1);
}

TEST(RigCharacterPreview, AFacePackGetsASmallerBox) {
  rig::Pack face;
  face.Rig = rig::RigKind::Face;
  EXPECT_NEAR(RigCharacterPreview::BoxSize(face, 335), 310, 1e-9);
  rig::Pack gradient;
  EXPECT_EQ(RigCharacterPreview::BoxSize(gradient, 335), 335);
}

}  // namespace
}  // namespace oskel::settings
