/*
 * Checks the casts from outside: a test draws figures into a CastHost, lets the manual queue run,
 * then reads the cast's counts, the rig's characters and the tally of a CountingPreview. The live
 * cast builds nothing inside Draw, so RunPending has to come between drawing and looking. The
 * LiveCast fixture owns what Parts hands over as bare pointers, and a cast made in a test body is
 * gone before the fixture's members are.
 */
#include "settings/logic/today/today_casts.h"

#include <gtest/gtest.h>

#include <limits>

#include "rig/character_test_support.h"
#include "rig/comp/retained_tree.h"

namespace oskel::settings {
namespace {

struct CastHost final : IPreviewHost {
  rig::comp::ObjectRef shown;
  int pictures = 0;
  bool loaded = true;
  std::function<void()> onLoaded;
  void Show(const rig::comp::ObjectRef& visual) override { shown = visual; }
  void ShowPlaceholder(double) override { ++pictures; }
  void ShowPicture(const std::string&, double, int) override { ++pictures; }
  void Clear() override { shown.reset(); }
  bool Loaded() const override { return loaded; }
  void WhenLoaded(std::function<void()> f) override { onLoaded = std::move(f); }
};

// Counts what the casts ask of a preview.
struct CountingPreview final : ICharacterPreview {
  // The handle's end tells that a picture was taken down. It writes into its preview's `ended`, so
  // the preview has to outlive the handles it gave out.
  struct Handle final : PreviewHandle {
    int* ended;
    explicit Handle(int* e) : ended(e) {}
    ~Handle() override { ++*ended; }
  };
  int drawn = 0, ended = 0;
  std::unique_ptr<PreviewHandle> Draw(const std::string&, int, double, bool,
                                      IPreviewHost& host) override {
    ++drawn;
    host.ShowPlaceholder(1);
    return std::make_unique<Handle>(&ended);
  }
};

struct Animations final : IAnimationSetting {
  bool on = true;
  bool Enabled() const override { return on; }
};

TEST(TodayCasts, RulesFromTheEnvironment) {
  // A rate out of range falls back to 30 instead of being clamped, so "61" gives 30 and not 60,
  // while "60" itself is taken. Spaces round the number are dropped, and "1,0" reads as 10 because
  // the comma is skipped; a comma after the decimal point spoils the number.
  struct Fps {
    std::optional<std::string> text;
    double want;
  } rates[] = {{std::nullopt, 30}, {"0", 30},     {"61", 30}, {"abc", 30},    {"-5", 30},
               {"nan", 30},        {"inf", 30},   {"60", 60}, {"12.5", 12.5}, {" 24 ", 24},
               {"1,0", 10},        {"1.5,0", 30}, {"", 30}};
  for (const auto& r : rates)
    EXPECT_EQ(TodayCasts::FrameRate(r.text), r.want) << r.text.value_or("none");
  EXPECT_EQ(TodayCasts::Cap(-1), 0);
  EXPECT_EQ(TodayCasts::Cap(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(TodayCasts::Cap(2.9), 2);
  EXPECT_EQ(TodayCasts::Cap(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_TRUE(TodayCasts::AsksLive(" Live "));
  EXPECT_FALSE(TodayCasts::AsksLive("lively"));
  EXPECT_FALSE(TodayCasts::AsksLive(std::nullopt));
  // The motion words are matched by exact case, unlike "live" above: "Still" counts as any other
  // text and gives the default, full motion that follows the desktop.
  EXPECT_EQ(TodayCasts::MotionFor("Still"), TodayCasts::Motion{});
  EXPECT_EQ(TodayCasts::MotionFor("still"),
            (TodayCasts::Motion{false, true, rig::MotionLevel::Full}));
  EXPECT_EQ(TodayCasts::MotionFor("accents").Level, rig::MotionLevel::Accents);
  EXPECT_EQ(TodayCasts::State(TodayPose::Asleep), rig::CharacterState::Asleep);
  EXPECT_EQ(TodayCasts::State(static_cast<TodayPose>(99)), rig::CharacterState::Idle);
}

struct LiveCast : ::testing::Test {
  rig::testing::SmallPack pack{"gradient", "gradient", 5};
  common::PackShelf shelf{"/nonexistent"};
  common::ManualDispatcherQueue queue;
  rig::comp::RetainedCompositor compositor;
  std::shared_ptr<CountingPreview> preview = std::make_shared<CountingPreview>();
  std::shared_ptr<Animations> animations = std::make_shared<Animations>();
  std::map<std::string, std::string> env;
  std::vector<std::string> log;
  // The shelf's own folder does not exist, so "gradient" from the overlay is the one pack a cast
  // can load here.
  void SetUp() override { shelf.SetOverlay({{"gradient", pack.dir.path()}}); }
  TodayCasts::Parts Parts() {
    TodayCasts::Parts p;
    p.Shelf = &shelf;
    p.Preview = preview;
    p.Compositor = &compositor;
    p.Queue = &queue;
    p.Animations = animations;
    // `env` is looked up at the time of the call, so a test fills it before it makes the cast
    // whose options depend on it.
    p.Environment = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.Log = [this](const std::string& l) { log.push_back(l); };
    return p;
  }
};

TEST_F(LiveCast, TheCapMakesTheRestPictures) {
  env["OSKEL_TODAY_FPS"] = "61";
  auto made = TodayCasts::Create(" Live ", Parts(), 2);
  auto* cast = dynamic_cast<RigTodayCast*>(made.get());
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->Options().FrameRate, 30) << "61 is more than the rig may take";
  // The hosts are declared before the figures and so die after them; a figure's end still reaches
  // into its host to clear it.
  CastHost hosts[5];
  std::vector<std::unique_ptr<ITodayFigure>> figures;
  for (int i = 0; i < 5; ++i)
    figures.push_back(cast->Draw("gradient", i, 92, TodayPose::Think, true, hosts[i]));
  EXPECT_EQ(cast->Acting(), 0) << "made later, at low priority";
  queue.RunPending();
  EXPECT_EQ(cast->Acting(), 2);
  EXPECT_EQ(cast->Stills(), 3);
  EXPECT_TRUE(hosts[0].shown && hosts[1].shown);
  EXPECT_EQ(preview->drawn, 3);
  EXPECT_NE(cast->Describe().find("2 acting, 3 pictures past the cap of 2; 2 built"),
            std::string::npos)
      << cast->Describe();
  // A figure that became a picture stays one when a live one goes.
  figures[0].reset();
  EXPECT_FALSE(hosts[0].shown);
  EXPECT_EQ(cast->Acting(), 1);
  EXPECT_EQ(cast->Stills(), 3);
  figures.clear();
  EXPECT_EQ(preview->ended, 3);
  EXPECT_TRUE(cast->Context()->Characters().empty());
}

TEST_F(LiveCast, ACapOfNoneAndAMissingPackGivePictures) {
  RigTodayCast none(Parts(), 0);
  CastHost a, b;
  auto f = none.Draw("gradient", 0, 92, TodayPose::Idle, true, a);
  RigTodayCast cast(Parts(), 8);
  // There is room for eight here, so the missing pack alone makes this one a picture.
  auto g = cast.Draw("nosuch", 0, 92, TodayPose::Idle, true, b);
  queue.RunPending();
  EXPECT_EQ(none.Acting(), 0);
  EXPECT_EQ(cast.Acting(), 0);
  EXPECT_EQ(preview->drawn, 2);
}

TEST_F(LiveCast, PosesOfATryOnVisibilityAndTheDesktopsAnimations) {
  env["OSKEL_TODAY_FPS"] = "12.5";
  env["OSKEL_TODAY_MOTION"] = "accents";
  RigTodayCast cast(Parts(), 8);
  EXPECT_EQ(cast.Options().FrameRate, 12.5);
  CastHost a, later;
  later.loaded = false;
  // `worn` is false here, which makes this a try-on: Think and Read leave it Idle, while Done
  // still shows. The worn figure below takes Edit as it is.
  auto tried = cast.Draw("gradient", 0, 92, TodayPose::Think, false, a);
  auto waiting = cast.Draw("gradient", 1, 92, TodayPose::Edit, true, later);
  queue.RunPending();
  ASSERT_EQ(cast.Acting(), 1) << "the unloaded host waits";
  ASSERT_TRUE(later.onLoaded);
  later.onLoaded();
  queue.RunPending();
  ASSERT_EQ(cast.Acting(), 2);
  auto characters = cast.Context()->Characters();
  auto* first = dynamic_cast<rig::Character*>(characters[0]);
  auto* second = dynamic_cast<rig::Character*>(characters[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->State(), rig::CharacterState::Idle) << "a try-on thinks at rest";
  EXPECT_EQ(second->State(), rig::CharacterState::Edit);
  tried->SetPose(TodayPose::Done);
  EXPECT_EQ(first->State(), rig::CharacterState::Done);
  tried->SetPose(TodayPose::Read);
  EXPECT_EQ(first->State(), rig::CharacterState::Idle);

  cast.SetVisible(false);
  EXPECT_FALSE(first->Visible());
  EXPECT_NE(cast.Describe().find("(Accents, hidden)"), std::string::npos);
  cast.SetVisible(true);
  EXPECT_TRUE(second->Visible());

  animations->on = false;
  // Raise may come from any thread, so the cast waits for its queue before it acts: the level goes
  // from Accents to Still in RunPending. The desktop's "off" outranks the "accents" from the
  // environment.
  animations->Changed.Raise();
  EXPECT_EQ(second->Motion(), rig::MotionLevel::Accents) << "only on the UI queue";
  queue.RunPending();
  EXPECT_EQ(second->Motion(), rig::MotionLevel::Still);
  EXPECT_EQ(cast.MotionInForce(), rig::MotionLevel::Still);
}

TEST_F(LiveCast, StillMotionIgnoresTheDesktop) {
  env["OSKEL_TODAY_MOTION"] = "still";
  RigTodayCast cast(Parts(), 8);
  EXPECT_FALSE(cast.Animations());
  // The desktop's setting is on throughout, so a cast that followed it would go back to full
  // motion here.
  animations->Changed.Raise();
  queue.RunPending();
  EXPECT_EQ(cast.MotionInForce(), rig::MotionLevel::Still);
  env["OSKEL_TODAY_MOTION"] = "Still";
  RigTodayCast capital(Parts(), 8);
  EXPECT_TRUE(capital.Animations());
}

TEST(StillTodayCast, APoseChangeDrawsTheNewPictureAndEndsTheOld) {
  auto preview = std::make_shared<CountingPreview>();
  auto cast = TodayCasts::Create("pictures", TodayCasts::Parts{nullptr, preview}, 8);
  CastHost a;
  auto figure = cast->Draw("gradient", 0, 92, TodayPose::Think, true, a);
  // Setting the pose it already has draws nothing. The change to Read draws a second picture and
  // ends the first, so one is left until the figure goes.
  figure->SetPose(TodayPose::Think);
  EXPECT_EQ(preview->drawn, 1);
  figure->SetPose(TodayPose::Read);
  EXPECT_EQ(preview->drawn, 2);
  EXPECT_EQ(preview->ended, 1);
  figure.reset();
  EXPECT_EQ(preview->ended, 2);
  // The 40 characters stop just after the count. It reads 1 after two pictures and with the figure
  // gone, so it counts figures drawn, not pictures or figures still shown.
  EXPECT_EQ(cast->Describe().substr(0, 40), "today: pictures, one pose per state, 1 d");
}

}  // namespace
}  // namespace oskel::settings
