// The Today page on a private X server: what it shows for each kind of
// view, its columns and bands, the team panel, the figures it asks of its
// cast, marks and pictures, and hostile live states.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "common/text/l10n.h"
#include "rig/character_test_support.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "settings/gtk/figure_host.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/today_page.h"
#include "settings/gtk/today_ui.h"
#include "settings/logic/today/today_fixtures.h"

// Last: it brings Xlib, whose macros clash with our names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using common::LiveMember;
using common::LiveMemberState;
using common::LiveSnapshot;
using common::LiveTeam;
using common::LiveTeamState;
using testing::Display;

// A live source the test changes.
struct Live final : ILiveSource {
  LiveSnapshotPtr snapshot;
  bool running = true;
  LiveSnapshotPtr Current() const override { return snapshot; }
  bool IslandRunning() const override { return running && snapshot; }
  void Set(LiveSnapshot s) {
    snapshot = std::make_shared<LiveSnapshot>(std::move(s));
    Changed.Raise();
  }
};

// Records what the page asks of its cast.
struct Cast final : ITodayCast {
  struct Drawn {
    std::string pack;
    int index;
    double size;
    TodayPose pose;
    bool worn;
  };
  std::vector<Drawn> drawn;
  int alive = 0;
  struct Figure final : ITodayFigure {
    Cast* cast;
    explicit Figure(Cast* c) : cast(c) { ++cast->alive; }
    ~Figure() override { --cast->alive; }
    void SetPose(TodayPose) override {}
  };
  void SetScale(double) override {}
  std::unique_ptr<ITodayFigure> Draw(const std::string& pack, int index, double size,
                                     TodayPose pose, bool worn, IPreviewHost&) override {
    drawn.push_back({pack, index, size, pose, worn});
    return std::make_unique<Figure>(this);
  }
  bool Settled() const override { return true; }
  void WhenSettled(std::function<void()> f) override { f(); }
  void SetVisible(bool) override {}
  std::string Describe() const override { return "cast"; }
};

LiveSnapshot teams(int n, int membersEach = 1, const std::string& client = "claude") {
  LiveSnapshot s;
  s.Pid = 1;
  s.At = TodayFixtures::Now();
  for (int i = 0; i < n; ++i) {
    LiveTeam t{"t-" + std::to_string(i),
               "team " + std::to_string(i),
               std::nullopt,
               i,
               std::nullopt,
               LiveTeamState::Working,
               membersEach,
               {}};
    for (int m = 0; m < membersEach; ++m)
      t.Members.push_back(LiveMember{"m-" + std::to_string(i) + "-" + std::to_string(m), client,
                                     LiveMemberState::Working, s.At - 60000, false, std::nullopt,
                                     common::LiveActivity::Editing});
    s.Teams.push_back(std::move(t));
  }
  return s;
}

struct TodayFixture : ::testing::Test {
  base::testing::ScratchFolder dir;
  rig::testing::SmallPack pack{"gradient", "gradient", 5};
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  GlibQueue queue;
  std::shared_ptr<Live> live = std::make_shared<Live>();
  std::shared_ptr<Cast> cast = std::make_shared<Cast>();
  std::shared_ptr<common::PackShelf> shelf = std::make_shared<common::PackShelf>("/nonexistent");
  std::unique_ptr<TodayPage> page;
  GtkWidget* window = nullptr;

  void SetUp() override {
    common::L10n::SetCurrent(common::Language::English);
    shelf->SetOverlay({{"gradient", pack.dir.path()}});
  }
  void TearDown() override {
    page.reset();
    if (window) gtk_window_destroy(GTK_WINDOW(window));
  }
  void Open(int width = 900, std::shared_ptr<IDemonstration> demo = nullptr) {
    Looks::Install(false);
    Context c;
    c.Link = &link;
    c.Shelf = shelf;
    c.Queue = &queue;
    c.Live = live;
    c.Demonstration = demo ? demo : std::make_shared<FixedDemonstration>(false);
    page = std::make_unique<TodayPage>(c, cast, nullptr, nullptr);
    window = gtk_window_new();
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
    gtk_window_set_child(GTK_WINDOW(window), page->Root());
    gtk_window_present(GTK_WINDOW(window));
    Display::Until([&] { return gtk_widget_get_width(page->Scroller()) > 0; });
    page->Shown(true);
    ASSERT_TRUE(Display::Idle());
  }
  int Bands() const {
    int n = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(page->Bands()); c;
         c = gtk_widget_get_next_sibling(c))
      ++n;
    return n;
  }
  static std::string Text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }
};

TEST_F(TodayFixture, EngineOffAndNobodyAtWork) {
  OSKEL_NEED_DISPLAY();
  auto s = teams(1);
  s.Engine = common::LiveEngine::Unavailable;
  live->Set(s);
  Open();
  EXPECT_FALSE(gtk_widget_get_visible(page->Headline())) << "engine off: no headline";
  EXPECT_NE(Text(page->Line()).find("can't look for agents"), std::string::npos);

  live->Set(teams(0));
  page->Render();
  EXPECT_EQ(page->Describe().rfind("Empty; headline \"Nobody at work now\"", 0), 0u);
  ASSERT_EQ(cast->drawn.size(), 3u);
  EXPECT_EQ(cast->drawn[2].index, 4);
  EXPECT_EQ(cast->drawn[0].pose, TodayPose::Asleep);
  EXPECT_EQ(cast->drawn[0].size, TodayPageModel::SleeperSize(shelf->BodyFill("gradient")));
  EXPECT_TRUE(gtk_widget_get_visible(page->PlayButton()));
  page->Play();  // the fixed seam asks nothing: pending at once
  EXPECT_FALSE(gtk_widget_get_visible(page->PlayButton()));
  EXPECT_FALSE(gtk_widget_get_visible(page->Line()));
  EXPECT_TRUE(page->ShowsDemonstrationPlaying());
  page->Render();
  EXPECT_EQ(cast->drawn.size(), 3u) << "the same pack and flag draw no new sleepers";

  live->running = false;
  page->Render();
  EXPECT_EQ(Text(page->Headline()), "The island is not running.");
  EXPECT_EQ(page->Sleepers(), 0u);
  EXPECT_EQ(cast->alive, 0);
}

// The island sends its live state every couple of seconds, mostly as it
// was: a change that changes nothing lays out, builds and draws nothing,
// with the team panel open too; one member more rebuilds that team's list.
TEST_F(TodayFixture, AnUnchangedLiveStateRebuildsNothing) {
  OSKEL_NEED_DISPLAY();
  const auto same = teams(3, 2);
  live->Set(same);
  Open();
  page->ShowFirstTeam();
  ASSERT_TRUE(page->PanelOpen());
  ASSERT_TRUE(Display::Idle());
  const long layouts = page->Layouts(), rows = page->RowsBuilt();
  const std::size_t drawn = cast->drawn.size();
  for (int i = 0; i < 5; ++i) {
    live->Set(same);
    ASSERT_TRUE(Display::Idle());
  }
  EXPECT_EQ(page->Layouts(), layouts);
  EXPECT_EQ(page->RowsBuilt(), rows);
  EXPECT_EQ(cast->drawn.size(), drawn);
  auto more = same;
  more.Teams[2].Members.push_back(more.Teams[2].Members[0]);
  more.Teams[2].Members.back().Id = "m-2-extra";
  live->Set(more);
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(page->RowsBuilt(), rows + 1) << "only the card of the team that changed";
  EXPECT_EQ(page->Layouts(), layouts);
}

TEST_F(TodayFixture, ColumnsBandsAndBadges) {
  OSKEL_NEED_DISPLAY();
  live->Set(teams(3, 3));
  Open(600);
  EXPECT_EQ(page->Columns(std::nullopt), 2);
  EXPECT_EQ(Bands(), 2);
  auto* parts = page->PartsOf("t-0");
  ASSERT_NE(parts, nullptr);
  live->Set(teams(5));
  page->Render();
  EXPECT_EQ(Bands(), 3);
  // The short last band keeps the columns of the full ones.
  GtkWidget* last = gtk_widget_get_first_child(gtk_widget_get_last_child(page->Bands()));
  GtkWidget* first = gtk_widget_get_first_child(last);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(gtk_widget_get_next_sibling(first), nullptr);
  EXPECT_NE(page->Describe().find("; 5 teams in 2 columns"), std::string::npos) << page->Describe();
  // Five figures, one per team with an ordinal, each drawn once.
  EXPECT_EQ(cast->alive, 5);
  page->Render();
  EXPECT_EQ(cast->alive, 5);
}

// One team on a wide page: its card is as tall as what it lists and no
// wider than a card may be.
TEST_F(TodayFixture, ACardTakesItsContentsHeightAndAtMostItsWidth) {
  OSKEL_NEED_DISPLAY();
  live->Set(teams(1, 2));
  Open(900);
  GtkWidget* card = page->CardOf("t-0");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(card) > 0; }));
  // What it needs in its column (margins and all).
  auto natural = [&] {
    int min = 0, height = 0;
    gtk_widget_measure(card, GTK_ORIENTATION_VERTICAL,
                       gtk_widget_get_width(gtk_widget_get_parent(card)), &min, &height, nullptr,
                       nullptr);
    return height;
  };
  ASSERT_TRUE(Display::Idle());
  // Not stretched to the page's height: the page has room to spare.
  EXPECT_LE(gtk_widget_get_height(card), natural());
  EXPECT_LT(gtk_widget_get_height(card), gtk_widget_get_height(page->Bands()) / 2);
  EXPECT_LE(gtk_widget_get_width(card), TodayPageModel::kMaxCardWidth);
}

TEST_F(TodayFixture, APanelWhoseTeamLeftSaysNobody) {
  OSKEL_NEED_DISPLAY();
  live->Set(teams(2, 2));
  Open();
  int raised = 0;
  page->PanelChanged = [&] { ++raised; };
  page->ShowFirstTeam();
  EXPECT_TRUE(page->PanelOpen());
  EXPECT_TRUE(gtk_widget_get_visible(page->PanelWidget()));
  EXPECT_EQ(Text(page->PanelLabel()), "AT WORK NOW \xc2\xb7 2");
  live->Set(teams(0));
  page->Render();
  EXPECT_EQ(Text(page->PanelLabel()), "AT WORK NOW \xc2\xb7 0");
  GtkWidget* only = gtk_widget_get_first_child(page->PanelRows());
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(Text(only), "Nobody");
  EXPECT_EQ(gtk_widget_get_next_sibling(only), nullptr);
  page->Shown(false);
  EXPECT_FALSE(page->PanelOpen()) << "hiding the page closes its panel";
  EXPECT_GE(raised, 2);
}

TEST_F(TodayFixture, ATryOnIsDrawnNotWornUntilItEnds) {
  OSKEL_NEED_DISPLAY();
  ASSERT_TRUE(common::OskelSettings::Update(dir.path(), [](common::OskelSettings& s) {
    s.pack = "gradient";
    s.tryOn = "soft";
  }));
  live->Set(teams(1));
  Open();
  ASSERT_FALSE(cast->drawn.empty());
  EXPECT_EQ(cast->drawn.back().pack, "soft");
  EXPECT_FALSE(cast->drawn.back().worn);
  ASSERT_TRUE(
      common::OskelSettings::Update(dir.path(), [](common::OskelSettings& s) { s.tryOn.reset(); }));
  page->Refresh();
  EXPECT_EQ(cast->drawn.back().pack, "gradient");
  EXPECT_TRUE(cast->drawn.back().worn);
  EXPECT_EQ(cast->alive, 1);
}

// Escape as the user presses it: the window has the keyboard, and no
// widget of the page holds the focus (a click on a team takes none).
void pressEscape(GtkWidget* window) {
  ::Display* x = Display::Client();
  ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XSetInputFocus(x, xid, RevertToParent, CurrentTime);
  KeyCode escape = XKeysymToKeycode(x, XK_Escape);
  XTestFakeKeyEvent(x, escape, True, 0);
  XTestFakeKeyEvent(x, escape, False, 0);
  // Once the server has taken the keys, their events are on their way to
  // the window before anything the window asks of the server next.
  XSync(x, False);
}

TEST_F(TodayFixture, EscapeClosesAnOpenPanelAndKeepsItsTeam) {
  OSKEL_NEED_DISPLAY();
  live->Set(teams(2, 2));
  Open();
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  page->ShowTeam("t-1");
  ASSERT_TRUE(page->PanelOpen());
  pressEscape(window);
  EXPECT_TRUE(Display::Until([&] { return !page->PanelOpen(); }));
  EXPECT_FALSE(gtk_widget_get_visible(page->PanelWidget()));
  // Closed, Escape changes nothing; the panel opens again on its team.
  pressEscape(window);
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(page->PanelOpen());
  page->TogglePanel();
  EXPECT_TRUE(page->PanelOpen());
  EXPECT_EQ(page->Selected(), std::optional<std::string>("t-1"));
  // With the focus on a widget of the page, Escape closes it as well.
  ASSERT_TRUE(gtk_widget_grab_focus(page->PlayButton()) || gtk_widget_grab_focus(page->Scroller()));
  pressEscape(window);
  EXPECT_TRUE(Display::Until([&] { return !page->PanelOpen(); }));
}

TEST_F(TodayFixture, HostileLiveStates) {
  OSKEL_NEED_DISPLAY();
  // 600 teams; then one team of 2,000 agents of products nobody knows.
  live->Set(teams(600));
  Open();
  EXPECT_NE(page->Describe().find("; 600 teams in 4 columns"), std::string::npos)
      << page->Describe();
  live->Set(teams(1, 2000, "no-such-agent"));
  page->Render();
  EXPECT_NE(page->Describe().find("1 teams in 1 columns (0 finishing), 2000 members"),
            std::string::npos);
  EXPECT_EQ(cast->alive, 1);
  // A section filled to its 256 KiB by one team's name and title.
  auto full = teams(1);
  full.Teams[0].Name = std::string(128 * 1024, 'n');
  full.Teams[0].Members[0].Title = std::string(120 * 1024, 't');
  live->Set(full);
  page->Render();
  ASSERT_TRUE(Display::Idle());
  EXPECT_NE(page->Describe().find("1 teams in 1 columns (0 finishing), 1 members"),
            std::string::npos);
}

TEST_F(TodayFixture, LiveCharactersUpToTheCapAndDiscsPastIt) {
  OSKEL_NEED_DISPLAY();
  rig::comp::RetainedCompositor compositor;
  TodayCasts::Parts parts;
  parts.Shelf = shelf.get();
  parts.Preview = std::make_shared<PlaceholderCharacterPreview>();
  parts.Compositor = &compositor;
  parts.Queue = &queue;
  auto live = std::make_shared<RigTodayCast>(parts, 1);
  live->SetScale(1);
  Looks::Install(false);
  this->live->Set(teams(2));
  Context c;
  c.Link = &link;
  c.Shelf = shelf;
  c.Queue = &queue;
  c.Live = this->live;
  c.Demonstration = std::make_shared<FixedDemonstration>(false);
  page = std::make_unique<TodayPage>(c, live, &compositor, &queue);
  window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_window_set_child(GTK_WINDOW(window), page->Root());
  gtk_window_present(GTK_WINDOW(window));
  Display::Until([&] { return gtk_widget_get_width(page->Scroller()) > 0; });
  page->Shown(true);
  ASSERT_TRUE(Display::Until([&] { return live->Acting() + live->Stills() == 2; }));
  std::vector<std::string> showing{page->HostOf("t-0")->Showing(), page->HostOf("t-1")->Showing()};
  EXPECT_EQ(showing, (std::vector<std::string>{"live", "disc"}));
  auto* view = page->HostOf("t-0")->View();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(Display::Until([&] { return view->Frames() > 0; }));
  EXPECT_NE(page->Describe().find("1 acting, 1 pictures past the cap of 1"), std::string::npos)
      << page->Describe();
  page.reset();
  EXPECT_EQ(live->Acting(), 0) << "the page's figures end with it";
  live->Dispose();
}

TEST(TodayWidgets, MarksAndPictures) {
  OSKEL_NEED_DISPLAY();
  GtkWidget* codex = TodayUi::Mark("codex", 14);
  ASSERT_NE(codex, nullptr);
  g_object_ref_sink(codex);
  EXPECT_EQ(gtk_widget_get_width(codex), 0);
  int w = 0;
  gtk_widget_measure(codex, GTK_ORIENTATION_HORIZONTAL, -1, &w, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, 14);
  g_object_unref(codex);
  EXPECT_EQ(TodayUi::Mark("copilot", 14), nullptr);

  base::testing::ScratchFolder dir;
  auto picture = rig::comp::Pixels::Make(40, 20);
  std::string file = dir.path() + "/whole.png";
  ASSERT_TRUE(rig::gfx::WritePng(picture, file));
  auto decoded = FigureHost::Decode(file, 92);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width, 92);
  EXPECT_EQ(decoded->Height, 46);
  // A picture cut short by a child that died while writing it.
  std::string bytes = *rig::gfx::EncodePng(picture);
  std::ofstream(dir.path() + "/cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(FigureHost::Decode(dir.path() + "/cut.png", 92), std::nullopt);
  FigureHost host(nullptr, nullptr);
  host.SetSize(92);
  host.ShowPicture(dir.path() + "/cut.png", 92, 92);
  EXPECT_EQ(host.Showing(), "nothing");
  host.ShowPicture(file, 92, 138);
  EXPECT_EQ(host.Showing(), "picture 138px");
}

}  // namespace
}  // namespace oskel::settings::gtk

namespace oskel::settings::gtk {
namespace {

// A host that goes before the window it is shown in leaves every kind of
// parent whole: the parent's teardown finds nothing of it to let go again.
TEST(FigureHost, GoingBeforeItsWindowLeavesItsParentWhole) {
  OSKEL_NEED_DISPLAY();
  static int criticals = 0;
  guint handler = g_log_set_handler(
      "Gtk", G_LOG_LEVEL_CRITICAL,
      +[](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }, nullptr);
  using Put = void (*)(GtkWidget * parent, GtkWidget * child);
  const std::pair<const char*, Put> parents[] = {
      {"flow box", [](GtkWidget* p, GtkWidget* c) { gtk_flow_box_append(GTK_FLOW_BOX(p), c); }},
      {"button", [](GtkWidget* p, GtkWidget* c) { gtk_button_set_child(GTK_BUTTON(p), c); }},
      {"box", [](GtkWidget* p, GtkWidget* c) { gtk_box_append(GTK_BOX(p), c); }},
  };
  for (const auto& [name, put] : parents) {
    criticals = 0;
    GtkWidget* parent = std::string(name) == "flow box" ? gtk_flow_box_new()
                        : std::string(name) == "button"
                            ? gtk_button_new()
                            : gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    auto host = std::make_unique<FigureHost>(nullptr, nullptr);
    host->SetSize(92);
    host->ShowPlaceholder(60);
    put(parent, host->Widget());
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), parent);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(host->Widget()); })) << name;
    host.reset();
    gtk_window_destroy(GTK_WINDOW(window));
    ASSERT_TRUE(Display::Idle());
    EXPECT_EQ(criticals, 0) << name;
  }
  g_log_remove_handler("Gtk", handler);
}

}  // namespace
}  // namespace oskel::settings::gtk
