// The Recruit page on a private X server, over the pack actions of the
// settings file alone: what it stages, how a click moves the accent, what
// an action writes, and how it copes with a broken settings file, a huge
// catalogue and damaged pictures.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"
#include "common/text/l10n.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/recruit_page.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/island_control.h"
#include "settings/logic/window_instance.h"

// Last: it brings Xlib, whose macros clash with our names.
#include <X11/extensions/XTest.h>

#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using common::PackInfo;
using common::PackTier;
using testing::Display;

// Counts what the page asks to draw; shows placeholders. The characters of
// the packs in `undrawn` are given up on once the test lets it settle.
class CountingPreview final : public ICharacterPreview {
 public:
  struct Handle final : PreviewHandle {
    std::unique_ptr<PreviewHandle> shown;
    const CountingPreview* owner = nullptr;
    bool given = false;
    bool Undrawn() const override { return given && owner->settled; }
  };
  std::unique_ptr<PreviewHandle> Draw(const std::string& pack, int index, double size, bool worn,
                                      IPreviewHost& host) override {
    ++draws;
    last = pack + " " + std::to_string(index) + " " + std::to_string(static_cast<int>(size)) +
           (worn ? " mine" : "");
    auto handle = std::make_unique<Handle>();
    handle->shown = placeholder.Draw(pack, index, size, worn, host);
    handle->owner = this;
    handle->given = undrawn.count(pack) > 0;
    if (handle->given) settled = false;
    return handle;
  }
  bool Settled() const override { return settled; }
  void WhenSettled(std::function<void()> then) override {
    if (settled) return then();
    waiters.push_back(std::move(then));
  }
  void Settle() {
    settled = true;
    auto now = std::move(waiters);
    waiters.clear();
    for (auto& w : now) w();
  }
  PlaceholderCharacterPreview placeholder;
  int draws = 0;
  std::string last;
  std::set<std::string> undrawn;
  bool settled = true;
  std::vector<std::function<void()>> waiters;
};

common::PackCatalogue catalogue(int extra = 0) {
  common::PackCatalogue c;
  c.Packs = {{"gradient", PackTier::Included, "Gradient", "", false, 3},
             {"gradient2", PackTier::Included, "Gradient Two", "", false, 2},
             {"soft", PackTier::Paid, "Soft", "", true, 5},
             {"blobs", PackTier::Paid, "Blobs", "", false, 12}};
  for (int i = 0; i < extra; ++i)
    c.Packs.push_back(
        {"p" + std::to_string(i), PackTier::Paid, "Pack " + std::to_string(i), "", false, 1000000});
  c.Prices = {{"USD", "$1.99"}, {"CNY", "¥12"}};
  return c;
}

// A window holding a page's root, shown and laid out.
struct Shown {
  GtkWidget* window = gtk_window_new();
  explicit Shown(GtkWidget* root) {
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 760);
    gtk_window_set_child(GTK_WINDOW(window), root);
    gtk_window_present(GTK_WINDOW(window));
    Display::Until([&] { return gtk_widget_get_width(root) > 0; });
    EXPECT_TRUE(Display::Idle());
  }
  ~Shown() {
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
  }
};

struct Page {
  base::testing::ScratchFolder root;
  GlibQueue queue;
  std::shared_ptr<common::PackShelf> shelf = std::make_shared<common::PackShelf>("/nonexistent");
  std::shared_ptr<CountingPreview> preview = std::make_shared<CountingPreview>();
  std::shared_ptr<LocalPackActions> packs;
  std::unique_ptr<GtkRecruitPage> page;
  GtkWidget* window = gtk_window_new();

  explicit Page(int extra = 0, bool capturing = false, const std::string& packsFolder = {}) {
    common::L10n::SetCurrent(common::Language::English);
    if (!packsFolder.empty()) shelf = std::make_shared<common::PackShelf>(packsFolder);
    packs = std::make_shared<LocalPackActions>(
        root.path(), [] { return true; }, catalogue(extra),
        [](const std::string& id) {
          return id == "soft" ? common::PackArt::Preview : common::PackArt::Full;
        });
    Context context;
    context.Shelf = shelf;
    context.Queue = &queue;
    context.Capturing = capturing;
    context.Packs = packs;
    context.Preview = preview;
    page = std::make_unique<GtkRecruitPage>(context);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 760);
    gtk_window_set_child(GTK_WINDOW(window), page->Root());
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(Display::Until(
        [&] { return page->Actors() > 0 && gtk_widget_get_width(page->Stage()) > 0; }));
    // Drawn, not idle: a page that animates hops on its own.
    EXPECT_TRUE(Display::Drawn());
  }
  ~Page() {
    page->Close();
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    page.reset();
    gtk_window_destroy(GTK_WINDOW(window));
  }
  GtkWidget* Card(int i) const {
    return gtk_grid_get_child_at(GTK_GRID(page->CardsGrid()), i % 3, i / 3);
  }
  static bool Accented(GtkWidget* card) {
    GtkWidget* border = gtk_button_get_child(GTK_BUTTON(card));
    return gtk_widget_has_css_class(border, "selected");
  }
  std::string Settings() { return base::testing::Slurp(root / "settings.json"); }
};

TEST(RecruitPage, StagesTheNewPackOnSaleAndAClickMovesTheAccentOnly) {
  OSKEL_NEED_DISPLAY();
  Page p;
  EXPECT_EQ(p.page->Staged(), "soft");  // new, paid, on sale
  EXPECT_EQ(p.page->Actors(), 5u);
  EXPECT_TRUE(Page::Accented(p.Card(2)));
  EXPECT_EQ(p.page->CardsDrawn(), 1);
  EXPECT_EQ(p.page->Describe().substr(p.page->Describe().find(',')), ", 5 on the photo; 4 cards");
  // Stage characters are drawn at 160, strip characters at 40; a pack on
  // sale is not the user's.
  EXPECT_NE(p.preview->last.find(" 40"), std::string::npos) << p.preview->last;

  g_signal_emit_by_name(p.Card(3), "clicked");
  EXPECT_EQ(p.page->Staged(), "blobs");
  EXPECT_EQ(p.page->Actors(), 12u);
  EXPECT_TRUE(Page::Accented(p.Card(3)));
  EXPECT_FALSE(Page::Accented(p.Card(2)));
  EXPECT_EQ(p.page->CardsDrawn(), 1);  // the cards were not rebuilt
  int draws = p.preview->draws;
  g_signal_emit_by_name(p.Card(3), "clicked");  // staged already: nothing
  EXPECT_EQ(p.preview->draws, draws);
}

// A stage whose characters the preview gave up on says so in words once
// the preview has settled, not while it still draws; a stage drawn again
// (another pack) takes the words away.
TEST(RecruitPage, AStageWhoseCharactersCouldNotBeDrawnSaysSo) {
  OSKEL_NEED_DISPLAY();
  Page p;
  EXPECT_EQ(p.page->Notice(), "");
  p.preview->undrawn = {"blobs"};
  g_signal_emit_by_name(p.Card(3), "clicked");
  ASSERT_EQ(p.page->Staged(), "blobs");
  EXPECT_EQ(p.page->Notice(), "") << "still drawing";
  p.preview->Settle();
  EXPECT_EQ(p.page->Notice(), "These characters could not be drawn.");
  g_signal_emit_by_name(p.Card(2), "clicked");
  ASSERT_EQ(p.page->Staged(), "soft");
  EXPECT_EQ(p.page->Notice(), "");
}

// A card names what cannot be drawn of its pack, with the file and reason
// the drawing check told the island or a page of this program: a pose drawn
// as its rest drawing (built-in `soft` with a pose of junk), or the pack
// refused whole (a rest drawing gone); a pack drawn whole has no words.
TEST(RecruitPage, ACardNamesWhatCannotBeDrawnOfItsPack) {
  OSKEL_NEED_DISPLAY();
  base::testing::ScratchFolder packs("recruit-damaged-packs");
  for (const char* id : {"gradient", "soft", "blobs"})
    std::filesystem::copy(std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id, packs / id);
  packs.write("soft/Traced-soft-0-think-1.json.zlib", std::string("\x00\xff\x13junk!", 8));
  for (const auto& e : std::filesystem::directory_iterator(packs / "blobs"))
    if (e.path().filename().string().starts_with("Traced-blobs-0-idle-"))
      std::filesystem::remove(e.path());
  // As the island, or the Appearance stage that wears them, checked them.
  for (const char* id : {"gradient", "soft", "blobs"})
    (void)rig::DrawingCheck::VerdictOn(packs / id);
  Page p(0, false, packs.path());
  auto words = p.page->CardWords();
  EXPECT_EQ(words["gradient"], "");
  EXPECT_EQ(words["soft"].rfind("Traced-soft-0-think-1.json.zlib can't be drawn (", 0), 0u)
      << words["soft"];
  EXPECT_EQ(words["blobs"].rfind("Blobs can't be drawn: Traced-blobs-0-idle-", 0), 0u)
      << words["blobs"];
}

TEST(RecruitPage, WearWritesThePackAndTryOnTheTryOn) {
  OSKEL_NEED_DISPLAY();
  Page p;
  p.page->Act({"gradient2", PackTier::Included, "Gradient Two", "", false, 2}, PackAction::Wear);
  common::SmallRead outcome;
  EXPECT_EQ(common::OskelSettings::Load(p.root.path(), outcome).pack, "gradient2");
  p.page->Act({"soft", PackTier::Paid, "Soft", "", true, 5}, PackAction::TryOn);
  EXPECT_EQ(common::OskelSettings::Load(p.root.path(), outcome).tryOn, "soft");
  // The page follows: the pill now offers "Take off" and says "Trying on".
  Display::Until(
      [&] { return Ui::TabOrder(p.page->Pill()).find("Take off, Soft") != std::string::npos; });
  EXPECT_NE(Ui::TabOrder(p.page->Pill()).find("Take off, Soft"), std::string::npos)
      << Ui::TabOrder(p.page->Pill());
  p.page->Act({"soft", PackTier::Paid, "Soft", "", true, 5}, PackAction::EndTryOn);
  EXPECT_EQ(common::OskelSettings::Load(p.root.path(), outcome).tryOn, std::nullopt);
  // Hiring is not possible here: the page explains so and writes nothing.
  std::string before = p.Settings();
  p.page->Act({"soft", PackTier::Paid, "Soft", "", true, 5}, PackAction::Hire);
  EXPECT_EQ(p.Settings(), before);
}

TEST(RecruitPage, ABrokenSettingsFileGivesTheDefaultPackOrLeavesTheFileAlone) {
  OSKEL_NEED_DISPLAY();
  {
    // Corrupt: the default pack is worn; the page still stands.
    Page p;
    p.root.write("settings.json", "{\"pack\": \"gradient2\",,, garbage");
    p.page->Refresh();
    ASSERT_TRUE(Display::Idle());
    auto state = p.packs->State(catalogue().Packs[0]);
    EXPECT_EQ(state.Phase, PackPhase::Wearing);
  }
  {
    // Unreadable (a folder where the file should be): wearing writes
    // nothing, the folder stays, and the staged pack says why.
    Page p;
    std::filesystem::create_directory(p.root / "settings.json");
    g_signal_emit_by_name(p.Card(1), "clicked");
    p.page->Act({"gradient2", PackTier::Included, "Gradient Two", "", false, 2}, PackAction::Wear);
    EXPECT_TRUE(std::filesystem::is_directory(p.root / "settings.json"));
    Display::Until([&] { return p.page->Bubble() != nullptr; });
    ASSERT_NE(p.page->Bubble(), nullptr);
  }
}

TEST(RecruitPage, TenThousandShopPacksWithHugeCountsStillMakeAPage) {
  OSKEL_NEED_DISPLAY();
  Page p(10000);
  EXPECT_NE(p.page->Describe().find("10004 cards"), std::string::npos) << p.page->Describe();
  g_signal_emit_by_name(p.Card(9), "clicked");
  // A pack that claims a million characters stands at most 64 on the photo.
  EXPECT_EQ(p.page->Actors(), static_cast<std::size_t>(RecruitPageModel::kMostCharacters));
}

TEST(RecruitPage, ANewPackWalksInAndOneHopsEveryTurnButNothingMovesInACaptureRun) {
  OSKEL_NEED_DISPLAY();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  {
    Page p;
    ASSERT_TRUE(p.page->Animates());
    g_signal_emit_by_name(p.Card(3), "clicked");
    EXPECT_TRUE(p.page->Moving());  // the walk-in, left to right
    EXPECT_TRUE(Display::Until([&] { return !p.page->Moving(); }));
    EXPECT_TRUE(Display::Until([&] { return p.page->Moving(); }));  // a hop, 1.3 s on
    EXPECT_TRUE(Display::Until([&] { return !p.page->Moving(); }));
  }
  Page capture(0, true);
  EXPECT_FALSE(capture.page->Animates());
  const auto clicked = std::chrono::steady_clock::now();
  g_signal_emit_by_name(capture.Card(3), "clicked");
  EXPECT_FALSE(capture.page->Moving());
  // Past the moment a hop would have come, and all it would have set off.
  ASSERT_TRUE(Display::Until([&] {
    return std::chrono::steady_clock::now() - clicked > std::chrono::milliseconds(1500);
  }));
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(capture.page->Moving());
}

// Between the hops the photo is at rest: not one frame is drawn until the
// next hop starts.
TEST(RecruitPage, AtRestBetweenHopsThePhotoDrawsNothing) {
  OSKEL_NEED_DISPLAY();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  Page p;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(p.window);
  ASSERT_NE(clock, nullptr);
  long painted = 0;
  gulong handler = g_signal_connect(
      clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<long*>(n); }),
      &painted);
  for (int rest = 0; rest < 2; ++rest) {
    ASSERT_TRUE(Display::Until([&] { return !p.page->Moving(); }));
    // The frame that ends the move is drawn; then nothing.
    ASSERT_TRUE(Display::Drawn());
    long before = painted;
    ASSERT_TRUE(Display::Until([&] { return p.page->Moving(); }));
    EXPECT_EQ(painted, before) << "rest " << rest;
  }
  g_signal_handler_disconnect(clock, handler);
}

// Pack states as a test sets them, announced as the island's would be.
class SetPacks final : public IPackActions {
 public:
  explicit SetPacks(std::string root) : IPackActions(std::move(root)) {}
  common::PackCatalogue Catalogue() const override { return catalogue(); }
  PackState State(const PackInfo& row) override {
    auto found = states.find(row.Id);
    return found == states.end() ? PackState{PackPhase::Owned, true} : found->second;
  }
  HireAnswer Hire(const std::string&) override { return HireAnswer::Sent; }
  PackActionResult Retry(const std::string&) override { return {true}; }
  PackActionResult BringBack(const std::string&) override { return {true}; }
  void Refresh() override {}
  void Announce() { RaiseChanged(); }
  std::map<std::string, PackState> states;

 private:
  void SettingsWritten() override {}
};

// The text of the stage's bubble, or none.
std::optional<std::string> bubbleText(GtkRecruitPage& page) {
  GtkWidget* b = page.Bubble();
  if (!b) return std::nullopt;
  GtkWidget* border = gtk_widget_get_first_child(b);
  GtkWidget* label = border ? gtk_widget_get_first_child(border) : nullptr;
  if (!label || !GTK_IS_LABEL(label)) return std::nullopt;
  return std::string(gtk_label_get_text(GTK_LABEL(label)));
}

TEST(RecruitPage, APackMovingInPacksUpThenSaysWelcomeWhileItLasts) {
  OSKEL_NEED_DISPLAY();
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder root;
  GlibQueue queue;
  auto packs = std::make_shared<SetPacks>(root.path());
  PackState moving{PackPhase::MovingIn, false};
  packs->states["soft"] = moving;
  Context context;
  context.Shelf = std::make_shared<common::PackShelf>("/nonexistent");
  context.Queue = &queue;
  context.Packs = packs;
  context.Preview = std::make_shared<PlaceholderCharacterPreview>();
  GtkRecruitPage page(context);
  Shown shown(page.Root());
  page.Reveal("soft");
  EXPECT_EQ(bubbleText(page), "Packing up…");
  const int before = page.CardsDrawn();

  // The island says it moved in: its welcome lasts a few seconds.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  moving.WelcomeUntil = now + 1500;
  packs->states["soft"] = moving;
  packs->Announce();
  EXPECT_TRUE(Display::Until([&] { return bubbleText(page) == "Welcome aboard!"; }));
  // Only the welcome's end moved: the same photo, the same cards.
  GtkWidget* bubble = page.Bubble();
  moving.WelcomeUntil = now + 1600;
  packs->states["soft"] = moving;
  packs->Announce();
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(page.Bubble(), bubble);
  // Once it is over, the next change shows the plain line again.
  ASSERT_TRUE(Display::Until([&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() > *moving.WelcomeUntil;
  }));
  packs->Announce();
  EXPECT_TRUE(Display::Until([&] { return bubbleText(page) == "Packing up…"; }));
  EXPECT_EQ(page.CardsDrawn(), before + 2);  // the card's line changed twice
  // Owned: no line, no bubble.
  packs->states["soft"] = PackState{PackPhase::Owned, true};
  packs->Announce();
  EXPECT_TRUE(Display::Until([&] { return page.Bubble() == nullptr; }));
  page.Close();
}

// The widget under `root` whose accessible name begins with `name`.
GtkWidget* named(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (Ui::NameOf(root).rfind(name, 0) == 0) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = named(c, name)) return found;
  return nullptr;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the island's `log` says `what` `times` times. A pack is worn
// once the island has checked its drawings, below normal priority, which a
// busy machine makes take minutes in a sanitized build.
bool islandSays(const std::string& log, const std::string& what, int times = 1) {
  return Display::Until([&] { return count(base::testing::Slurp(log), what) >= times; },
                        base::testing::kBelowNormalSeconds * 1000);
}

TEST(RecruitRoundTrip, WearReachesTheIslandsCastAndClosingTheWindowEndsATryOn) {
  OSKEL_NEED_DISPLAY();
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder dir;
  const common::StateRoot root{common::StateRoot::FullPath(dir.path()), true};
  dir.write("settings.json", R"({"pack": "soft"})");
  // The island as it runs for the user, without its window or engine.
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-window", "--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", root.Path}, {"OSKEL_LANG", "en"}};
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  const std::string log = root.Path + "/Logs/oskel.log";
  ASSERT_TRUE(islandSays(log, "cast: wearing soft")) << base::testing::Slurp(log);
  IslandLink link(root, OSKEL_ISLAND_PROGRAM);
  ASSERT_TRUE(Display::UntilListening(link)) << "the island never listened";

  Seams seams;
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  seams.Shelf = common::PackShelf::Beside(
      std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
  seams.Preview = std::make_shared<PlaceholderCharacterPreview>();
  seams.Packs = std::make_shared<ChannelPackActions>(root.Path, IslandControl::Of(link),
                                                     *seams.Shelf, nullptr, true);
  Options options;
  options.Pane = "recruit";
  GlibQueue queue;
  {
    // The window's own mutex, as the settings program holds it: the island
    // ends a try-on that no live window holds, and a costly check of the
    // pack tried on outlasts its next look.
    WindowInstance instance(root);
    ASSERT_TRUE(instance.Owns());
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    auto* page = dynamic_cast<GtkRecruitPage*>(window.PageFor("recruit"));
    ASSERT_TRUE(page);
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(page->Stage()) > 0; }));
    auto click = [&](const std::string& name) {
      GtkWidget* w = named(page->Root(), name);
      EXPECT_TRUE(w) << name << ": " << Ui::TabOrder(page->Root());
      if (w) g_signal_emit_by_name(w, "clicked");
      ASSERT_TRUE(Display::Idle());
    };

    // "Wear" on the included pack: the file says so and the island wears it.
    click("Gradient, ");
    click("Wear, Gradient");
    common::SmallRead outcome;
    EXPECT_EQ(common::OskelSettings::Load(root.Path, outcome).pack, "gradient");
    EXPECT_TRUE(islandSays(log, "cast: wearing gradient (worn)")) << base::testing::Slurp(log);
    EXPECT_TRUE(Display::Until([&] { return named(page->Pill(), "Wearing") != nullptr; }))
        << Ui::TabOrder(page->Pill());

    // A try-on (the island here has every paid pack as its own, so the
    // pill offers none: the page's action runs as its button would); then
    // the window closes.
    click("Blobs, ");
    page->Act(*common::PackCatalogue::BuiltIn()["blobs"], PackAction::TryOn);
    EXPECT_EQ(common::OskelSettings::Load(root.Path, outcome).tryOn, "blobs");
    EXPECT_TRUE(islandSays(log, "cast: wearing blobs")) << base::testing::Slurp(log);
    bool closed = false;
    window.Closed = [&] { closed = true; };
    window.Close();
    EXPECT_TRUE(Display::Until([&] { return closed; }));
  }
  common::SmallRead outcome;
  EXPECT_EQ(common::OskelSettings::Load(root.Path, outcome).tryOn, std::nullopt);
  EXPECT_EQ(common::OskelSettings::Load(root.Path, outcome).pack, "gradient");
  EXPECT_TRUE(islandSays(log, "cast: wearing gradient (worn)", 2)) << base::testing::Slurp(log);
}

// A press and release of the first button at the middle of `widget`, as a
// user's click reaches the window.
bool clickThroughX(GtkWidget* window, GtkWidget* widget) {
  auto bounds = XWindow::Bounds(window);
  if (!bounds) return false;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0f,
                                                gtk_widget_get_height(widget) / 2.0f),
                   at;
  if (!gtk_widget_compute_point(widget, window, &centre, &at)) return false;
  ::Display* x = Display::Client();
  XTestFakeMotionEvent(x, -1, bounds->X + static_cast<int>(sx + at.x),
                       bounds->Y + static_cast<int>(sy + at.y), 0);
  XTestFakeButtonEvent(x, 1, True, 0);
  XTestFakeButtonEvent(x, 1, False, 0);
  XSync(x, False);
  return true;
}

// Every pack that comes with the program is worn from the Recruit page of a
// running island that has no shop to reach: the card is chosen, its "Wear"
// clicked, and the island puts the pack on; again after the island restarts.
TEST(RecruitRoundTrip, EveryShippedPackIsWornByAClickBeforeAndAfterARestart) {
  OSKEL_NEED_DISPLAY();
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder dir;
  const common::StateRoot root{common::StateRoot::FullPath(dir.path()), true};
  dir.write("settings.json", R"({"pack": "gradient"})");
  const std::string log = root.Path + "/Logs/oskel.log";
  std::map<std::string, int> worn;
  common::SmallRead outcome;
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-window", "--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", root.Path}, {"OSKEL_LANG", "en"}};
  common::testing::PictureRunsEnd runs(o);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "after a restart");
    base::testing::ChildProcess island(o);
    ASSERT_GT(island.pid(), 0);
    IslandLink link(root, OSKEL_ISLAND_PROGRAM);
    ASSERT_TRUE(Display::UntilListening(link)) << "the island never listened";

    Seams seams;
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
    seams.Shelf = common::PackShelf::Beside(
        std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
    seams.Preview = std::make_shared<PlaceholderCharacterPreview>();
    auto channel = std::make_shared<ChannelPackActions>(root.Path, IslandControl::Of(link),
                                                        *seams.Shelf, nullptr, true);
    seams.Packs = channel;
    Options options;
    options.Pane = "recruit";
    GlibQueue queue;
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    auto* page = dynamic_cast<GtkRecruitPage*>(window.PageFor("recruit"));
    ASSERT_TRUE(page);
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(page->Stage()) > 0; }));
    // The island's own answer about its packs is in.
    ASSERT_TRUE(Display::Until([&] { return channel->Snapshot().has_value(); }, 60000));

    std::vector<common::PackInfo> packs = common::PackCatalogue::BuiltIn().Packs;
    // The pack the island wears at its start goes last, so each click changes
    // what it wears.
    std::stable_partition(packs.begin(), packs.end(), [&](const common::PackInfo& p) {
      return p.Id != common::OskelSettings::Load(root.Path, outcome).pack;
    });
    for (const common::PackInfo& pack : packs) {
      SCOPED_TRACE(pack.Id);
      if (!seams.Shelf->Folder(pack.Id)) continue;
      GtkWidget* card = named(page->Root(), pack.Name + ", ");
      ASSERT_TRUE(card) << Ui::TabOrder(page->Root());
      g_signal_emit_by_name(card, "clicked");
      GtkWidget* wear = nullptr;
      EXPECT_TRUE(Display::Until([&] {
        wear = named(page->Pill(), "Wear, " + pack.Name);
        return wear && gtk_widget_get_width(wear) > 0 && gtk_widget_get_mapped(wear);
      })) << Ui::TabOrder(page->Pill());
      if (!wear) continue;
      ASSERT_TRUE(Display::Idle());
      const std::string line = "cast: wearing " + pack.Id + " (worn)";
      const int before = count(base::testing::Slurp(log), line);
      ASSERT_TRUE(clickThroughX(window.Window(), wear));
      if (islandSays(log, line, before + 1))
        ++worn[pack.Id];
      else
        ADD_FAILURE() << "no \"" << line << "\" within " << base::testing::kBelowNormalSeconds
                      << " s of the click: " << base::testing::Slurp(log);
      EXPECT_TRUE(Display::Until([&] { return named(page->Pill(), "Wearing") != nullptr; }))
          << Ui::TabOrder(page->Pill());
    }
    bool closed = false;
    window.Closed = [&] { closed = true; };
    window.Close();
    EXPECT_TRUE(Display::Until([&] { return closed; }));
  }
  for (const common::PackInfo& pack : common::PackCatalogue::BuiltIn().Packs) {
    EXPECT_EQ(worn[pack.Id], 2) << pack.Id;
  }
}

TEST(FigureHost, AFillingHostShowsStillsAtTheirSizeAndDamagedOnesNotAtAll) {
  OSKEL_NEED_DISPLAY();
  base::testing::ScratchFolder folder;
  auto pixels = rig::gfx::Pixels::Make(320, 320);
  std::fill(pixels.Bgra->begin(), pixels.Bgra->end(), 200);
  ASSERT_TRUE(rig::gfx::WritePng(pixels, folder / "0.png").ok());
  std::string bytes = base::testing::Slurp(folder / "0.png");
  folder.write("1.png", bytes.substr(0, bytes.size() / 2));
  folder.write("2.png", "");

  FigureHost host(nullptr, nullptr);
  host.SetFill(160);
  host.ShowPicture(folder / "0.png", 160, 240);  // 160 DIP at scale 1.5
  EXPECT_EQ(host.Showing(), "picture 240px");
  for (const char* damaged : {"1.png", "2.png", "missing.png"}) {
    host.ShowPicture(folder / damaged, 160, 240);
    EXPECT_EQ(host.Showing(), "nothing") << damaged;
    EXPECT_EQ(gtk_widget_get_first_child(host.Widget()), nullptr) << damaged;
  }
  // A live character without a compositor shows nothing rather than fail.
  host.Show(nullptr);
  EXPECT_EQ(host.Showing(), "nothing");
}

}  // namespace
}  // namespace oskel::settings::gtk
