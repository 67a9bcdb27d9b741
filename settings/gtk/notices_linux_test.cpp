// The window's notice of a refused save and a pack's line on the Recruit
// stage on a private X server: said while the refusal stands, gone with its
// cause, and whole where they stand at every size the window takes.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/settings/oskel_settings.h"
#include "common/settings/oskel_settings_test_support.h"
#include "common/text/l10n.h"
#include "settings/gtk/appearance_page.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/main_window.h"
#include "settings/gtk/recruit_page.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/settings_log.h"

// Last: it brings Xlib, whose macros clash with our names.
#include "settings/gtk/display_linux_test_support.h"

namespace oskel::settings::gtk {
namespace {

using base::testing::Slurp;
using testing::Display;

struct NoticeWindow : ::testing::Test {
  base::testing::ScratchFolder dir;
  common::StateRoot root{common::StateRoot::FullPath(dir.path()), true};
  Options options;
  Seams seams;
  GlibQueue queue;
  std::shared_ptr<LocalPackActions> packs;
  void SetUp() override {
    common::L10n::SetCurrent(common::Language::English);
    seams.Shelf = std::make_shared<common::PackShelf>("/nonexistent");
    seams.Preview = std::make_shared<PlaceholderCharacterPreview>();
    seams.Demonstration = std::make_shared<FixedDemonstration>(false);
    packs = std::make_shared<LocalPackActions>(
        root.Path, [] { return true; }, std::nullopt,
        [](const std::string&) { return common::PackArt::Full; });
    seams.Packs = packs;
    Log::Open(root.Path);
  }
  void TearDown() override { Log::Close(); }
  // Replaces settings.json as an editor that saves aside and renames does.
  void Replace(const std::string& text) const {
    std::filesystem::rename(dir.write("settings.json.new", text), dir / "settings.json");
  }

  static bool Says(const MainWindow& window) {
    return std::any_of(window.Notices().begin(), window.Notices().end(),
                       [](const StateNotice& n) { return n.Key == StateNotices::kSaveRefused; });
  }
  static std::string Said(const MainWindow& window) {
    for (const auto& n : window.Notices())
      if (n.Key == StateNotices::kSaveRefused) return n.Text;
    return "";
  }
  static GtkRecruitPage& Recruit(MainWindow& window) {
    return *dynamic_cast<GtkRecruitPage*>(window.PageFor("recruit"));
  }
  static std::string BubbleText(GtkRecruitPage& page) {
    GtkWidget* bubble = page.Bubble();
    if (!bubble) return "";
    GtkWidget* words = gtk_widget_get_first_child(gtk_widget_get_first_child(bubble));
    return GTK_IS_LABEL(words) ? gtk_label_get_text(GTK_LABEL(words)) : "";
  }
  // Wear on the Recruit page, as a click on the pack's button does.
  static void Wear(MainWindow& window, const std::string& id) {
    auto& page = Recruit(window);
    page.Reveal(id);
    const auto* row = common::PackCatalogue::BuiltIn()[id];
    ASSERT_TRUE(row);
    page.Act(*row, PackAction::Wear);
  }
};

constexpr const char* kNotSaved = "Not saved: settings.json would grow too large.";

// A settings file one change takes past 1 MiB: the refusal is said, with
// its own figures each time, and goes once the named member is taken out:
// on Appearance the edit is then saved by itself, on Recruit the pack's
// line goes with the notice. The other way out, the file moved away, is
// seen too, though the file's watcher tells no deletion. Opening on
// Appearance, whose remembered pane cannot be written either, says nothing
// before the user's edit.
TEST_F(NoticeWindow, ARefusedSaveIsSaidUntilItsCauseGoes) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);  // once there is a display to take it
  const std::pair<std::string, bool> ways[] = {
      {"appearance", false}, {"recruit", false}, {"appearance", true}};
  for (const auto& [page, movedAway] : ways) {
    SCOPED_TRACE(page + (movedAway ? ", the file moved away" : ""));
    IslandLink link{root, "/nonexistent/Oskel"};
    const std::string edge = common::testing::SettingsAtTheEdge(0);
    dir.write("settings.json", edge);
    options.Pane = page;
    MainWindow window(link, seams, options, queue);
    gtk_window_present(GTK_WINDOW(window.Window()));
    ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(window.Window()); }));
    ASSERT_TRUE(Display::Idle());
    EXPECT_FALSE(Says(window)) << "no edit yet: " << Said(window);
    if (page == "appearance") {
      auto& model = dynamic_cast<AppearancePage*>(window.PageFor(page))->Model();
      model.SetPlace(common::ScreenEdge::Bottom);
      ASSERT_TRUE(Display::Until([&] { return Says(window); }));
      EXPECT_EQ(Slurp(dir / "settings.json"), edge);
    } else {
      Wear(window, "gradient2");
      ASSERT_TRUE(Display::Until([&] { return Says(window); }));
      EXPECT_NE(Said(window).find(" would be 1,048,577 bytes"), std::string::npos) << Said(window);
      EXPECT_EQ(BubbleText(Recruit(window)).rfind(kNotSaved, 0), 0u) << BubbleText(Recruit(window));
      // Another refusal says its own figures, in place of the first's.
      packs->TryOn("gradient2");
      ASSERT_TRUE(Display::Until(
          [&] { return Said(window).find(" would be 1,048,577 bytes") == std::string::npos; }));
      EXPECT_TRUE(Says(window));
      EXPECT_EQ(window.Notices().size(), 1u);
    }
    // The user takes the member out, or moves the file away, as the notice
    // says.
    if (movedAway)
      std::filesystem::rename(dir / "settings.json", dir / "settings-aside.json");
    else
      Replace(R"({"version": 1, "size": 125})");
    ASSERT_TRUE(Display::Until([&] { return !Says(window); })) << Said(window);
    EXPECT_EQ(gtk_widget_get_first_child(window.NoticeStrip()), nullptr);
    if (page == "appearance") {
      // The edit that was refused is written once the file takes it.
      ASSERT_TRUE(Display::Until(
          [&] { return Slurp(dir / "settings.json").find("\"bottom\"") != std::string::npos; }));
    } else {
      ASSERT_TRUE(Display::Idle());
      EXPECT_EQ(BubbleText(Recruit(window)).find(kNotSaved), std::string::npos)
          << BubbleText(Recruit(window));
      Wear(window, "gradient2");
      ASSERT_TRUE(Display::Idle());
      EXPECT_FALSE(Says(window));
      EXPECT_NE(Slurp(dir / "settings.json").find("\"pack\": \"gradient2\""), std::string::npos);
    }
    window.Close();
    ASSERT_TRUE(Display::Idle());
  }
}

// What of a label's text lies outside its own box or outside `within`
// (the window, the stage), or is cut short: "" when every line is whole.
std::string Outside(GtkWidget* label, GtkWidget* within) {
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  int x = 0, y = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
  PangoRectangle ink, text;
  pango_layout_get_pixel_extents(layout, &ink, &text);
  graphene_rect_t own = GRAPHENE_RECT_INIT(float(x + text.x), float(y + text.y), float(text.width),
                                           float(text.height));
  graphene_rect_t box = GRAPHENE_RECT_INIT(0, 0, float(gtk_widget_get_width(label)),
                                           float(gtk_widget_get_height(label)));
  std::string out;
  auto say = [&](const std::string& what, const graphene_rect_t& r, const graphene_rect_t& in) {
    graphene_rect_t whole;
    graphene_rect_union(&r, &in, &whole);
    if (whole.size.width > in.size.width + 0.5f || whole.size.height > in.size.height + 0.5f)
      out += "text " + std::to_string(int(r.size.width)) + "x" +
             std::to_string(int(r.size.height)) + " at (" + std::to_string(int(r.origin.x)) + ", " +
             std::to_string(int(r.origin.y)) + ") outside " + what + " " +
             std::to_string(int(in.size.width)) + "x" + std::to_string(int(in.size.height)) + "; ";
  };
  say("its label", own, box);
  graphene_rect_t shown;
  graphene_point_t corner = GRAPHENE_POINT_INIT(own.origin.x, own.origin.y), at;
  if (!gtk_widget_compute_point(label, within, &corner, &at)) return "not laid out";
  graphene_rect_init(&shown, at.x, at.y, own.size.width, own.size.height);
  say("its place", shown,
      GRAPHENE_RECT_INIT(0, 0, float(gtk_widget_get_width(within)),
                         float(gtk_widget_get_height(within))));
  if (pango_layout_is_ellipsized(layout)) out += "cut short; ";
  return out;
}

bool Overlap(GtkWidget* a, GtkWidget* b, GtkWidget* in) {
  graphene_rect_t ra, rb, both;
  if (!gtk_widget_compute_bounds(a, in, &ra) || !gtk_widget_compute_bounds(b, in, &rb))
    return false;
  return graphene_rect_intersection(&ra, &rb, &both) && both.size.width > 0.5f &&
         both.size.height > 0.5f;
}

// The notice and the stage's line wrap inside the window at its least size
// and the size it opens at, at scale 1 and 2, in either language, and
// nothing of the page lies over them.
TEST_F(NoticeWindow, TheNoticeAndTheStagesLineAreWholeAtEverySize) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);  // once there is a display to take it
  testing::ScaleSettings scales(Display::Client());
  struct Size {
    int width, height;
  };
  for (int scale : {1, 2})
    for (auto language : {common::Language::English, common::Language::SimplifiedChinese})
      for (Size size : {Size{760, 540}, Size{1100, 720}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                     " at scale " + std::to_string(scale) +
                     (language == common::Language::English ? " in English" : " in Chinese"));
        common::L10n::SetCurrent(language);
        dir.write("settings.json", common::testing::SettingsAtTheEdge(0));
        options.Pane = "recruit";
        // A window of its own, which shows no notice until the refusal.
        IslandLink link{root, "/nonexistent/Oskel"};
        MainWindow window(link, seams, options, queue);
        gtk_window_present(GTK_WINDOW(window.Window()));
        ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_mapped(window.Window()); }));
        scales.Publish(scale);
        ASSERT_TRUE(
            Display::Until([&] { return gtk_widget_get_scale_factor(window.Window()) == scale; }));
        // In pixels; the screen's work area keeps the larger size at scale 2.
        XWindow::MoveResize(window.Window(),
                            PixelRect{0, 0, size.width * scale, size.height * scale});
        Wear(window, "gradient2");
        ASSERT_TRUE(Display::Until([&] { return Says(window) && Recruit(window).Bubble(); }));
        ASSERT_TRUE(Display::Idle());
        GtkWidget* notice =
            gtk_widget_get_last_child(gtk_widget_get_first_child(window.NoticeStrip()));
        ASSERT_TRUE(GTK_IS_LABEL(notice));
        EXPECT_EQ(Outside(notice, window.NoticeStrip()), "") << Said(window);
        EXPECT_FALSE(Overlap(notice, window.Host(), window.Window()));
        auto& page = Recruit(window);
        GtkWidget* words = gtk_widget_get_first_child(gtk_widget_get_first_child(page.Bubble()));
        EXPECT_EQ(Outside(words, page.Stage()), "") << BubbleText(page);
        if (page.Pill()) {
          EXPECT_FALSE(Overlap(page.Bubble(), page.Pill(), page.Stage()));
        }
        window.Close();
        ASSERT_TRUE(Display::Idle());
      }
  scales.Publish(1);
  ASSERT_TRUE(Display::Idle());
}

// On a stage narrower than its words, as larger text or a narrow page
// makes it, the stage's line takes more lines, whole, inside the stage.
TEST_F(NoticeWindow, TheStagesLineWrapsOnAStageNarrowerThanItsWords) {
  OSKEL_NEED_DISPLAY();
  Looks::Install(false);  // once there is a display to take it
  dir.write("settings.json", common::testing::SettingsAtTheEdge(0));
  packs->Refusals = std::make_shared<RefusedSaves>(root.Path);
  Context context;
  context.Shelf = seams.Shelf;
  context.Queue = &queue;
  context.Packs = packs;
  context.Preview = seams.Preview;
  GtkRecruitPage page(context);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 640);
  gtk_window_set_child(GTK_WINDOW(window), page.Root());
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(Display::Until([&] { return gtk_widget_get_width(page.Stage()) > 0; }));
  page.Reveal("gradient2");
  page.Act(*common::PackCatalogue::BuiltIn()["gradient2"], PackAction::Wear);
  ASSERT_TRUE(Display::Until([&] { return BubbleText(page).rfind(kNotSaved, 0) == 0; }));
  ASSERT_TRUE(Display::Idle());
  GtkWidget* words = gtk_widget_get_first_child(gtk_widget_get_first_child(page.Bubble()));
  EXPECT_EQ(Outside(words, page.Stage()), "") << BubbleText(page);
  EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(words))), 1);
  page.Close();
  gtk_window_set_child(GTK_WINDOW(window), nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
  ASSERT_TRUE(Display::Idle());
}

}  // namespace
}  // namespace oskel::settings::gtk
