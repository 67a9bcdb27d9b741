// The window layer on a private X server: the capsule tabs, the page
// builders' layout and dumps, and the main window's navigation, header bar
// and place.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/settings/oskel_settings.h"
#include "common/text/l10n.h"
#include "settings/gtk/capsule_tabs.h"
#include "settings/gtk/capture.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/general_page.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/capture_plan.h"
#include "shop/channel/shop_channel.h"

// Last: it brings Xlib, whose macros clash with our names.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using testing::Display;

// A window holding `child` at a size, shown and laid out.
struct Shown {
  GtkWidget* window = gtk_window_new();
  Shown(GtkWidget* child, int width, int height) {
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    Display::Until([&] { return gtk_widget_get_width(child) > 0; });
    EXPECT_TRUE(Display::Idle());
  }
  ~Shown() { gtk_window_destroy(GTK_WINDOW(window)); }
};

TEST(CapsuleTabsWidget, ClicksRaiseChosenOnlyForAnotherTab) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);
  CapsuleTabs tabs({"Appearance", "General"}, true);
  std::vector<int> chosen;
  tabs.Chosen = [&](std::int32_t i) { chosen.push_back(i); };
  Shown shown(tabs.Widget(), 300, 40);
  tabs.SetSelectedIndex(0);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tabs.Tab(0))));
  g_signal_emit_by_name(tabs.Tab(0), "clicked");  // the chosen one: nothing
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tabs.Tab(0))));
  g_signal_emit_by_name(tabs.Tab(1), "clicked");
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_EQ(tabs.Describe(), "Appearance General*");
  EXPECT_NEAR(gtk_widget_get_opacity(tabs.Tab(0)), 0.82, 0.005);  // GTK keeps 1/255 steps
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tabs.Tab(0))));
  // A compact capsule's tabs are 20 high.
  EXPECT_EQ(gtk_widget_get_height(tabs.Tab(0)), 20);
}

// The thumb's place and the chosen tab's, in the capsule's coordinates.
graphene_rect_t boundsIn(GtkWidget* widget, GtkWidget* capsule) {
  graphene_rect_t box;
  graphene_rect_init(&box, 0, 0, 0, 0);
  if (!gtk_widget_compute_bounds(widget, capsule, &box)) ADD_FAILURE() << "not laid out";
  return box;
}

bool under(const CapsuleTabs& tabs, std::size_t tab) {
  graphene_rect_t t = boundsIn(tabs.ThumbWidget(), tabs.Widget()),
                  b = boundsIn(tabs.Tab(tab), tabs.Widget());
  return gtk_widget_get_child_visible(tabs.ThumbWidget()) && graphene_rect_equal(&t, &b);
}

TEST(CapsuleTabsWidget, TheThumbLiesUnderTheChosenTabAndSlidesOnlyWithAnimationsOn) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);
  GtkSettings* settings = gtk_settings_get_default();
  for (bool animations : {false, true}) {
    SCOPED_TRACE(animations ? "animations on" : "animations off");
    g_object_set(settings, "gtk-enable-animations", animations ? TRUE : FALSE, nullptr);
    CapsuleTabs tabs({"Appearance", "General", "Today"}, false);
    // Chosen before the first layout: the first layout places it.
    tabs.SetSelectedIndex(2);
    Shown shown(tabs.Widget(), 400, 40);
    EXPECT_TRUE(under(tabs, 2));
    tabs.SetSelectedIndex(0);
    if (animations) {
      EXPECT_TRUE(Display::Until([&] { return tabs.Sliding(); }));
      EXPECT_TRUE(Display::Until([&] { return !tabs.Sliding(); }));
    } else {
      ASSERT_TRUE(Display::Idle());
      EXPECT_FALSE(tabs.Sliding());
    }
    ASSERT_TRUE(Display::Idle());
    EXPECT_TRUE(under(tabs, 0));
    tabs.SetSelectedIndex(-1);
    ASSERT_TRUE(Display::Idle());
    EXPECT_FALSE(gtk_widget_get_child_visible(tabs.ThumbWidget()));
  }
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

// Pixels with any ink in a picture.
int inked(const rig::gfx::Pixels& p) {
  int n = 0;
  for (std::size_t i = 3; i < p.Bgra->size(); i += 4) n += (*p.Bgra)[i] > 0;
  return n;
}

TEST(Shadowed, TheLabelDrawsItsShadowBelowTheText) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(true);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* plain = gtk_label_new("Oskel");
  GtkWidget* soft = gtk_label_new("Oskel");
  gtk_box_append(GTK_BOX(column), plain);
  GtkWidget* holder = Looks::Shadowed(soft, 5, 2);
  gtk_box_append(GTK_BOX(column), holder);
  EXPECT_EQ(gtk_widget_get_parent(soft), holder);
  EXPECT_FALSE(gtk_widget_get_can_target(holder));
  Shown shown(column, 200, 80);
  auto a = CapturePictures::Render(plain), b = CapturePictures::Render(holder);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Width, b->Width);
  // The same text, with a halo of shadow around it.
  EXPECT_GT(inked(*b), inked(*a) + inked(*a) / 4);
  // Without its shadow, the text alone.
  Looks::ShowShadow(holder, false);
  ASSERT_TRUE(Display::Idle());
  auto c = CapturePictures::Render(holder);
  ASSERT_TRUE(c);
  EXPECT_EQ(inked(*c), inked(*a));
  Looks::Install(false);
}

// A 2 × 2 icon file with 32-bit pixels: bottom row first, blue-green-red-
// alpha, then the (unused) transparency mask.
std::string tinyIco() {
  auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(i < 4 ? v >> (8 * i) & 0xFF : 0);
    return s;
  };
  std::string bmp =
      le(40, 4) + le(2, 4) + le(4, 4) + le(1, 2) + le(32, 2) + le(0, 4) + le(24, 4) + le(0, 16);
  bmp += le(0xFFFF0000, 4) + le(0x800000FF, 4);  // bottom: red, half-clear blue
  bmp += le(0xFF00FF00, 4) + le(0xFF00FF00, 4);  // top: green
  bmp += std::string(8, '\0');
  return le(0, 2) + le(1, 2) + le(1, 2) + "\x02\x02" + std::string(2, '\0') + le(1, 2) + le(32, 2) +
         le(static_cast<std::uint32_t>(bmp.size()), 4) + le(22, 4) + bmp;
}

// Text without a size of its own takes the sheet's size, not the system's
// font: Windows gives GTK its message font (8 pt under Wine), which made
// such buttons and drop-downs smaller there.
TEST(WindowLooks, ControlsWithoutASizeOfTheirOwnTakeTheSheetsWhateverTheSystemSays) {
  OSKEL_NEED_DISPLAY();
  GtkSettings* settings = gtk_settings_get_default();
  gchar* was = nullptr;
  g_object_get(settings, "gtk-font-name", &was, nullptr);
  Looks::Install(false);
  auto pixelsOf = [](GtkWidget* w) {
    const PangoFontDescription* font =
        pango_context_get_font_description(gtk_widget_get_pango_context(w));
    double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
    return pango_font_description_get_size_is_absolute(font) ? size : size * 96 / 72;
  };
  for (const char* system : {"Sans 8", "Sans 10", "Sans 14"}) {
    SCOPED_TRACE(system);
    g_object_set(settings, "gtk-font-name", system, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* button = gtk_button_new_with_label("Restore default");
    const char* const choices[] = {"100% (default)", nullptr};
    GtkWidget* dropDown = gtk_drop_down_new_from_strings(choices);
    GtkWidget* body = gtk_label_new("body");
    gtk_widget_add_css_class(body, Looks::kBody);
    gtk_box_append(GTK_BOX(box), button);
    gtk_box_append(GTK_BOX(box), dropDown);
    gtk_box_append(GTK_BOX(box), body);
    Shown shown(box, 300, 120);
    EXPECT_NEAR(pixelsOf(gtk_button_get_child(GTK_BUTTON(button))), 10 * 96.0 / 72, 0.01);
    EXPECT_NEAR(pixelsOf(dropDown), 10 * 96.0 / 72, 0.01);
    EXPECT_NEAR(pixelsOf(body), 14, 0.01) << "a style with its own size keeps it";
  }
  g_object_set(settings, "gtk-font-name", was, nullptr);
  g_free(was);
}

TEST(WindowIcon, AnIconFileReachesTheWindowManagerAndABrokenOneIsAnError) {
  OSKEL_NEED_DISPLAY();
  GtkWidget* label = gtk_label_new("icon");
  Shown shown(label, 100, 40);
  ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(shown.window)));
  ::Display* client = Display::Client();
  auto iconOf = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(client, xid, XInternAtom(client, "_NET_WM_ICON", False), 0, 64, False,
                       XA_CARDINAL, &type, &format, &items, &after, &data);
    // Xlib widens each 32-bit item to a long, sign and all.
    std::vector<std::uint32_t> icon;
    for (unsigned long i = 0; i < items; ++i)
      icon.push_back(static_cast<std::uint32_t>(reinterpret_cast<unsigned long*>(data)[i]));
    if (data) XFree(data);
    return icon;
  };

  base::testing::ScratchFolder none, broken, good;
  EXPECT_EQ(XWindow::SetProgramIcon(shown.window, none.path()), std::nullopt)
      << "no icon file: nothing to say";
  EXPECT_TRUE(iconOf().empty());
  broken.write("Oskel.ico", std::string("\0\0\1\0\1\0junk", 10));
  EXPECT_NE(XWindow::SetProgramIcon(shown.window, broken.path()), std::nullopt);
  EXPECT_TRUE(iconOf().empty());
  good.write("Oskel.ico", tinyIco());
  EXPECT_EQ(XWindow::SetProgramIcon(shown.window, good.path()), std::nullopt);
  EXPECT_EQ(iconOf(),
            (std::vector<std::uint32_t>{2, 2, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0x800000FF}));
}

TEST(PageBuilders, ColumnSectionsAndCards) {
  OSKEL_NEED_DISPLAY();
  auto [viewer, body] = Ui::Page("General", 680);
  auto card = Ui::MakeCard("Title", std::nullopt, Ui::Button("Play", false, nullptr));
  auto other = Ui::MakeCard("Other", std::string("Detail"), nullptr);
  GtkWidget* third = Ui::Quiet("quiet");
  GtkWidget* section = Ui::Section(std::string("Heading"), {card.Root, other.Root, third});
  gtk_box_append(GTK_BOX(body), section);
  // Title, row, hairline, row, hairline, row.
  std::vector<std::string> kinds;
  for (GtkWidget* c = gtk_widget_get_first_child(section); c; c = gtk_widget_get_next_sibling(c))
    kinds.push_back(GTK_IS_SEPARATOR(c)                               ? "line"
                    : c == card.Root || c == other.Root || c == third ? "row"
                                                                      : "title");
  EXPECT_EQ(kinds, (std::vector<std::string>{"title", "row", "line", "row", "line", "row"}));
  EXPECT_FALSE(gtk_widget_get_visible(card.Line));
  EXPECT_TRUE(gtk_widget_get_visible(other.Line));

  for (auto [width, column] : {std::pair{500, 500}, std::pair{1000, 736}}) {
    g_object_ref(viewer);
    Shown shown(viewer, width, 400);
    // The body's margins are the column's paddings.
    EXPECT_EQ(gtk_widget_get_width(body) + 56, column) << width;
    gtk_window_set_child(GTK_WINDOW(shown.window), nullptr);
  }
  g_object_unref(viewer);
}

TEST(PageBuilders, DumpsOfALaidOutCard) {
  OSKEL_NEED_DISPLAY();
  GtkWidget* button = Ui::Button("Play", false, nullptr);
  auto card = Ui::MakeCard("Demonstration", std::nullopt, button);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), card.Root);
  Shown shown(box, 600, 200);
  std::string text = Ui::Describe(card, button);
  EXPECT_EQ(text.rfind("card 600x", 0), 0u) << text;
  EXPECT_NE(text.find("(0 line(s)); control"), std::string::npos) << text;  // no detail
  EXPECT_NE(text.find("[Button \"Play\", focusable]"), std::string::npos) << text;
  EXPECT_EQ(Ui::TabOrder(box), "[Button \"Play\", focusable]");
}

struct WindowFixture : ::testing::Test {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  Options options;
  Seams seams;
  GlibQueue queue;
  void SetUp() override {
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
    common::L10n::SetCurrent(common::Language::English);
  }
  // Shows General in `window` and waits until its login switch is laid out
  // and the window is idle; none when there is no General page.
  static GtkGeneralPage* ShowGeneral(MainWindow& window) {
    gtk_window_present(GTK_WINDOW(window.Window()));
    window.Navigate("general");
    auto* page = dynamic_cast<GtkGeneralPage*>(window.PageFor("general"));
    if (!page || !Display::Until([&] { return gtk_widget_get_width(page->LoginSwitch()) > 0; }) ||
        !Display::Idle())
      return nullptr;
    return page;
  }
  // Whether a shown label under `root` reads `text`.
  static bool Shows(GtkWidget* root, const std::string& text) {
    if (GTK_IS_LABEL(root) && gtk_widget_is_visible(root) &&
        gtk_label_get_text(GTK_LABEL(root)) == text)
      return true;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
      if (Shows(c, text)) return true;
    return false;
  }
  std::string Settings() const {
    common::SmallRead outcome;
    return common::OskelSettings::Load(dir.path(), outcome).settingsPane.value_or("none");
  }
};

TEST_F(WindowFixture, NavigationWritesTheSettingsPaneAndTheHeaderBarFollows) {
  OSKEL_NEED_DISPLAY();
  options.Pane = "settings";
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  Display::Until([&] { return gtk_widget_get_mapped(window.Window()); });
  // No remembered pane: the settings open on Appearance, and it is noted.
  EXPECT_EQ(window.Current(), "appearance");
  EXPECT_EQ(Settings(), "appearance");
  EXPECT_NE(window.DescribeTitleBar().find("back shown, panes Appearance chosen"),
            std::string::npos);
  window.Navigate("general");
  EXPECT_EQ(Settings(), "general");
  EXPECT_TRUE(window.Back());
  EXPECT_EQ(window.Current(), "today");
  EXPECT_FALSE(window.Back());
  EXPECT_NE(window.DescribeTitleBar().find("back hidden, panes hidden, panel toggle dimmed"),
            std::string::npos);
  window.Navigate("settings");  // the remembered pane
  EXPECT_EQ(window.Current(), "general");
  window.Navigate("home");
  EXPECT_EQ(window.Current(), "today");
  // The header bar's own buttons: a tab opens its pane, back leads home.
  window.Navigate("general");
  g_signal_emit_by_name(window.Tabs().Tab(0), "clicked");
  EXPECT_EQ(window.Current(), "appearance");
  EXPECT_EQ(Settings(), "appearance");
  g_signal_emit_by_name(window.BackButton(), "clicked");
  EXPECT_EQ(window.Current(), "today");
  // The island's window request: taken once, it shows its pane.
  std::filesystem::create_directories(shop::ShopChannel::Folder(dir.path()));
  auto issued = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::ofstream(shop::ShopChannel::WindowFile(dir.path()))
      << R"({"pane": "recruit", "pack": "soft", "issued": )" << issued << "}";
  window.TakeRequest();
  EXPECT_EQ(window.Current(), "recruit");
  EXPECT_FALSE(std::filesystem::exists(shop::ShopChannel::WindowFile(dir.path())));
  bool closed = false;
  window.Closed = [&] { closed = true; };
  window.Close();
  EXPECT_TRUE(Display::Until([&] { return closed; }));
}

// The label under `root` that shows `text`, or null.
GtkWidget* labelShowing(GtkWidget* root, const std::string& text) {
  if (GTK_IS_LABEL(root) && text == gtk_label_get_text(GTK_LABEL(root))) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = labelShowing(c, text)) return found;
  return nullptr;
}

TEST_F(WindowFixture, ANoticeOpensWithNothingSelectedAndStaysSelectable) {
  OSKEL_NEED_DISPLAY();
  MainWindow window(link, seams, options, queue);
  auto notice = StateNotices::CannotSave(dir.path(), "read-only");
  window.Notice(notice);
  gtk_window_present(GTK_WINDOW(window.Window()));
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(window.Window()); }));
  GtkWidget* label = labelShowing(window.Window(), notice.Text);
  ASSERT_NE(label, nullptr);
  // The window hands out its first focus once it is shown, and the keyboard
  // walks the focus chain from there: neither may land on the notice.
  // Whatever the window gives the focus at open, it has given it once idle.
  ASSERT_TRUE(Display::Idle());
  gtk_widget_child_focus(window.Window(), GTK_DIR_TAB_FORWARD);
  ASSERT_TRUE(Display::Idle());
  int start = 0, end = 0;
  EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(label), &start, &end))
      << "selected " << start << ".." << end;
  EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(window.Window())), label);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(label)));
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

TEST_F(WindowFixture, AReviewRunOpensCentredAndRemembersNothing) {
  OSKEL_NEED_DISPLAY();
  options.Capture = dir.path() + "/pictures";
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  ASSERT_TRUE(Display::Until([&] {
    auto b = XWindow::Bounds(window.Window());
    return b && b->Width == 1100;
  }));
  EXPECT_EQ(*XWindow::Bounds(window.Window()), (PixelRect{410, 180, 1100, 720}));
  window.Close();
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(std::filesystem::exists(dir / "window-place.json"));
}

// The island log's lines that report a settings change taken.
int settingsChanges(const std::string& log) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    count += line.find("settings changed: monitor") != std::string::npos;
  return count;
}

TEST_F(WindowFixture, AClickOnTheLoginSwitchRegistersStartAtLoginAndReachesTheIsland) {
  OSKEL_NEED_DISPLAY();
  dir.write("settings.json", R"({"loginDecided": true, "zeta": {"kept": [1, 2]}})");
  // The island as it runs for the user, without its window or engine.
  const common::StateRoot full{common::StateRoot::FullPath(dir.path()), true};
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-window", "--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", full.Path}, {"OSKEL_LANG", "en"}};
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  std::string autostart = dir.path() + "/autostart";
  IslandLink owned(full, dir.path() + "/Oskel",
                   common::LoginItem(full, dir.path() + "/Oskel", common::InstallKind::Direct,
                                     std::string("1.2.3"), nullptr, autostart));
  // Once the island listens, the ring that found it is its first change.
  const std::string log = full.Path + "/Logs/oskel.log";
  ASSERT_TRUE(Display::UntilListening(owned)) << "the island never listened";
  ASSERT_TRUE(Display::Until([&] { return settingsChanges(log) == 1; }, 60000));
  options.Pane = "general";
  MainWindow window(owned, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<GtkGeneralPage*>(window.PageFor("general"));
  ASSERT_TRUE(page);
  GtkWidget* toggle = page->LoginSwitch();
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(toggle) > 0; }));
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle)));
  // Where the switch is on the screen: the window's X place, GTK's offset of
  // the window within its surface and the switch's place in the window.
  auto bounds = XWindow::Bounds(window.Window());
  ASSERT_TRUE(bounds);
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window.Window()), &sx, &sy);
  graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(toggle) / 2.0f,
                                                gtk_widget_get_height(toggle) / 2.0f),
                   at;
  ASSERT_TRUE(gtk_widget_compute_point(toggle, window.Window(), &centre, &at));
  ::Display* x = Display::Client();
  XTestFakeMotionEvent(x, -1, bounds->X + static_cast<int>(sx + at.x),
                       bounds->Y + static_cast<int>(sy + at.y), 0);
  XTestFakeButtonEvent(x, 1, True, 0);
  XTestFakeButtonEvent(x, 1, False, 0);
  XSync(x, False);
  EXPECT_TRUE(
      Display::Until([&] { return std::filesystem::exists(autostart + "/Oskel.desktop"); }));
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(toggle)));
  std::ifstream in(dir.path() + "/settings.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"zeta\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"loginWanted\": true"), std::string::npos) << text;
  // The island was rung and read the file again.
  EXPECT_TRUE(Display::Until([&] { return settingsChanges(log) == 2; }));
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// A development build (no version) never writes the login entry: General
// shows the switch off and greyed with why, and closing the window after
// showing it registers nothing and records no decision.
TEST_F(WindowFixture, ADevelopmentBuildShowsTheLoginSwitchOffGreyedAndClosingWritesNothing) {
  OSKEL_NEED_DISPLAY();
  const std::string autostart = dir.path() + "/autostart";
  IslandLink dev(root, dir.path() + "/Oskel",
                 common::LoginItem(root, dir.path() + "/Oskel", common::InstallKind::Unpackaged,
                                   std::nullopt, nullptr, autostart));
  options.Pane = "general";
  {
    MainWindow window(dev, seams, options, queue);
    auto* page = ShowGeneral(window);
    ASSERT_TRUE(page);
    GtkWidget* toggle = page->LoginSwitch();
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle)));
    EXPECT_FALSE(gtk_widget_get_sensitive(toggle));
    EXPECT_EQ(
        page->LoginRowShown(),
        (common::LoginRow{false, false, "A development build doesn't open at login.", false}));
    // The card says so on the page.
    EXPECT_TRUE(Shows(page->Root(), "A development build doesn't open at login."));
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
  EXPECT_FALSE(std::filesystem::exists(autostart));
  common::SmallRead outcome;
  auto settings = common::OskelSettings::Load(dir.path(), outcome);
  EXPECT_FALSE(settings.loginDecided);
  EXPECT_FALSE(settings.loginWanted.has_value());
}

// The test state folder of the README's commands: General proposes the
// login default and says that closing only writes its stand-in there, and
// closing after showing it writes that file and nothing else of the login.
TEST_F(WindowFixture, ATestStateFolderSaysClosingOnlyWritesItsStandInAndDoesSo) {
  OSKEL_NEED_DISPLAY();
  const std::string said =
      "With a test state folder Oskel doesn't open at login: closing this window only writes "
      "login-item.txt there.";
  options.Pane = "general";
  {
    MainWindow window(link, seams, options, queue);
    auto* page = ShowGeneral(window);
    ASSERT_TRUE(page);
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(page->LoginSwitch())));
    EXPECT_EQ(page->LoginRowShown(), (common::LoginRow{true, true, said, true}));
    EXPECT_TRUE(Shows(page->Root(), said));
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
  EXPECT_TRUE(std::filesystem::exists(link.Login().StandIn()));
  EXPECT_EQ(link.Login().Where(), link.Login().StandIn());
}

// Unfolding the credits leaves the column where it was: the longest
// licence line wraps rather than widening the page.
TEST_F(WindowFixture, UnfoldingTheCreditsMovesNothingSideways) {
  OSKEL_NEED_DISPLAY();
  options.Pane = "general";
  MainWindow window(link, seams, options, queue);
  gtk_window_set_default_size(GTK_WINDOW(window.Window()), 1100, 720);
  auto* page = ShowGeneral(window);
  ASSERT_TRUE(page);
  GtkWidget* toggle = page->LoginSwitch();
  auto x = [&] {
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    EXPECT_TRUE(gtk_widget_compute_point(toggle, window.Window(), &origin, &at));
    return at.x;
  };
  float before = x();
  page->Unfold();
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(x(), before);
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// The window's edge is one frame from top to bottom: without a compositor
// the theme's inner line of the resize border showed only under the header
// bar, where the header no longer covered it.
TEST_F(WindowFixture, TheWindowsEdgeIsTheSameBesideTheHeaderAndBelowIt) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);
  options.Pane = "general";
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(window.Window()) > 0; }));
  ASSERT_TRUE(Display::Idle());
  ASSERT_TRUE(gtk_widget_has_css_class(window.Window(), "solid-csd"))
      << "a server without a compositor";
  auto picture = CapturePictures::Render(window.Window());
  ASSERT_TRUE(picture) << picture.error().message;
  auto at = [&](int x, int y) {
    std::size_t i = (static_cast<std::size_t>(y) * picture->Width + x) * 4;
    return std::vector<std::uint8_t>(picture->Bgra->begin() + i, picture->Bgra->begin() + i + 4);
  };
  const int scale = gtk_widget_get_scale_factor(window.Window());
  const int h = picture->Height, header = 20 * scale;
  for (int x = 0; x < 6 * scale; ++x)
    for (int y : {h / 3, h / 2, h - 20})
      EXPECT_EQ(at(x, y), at(x, header)) << "x " << x << ", y " << y;
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// A window's picture is the window pixel for pixel: its drawing reaches
// past its box into the border it is resized by, and that must not shrink
// the rest into the box (a picture of one-pixel squares shows it at once).
TEST(CapturePictures, AWindowIsDrawnPixelForPixel) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);
  auto squares = rig::comp::Pixels::Make(64, 48);
  for (int y = 0; y < squares.Height; ++y)
    for (int x = 0; x < squares.Width; ++x) {
      std::uint8_t* p = squares.Row(y) + x * 4;
      p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
      p[3] = 255;
    }
  GtkWidget* window = gtk_window_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), gtk_header_bar_new());
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  GdkPaintable* paint = DesktopPicture::AtScale(squares, 1);
  GtkWidget* picture = gtk_picture_new_for_paintable(paint);
  g_object_unref(paint);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), FALSE);
  gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(picture, GTK_ALIGN_CENTER);
  gtk_window_set_child(GTK_WINDOW(window), picture);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(picture) > 0; }));
  ASSERT_TRUE(Display::Idle());
  const int scale = gtk_widget_get_scale_factor(window);
  auto shot = CapturePictures::Render(window);
  ASSERT_TRUE(shot) << shot.error().message;
  // The window's bounds, its frame and all, from their corner.
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(window, window, &bounds));
  EXPECT_EQ(shot->Width, static_cast<int>(bounds.size.width) * scale);
  EXPECT_EQ(shot->Height, static_cast<int>(bounds.size.height) * scale);
  graphene_point_t corner = GRAPHENE_POINT_INIT(bounds.origin.x, bounds.origin.y), at;
  ASSERT_TRUE(gtk_widget_compute_point(window, picture, &corner, &at));
  int left = static_cast<int>(-at.x) * scale, top = static_cast<int>(-at.y) * scale, wrong = 0;
  ASSERT_LE(left + squares.Width * scale, shot->Width);
  ASSERT_LE(top + squares.Height * scale, shot->Height);
  for (int y = 0; y < squares.Height * scale; ++y)
    for (int x = 0; x < squares.Width * scale; ++x)
      wrong += std::memcmp(shot->Row(top + y) + (left + x) * 4,
                           squares.Row(y / scale) + (x / scale) * 4, 4) != 0;
  EXPECT_EQ(wrong, 0) << "of " << squares.Width * squares.Height * scale * scale << " pixels";
  gtk_window_destroy(GTK_WINDOW(window));
  ASSERT_TRUE(Display::Idle());
}

// GTK lets go of a window's drawing as soon as a change is queued (a moving
// character's next frame) and makes it again in the next frame: a picture
// taken in between was a clear one, written as if it were the window. It is
// refused now, and one taken once that frame is drawn shows the window.
TEST(CapturePictures, AChangeNotDrawnYetGivesNoPictureUntilTheNextFrame) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);
  GtkWidget* label = gtk_label_new("Oskel");
  Shown shown(label, 320, 200);
  auto drawn = CapturePictures::Render(shown.window);
  ASSERT_TRUE(drawn) << drawn.error().message;
  EXPECT_EQ(CapturePlan::NotAPicture(*drawn), std::nullopt);
  for (int round = 0; round < 2; ++round) {
    gtk_widget_queue_draw(label);
    auto between = CapturePictures::Render(shown.window);
    EXPECT_FALSE(between) << "round " << round << ": a picture of a window not drawn";
    std::string after;
    bool ran = false;
    CapturePictures::WhenDrawn(shown.window, [&] {
      ran = true;
      auto picture = CapturePictures::Render(shown.window);
      after = !picture ? picture.error().message
                       : CapturePlan::NotAPicture(*picture).value_or("a picture");
    });
    EXPECT_FALSE(ran) << "before the window's next frame";
    ASSERT_TRUE(Display::Until([&] { return ran; })) << "round " << round;
    EXPECT_EQ(after, "a picture") << "round " << round;
  }
  // A widget that is not shown is not waited for, and gives no picture.
  GtkWidget* apart = g_object_ref_sink(gtk_label_new("apart"));
  bool ran = false;
  CapturePictures::WhenDrawn(apart, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CapturePictures::Render(apart));
  g_object_unref(apart);
}

TEST(Looks, OneSheetPerThemeWithTheSharedColours) {
  std::string light = Looks::Sheet(false), dark = Looks::Sheet(true);
  EXPECT_NE(light.find(".oskel-secondary-caption"), std::string::npos);
  EXPECT_NE(light.find("rgba(255,255,255,0.702)"), std::string::npos);  // glass fill
  EXPECT_NE(dark.find("rgba(255,255,255,0.122)"), std::string::npos);
  EXPECT_NE(light, dark);
}

}  // namespace
}  // namespace oskel::settings::gtk
