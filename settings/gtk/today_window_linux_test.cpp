// The Today page inside the settings window on a private X server: the
// window follows a live change of the display scale, and "Play
// demonstration" reaches the real island program and comes back to Today.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/text/l10n.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/today_page.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/live/live_state_reader.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/today/today_fixtures.h"

// Last: it brings Xlib, whose macros clash with our names.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using base::testing::Slurp;
using testing::Display;
using testing::ScaleSettings;

// Notes the scales it is given and the scale of every picture asked of it.
struct Preview final : ICharacterPreview {
  double scale = 1;
  std::vector<double> given, drawnAt;
  std::unique_ptr<PreviewHandle> Draw(const std::string&, int, double, bool,
                                      IPreviewHost&) override {
    drawnAt.push_back(scale);
    return std::make_unique<PreviewHandle>();
  }
  void SetScale(double s) override {
    scale = s;
    given.push_back(s);
  }
};

struct Live final : ILiveSource {
  LiveSnapshotPtr snapshot;
  LiveSnapshotPtr Current() const override { return snapshot; }
  bool IslandRunning() const override { return snapshot != nullptr; }
};

struct TodayWindow : ::testing::Test {
  base::testing::ScratchFolder dir;
  common::StateRoot root{common::StateRoot::FullPath(dir.path()), true};
  Options options;
  Seams seams;
  GlibQueue queue;
  void SetUp() override {
    common::L10n::SetCurrent(common::Language::English);
    seams.Shelf = std::make_shared<common::PackShelf>("/nonexistent");
    Log::Open(root.Path);
  }
  void TearDown() override { Log::Close(); }
  std::string Log() const { return Slurp(root.Path + "/Logs/settings.log"); }
  static TodayPage& Today(MainWindow& window) {
    return *dynamic_cast<TodayPage*>(window.PageFor("today"));
  }
};

TEST_F(TodayWindow, ALiveScaleChangeReachesThePreviewsAndDrawsTheCharactersAgain) {
  OSKEL_NEED_DISPLAY();
  IslandLink link{root, "/nonexistent/Oskel"};
  auto preview = std::make_shared<Preview>();
  auto live = std::make_shared<Live>();
  common::LiveSnapshot two;
  two.Pid = 1;
  two.At = TodayFixtures::Now();
  for (int i : {0, 1}) {
    std::string id = i ? "b" : "a";
    two.Teams.push_back(common::LiveTeam{
        id, id, std::nullopt, i, std::nullopt, common::LiveTeamState::Working, 1, {}});
    two.Teams.back().Members.push_back(
        common::LiveMember{id + "-1", "claude", common::LiveMemberState::Working, two.At - 60000,
                           false, std::nullopt, common::LiveActivity::Editing});
  }
  live->snapshot = std::make_shared<common::LiveSnapshot>(two);
  seams.Preview = preview;
  seams.Live = live;
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  ASSERT_TRUE(Display::Until([&] { return preview->drawnAt.size() == 2; }));
  EXPECT_EQ(window.Scale(), 1);

  ScaleSettings settings(Display::Client());
  settings.Publish(2);
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_scale_factor(window.Window()) == 2; }))
      << "GDK did not take the published scale";
  ASSERT_TRUE(Display::Until([&] { return preview->drawnAt.size() >= 4; }));
  EXPECT_EQ(window.Scale(), 2);
  EXPECT_EQ(preview->given.back(), 2);
  // Both figures were drawn once more, at the new scale.
  EXPECT_EQ(std::vector<double>(preview->drawnAt.begin() + 2, preview->drawnAt.end()),
            (std::vector<double>{2, 2}));
  EXPECT_NE(Log().find("display scale 1 -> 2: the characters are drawn again"), std::string::npos)
      << Log();
  // The least size follows the scale: 760 x 540 DIPs, at most the work area.
  EXPECT_NE(Log().find("minimum size 760 x 540 px at scale 1 (work area "), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("minimum size 1520 x "), std::string::npos) << Log();
  EXPECT_NE(Log().find(" px at scale 2 (work area "), std::string::npos) << Log();

  settings.Publish(1);
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_scale_factor(window.Window()) == 1; }));
  ASSERT_TRUE(Display::Until([&] { return preview->drawnAt.size() >= 6; }));
  EXPECT_EQ(preview->drawnAt.back(), 1);
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(preview->drawnAt.size(), 6u) << "one drawing per figure and change";
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// The team panel opens inside the window it is given: at the window's
// least size, in either language, the window keeps its width and the
// panel its own, its long texts wrapped or cut short.
TEST_F(TodayWindow, TheTeamPanelFitsTheWindowItOpensIn) {
  OSKEL_NEED_DISPLAY();
  IslandLink link{root, "/nonexistent/Oskel"};
  auto live = std::make_shared<Live>();
  live->snapshot =
      std::make_shared<common::LiveSnapshot>(TodayFixtures::Teams(TodayFixtures::Now()));
  seams.Live = live;
  seams.Preview = std::make_shared<Preview>();
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  for (auto language : {common::Language::English, common::Language::SimplifiedChinese}) {
    common::L10n::SetCurrent(language);
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(window.Window()) > 0; }));
    // The least size the window takes: 760 x 540.
    XWindow::MoveResize(window.Window(), PixelRect{40, 40, 760, 540});
    window.Navigate("today");
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(window.Window()) < 800; }))
        << gtk_widget_get_width(window.Window());
    ASSERT_TRUE(Display::Idle());
    const int before = gtk_widget_get_width(window.Window());
    Today(window).ShowFirstTeam();
    ASSERT_TRUE(Display::Idle());
    EXPECT_EQ(gtk_widget_get_width(window.Window()), before);
    EXPECT_TRUE(gtk_widget_get_mapped(Today(window).PanelWidget()));
    EXPECT_LE(gtk_widget_get_width(Today(window).PanelWidget()), 320) << "no wider than asked";
    // The teams are laid out again in the room left beside it, none cut off.
    EXPECT_LE(gtk_widget_get_width(Today(window).Bands()),
              gtk_widget_get_width(Today(window).Scroller()) - 32);
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
}

// Keys as the user presses them, to the window that has the keyboard.
void press(GtkWidget* window, std::initializer_list<KeySym> chord) {
  ::Display* x = Display::Client();
  ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XSetInputFocus(x, xid, RevertToParent, CurrentTime);
  for (KeySym k : chord) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, 0);
  for (auto k = std::rbegin(chord); k != std::rend(chord); ++k)
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, 0);
  XSync(x, False);
}

std::string tooltipOf(GtkWidget* widget) {
  const char* text = gtk_widget_get_tooltip_text(widget);
  return text ? text : "";
}

// The panel toggle says what a click does, and Ctrl+W and Ctrl+Q close
// the window.
TEST_F(TodayWindow, ThePanelToggleSaysWhatAClickDoesAndCtrlWOrQCloses) {
  OSKEL_NEED_DISPLAY();
  IslandLink link{root, "/nonexistent/Oskel"};
  auto live = std::make_shared<Live>();
  seams.Live = live;
  seams.Demonstration = std::make_shared<FixedDemonstration>(false);
  for (KeySym key : {XK_w, XK_q}) {
    live->snapshot.reset();
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(window.Window()); }));
    GtkWidget* toggle = window.PanelToggle();
    EXPECT_EQ(tooltipOf(toggle), "Click a team to see it here");
    live->snapshot =
        std::make_shared<common::LiveSnapshot>(TodayFixtures::Teams(TodayFixtures::Now()));
    Today(window).Render();
    window.Navigate("today");
    EXPECT_EQ(tooltipOf(toggle), "Show the Team");
    Today(window).ShowFirstTeam();
    EXPECT_EQ(tooltipOf(toggle), "Hide the Team");
    EXPECT_EQ(Ui::NameOf(toggle), "Team");
    bool closed = false;
    window.Closed = [&] { closed = true; };
    press(window.Window(), {XK_Control_L, key});
    EXPECT_TRUE(Display::Until([&] { return closed; })) << XKeysymToString(key);
  }
}

TEST_F(TodayWindow, PlayDemonstrationOnAnIdleIslandPlaysItsDemonstrationAndTodayShowsIt) {
  OSKEL_NEED_DISPLAY();
  // The island as it runs for the user, idle: no window, no engine.
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-window", "--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", root.Path}, {"OSKEL_LANG", "en"}};
  o.outputFile = dir / "out.txt";
  o.errorFile = dir / "err.txt";
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  const std::string islandLog = root.Path + "/Logs/oskel.log";
  // No program to start: the demonstration must come from the island that
  // runs, by its request.
  IslandLink link{root, "/nonexistent/Oskel"};
  ASSERT_TRUE(Display::UntilListening(link)) << "the island never listened";
  seams.Preview = std::make_shared<Preview>();
  auto reader = std::make_shared<LiveStateReader>(
      common::StateRoot::InstanceName(root.Path, "island-state"),
      common::StateRoot::InstanceName(root.Path, "island-state.changed"));
  seams.Live = reader;
  seams.Demonstration = std::make_shared<IslandDemonstration>(link);
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto& today = Today(window);
  ASSERT_TRUE(Display::Until([&] { return today.Describe().rfind("Empty;", 0) == 0; }, 30000))
      << today.Describe();
  ASSERT_TRUE(gtk_widget_get_visible(today.PlayButton()));

  // A button's activation shows it pressed for a moment, then clicks.
  ASSERT_TRUE(gtk_widget_activate(today.PlayButton()));
  EXPECT_TRUE(Display::Until([&] { return !gtk_widget_get_visible(today.PlayButton()); }));
  EXPECT_TRUE(Display::Until(
      [&] {
        return Slurp(islandLog).find("demonstration: starts (asked by the settings window)") !=
               std::string::npos;
      },
      30000))
      << Slurp(islandLog);
  // Today shows what the island plays: its made-up teams, from the live
  // section, marked as the demonstration.
  ASSERT_TRUE(Display::Until(
      [&] {
        return today.View() && today.View()->Demo && !today.View()->Teams.empty() &&
               today.ShowsDemonstrationPlaying();
      },
      60000))
      << today.Describe();
  EXPECT_EQ(today.Describe().rfind("Teams, demonstration; ", 0), 0u) << today.Describe();
  EXPECT_FALSE(gtk_widget_get_visible(today.PlayButton()));

  // Each team wears on Today the character its first agent wears on the
  // island (an agent keeps its drawing while it stands there).
  auto worn = [&] {
    std::map<std::string, int> faces;
    static const std::regex line("agents wear:([^\\n]*)"), pair(" ([^ ;]+) ([0-9]+);");
    std::string text = Slurp(islandLog);
    for (std::sregex_iterator l(text.begin(), text.end(), line), end; l != end; ++l) {
      std::string said = (*l)[1];
      for (std::sregex_iterator p(said.begin(), said.end(), pair); p != end; ++p)
        faces[(*p)[1]] = std::stoi((*p)[2]);
    }
    return faces;
  };
  auto islandFace = [](const TodayTeam& team, const std::map<std::string, int>& faces) {
    for (const auto& m : team.Members)
      if (auto it = faces.find(m.Id); it != faces.end()) return std::optional<int>(it->second);
    return std::optional<int>();
  };
  std::size_t compared = 0;
  ASSERT_TRUE(Display::Until(
      [&] {
        auto faces = worn();
        compared = 0;
        if (!today.View()) return false;
        for (const auto& team : today.View()->Teams)
          if (team.Face && islandFace(team, faces)) ++compared;
        return compared >= 2;
      },
      60000))
      << today.Describe() << "\n"
      << Slurp(islandLog);
  auto faces = worn();
  for (const auto& team : today.View()->Teams) {
    if (!team.Face || !islandFace(team, faces)) continue;
    EXPECT_EQ(*team.Face, *islandFace(team, faces)) << team.Name;
    EXPECT_EQ(team.Figure(), team.Face) << team.Name << ": drawn in its agent's drawing";
  }

  // Closing the window while it plays ends the demonstration.
  bool closed = false;
  window.Closed = [&] { closed = true; };
  window.Close();
  ASSERT_TRUE(Display::Until([&] { return closed; }));
  EXPECT_TRUE(Display::Until(
      [&] { return Slurp(islandLog).find("demonstration: ended (") != std::string::npos; }, 30000))
      << Slurp(islandLog);
}

}  // namespace
}  // namespace oskel::settings::gtk
