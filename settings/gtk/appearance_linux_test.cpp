// The Appearance page on a private X server: its stage and controls laid
// out, and the round trip of a place and a size through the settings file
// to the running island.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/settings/oskel_settings.h"
#include "common/text/l10n.h"
#include "rig/gfx/cairo_renderer.h"
#include "settings/gtk/appearance_page.h"
#include "settings/gtk/capture.h"
#include "settings/gtk/composition_view.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/logic/settings_log.h"

// Last: it brings Xlib, whose macros clash with our names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

#include "settings/gtk/display_linux_test_support.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/preview_stage.h"
#include "settings/gtk/today_page.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/today/today_fixtures.h"

namespace oskel::settings::gtk {
namespace {

using testing::Display;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

struct AppearanceFixture : ::testing::Test {
  base::testing::ScratchFolder dir;
  Options options;
  Seams seams;
  GlibQueue queue;
  void SetUp() override {
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
    common::L10n::SetCurrent(common::Language::English);
    Looks::Install(true);
    options.Pane = "appearance";
  }
};

TEST_F(AppearanceFixture, ThePageShowsTheStageAboveItsControlsAndFollowsThePartTabs) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  options.Capture = dir.path() + "/pictures";  // dark, no animation
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  GtkWidget* stage = page->Stage().Element();
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(stage) > 0; }));
  ASSERT_TRUE(Display::Settled(*page));
  // The pane: the stage at most 980 wide, centred, 12 from the top.
  graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0), at;
  ASSERT_TRUE(gtk_widget_compute_point(stage, page->Root(), &zero, &at));
  EXPECT_EQ(at.y, 12);
  int paneWidth = gtk_widget_get_width(page->Root());
  EXPECT_EQ(gtk_widget_get_width(stage), std::min(980, paneWidth - 48));
  std::string text = page->Describe();
  EXPECT_NE(text.find("place Top; size 1;"), std::string::npos) << text;
  EXPECT_NE(text.find("marks Top "), std::string::npos) << text;
  EXPECT_NE(text.find("editor off"), std::string::npos) << text;
  // Place shows Size but not Surface; Closed the other way round.
  EXPECT_TRUE(gtk_widget_get_visible(page->RowWidget(AppearanceRow::Size)));
  EXPECT_FALSE(gtk_widget_get_visible(page->RowWidget(AppearanceRow::Surface)));
  page->Model().ChoosePart(AppearancePart::Closed);
  EXPECT_FALSE(gtk_widget_get_visible(page->RowWidget(AppearanceRow::Size)));
  EXPECT_TRUE(gtk_widget_get_visible(page->RowWidget(AppearanceRow::Surface)));
  ASSERT_TRUE(Display::Settled(*page));
  text = page->Describe();
  EXPECT_NE(text.find("marks none"), std::string::npos) << text;
  EXPECT_NE(text.find("title \"When closed\""), std::string::npos) << text;
  // Ten steps of a slider wait together and go in one write.
  for (int v = 5; v <= 50; v += 5) gtk_range_set_value(GTK_RANGE(page->ClaritySlider()), v);
  EXPECT_EQ(page->Model().Pending(), 10u);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  ASSERT_TRUE(Display::Until([&] { return page->Model().Pending() == 0; }));
  EXPECT_NE(slurp(dir.path() + "/settings.json").find("\"glassClarity\": 0.5"), std::string::npos)
      << slurp(dir.path() + "/settings.json");
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// The stage draws while its characters move, without laying the window out
// again for a frame or handing GTK the tiles that stayed the same, and
// nothing of it runs once it is still or its page is left.
TEST_F(AppearanceFixture, TheStageDrawsOnlyWhileItsCharactersMoveAndNothingOnceLeft) {
  OSKEL_NEED_DISPLAY();
  seams.Shelf = common::PackShelf::Beside(
      std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
  // The desktop's animations off: the part tabs and the camera move at
  // once, and what moves is the characters alone (which do all the same).
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  CompositionView& view = page->Stage().View();
  // Place holds the characters still: drawn, then nothing is armed.
  ASSERT_TRUE(Display::Until([&] { return view.Frames() > 0 && !view.Ticking(); }));
  for (AppearancePart part : {AppearancePart::Closed, AppearancePart::Open}) {
    SCOPED_TRACE(part == AppearancePart::Closed ? "Closed" : "Open");
    long switched = view.Frames();
    page->Model().ChoosePart(part);
    // The part's own layout over, the characters' frames lay nothing out.
    ASSERT_TRUE(Display::Until([&] { return view.Frames() > switched + 3; }));
    ASSERT_TRUE(Display::Drawn());
    long frames = view.Frames(), replaced = view.TilesReplaced();
    int layouts = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window.Window());
    gulong counting =
        g_signal_connect_swapped(clock, "layout", G_CALLBACK(+[](int* n) { ++*n; }), &layouts);
    ASSERT_TRUE(Display::Until([&] { return view.Frames() > frames + 20; }));
    g_signal_handler_disconnect(clock, counting);
    EXPECT_TRUE(view.Ticking()) << "the characters move";
    EXPECT_LT(layouts, 10) << "frames drawn: " << view.Frames() - frames;
    EXPECT_LT(view.TilesReplaced() - replaced,
              (view.Frames() - frames) * static_cast<long>(view.Tiles()));
  }
  window.Navigate("general");
  EXPECT_FALSE(view.Ticking());
  ASSERT_TRUE(Display::Idle());
  long left = view.Frames();
  ASSERT_TRUE(Display::Idle());
  EXPECT_EQ(view.Frames(), left) << "a page left draws nothing";
  EXPECT_FALSE(view.Ticking());
  // Its characters stand still, and the open island closes: then the
  // preview's own ticks are over too.
  auto island = [&] { return page->Stage().PreviewStage()->Island().Describe(); };
  EXPECT_TRUE(Display::Until([&] { return island().find("at rest, timer") != std::string::npos; }))
      << island();
  window.Navigate("appearance");
  EXPECT_TRUE(Display::Until([&] { return view.Frames() > left && view.Ticking(); }));
  window.Close();
  ASSERT_TRUE(Display::Idle());
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

// Built-in `soft` with a pose of eight bytes of junk is worn, and the page
// names the pose with its file and reason below the pack worn; the default
// pack drawn whole has no words. Before, the stage showed the island with
// no figure and the page said nothing.
TEST_F(AppearanceFixture, ThePageNamesWhatCannotBeDrawnOfThePackWorn) {
  OSKEL_NEED_DISPLAY();
  base::testing::ScratchFolder packs("appearance-damaged-packs");
  for (const char* id : {"gradient", "soft"})
    std::filesystem::copy(std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id, packs / id);
  packs.write("soft/Traced-soft-0-think-1.json.zlib", std::string("\x00\xff\x13junk!", 8));
  seams.Shelf = std::make_shared<common::PackShelf>(packs.path());
  for (const char* pack : {"soft", "gradient"}) {
    SCOPED_TRACE(pack);
    dir.write("settings.json", std::string(R"({"pack": ")") + pack + R"("})");
    common::StateRoot root{dir.path(), true};
    IslandLink link{root, "/nonexistent/Oskel"};
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
    ASSERT_TRUE(page);
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(page->Root()); }));
    const std::string words = gtk_label_get_text(GTK_LABEL(page->WornWords()));
    if (std::string(pack) == "soft") {
      EXPECT_EQ(words.rfind("Traced-soft-0-think-1.json.zlib can't be drawn (", 0), 0u) << words;
      EXPECT_TRUE(gtk_widget_get_visible(page->WornWords()));
    } else {
      EXPECT_EQ(words, "");
      EXPECT_FALSE(gtk_widget_get_visible(page->WornWords()));
    }
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
}

// The part tabs (and the stage above them) stay where they are from part to
// part and mode to mode, so that the next click at the same place lands on
// the next tab.
TEST_F(AppearanceFixture, ThePartTabsKeepTheirPlaceFromPartToPart) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  options.Capture = dir.path() + "/pictures";  // dark, no animation
  MainWindow window(link, seams, options, queue);
  gtk_window_set_default_size(GTK_WINDOW(window.Window()), 1100, 720);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  GtkWidget* stage = page->Stage().Element();
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(stage) > 0; }));
  auto where = [&] {
    EXPECT_TRUE(Display::Settled(*page));
    graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0), at;
    EXPECT_TRUE(gtk_widget_compute_point(page->Controls(), page->Root(), &zero, &at));
    return std::pair{at.y, gtk_widget_get_height(stage)};
  };
  auto place = where();
  EXPECT_GT(place.second, 220);
  struct Step {
    AppearancePart part;
    bool make;
  };
  for (Step step : {Step{AppearancePart::Closed, false}, Step{AppearancePart::Open, false},
                    Step{AppearancePart::Open, true}, Step{AppearancePart::Place, false}}) {
    page->Model().ChoosePart(step.part);
    page->Model().ChooseMode(step.make);
    EXPECT_EQ(where(), place) << static_cast<int>(step.part) << (step.make ? " make" : "");
  }
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// A settings file of 10,000 places and a board of 500 widgets: the page
// opens, makes its board and draws; a drag of a tray widget is refused a
// place on a full board.
TEST_F(AppearanceFixture, AHostileSettingsFileStillShowsAPage) {
  OSKEL_NEED_DISPLAY();
  std::string places, items;
  for (int i = 0; i < 10000; ++i)
    places += (i ? ", " : "") + ("\"D" + std::to_string(i) + "\": {\"place\": \"side\"}");
  for (int i = 0; i < 500; ++i)
    items += std::string(i ? ", " : "") + R"({"kind": "number", "size": "M"})";
  dir.write("settings.json", "{\"placements\": {" + places +
                                 "}, \"panelBoard\": {\"width\": \"medium\", \"items\": [" + items +
                                 "]}}");
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  options.Capture = dir.path() + "/pictures";
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  // Reading 10,000 places takes a while under the sanitizers.
  ASSERT_TRUE(
      Display::Until([&] { return gtk_widget_get_width(page->Stage().Element()) > 0; }, 60000));
  page->Review("appearance-make");
  ASSERT_TRUE(Display::Settled(*page));
  std::string text = page->Describe();
  EXPECT_NE(text.find("editor: "), std::string::npos) << text;
  page->Stage().ReviewDrag(common::WidgetKind::Rhythm, 0.5, 0.45);
  text = page->Describe();
  EXPECT_NE(text.find("drag Rhythm"), std::string::npos) << text;
  page->Stage().CancelDrag();
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// Where a widget's point is on the screen: the window's X place, GTK's
// offset of the window within its surface and the point in the window.
std::pair<int, int> onScreen(GtkWidget* window, GtkWidget* widget, double x, double y) {
  auto bounds = XWindow::Bounds(window);
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  graphene_point_t p = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), at = p;
  if (!gtk_widget_compute_point(widget, window, &p, &at)) at = p;
  return {bounds ? bounds->X + static_cast<int>(sx + at.x) : 0,
          bounds ? bounds->Y + static_cast<int>(sy + at.y) : 0};
}

// The window on the Appearance page, making a board of one's own; no page
// when it never shows.
struct MakingABoard {
  IslandLink link;
  std::unique_ptr<MainWindow> window;
  AppearancePage* page = nullptr;
  explicit MakingABoard(AppearanceFixture& f)
      : link{common::StateRoot{f.dir.path(), true}, "/nonexistent/Oskel"} {
    f.options.Capture = f.dir.path() + "/pictures";
    window = std::make_unique<MainWindow>(link, f.seams, f.options, f.queue);
    gtk_window_present(GTK_WINDOW(window->Window()));
    page = dynamic_cast<AppearancePage*>(window->PageFor("appearance"));
    if (page && Display::Until([&] { return gtk_widget_get_width(page->Stage().Element()) > 0; }))
      page->Review("appearance-make");
    else
      page = nullptr;
  }
  ~MakingABoard() {
    window->Close();
    EXPECT_TRUE(Display::Idle());
  }
};

// A tray widget pressed and moved less than 5 DIPs stays a click to be; one
// carried onto the board on the stage is placed there on release, one edit.
TEST_F(AppearanceFixture, ATrayWidgetDraggedOntoTheBoardJoinsIt) {
  OSKEL_NEED_DISPLAY();
  MakingABoard making(*this);
  AppearancePage* page = making.page;
  ASSERT_TRUE(page);
  GtkWidget* window = making.window->Window();
  GtkWidget* tile = nullptr;
  ASSERT_TRUE(Display::Until([&] {
    tile = gtk_widget_get_first_child(page->Tray());
    return tile && gtk_widget_get_width(tile) > 0 && page->Stage().IslandPanel() &&
           !page->Stage().IslandSlots().empty();
  }));
  ASSERT_TRUE(Display::Settled(*page));
  std::size_t items = page->Stage().Editable()->Items.size();
  auto panel = page->Stage().ToStage(*page->Stage().IslandPanel());
  ::Display* x = Display::Client();
  auto [tx, ty] = onScreen(window, tile, 40, 30);
  XTestFakeMotionEvent(x, -1, tx, ty, 0);
  XTestFakeButtonEvent(x, 1, True, 0);
  XSync(x, False);
  ASSERT_TRUE(Display::Idle());
  XTestFakeMotionEvent(x, -1, tx + 4, ty - 4, 0);
  XSync(x, False);
  ASSERT_TRUE(Display::Idle());
  EXPECT_NE(page->Describe().find("drag none"), std::string::npos) << "4 DIPs are no drag";
  auto [px, py] = onScreen(window, page->Stage().Element(), panel.X + panel.Width / 2,
                           panel.Y + panel.Height * 0.3);
  for (int i = 1; i <= 10; ++i) {
    XTestFakeMotionEvent(x, -1, tx + (px - tx) * i / 10, ty + (py - ty) * i / 10, 0);
    XSync(x, False);
    ASSERT_TRUE(Display::Idle());
  }
  EXPECT_NE(page->Describe().find("drag Stage"), std::string::npos) << page->Describe();
  EXPECT_TRUE(gtk_widget_get_visible(page->Stage().Ghost()));
  XTestFakeButtonEvent(x, 1, False, 0);
  XSync(x, False);
  ASSERT_TRUE(Display::Until([&] { return page->Model().Pending() > 0; }));
  // The release is taken at once, drop and click alike, and the edits wait a
  // second to be written: they are counted now, before a slow machine's
  // idle could outlast that second.
  EXPECT_EQ(page->Model().Pending(), 1u) << "the release that follows the drop is no click";
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(gtk_widget_get_visible(page->Stage().Ghost()));
  EXPECT_EQ(page->Stage().Editable()->Items.size(), items + 1);
}

// Pixels of strong colour (the characters; the board's words and lines are
// grey) in a rectangle of a picture.
int colourful(const rig::gfx::Pixels& p, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(p.Height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.Width, x1); ++x) {
      const auto* q = p.Bgra->data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
      n += q[3] > 200 && std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]}) > 90;
    }
  return n;
}

// The Stage widget's characters stand inside its outline at every size:
// none spill below it onto the List widget under it.
TEST_F(AppearanceFixture, TheStageWidgetsCharactersStayInsideItsOutline) {
  OSKEL_NEED_DISPLAY();
  // The built-in characters, beside the island program.
  seams.Shelf = common::PackShelf::Beside(
      std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
  for (const char* size : {"S", "M", "L"}) {
    SCOPED_TRACE(size);
    dir.write(
        "settings.json",
        std::string(R"({"panelStyle": "mine", "panelBoard": {"width": "medium", "items": [)") +
            R"({"kind": "number", "size": "S"}, {"kind": "stage", "size": ")" + size +
            R"("}, {"kind": "list", "size": "M"}]}})");
    MakingABoard making(*this);
    AppearancePage* page = making.page;
    ASSERT_TRUE(page);
    AppearanceStage& stage = page->Stage();
    ASSERT_TRUE(Display::Until([&] {
      return stage.IslandSlots().size() == 3 && stage.OutlineTargets().size() >= 3 &&
             gtk_widget_get_visible(stage.OutlineTargets()[2]);
    }));
    const int scale = gtk_widget_get_scale_factor(stage.Element());
    graphene_rect_t own, below;
    auto px = [&](float v) { return static_cast<int>(std::lround(v * scale)); };
    int x0 = 0, x1 = 0, top = 0, bottom = 0;
    auto picture = CapturePictures::Render(stage.Element());
    // The characters move on their own, so the page never rests: what the
    // test waits for is them drawn inside their outline.
    const auto drawn = [&] {
      picture = CapturePictures::Render(stage.Element());
      if (!picture ||
          !gtk_widget_compute_bounds(stage.OutlineTargets()[1], stage.Element(), &own) ||
          !gtk_widget_compute_bounds(stage.OutlineTargets()[2], stage.Element(), &below))
        return false;
      x0 = px(own.origin.x), x1 = px(own.origin.x + own.size.width);
      top = px(own.origin.y), bottom = px(own.origin.y + own.size.height);
      return colourful(*picture, x0, top, x1, bottom) > 200;
    };
    ASSERT_TRUE(Display::Until(drawn))
        << "the stage's characters were never drawn in their outline";
    // What they show as they first come may still be their coming in: the
    // check looks once the stage's island is at rest (no character still
    // running in, fading or moving to its place) and that frame is drawn.
    ASSERT_TRUE(Display::Until([&] {
      return stage.Describe().find(" at rest, timer ") != std::string::npos;
    })) << stage.Describe();
    ASSERT_TRUE(Display::Drawn());
    drawn();
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_TRUE(gtk_widget_compute_bounds(stage.OutlineTargets()[1], stage.Element(), &own));
    ASSERT_TRUE(gtk_widget_compute_bounds(stage.OutlineTargets()[2], stage.Element(), &below));
    EXPECT_GT(colourful(*picture, x0, top, x1, bottom), 200) << "the characters are drawn";
    // From just under the outline to the List's first line.
    int next = std::max(bottom + 2, px(below.origin.y + 10));
    EXPECT_EQ(colourful(*picture, x0, bottom + 1, x1, next), 0)
        << "rows " << bottom + 1 << " to " << next << " under the Stage outline";
  }
}

// The visible descendants of `root` that carry `cssClass`.
void withClass(GtkWidget* root, const char* cssClass, std::vector<GtkWidget*>& out) {
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (!gtk_widget_get_visible(c)) continue;
    if (gtk_widget_has_css_class(c, cssClass)) out.push_back(c);
    withClass(c, cssClass, out);
  }
}

GtkWidget* firstLabel(GtkWidget* root) {
  if (GTK_IS_LABEL(root)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* label = firstLabel(c)) return label;
  return nullptr;
}

// The window's own size: a narrow side mark must still hold "Right", and
// the tip at the bottom keeps clear of the Bottom mark.
TEST_F(AppearanceFixture, EachPlaceMarkHoldsItsWordAndTheTipKeepsClearOfThem) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  options.Capture = dir.path() + "/pictures";  // 1100 × 720, dark, no animation
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  GtkWidget* stage = page->Stage().Element();
  std::vector<GtkWidget*> marks;
  ASSERT_TRUE(Display::Until([&] {
    marks.clear();
    withClass(stage, "oskel-stage-mark", marks);
    return marks.size() == 4 && gtk_widget_get_width(marks.back()) > 0;
  }));
  ASSERT_TRUE(Display::Drawn());
  std::vector<std::string> words;
  for (GtkWidget* mark : marks) {
    GtkWidget* label = firstLabel(mark);
    ASSERT_NE(label, nullptr);
    std::string word = gtk_label_get_text(GTK_LABEL(label));
    words.push_back(word);
    int minimum = 0, natural = 0;
    gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    // The dashed stroke is 3 × zoom wide on each side; the word stays inside it.
    EXPECT_LT(natural, gtk_widget_get_width(mark) - 4) << word;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Top", "Left", "Right", "Bottom"}));
  GtkWidget* tip = nullptr;
  for (GtkWidget* c = gtk_widget_get_first_child(stage); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* l = firstLabel(c);
        l && gtk_widget_get_visible(c) &&
        std::string(gtk_label_get_text(GTK_LABEL(l))) == "Pick where the island stands")
      tip = c;
  ASSERT_NE(tip, nullptr);
  graphene_rect_t tipAt, bottomAt;
  ASSERT_TRUE(gtk_widget_compute_bounds(tip, stage, &tipAt));
  ASSERT_TRUE(gtk_widget_compute_bounds(marks.back(), stage, &bottomAt));
  EXPECT_FALSE(graphene_rect_intersection(&tipAt, &bottomAt, nullptr))
      << "tip x " << tipAt.origin.x << " y " << tipAt.origin.y << " mark right "
      << bottomAt.origin.x + bottomAt.size.width << " top " << bottomAt.origin.y;
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

int naturalWidth(GtkWidget* w) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  return natural;
}

// The size of a label's font in DIPs.
double fontSize(GtkWidget* label) {
  const PangoFontDescription* font =
      pango_context_get_font_description(gtk_widget_get_pango_context(label));
  double size = pango_font_description_get_size(font) / static_cast<double>(PANGO_SCALE);
  // A size in points is 96 / 72 DIPs each.
  return pango_font_description_get_size_is_absolute(font) ? size : size * 96 / 72;
}

// Whether a person can act on `w`: a button (tabs and links are buttons), a
// switch, a slider, a drop-down, an expander, or a widget that takes clicks.
bool isControl(GtkWidget* w) {
  // The window and its title bar take clicks to move it; a scroll bar is
  // where its scrolled window puts it.
  GtkWidget* parent = gtk_widget_get_parent(w);
  if (GTK_IS_WINDOW(w) || GTK_IS_WINDOW_HANDLE(w) || (parent && GTK_IS_SCROLLBAR(parent)))
    return false;
  if (GTK_IS_BUTTON(w) || GTK_IS_SWITCH(w) || GTK_IS_RANGE(w) || GTK_IS_DROP_DOWN(w) ||
      GTK_IS_EXPANDER(w))
    return true;
  GListModel* controllers = gtk_widget_observe_controllers(w);
  bool clicks = false;
  for (guint i = 0; !clicks && i < g_list_model_get_n_items(controllers); ++i) {
    auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    clicks = GTK_IS_GESTURE_CLICK(c);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return clicks;
}

// What a control shows in words, to name it in a fault.
std::string wordsOf(GtkWidget* w) {
  if (!gtk_widget_get_mapped(w)) return "";
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  std::string words;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
    if (std::string more = wordsOf(c); !more.empty()) words += (words.empty() ? "" : " ") + more;
  return words;
}

// The faults of the controls under `window` as shown now: a control, or a
// label of one, given less room than it takes (GTK cuts it), or lying
// outside what shows it: the window, or an ancestor that clips, unless that
// is a scrolled window that scrolls the control into view along that axis.
std::vector<std::string> controlFaults(GtkWidget* window) {
  std::vector<std::string> faults;
  auto name = [](GtkWidget* w) {
    std::string words = wordsOf(w), named = G_OBJECT_TYPE_NAME(w);
    if (!words.empty()) return named + " \"" + words + "\"";
    char** classes = gtk_widget_get_css_classes(w);
    for (char** c = classes; c && *c; ++c) named += std::string(" .") + *c;
    g_strfreev(classes);
    return named;
  };
  // Given at least its least size: its least width, and its least height
  // for the width it has. GTK measures a widget with its margins, and
  // allocates it without them.
  auto whole = [&](GtkWidget* w, const std::string& what) {
    GtkBorder css{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_margin(gtk_widget_get_style_context(w), &css);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const int aroundW = gtk_widget_get_margin_start(w) + gtk_widget_get_margin_end(w) + css.left +
                        css.right,
              aroundH = gtk_widget_get_margin_top(w) + gtk_widget_get_margin_bottom(w) + css.top +
                        css.bottom;
    GtkAllocation given;
    gtk_widget_get_allocation(w, &given);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, std::max(given.width + aroundW, minW), &minH,
                       &natH, nullptr, nullptr);
    minW -= aroundW;
    minH -= aroundH;
    const int width = given.width, height = given.height;
    if (width < minW || height < minH)
      faults.push_back(what + " has " + std::to_string(width) + "x" + std::to_string(height) +
                       " of the " + std::to_string(minW) + "x" + std::to_string(minH) +
                       " it takes");
  };
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    if (!gtk_widget_get_mapped(w)) return;
    if (isControl(w)) {
      const std::string what = name(w);
      whole(w, what);
      std::function<void(GtkWidget*)> labels = [&](GtkWidget* c) {
        if (!gtk_widget_get_mapped(c)) return;
        if (GTK_IS_LABEL(c)) whole(c, what + "'s words");
        for (GtkWidget* k = gtk_widget_get_first_child(c); k; k = gtk_widget_get_next_sibling(k))
          labels(k);
      };
      labels(w);
      // Along each axis, the box that must show inside the next clip: the
      // control's own, or the scrolled window's that scrolls it there.
      GtkWidget* along[2] = {w, w};
      for (GtkWidget* a = gtk_widget_get_parent(w); a; a = gtk_widget_get_parent(a)) {
        GtkWidget* parent = gtk_widget_get_parent(a);
        if (GTK_IS_VIEWPORT(a) && parent && GTK_IS_SCROLLED_WINDOW(parent)) continue;
        const bool scroller = GTK_IS_SCROLLED_WINDOW(a);
        if (!scroller && !GTK_IS_WINDOW(a) && gtk_widget_get_overflow(a) != GTK_OVERFLOW_HIDDEN)
          continue;
        GtkPolicyType policy[2] = {GTK_POLICY_NEVER, GTK_POLICY_NEVER};
        GtkWidget* content = nullptr;
        if (scroller) {
          gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(a), &policy[0], &policy[1]);
          content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(a));
          if (content && GTK_IS_VIEWPORT(content))
            content = gtk_viewport_get_child(GTK_VIEWPORT(content));
        }
        for (int axis = 0; axis < 2; ++axis) {
          const bool scrolls = scroller && content && policy[axis] != GTK_POLICY_NEVER;
          GtkWidget* frame = scrolls ? content : a;
          graphene_rect_t box;
          if (!gtk_widget_compute_bounds(along[axis], frame, &box)) {
            faults.push_back(what + " has no place in its " + G_OBJECT_TYPE_NAME(a));
            continue;
          }
          const float start = axis ? box.origin.y : box.origin.x;
          const float size = axis ? box.size.height : box.size.width;
          const int room = axis ? gtk_widget_get_height(frame) : gtk_widget_get_width(frame);
          if (start < -1 || start + size > room + 1)
            faults.push_back(what + " lies at " + (axis ? "y " : "x ") +
                             std::to_string(static_cast<int>(start)) + " to " +
                             std::to_string(static_cast<int>(start + size)) + " of the " +
                             std::to_string(room) + " its " + G_OBJECT_TYPE_NAME(a) +
                             (scrolls ? " scrolls through" : " shows"));
          if (scrolls) along[axis] = a;
        }
        if (GTK_IS_WINDOW(a)) break;
      }
    }
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
      visit(c);
  };
  visit(window);
  return faults;
}

// What a person sees of the stage: nothing written over anything else at any
// window size the window allows, at scales 1 and 2, in both languages; every
// word whole (no "…") and no smaller than the page's smallest text; a mark's
// word inside its mark. The boxes are measured as GTK lays them out, the way
// the place marks' test does. Under the stage, and on every other page at
// the same sizes, every control can be reached and is whole (controlFaults).
TEST_F(AppearanceFixture, NoWordOnTheStageMeetsAnotherOrWhatItShowsAtAnySizeScaleOrLanguage) {
  OSKEL_NEED_DISPLAY();
  struct Size {
    int scale, width, height;
  };
  // From the window's least size (760 x 540 DIPs) up; at scale 2 the
  // 1920 x 1080 screen holds at most 960 x 540.
  const Size sizes[] = {{2, 760, 540},  {2, 960, 540},  {1, 760, 540},  {1, 960, 540},
                        {1, 1100, 720}, {1, 1400, 900}, {1, 1920, 1050}};
  // Each part at the top, then at the right and the bottom edges.
  const char* states[] = {"appearance", "appearance-closed", "appearance-open", "appearance-make",
                          "appearance-place-right", "appearance-closed-right",
                          "appearance-open-right", "appearance-place-bottom",
                          "appearance-open-bottom",
                          // The ready boards whose Stage widget names its teams.
                          "s-stage", "m-stage",
                          // Closed with every row it has: frosted at an edge.
                          "frosted-right"};
  std::unique_ptr<testing::ScaleSettings> scaled;
  int published = 1;
  double smallestName = 1e9, largestName = 0;  // the team names drawn, in DIPs
  for (common::Language language : {common::Language::English, common::Language::SimplifiedChinese})
    for (const Size& size : sizes) {
      if (size.scale != published) {
        if (!scaled) scaled = std::make_unique<testing::ScaleSettings>(Display::Client());
        scaled->Publish(size.scale);
        published = size.scale;
      }
      // GDK takes the published scale before the window opens.
      ASSERT_TRUE(Display::Until([&] {
        GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
        auto* first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
        if (!first) return false;
        int scale = gdk_monitor_get_scale_factor(first);
        g_object_unref(first);
        return scale == size.scale;
      })) << "GDK did not take scale "
          << size.scale;
      common::L10n::SetCurrent(language);
      base::testing::ScratchFolder state;
      common::StateRoot root{state.path(), true};
      IslandLink link{root, "/nonexistent/Oskel"};
      options.Capture = state.path() + "/pictures";  // dark, no animation
      options.CaptureSize = {size.width, size.height};
      MainWindow window(link, seams, options, queue);
      gtk_window_present(GTK_WINDOW(window.Window()));
      auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
      ASSERT_TRUE(page);
      AppearanceStage& stage = page->Stage();
      GtkWidget* element = stage.Element();
      ASSERT_TRUE(Display::Until([&] {
        return gtk_widget_get_width(element) > 0 &&
               gtk_widget_get_scale_factor(window.Window()) == size.scale;
      }));
      ASSERT_TRUE(Display::Idle());
      // The size asked for: no page widens the window past it.
      auto bounds = XWindow::Bounds(window.Window());
      ASSERT_TRUE(bounds);
      EXPECT_EQ(bounds->Width, size.width * size.scale);
      EXPECT_EQ(bounds->Height, size.height * size.scale);
      for (const char* name : states) {
        const std::string where = std::string(name) + " " +
                                  (language == common::Language::English ? "en" : "zh") + " " +
                                  std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  " at scale " + std::to_string(size.scale);
        SCOPED_TRACE(where);
        if (std::string_view(name).find("appearance") == 0) {
          page->Review(name);
        } else if (std::string_view(name) == "frosted-right") {
          page->Review("appearance-closed-right");
          page->Model().ChooseSurface(common::IslandSurface::Frosted);
        } else {
          page->Review("appearance-open-top");
          const auto& tiles = page->Model().State().FilmTiles;
          auto tile = std::find_if(tiles.begin(), tiles.end(),
                                   [&](const FilmTile& t) { return t.Key == name; });
          ASSERT_NE(tile, tiles.end());
          page->Model().ChooseTile(static_cast<std::size_t>(tile - tiles.begin()));
        }
        ASSERT_TRUE(Display::Idle());
        struct Named {
          std::string what;
          graphene_rect_t box;
        };
        auto boxOf = [&](GtkWidget* w, graphene_rect_t& box) {
          return gtk_widget_compute_bounds(w, element, &box);
        };
        std::vector<Named> words, things;
        for (GtkWidget* label : stage.WordLabels()) {
          if (!gtk_widget_is_visible(label)) continue;
          std::string text = gtk_label_get_text(GTK_LABEL(label));
          if (text.empty()) continue;
          graphene_rect_t box;
          ASSERT_TRUE(boxOf(label, box));
          EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
              << "\"" << text << "\" is cut short; wrap " << gtk_label_get_wrap(GTK_LABEL(label))
              << " width " << gtk_widget_get_width(label) << " height "
              << gtk_widget_get_height(label) << " natural " << naturalWidth(label);
          EXPECT_GE(fontSize(label), StageNumbers::kSmallestText) << text;
          words.push_back({"\"" + text + "\"", box});
        }
        std::vector<GtkWidget*> marks;
        withClass(element, "oskel-stage-mark", marks);
        for (GtkWidget* mark : marks) {
          GtkWidget* label = firstLabel(mark);
          ASSERT_NE(label, nullptr);
          std::string text = gtk_label_get_text(GTK_LABEL(label));
          EXPECT_GE(fontSize(label), StageNumbers::kSmallestText) << "mark " << text;
          graphene_rect_t box, word;
          ASSERT_TRUE(boxOf(mark, box));
          int minimum = 0, natural = 0;
          gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                             nullptr);
          EXPECT_LE(natural, box.size.width - 4) << "mark " << text;
          ASSERT_TRUE(boxOf(label, word));
          EXPECT_LE(word.size.height, box.size.height) << "mark " << text;
          things.push_back({"mark " + text, box});
        }
        if (auto* preview = stage.Preview()) {
          for (const motion::Box& b : {preview->Pill(), preview->Team()})
            if (b.Width > 0 && b.Height > 0) {
              auto s = stage.ToStage(b);
              things.push_back(
                  {"island",
                   GRAPHENE_RECT_INIT(static_cast<float>(s.X), static_cast<float>(s.Y),
                                      static_cast<float>(s.Width), static_cast<float>(s.Height))});
            }
          if (auto panel = stage.IslandPanel()) {
            auto s = stage.ToStage(*panel);
            things.push_back(
                {"panel",
                 GRAPHENE_RECT_INIT(static_cast<float>(s.X), static_cast<float>(s.Y),
                                    static_cast<float>(s.Width), static_cast<float>(s.Height))});
          }
        }
        // The team names of the board's Stage widgets, drawn in the preview.
        std::vector<Named> names;
        const auto& look = stage.ShownLook();
        auto* island = stage.PreviewStage();
        auto panel = stage.Preview() ? stage.Preview()->Panel() : std::nullopt;
        const std::optional<motion::StageFrame>* frame =
            island ? &island->Island().Binding().LastFrame() : nullptr;
        if (look.Board && panel && frame && *frame && (*frame)->Panel) {
          auto measure = island->MeasureFor(language);
          for (const motion::PanelGroup& group : *(*frame)->Panel->Scene.Groups) {
            std::size_t index = std::stoul(group.Key);
            if (index >= look.Board->Items.size() ||
                look.Board->Items[index].Kind != common::WidgetKind::Stage)
              continue;
            for (const motion::PanelLabel& label : *group.Labels) {
              if (label.Font != motion::PanelFont::Semibold) continue;
              auto s = stage.ToStage(label.Frame.Offset(panel->X, panel->Y));
              std::string what = "team name \"" + label.Text + "\"";
              EXPECT_GE(label.Size * stage.Zoom(), StageNumbers::kSmallestText - 1e-6)
                  << what << " at " << label.Size << " units";
              EXPECT_GE(label.Frame.Width + 0.5, measure->width(label.Text, label.Size, 600))
                  << what << " is cut";
              auto p = stage.ToStage(*panel);
              EXPECT_TRUE(s.X >= p.X - 1 && s.Y >= p.Y - 1 && s.X + s.Width <= p.X + p.Width + 1 &&
                          s.Y + s.Height <= p.Y + p.Height + 1)
                  << what << " leaves the panel";
              names.push_back(
                  {what,
                   GRAPHENE_RECT_INIT(static_cast<float>(s.X), static_cast<float>(s.Y),
                                      static_cast<float>(s.Width), static_cast<float>(s.Height))});
              smallestName = std::min(smallestName, label.Size * stage.Zoom());
              largestName = std::max(largestName, label.Size * stage.Zoom());
            }
          }
        }
        if (std::string_view(name).find("stage") != std::string_view::npos) {
          EXPECT_FALSE(names.empty()) << "no team name on the board";
        }
        std::vector<GtkWidget*> arrows;
        withClass(element, "oskel-stage-arrow", arrows);
        for (GtkWidget* arrow : arrows) {
          graphene_rect_t box;
          ASSERT_TRUE(boxOf(arrow, box));
          things.push_back({"arrow", box});
        }
        const motion::Box& d = stage.Numbers().VisibleDesktop();
        auto text = [](const Named& n) {
          return n.what + " " + std::to_string(int(n.box.origin.x)) + "," +
                 std::to_string(int(n.box.origin.y)) + " " + std::to_string(int(n.box.size.width)) +
                 "x" + std::to_string(int(n.box.size.height));
        };
        // Boxes that share no more than a pixel's rounding.
        auto meet = [](const graphene_rect_t& a, const graphene_rect_t& b) {
          return a.origin.x + 0.5f < b.origin.x + b.size.width &&
                 b.origin.x + 0.5f < a.origin.x + a.size.width &&
                 a.origin.y + 0.5f < b.origin.y + b.size.height &&
                 b.origin.y + 0.5f < a.origin.y + a.size.height;
        };
        // The title and its line may stand wholly beside the drawn screen,
        // on the stage, where the screen has no room for them.
        std::set<std::string> captions;
        for (std::size_t i : {0, 1})
          captions.insert("\"" + std::string(gtk_label_get_text(GTK_LABEL(stage.WordLabels()[i]))) +
                          "\"");
        const float stageWidth = static_cast<float>(gtk_widget_get_width(element)),
                    stageHeight = static_cast<float>(gtk_widget_get_height(element));
        for (std::size_t i = 0; i < words.size(); ++i) {
          const auto& b = words[i].box;
          const bool beside =
              captions.count(words[i].what) > 0 &&
              (b.origin.x + b.size.width <= d.X + 1 || b.origin.x >= d.X + d.Width - 1) &&
              b.origin.x >= -1 && b.origin.y >= -1 && b.origin.x + b.size.width <= stageWidth + 1 &&
              b.origin.y + b.size.height <= stageHeight + 1;
          EXPECT_TRUE(beside || (b.origin.x >= d.X - 1 && b.origin.y >= d.Y - 1 &&
                                 b.origin.x + b.size.width <= d.X + d.Width + 1 &&
                                 b.origin.y + b.size.height <= d.Y + d.Height + 1))
              << text(words[i]) << " leaves the drawn screen " << d.X << "," << d.Y << " "
              << d.Width << "x" << d.Height;
          for (std::size_t j = i + 1; j < words.size(); ++j)
            EXPECT_FALSE(meet(b, words[j].box)) << text(words[i]) << " meets " << text(words[j]);
          for (const Named& t : things)
            EXPECT_FALSE(meet(b, t.box)) << text(words[i]) << " meets " << text(t);
          for (const Named& n : names)
            EXPECT_FALSE(meet(b, n.box)) << text(words[i]) << " meets " << text(n);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
          for (std::size_t j = i + 1; j < names.size(); ++j)
            EXPECT_FALSE(meet(names[i].box, names[j].box))
                << text(names[i]) << " meets " << text(names[j]);
          for (const Named& t : things)
            if (t.what == "arrow") {
              EXPECT_FALSE(meet(names[i].box, t.box)) << text(names[i]) << " meets " << text(t);
            }
        }
        // Every control under the stage too, and the window's own.
        for (const std::string& fault : controlFaults(window.Window())) ADD_FAILURE() << fault;
      }
      window.Close();
      ASSERT_TRUE(Display::Idle());
      // The window's other pages at the same size, with what fills them: the
      // built-in packs, and teams at work on Today (with one team's panel).
      Seams full = seams;
      full.Shelf = common::PackShelf::Beside(
          std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string(), nullptr);
      full.Preview = std::make_shared<PlaceholderCharacterPreview>();
      full.Packs = std::make_shared<LocalPackActions>(
          state.path(), [] { return true; }, std::nullopt,
          [shelf = full.Shelf](const std::string& id) { return shelf->Art(id); });
      full.Live = TodayFixtures::SourceFor("today-many");
      MainWindow filled(link, full, options, queue);
      gtk_window_present(GTK_WINDOW(filled.Window()));
      ASSERT_TRUE(Display::Idle());
      for (std::string other : {"today", "today-panel", "recruit", "general"}) {
        SCOPED_TRACE(other + " " + (language == common::Language::English ? "en" : "zh") + " " +
                     std::to_string(size.width) + "x" + std::to_string(size.height) + " at scale " +
                     std::to_string(size.scale));
        filled.Navigate(other.substr(0, other.find('-')));
        if (other == "today-panel")
          if (auto* today = dynamic_cast<TodayPage*>(filled.PageFor("today")))
            today->ShowFirstTeam();
        ASSERT_TRUE(Display::Idle());
        for (const std::string& fault : controlFaults(filled.Window())) ADD_FAILURE() << fault;
      }
      filled.Close();
      ASSERT_TRUE(Display::Idle());
    }
  if (scaled) scaled->Publish(1);
  common::L10n::SetCurrent(common::Language::English);
  std::cout << "team names drawn at " << smallestName << " to " << largestName << " DIPs\n";
}

// How much is drawn in the band of columns [x0, x1): alpha-weighted
// brightness, summed over the picture's height.
double inked(const rig::gfx::Pixels& p, int x0, int x1) {
  double sum = 0;
  for (int y = 0; y < p.Height; ++y)
    for (int x = std::max(0, x0); x < std::min(p.Width, x1); ++x) {
      const auto* q = p.Bgra->data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
      sum += q[3] + q[0] + q[1] + q[2];
    }
  return sum;
}

// The Open part's style row, wider than the page, shades the edge it runs
// past: the right one at its start, the left one at its end.
TEST_F(AppearanceFixture, TheStyleRowShadesTheEdgeItScrollsPast) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  options.Capture = dir.path() + "/pictures";  // 1100 × 720
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  page->Model().ChoosePart(AppearancePart::Open);
  GtkWidget* scroller = gtk_widget_get_ancestor(page->Film(), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scroller, nullptr);
  GtkWidget* strip = gtk_widget_get_parent(scroller);
  std::vector<GtkWidget*> fades;
  for (GtkWidget* c = gtk_widget_get_first_child(strip); c; c = gtk_widget_get_next_sibling(c))
    if (gtk_widget_has_css_class(c, "oskel-strip-fade")) fades.push_back(c);
  ASSERT_EQ(fades.size(), 2u);
  GtkWidget* left = fades[0];
  GtkWidget* right = fades[1];
  GtkAdjustment* along = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
  ASSERT_TRUE(Display::Until([&] {
    return gtk_widget_get_mapped(scroller) &&
           gtk_adjustment_get_upper(along) > gtk_adjustment_get_page_size(along) + 40;
  })) << "the row is no wider than the page";
  // The shade shows once the row is laid out wider than the page, and is
  // placed on the pass after that one.
  ASSERT_TRUE(Display::Until([&] {
    return gtk_widget_get_mapped(right) && gtk_widget_get_width(right) > 0;
  })) << "no shade on the right";
  ASSERT_TRUE(Display::Idle());
  EXPECT_FALSE(gtk_widget_get_visible(left));
  EXPECT_TRUE(gtk_widget_get_visible(right));
  // The shade lies along the strip's right edge, over the whole row, and is
  // drawn darkest at the edge, fading inward.
  graphene_rect_t at;
  ASSERT_TRUE(gtk_widget_compute_bounds(right, strip, &at));
  EXPECT_NEAR(at.origin.x + at.size.width, gtk_widget_get_width(strip), 0.5);
  EXPECT_NEAR(at.size.height, gtk_widget_get_height(strip), 0.5);
  auto shade = CapturePictures::Render(right);
  ASSERT_TRUE(shade) << shade.error().message;
  const int w = shade->Width;
  EXPECT_GT(inked(*shade, w - 4, w), inked(*shade, 0, 4) + 1000) << "no shade drawn";
  // And over the row: the strip's right edge is inked more with it.
  auto with = CapturePictures::Render(strip);
  ASSERT_TRUE(with) << with.error().message;
  gtk_widget_set_visible(right, FALSE);
  ASSERT_TRUE(Display::Idle());
  auto without = CapturePictures::Render(strip);
  ASSERT_TRUE(without) << without.error().message;
  const int s = gtk_widget_get_scale_factor(strip);
  const int sw = with->Width;
  EXPECT_GT(inked(*with, sw - 20 * s, sw), inked(*without, sw - 20 * s, sw) + 1000);
  // At the end of the row the shade moves to the left edge.
  gtk_adjustment_set_value(along,
                           gtk_adjustment_get_upper(along) - gtk_adjustment_get_page_size(along));
  EXPECT_TRUE(Display::Until([&] { return gtk_widget_get_visible(left); }));
  EXPECT_FALSE(gtk_widget_get_visible(right));
  gtk_adjustment_set_value(along, gtk_adjustment_get_lower(along) + 100);
  EXPECT_TRUE(gtk_widget_get_visible(left) && gtk_widget_get_visible(right)) << "midway";
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// Before the island has drawn a style, its tile shows the board's shape
// where the picture goes, inked: no tile is an empty desktop meanwhile.
TEST_F(AppearanceFixture, AStyleTileNotDrawnYetShowsItsBoardsShape) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "/nonexistent/Oskel"};  // nothing is ever drawn
  options.Capture = dir.path() + "/pictures";
  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  page->Model().ChoosePart(AppearancePart::Open);
  GtkWidget* film = page->Film();
  ASSERT_TRUE(Display::Until(
      [&] { return gtk_widget_get_mapped(film) && gtk_widget_get_first_child(film) != nullptr; }));
  ASSERT_TRUE(Display::Idle());
  int tiles = 0;
  std::set<int> widths;
  for (GtkWidget* tile = gtk_widget_get_first_child(film); tile;
       tile = gtk_widget_get_next_sibling(tile)) {
    ++tiles;
    std::vector<GtkWidget*> shapes;
    withClass(tile, "oskel-tile-placeholder", shapes);
    ASSERT_EQ(shapes.size(), 1u) << "tile " << tiles;
    GtkWidget* shape = shapes[0];
    std::vector<GtkWidget*> cards;
    withClass(tile, "oskel-tile-card", cards);
    ASSERT_EQ(cards.size(), 1u);
    graphene_rect_t at;
    ASSERT_TRUE(gtk_widget_compute_bounds(shape, cards[0], &at));
    EXPECT_GT(at.size.width, 40) << "tile " << tiles;
    EXPECT_LE(at.origin.x + at.size.width, gtk_widget_get_width(cards[0]) + 0.5);
    EXPECT_GT(at.size.height, 40);
    widths.insert(static_cast<int>(at.size.width));
    if (tiles == 1) {
      auto drawn = CapturePictures::Render(shape);
      ASSERT_TRUE(drawn) << drawn.error().message;
      std::size_t inked = 0;
      for (std::size_t i = 3; i < drawn->Bgra->size(); i += 4) inked += (*drawn->Bgra)[i] > 128;
      EXPECT_GT(inked, drawn->Bgra->size() / 4 / 2) << "the shape is drawn";
    }
  }
  EXPECT_EQ(tiles, 21);
  EXPECT_GE(widths.size(), 2u) << "each shape as wide as its board";
  window.Close();
  ASSERT_TRUE(Display::Idle());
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

// Tab reaches each widget of a board being made, and keys on the focused
// one work on it wherever the pointer is: Ctrl+Up moves it a place
// earlier, Delete takes it off.
TEST_F(AppearanceFixture, TabReachesEachWidgetOfTheBoardAndItsKeysWorkOnIt) {
  OSKEL_NEED_DISPLAY();
  MakingABoard making(*this);
  AppearancePage* page = making.page;
  ASSERT_TRUE(page);
  GtkWidget* window = making.window->Window();
  AppearanceStage& stage = page->Stage();
  ASSERT_TRUE(Display::Until([&] { return stage.IslandPanel() && !stage.IslandSlots().empty(); }));
  ASSERT_TRUE(Display::Settled(*page));
  // The pointer away from the window: GTK sends the stage a motion where
  // the pointer rests whenever the widgets under it change, and a pointer
  // over the board would take the hover back from the keyboard.
  XTestFakeMotionEvent(Display::Client(), -1, 1919, 1079, 0);
  XSync(Display::Client(), False);
  ASSERT_TRUE(Display::Idle());
  // The outlines follow the preview on the editor's next beat.
  ASSERT_TRUE(Display::Until([&] {
    std::size_t n = 0;
    for (GtkWidget* t : stage.OutlineTargets()) n += gtk_widget_get_visible(t) ? 1 : 0;
    return n == stage.IslandSlots().size();
  }));
  auto board = *stage.Editable();
  ASSERT_GE(board.Items.size(), 2u);
  std::vector<GtkWidget*> shown;
  for (GtkWidget* t : stage.OutlineTargets())
    if (gtk_widget_get_visible(t)) shown.push_back(t);
  ASSERT_EQ(shown.size(), stage.IslandSlots().size());

  // From the stage's first focusable place, Tab visits every widget of the
  // board before it leaves.
  GtkWindow* top = GTK_WINDOW(window);
  ASSERT_TRUE(gtk_widget_child_focus(stage.Element(), GTK_DIR_TAB_FORWARD));
  std::set<GtkWidget*> visited;
  for (int i = 0; i < 40; ++i) {
    GtkWidget* f = gtk_window_get_focus(top);
    if (!f || !gtk_widget_is_ancestor(f, stage.Element())) break;
    if (std::find(shown.begin(), shown.end(), f) != shown.end()) visited.insert(f);
    press(window, {XK_Tab});
    Display::Until([&] { return gtk_window_get_focus(top) != f; });
  }
  EXPECT_EQ(visited.size(), shown.size());
  // The focused widget's capsule sits across its top edge, before it on the
  // screen: Shift+Tab goes there.
  ASSERT_TRUE(gtk_widget_grab_focus(shown[0]));
  ASSERT_TRUE(Display::Until([&] { return stage.Hovered().has_value(); }));
  const auto firstHover = *stage.Hovered();
  press(window, {XK_Shift_L, XK_Tab});
  EXPECT_TRUE(Display::Until([&] {
    GtkWidget* f = gtk_window_get_focus(top);
    return f && f != shown[0] && gtk_widget_is_ancestor(f, stage.Element()) &&
           std::find(shown.begin(), shown.end(), f) == shown.end();
  }));

  // A focused widget takes the hover, so its capsule shows; its keys work
  // on it.
  ASSERT_TRUE(gtk_widget_grab_focus(shown[1]));
  ASSERT_TRUE(Display::Until([&] { return stage.Hovered() && *stage.Hovered() != firstHover; }));
  auto second = static_cast<std::size_t>(*stage.Hovered());
  ASSERT_GT(second, 0u);
  ASSERT_LT(second, board.Items.size());
  auto moved = board.Items[second].Kind;
  press(window, {XK_Control_L, XK_Up});
  ASSERT_TRUE(Display::Until([&] { return stage.Editable()->Items[second - 1].Kind == moved; }));
  EXPECT_EQ(stage.Editable()->Items.size(), board.Items.size());
  press(window, {XK_Delete});
  ASSERT_TRUE(
      Display::Until([&] { return stage.Editable()->Items.size() == board.Items.size() - 1; }));
}

// The island log's lines that report a settings change taken.
int settingsChanges(const std::string& log) {
  return count(slurp(log), "settings changed: monitor");
}

// The mock desktop shows the wallpaper the desktop names (Xfce here, through
// its xfconf file), and the caption no longer says it is a sample; a
// wallpaper that does not load gives the drawn sample and says why.
TEST_F(AppearanceFixture, TheDesktopsOwnWallpaperIsShownAndOneThatFailsGivesTheSample) {
  OSKEL_NEED_DISPLAY();
  common::StateRoot root{common::StateRoot::FullPath(dir.path()), true};
  IslandLink link{root, "/nonexistent/Oskel"};
  Log::Open(root.Path);
  auto wallpaper = DesktopPicture::Sample(640, 400);
  for (std::size_t i = 0; i < wallpaper.Bgra->size(); i += 4) (*wallpaper.Bgra)[i + 1] = 250;
  ASSERT_TRUE(rig::gfx::WritePng(wallpaper, dir.path() + "/wall.png"));
  dir.write("broken.png", "not a picture");
  std::filesystem::create_directories(dir.path() + "/cfg/xfce4/xfconf/xfce-perchannel-xml");
  auto name = [&](const std::string& file) {
    dir.write("cfg/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
              "<channel name=\"xfce4-desktop\"><property name=\"backdrop\"><property "
              "name=\"workspace0\"><property name=\"last-image\" type=\"string\" value=\"" +
                  dir.path() + "/" + file + "\"/></property></property></channel>");
  };
  setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "/cfg").c_str(), 1);
  for (const char* file : {"wall.png", "broken.png"}) {
    name(file);
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
    ASSERT_TRUE(page);
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(page->Stage().Element()) > 0; }));
    ASSERT_TRUE(Display::Settled(*page));
    bool shown = std::string(file) == "wall.png";
    EXPECT_EQ(page->Stage().SamplePicture(), !shown) << file;
    std::string text = page->Describe();
    bool plain = text.find("caption \"Sample agents\"") != std::string::npos;
    EXPECT_EQ(plain, shown) << text;
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("XDG_CONFIG_HOME");
  std::string log = slurp(root.Path + "/Logs/settings.log");
  Log::Close();
  EXPECT_NE(log.find("appearance stage: the desktop picture, "), std::string::npos) << log;
  EXPECT_NE(log.find("appearance stage: the desktop picture did not load ("), std::string::npos)
      << log;
}

TEST_F(AppearanceFixture, RightAndSize150ReachTheIslandInOneWriteThatKeepsTheOtherKeys) {
  OSKEL_NEED_DISPLAY();
  dir.write("settings.json", R"({"loginDecided": true, "names": true, "zeta": {"kept": [1, 2]}})");
  const common::StateRoot full{common::StateRoot::FullPath(dir.path()), true};
  // The island as it runs for the user, with its window and without an engine.
  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine"};
  o.environment = {{"OSKEL_STATE_ROOT", full.Path}, {"OSKEL_LANG", "en"}};
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);
  IslandLink link{full, "/nonexistent/Oskel"};
  const std::string log = full.Path + "/Logs/oskel.log";
  ASSERT_TRUE(Display::UntilListening(link)) << "the island never listened";
  ASSERT_TRUE(Display::Until([&] { return settingsChanges(log) == 1; }, 60000));

  MainWindow window(link, seams, options, queue);
  gtk_window_present(GTK_WINDOW(window.Window()));
  auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
  ASSERT_TRUE(page);
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(page->Stage().Element()) > 0; }));
  ASSERT_TRUE(Display::Settled(*page));
  const std::string before = slurp(dir.path() + "/settings.json");
  // The place mark on the right, then 150 % from the size box.
  ASSERT_TRUE(page->Stage().PlaceChosen);
  page->Stage().PlaceChosen(common::ScreenEdge::Right);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(page->SizeBox()), 2);
  EXPECT_EQ(page->Model().Pending(), 2u);
  EXPECT_EQ(slurp(dir.path() + "/settings.json"), before) << "nothing is written at once";
  ASSERT_TRUE(Display::Until([&] { return page->Model().Pending() == 0; }));
  std::string after = slurp(dir.path() + "/settings.json");
  EXPECT_NE(after.find("\"size\": 150"), std::string::npos) << after;
  EXPECT_NE(after.find("\"side\": \"right\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"zeta\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"names\": true"), std::string::npos) << after;
  // One write rang the island once.
  ASSERT_TRUE(Display::Until([&] { return settingsChanges(log) == 2; })) << slurp(log);
  EXPECT_NE(slurp(log).find("size 150%"), std::string::npos);

  // The island's own dump: its window at the right edge, at 150 %.
  base::testing::ChildProcess::Options d = o;
  d.arguments = {"--dump"};
  base::testing::ChildProcess dump(d);
  EXPECT_EQ(dump.waitForExit(common::testing::kEndSeconds), 0);
  ASSERT_TRUE(Display::Until(
      [&] { return slurp(log).find("--- end of dump ---") != std::string::npos; }, 30000));
  // The island takes requests in turn: a second ring of that write would
  // have been taken before the dump.
  EXPECT_EQ(settingsChanges(log), 2) << slurp(log);
  std::string text = slurp(log);
  std::smatch m;
  std::string from = text.substr(text.rfind("--- dump"));
  ASSERT_TRUE(
      std::regex_search(from, m,
                        std::regex(R"(placement: PlacementDecision \{.*Scale = ([0-9.]+), )"
                                   R"(Window = \[(-?\d+),(-?\d+) (\d+)x(\d+)\].*Edge = (\w+))")))
      << from;
  EXPECT_EQ(m[1].str(), "1.5");
  EXPECT_EQ(std::stoi(m[2].str()) + std::stoi(m[4].str()), 1920) << m[0].str();
  EXPECT_EQ(m[6].str(), "Right");
  window.Close();
  ASSERT_TRUE(Display::Idle());
}

// A board picture drawn at scale 2 sizes its widget in DIPs, half its
// pixels, and draws all of its pixels into that size: a plain texture would
// ask for twice the room and outgrow the desk drawn under it.
TEST(BoardPictures, APictureAtAScaleSizesItselfInDipsAndDrawsEveryPixel) {
  OSKEL_NEED_DISPLAY();
  auto picture = DesktopPicture::Sample(240, 120);
  for (int scale : {1, 2, 0}) {
    SCOPED_TRACE(scale);
    GdkPaintable* shown = DesktopPicture::AtScale(picture, scale);
    int w = gdk_paintable_get_intrinsic_width(shown), h = gdk_paintable_get_intrinsic_height(shown);
    EXPECT_EQ(w, 240 / std::max(1, scale));
    EXPECT_EQ(h, 120 / std::max(1, scale));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(shown, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node);
    ASSERT_EQ(gsk_render_node_get_node_type(node), GSK_TEXTURE_NODE);
    EXPECT_EQ(gdk_texture_get_width(gsk_texture_node_get_texture(node)), 240);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    EXPECT_EQ(bounds.size.width, w);
    gsk_render_node_unref(node);
    // A picture widget over it asks for the DIP size, not the pixels.
    GtkWidget* widget = gtk_picture_new_for_paintable(shown);
    g_object_ref_sink(widget);
    int natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
    EXPECT_EQ(natural, w);
    g_object_unref(widget);
    g_object_unref(shown);
  }
}

// Under GTK's cairo renderer a picture draws from a cairo image of its own
// bytes, not from a texture GTK would convert on every frame: its node
// paints the picture's pixels one to one, at its size in DIPs.
TEST(BoardPictures, UnderTheCairoRendererAPictureDrawsItsOwnBytes) {
  OSKEL_NEED_DISPLAY();
  auto picture = DesktopPicture::Sample(64, 40);
  DesktopPicture::DrawWithCairo(true);
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    GdkPaintable* shown = DesktopPicture::AtScale(picture, scale);
    int w = gdk_paintable_get_intrinsic_width(shown), h = gdk_paintable_get_intrinsic_height(shown);
    EXPECT_EQ(w, 64 / scale);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(shown, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node);
    EXPECT_EQ(gsk_render_node_get_node_type(node), GSK_CAIRO_NODE);
    // Drawn at the picture's scale, as the window would.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 40);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, scale, scale);
    gsk_render_node_draw(node, cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    int differ = 0;
    for (int y = 0; y < 40; ++y) {
      const auto* a = cairo_image_surface_get_data(out) + y * cairo_image_surface_get_stride(out);
      const auto* b = picture.Row(y);
      for (int i = 0; i < 64 * 4; ++i) differ += std::abs(a[i] - b[i]) > 2;
    }
    EXPECT_EQ(differ, 0);
    cairo_surface_destroy(out);
    gsk_render_node_unref(node);
    g_object_unref(shown);
  }
  DesktopPicture::DrawWithCairo(false);
}

// The scale GDK gives the first display, 0 before it lists one.
int firstMonitorScale() {
  GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
  auto* first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  if (!first) return 0;
  int scale = gdk_monitor_get_scale_factor(first);
  g_object_unref(first);
  return scale;
}

// Maximised at scale 2 the window is 960 x 525 DIPs, and the mock desktop of
// the 200 % display is short: the open panel fills it, and the stage, zoomed
// out to show the panel whole, leaves the words no room on it. The Open and
// "Make your own" captions keep their title and line, whole, in both
// languages.
TEST_F(AppearanceFixture, TheOpenAndMakeCaptionsKeepTheirLinesMaximisedAtScaleTwo) {
  OSKEL_NEED_DISPLAY();
  testing::ScaleSettings scaled(Display::Client());
  scaled.Publish(2);
  ASSERT_TRUE(Display::Until([] { return firstMonitorScale() == 2; }))
      << "GDK did not take scale 2";
  for (common::Language language :
       {common::Language::English, common::Language::SimplifiedChinese}) {
    common::L10n::SetCurrent(language);
    base::testing::ScratchFolder state;
    common::StateRoot root{state.path(), true};
    IslandLink link{root, "/nonexistent/Oskel"};
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    auto* page = dynamic_cast<AppearancePage*>(window.PageFor("appearance"));
    ASSERT_TRUE(page);
    ASSERT_TRUE(Display::Until([&] {
      return gtk_widget_get_width(page->Stage().Element()) > 0 &&
             gtk_widget_get_scale_factor(window.Window()) == 2;
    }));
    // The work area of the 1920 x 1080 screen, as a maximised window has it.
    XWindow::MoveResize(window.Window(), PixelRect{0, 0, 1920, 1050});
    for (const char* name : {"appearance-open", "appearance-make"}) {
      page->Review(name);
      ASSERT_TRUE(Display::Idle());
      const auto& labels = page->Stage().WordLabels();
      for (std::size_t i : {0, 1}) {
        const std::string where = std::string(name) + " " +
                                  (language == common::Language::English ? "en" : "zh") +
                                  (i ? ", line" : ", title");
        const std::string text = gtk_label_get_text(GTK_LABEL(labels[i]));
        EXPECT_FALSE(text.empty()) << where;
        EXPECT_TRUE(gtk_widget_is_visible(labels[i])) << where << ": \"" << text << "\"";
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(labels[i]))))
            << where << ": \"" << text << "\" is cut short";
      }
    }
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
  scaled.Publish(1);
  ASSERT_TRUE(Display::Until([] { return firstMonitorScale() == 1; }));
}

}  // namespace
}  // namespace oskel::settings::gtk
