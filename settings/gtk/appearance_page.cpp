/*
 * Builds the appearance pane of the settings window, with a stage on top and a scrolling column of
 * controls below, and keeps it in step with a page model. Control goes in a circle: a widget's
 * handler calls the model, the model hands back a state, and Render writes that state into the
 * widgets while rendering_ keeps the GTK controls from reporting those writes as choices.
 * Swatches, style tiles and tray tiles are thrown away and built again when the state calls for
 * it, the other widgets are made once in Build. Jobs posted to the queue hold a weak reference to
 * alive_ and test it before they touch the page. Close commits pending edits and then disposes the
 * stage, and the destructor runs it too if nobody has yet.
 */
#include "settings/gtk/appearance_page.h"

#include <gtk/gtk.h>

#include <cmath>
#include <filesystem>

#include "common/pictures/preview_cache.h"
#include "common/text/l10n.h"
#include "rig/drawing_check.h"
#include "settings/gtk/capsule_tabs.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/kept_drawing.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/appearance/page_pieces.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings::gtk {
namespace {

// A style film's or widget tray's height, tiles and names.
constexpr int kStripHeight = 140;
// A board's shape in a style tile whose picture is not drawn yet.
constexpr int kPlaceholderHeight = 72;

// The root widget carries a pointer to its page under this key, because the layout callbacks set
// in Build get the widget and no user data.
constexpr const char* kPageKey = "oskel-appearance-page";

// The result owns its characters, so c_str() on the temporary holds until the end of the call it
// is passed to. Text set in Build is looked up once and stays as it was at that moment.
std::string appearanceText(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

// Runs its body once per process, however many pages are made. The flag is a plain bool without a
// lock, so pages have to be constructed on one thread.
void installSheet() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A frame has its border in both states, transparent or accent coloured, so choosing a tile
  // changes a colour and moves nothing. The tile frame's 2px padding and 3px border add 5 on each
  // side, which FillFilm counts on when it makes the stack w + 10 wide.
  static const char* kSheet =
      ".oskel-swatch-frame { padding: 3px; border-radius: 9px;"
      "  border: 2.5px solid transparent; }"
      ".oskel-swatch-frame.current { border-color: @accent_bg_color; }"
      ".oskel-swatch-mini { border-radius: 6px; }"
      ".oskel-swatch-label { font-size: 11px; }"
      ".oskel-swatch-label.secondary { opacity: 0.7; }"
      ".oskel-island-piece.black { background-color: black; }"
      ".oskel-island-piece.frosted { background-color: rgba(235,235,240,0.667); }"
      ".oskel-tile-frame { padding: 2px; border-radius: 13px; border: 3px solid transparent; }"
      ".oskel-tile-frame.current { border-color: @accent_bg_color; }"
      ".oskel-tile-card { border-radius: 8px; background-color: alpha(currentColor, 0.06); }"
      ".oskel-tray-card { border-radius: 8px; background-color: black; }"
      ".oskel-tile-placeholder { border-radius: 0 0 10px 10px; background-color: rgba(0,0,0,0.82);"
      "  box-shadow: inset 0 0 0 1px rgba(255,255,255,0.12); }"
      ".oskel-tile-title { font-weight: 600; font-size: 12px; }"
      ".oskel-row-label { font-size: 14px; }";
  Looks::AddSheet(kSheet);
}

// Gives null once the destructor has cleared the key, so callers have to test the result.
AppearancePage* pageOf(GtkWidget* widget) {
  return static_cast<AppearancePage*>(g_object_get_data(G_OBJECT(widget), kPageKey));
}

// Measures the width first and then the height for that width, since the height of wrapping text
// depends on it. With forWidth given, the height belongs to that width but the width returned is
// still the natural one.
std::pair<int, int> natural(GtkWidget* widget, int forWidth = -1) {
  int minW = 0, natW = 0, minH = 0, natH = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, forWidth < 0 ? natW : forWidth, &minH, &natH,
                     nullptr, nullptr);
  return {natW, natH};
}

// Rounds position and size separately to whole units, so 10.5 becomes 11 and 20.4 becomes 20. A
// negative size becomes 0, as GTK takes no negative allocation, and the last argument of -1 means
// that there is no baseline.
void allocate(GtkWidget* child, double x, double y, double w, double h) {
  GtkAllocation a{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                  std::max(0, static_cast<int>(std::lround(w))),
                  std::max(0, static_cast<int>(std::lround(h)))};
  gtk_widget_size_allocate(child, &a, -1);
}

// The settings flow: rows in lines that wrap and are centred, at most 980
// wide.
constexpr double kFlowWidest = 980;

// Lists the natural size of the children in their order. Passing null for widgets is allowed and
// is what measuring does, as it needs the sizes alone.
std::vector<FlowPanel::Size> flowChildren(GtkWidget* flow, std::vector<GtkWidget*>* widgets) {
  std::vector<FlowPanel::Size> sizes;
  for (GtkWidget* c = gtk_widget_get_first_child(flow); c; c = gtk_widget_get_next_sibling(c)) {
    if (widgets) widgets->push_back(c);
    // A hidden child still gets an entry, of size 0 by 0, so that sizes and widgets keep the same
    // indexes. Leaving it out would make allocateFlow give the boxes after it to the wrong rows.
    if (!gtk_widget_get_visible(c)) {
      sizes.push_back({0, 0});
      continue;
    }
    auto [w, h] = natural(c);
    sizes.push_back({static_cast<double>(w), static_cast<double>(h)});
  }
  return sizes;
}

// Answers GTK's two questions with the same wrapping that allocateFlow uses. The 980 limit has to
// be the same in both, or the height would be measured for other line breaks than those laid out.
void measureFlow(GtkWidget* flow, GtkOrientation orientation, int forSize, int* minimum,
                 int* naturalSize, int* mb, int* nb) {
  *mb = *nb = -1;
  auto sizes = flowChildren(flow, nullptr);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    // The minimum width is that of the widest row, with one row to a line. The natural width is
    // that of all rows side by side, measured with an infinite width so that no limit forces a
    // wrap. Both stop at 980.
    double widest = 0;
    for (const auto& s : sizes) widest = std::max(widest, s.Width);
    auto all = FlowPanel::Measure(sizes, std::numeric_limits<double>::infinity());
    *minimum = static_cast<int>(std::ceil(std::min(widest, kFlowWidest)));
    *naturalSize = static_cast<int>(std::ceil(std::min(all.Width, kFlowWidest)));
  } else {
    // GTK passes -1 when it asks for a height without a width, and the flow then answers for its
    // full 980. A forSize of 1200 is also measured at 980, and one of 700 at 700.
    double width = forSize < 0 ? kFlowWidest : std::min<double>(forSize, kFlowWidest);
    auto size = FlowPanel::Measure(sizes, width);
    *minimum = *naturalSize = static_cast<int>(std::ceil(size.Height));
  }
}

void allocateFlow(GtkWidget* flow, int width, int, int) {
  std::vector<GtkWidget*> widgets;
  auto sizes = flowChildren(flow, &widgets);
  // Centres the flow in what is left over: a width of 1200 gives w = 980 and left = 110, a width
  // of 700 gives w = 700 and left = 0.
  double w = std::min<double>(width, kFlowWidest), left = (width - w) / 2;
  auto boxes = FlowPanel::Arrange(sizes, w, w);
  // Both lists bound the loop, so a shorter list of boxes leaves the last widgets without an
  // allocation instead of being read past its end. Hidden rows use up their index and are passed
  // over.
  for (std::size_t i = 0; i < widgets.size() && i < boxes.size(); ++i)
    if (gtk_widget_get_visible(widgets[i]))
      allocate(widgets[i], left + boxes[i].X, boxes[i].Y, boxes[i].Width, boxes[i].Height);
}

// A board picture shown `width` × `height` DIPs, decoded at the window's
// scale: the children draw it at that scale, so it stays sharp.
GtkWidget* pictureOf(const std::optional<std::string>& path, int width, int height,
                     GtkContentFit fit, int scale) {
  // Null is the answer for no path, for a path that is no regular file and for a picture that
  // fails to load; the last is logged. Callers have to be ready for it: the film draws a
  // placeholder, the tray leaves its card plain.
  if (!path) return nullptr;
  // This overload reports a failure through ec instead of throwing, so a file that cannot be
  // examined counts as not there.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return nullptr;
  // The width asked for is in device pixels: 150 DIPs at a scale of 2 load 300 pixels. A scale
  // below 1 counts as 1.
  auto pixels = DesktopPicture::Load(*path, width * std::max(1, scale));
  if (!pixels) {
    Log::Line("appearance: " + *path + " not shown (" + pixels.error().message + ")");
    return nullptr;
  }
  GdkPaintable* shown = DesktopPicture::AtScale(*pixels, scale);
  GtkWidget* picture = gtk_picture_new_for_paintable(shown);
  // The picture widget has its own reference to the paintable, so the one held here is given back.
  g_object_unref(shown);
  gtk_picture_set_content_fit(GTK_PICTURE(picture), fit);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_widget_set_size_request(picture, width, height);
  // The picture takes no pointer events, so a click on it reaches the button it lies in.
  gtk_widget_set_can_target(picture, FALSE);
  return picture;
}

// The desktop's picture covering `width` × `height` DIPs, made at that size
// and the window's scale once: a large picture scaled down again on every
// frame the window draws cost more than the rest of the page.
GtkWidget* wallPicture(const rig::comp::Pixels& wall, int width, int height, int scale) {
  scale = std::max(1, scale);
  // 46 × 26 DIPs at a scale of 2 are covered with 92 × 52 pixels. A side that comes out as 0 is
  // raised to one pixel.
  GdkPaintable* shown = DesktopPicture::AtScale(
      DesktopPicture::Cover(wall, std::max(1, width * scale), std::max(1, height * scale)), scale);
  GtkWidget* picture = gtk_picture_new_for_paintable(shown);
  g_object_unref(shown);
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_widget_set_size_request(picture, width, height);
  gtk_widget_set_can_target(picture, FALSE);
  return picture;
}

// A widget of the tray: a click adds it, a drag of 5 DIPs or more carries
// it onto the board on the stage.
struct TrayDrag {
  // The tile owns this struct as object data and frees it when it goes, so tile is a plain pointer
  // without a reference. The page is not held either.
  AppearancePage* page = nullptr;
  GtkWidget* tile = nullptr;
  common::WidgetKind kind = common::WidgetKind::Stage;
  // True from the moment the pointer passes the threshold until shortly after the release, so that
  // the click handler can tell a drop from a click.
  bool dragging = false;
  // Where the press began, in the tile's own coordinates. GTK reports a drag as offsets from this
  // point.
  double startX = 0, startY = 0;
};

}  // namespace

// The order counts: the stage exists before Build puts it into the pane, and the widgets exist
// before the model, whose callback renders into them. While Build runs model_ is still empty,
// which is why the handlers test it.
AppearancePage::AppearancePage(const Context& context, GlibQueue& queue)
    : context_(context), queue_(queue) {
  installSheet();
  stage_ = std::make_unique<AppearanceStage>(context_, queue_);
  // Without a link both strings stay empty, and the page is built all the same.
  std::string islandExe = context_.Link ? context_.Link->IslandExe() : std::string();
  std::string root = context_.Link ? context_.Link->Root().Path : std::string();
  // Without a shelf there is no picture source. The model then gets a null pointer for it, and
  // WhenSettled answers at once.
  if (context_.Shelf)
    pictures_ = std::make_unique<BoardPictureSource>(
        *context_.Shelf, common::PreviewCache::For(root, islandExe), islandExe, queue_,
        [](const std::string& line) { Log::Line(line); });
  Build();
  AppearancePageSeams seams;
  seams.StateRoot = root;
  const IslandLink* link = context_.Link;
  // The lambda keeps the bare link pointer, so the link has to outlive the model. Without one, a
  // change comes back as a default ChangeResult.
  seams.Change = [link](const IslandLink::Edit& edit) {
    return link ? link->Change(edit, "appearance") : IslandLink::ChangeResult{};
  };
  seams.Displays = context_.Displays;
  seams.Keys = [] { return common::DisplayKeyMap{}; };
  auto packs = context_.Packs;
  // The catalogue is asked for on each call and not kept, so a name follows the packs as they are
  // then. Without a pack source the built-in catalogue answers, and a pack it does not list has no
  // name.
  seams.PackName = [packs](const std::string& pack) -> std::optional<std::string> {
    auto catalogue = packs ? packs->Catalogue() : common::PackCatalogue::BuiltIn();
    if (const auto* info = catalogue[pack]) return info->Name;
    return std::nullopt;
  };
  // The stage's cast checks the pack worn in this process: the verdict is
  // the one it wears by.
  auto shelf = context_.Shelf;
  // An empty text stands both for a pack without a folder and for a check that threw. Exceptions
  // derived from std::exception end here and do not reach the model.
  seams.PackWords = [shelf](const std::string& pack, const std::string& name) -> std::string {
    auto folder = shelf ? shelf->Folder(pack) : std::nullopt;
    if (!folder) return {};
    try {
      auto verdict = rig::DrawingCheck::VerdictOn(*folder);
      return Text::Pack::Verdict(name, verdict.Refusal, verdict.Poses, pack != "gradient");
    } catch (const std::exception&) {
      // No verdict just now (the room held, the program ending).
      return {};
    }
  };
  seams.Pictures = pictures_.get();
  // Read at the moment of asking, since the scale changes when the window moves to another
  // display. It needs root_, which Build has set by now.
  seams.PictureScale = [this] {
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(root_)));
  };
  // The answer comes through a callback because the dialog does not block: this returns while the
  // question is still on screen.
  seams.AskRestore = [this](std::function<void(bool)> answer) {
    GtkRoot* top = gtk_widget_get_root(root_);
    // Outside a window there is nothing to put the dialog over, and the answer is yes straight
    // away.
    if (!top || !GTK_IS_WINDOW(top)) return answer(true);
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(top), GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               appearanceText("stage.restoreTitle").c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             appearanceText("stage.restoreMessage").c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), appearanceText("stage.cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
    GtkWidget* restore = gtk_dialog_add_button(
        GTK_DIALOG(dialog), appearanceText("stage.restoreButton").c_str(), GTK_RESPONSE_ACCEPT);
    // A question of this window: titled, neither resized nor maximised,
    // gone with the window, and the button that throws edits away marked so.
    gtk_widget_add_css_class(restore, "destructive-action");
    gtk_window_set_title(GTK_WINDOW(dialog), appearanceText("oskel").c_str());
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The signal connection owns this copy of the callback: the destroy notify at the end of the
    // connect call deletes it when the connection goes.
    auto* kept = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          auto* f = static_cast<std::function<void(bool)>*>(data);
          bool yes = response == GTK_RESPONSE_ACCEPT;
          // Copied before the dialog is destroyed, since that can drop the connection and the
          // callback it owns. A response other than accept, such as closing the dialog, counts as
          // no, and the answer runs with the dialog already gone.
          auto run = *f;
          gtk_window_destroy(GTK_WINDOW(d));
          UiGuard::Call("restore dialog", [&] { run(yes); });
        }),
        kept,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  };
  seams.Log = [](const std::string& line) { Log::Line(line); };
  stage_->PlaceChosen = [this](std::optional<common::ScreenEdge> edge) {
    if (model_) model_->SetPlace(edge);
  };
  stage_->Step = [this](int delta) {
    if (model_) model_->Step(delta);
  };
  // The stage hands over a finished style, so the edit ignores the style it is given and puts this
  // one in its place as a whole.
  stage_->BoardEdited = [this](const common::BoardStyle& style) {
    if (model_) model_->EditBoard([style](const common::BoardStyle&) { return style; });
  };
  // Callbacks keep this weak reference beside the raw this pointer. Once the destructor resets
  // alive_, lock() gives null and they return without touching the page.
  std::weak_ptr<bool> alive = alive_;
  model_ = std::make_unique<AppearancePageModel>(std::move(seams), queue_,
                                                 [this, alive](const AppearancePageState& state) {
                                                   if (alive.lock()) Render(state);
                                                 });
  if (context_.Packs)
    packsToken_ = context_.Packs->Changed.Subscribe([this, alive] {
      // The refresh is posted and not made inside the notice, so it runs on a later turn of the
      // queue, when the page may be closed or gone.
      UiQueue::Post(queue_, [this, alive] {
        // alive has to be tested first, because closed_ is a member and can be read only while the
        // page exists.
        if (alive.lock() && !closed_) model_->Refresh();
      });
    });
}

// Notices stop first, then alive_ goes, so that neither queued jobs nor the model can render into
// a page being taken apart. Close follows while model_ still exists, as it commits through it. The
// reference to root_ is given up last, since the steps before it still use the widgets.
AppearancePage::~AppearancePage() {
  if (context_.Packs && packsToken_) context_.Packs->Changed.Unsubscribe(packsToken_);
  alive_.reset();
  Close();
  model_.reset();
  // The window may hold root_ longer than the page lives. With the key cleared, a later allocation
  // finds no page and does nothing.
  g_object_set_data(G_OBJECT(root_), kPageKey, nullptr);
  stage_.reset();
  parts_.reset();
  shows_.reset();
  shapes_.reset();
  modes_.reset();
  g_object_unref(root_);
}

// The row takes over the control, and it is the row that is returned and stored. Hiding it hides
// label and control together.
GtkWidget* AppearancePage::Labelled(const std::string& text, GtkWidget* control) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_add_css_class(label, Looks::kSecondaryBody);
  gtk_widget_add_css_class(label, "oskel-row-label");
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(row), label);
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(row), control);
  return row;
}

GtkWidget* AppearancePage::Bare(bool on, const std::string& name) {
  GtkWidget* s = Ui::Switch(on, name);
  gtk_widget_set_valign(s, GTK_ALIGN_CENTER);
  return s;
}

// Makes a slider from 0 to 100 in whole numbers, without showing its value. It stands at 0 until
// Render sets it, and its handler is connected by the caller.
GtkWidget* AppearancePage::Slider(const std::string& name) {
  GtkWidget* s = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 5);
  gtk_scale_set_draw_value(GTK_SCALE(s), FALSE);
  // The constructor makes the page step ten times the step, which would be 50 here. This sets it
  // to 10.
  gtk_range_set_increments(GTK_RANGE(s), 5, 10);
  gtk_range_set_round_digits(GTK_RANGE(s), 0);
  gtk_widget_set_size_request(s, 150, -1);
  Ui::Name(s, name);
  return s;
}

// Makes the widgets and connects them, but shows no settings yet: the display list, swatches, film
// and tray stay empty until a state is rendered. Handlers find the model through model_ when they
// fire, so they can be connected before it exists.
void AppearancePage::Build() {
  // The pane: the stage above the controls (and the drag ghost over both).
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // A new widget has a floating reference. Sinking it makes the page an owner, so root_ stays
  // valid until the destructor gives it back, whether or not it sits in a window.
  g_object_ref_sink(root_);
  g_object_set_data(G_OBJECT(root_), kPageKey, this);
  Ui::Name(root_, appearanceText("nav.appearance"));
  // Replaces the box's own layout. The pane asks for no room at all, so its contents never force
  // the window larger, and what it is given is shared out by AllocatePane.
  gtk_widget_set_layout_manager(
      root_, gtk_custom_layout_new(
                 nullptr,
                 +[](GtkWidget*, GtkOrientation, int, int* min, int* nat, int* mb, int* nb) {
                   *min = *nat = 0;
                   *mb = *nb = -1;
                 },
                 +[](GtkWidget* w, int width, int height, int) {
                   if (auto* p = pageOf(w)) p->AllocatePane(width, height);
                 }));
  gtk_box_append(GTK_BOX(root_), stage_->Element());
  stage_->SetGhostHost(root_);

  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  // 1. The part tabs.
  parts_ = std::make_unique<CapsuleTabs>(
      std::vector<std::string>{appearanceText("stage.place"), appearanceText("stage.closed"),
                               appearanceText("stage.open")},
      false);
  Ui::Name(parts_->Widget(), appearanceText("stage.parts"));
  gtk_widget_set_halign(parts_->Widget(), GTK_ALIGN_CENTER);
  // The tab's index is cast straight to AppearancePart, so the labels above have to stand in the
  // order of that enum. Render casts the other way.
  parts_->Chosen = [this](std::int32_t i) {
    if (model_) model_->ChoosePart(static_cast<AppearancePart>(i));
  };
  gtk_box_append(GTK_BOX(column_), parts_->Widget());

  // 2. The settings flow.
  flow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_layout_manager(flow_, gtk_custom_layout_new(nullptr, measureFlow, allocateFlow));
  gtk_widget_set_margin_start(flow_, 24);
  gtk_widget_set_margin_end(flow_, 24);
  // One slot per AppearanceRow, filled by the enum's value and not by the order of the calls
  // below, which decides where the row stands in the flow. ShowControls goes through the slots
  // without a null test, so a new row in the enum needs a widget here.
  rows_.assign(kAppearanceRows, nullptr);
  auto row = [this](AppearanceRow r, GtkWidget* w) {
    rows_[static_cast<std::size_t>(r)] = w;
    gtk_box_append(GTK_BOX(flow_), w);
  };
  // Starts without a list: Render sets one made from the state's choices.
  display_ = gtk_drop_down_new_from_strings(nullptr);
  gtk_widget_set_size_request(display_, 200, -1);
  Looks::Popup(display_);
  Ui::Name(display_, appearanceText("display.title"));
  // Setting the selection or a new list from Render fires this signal as well. Without the test of
  // rendering_ such a write would go back to the model as a choice by the user. The other GTK
  // controls below are guarded in the same way.
  Ui::Connect(display_, "notify::selected", [this] {
    if (rendering_ || !model_) return;
    model_->ChooseDisplay(static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(display_))));
  });
  row(AppearanceRow::Display, Labelled(appearanceText("display.title"), display_));
  {
    std::vector<std::string> labels;
    // The model is told a position in this list and not the percentage: 150 is index 2. Adding or
    // moving a size changes what the index means.
    for (int size : {100, 125, 150, 175, 200})
      labels.push_back(size == 100 ? Text::Size::DefaultChoice(size) : Text::Size::Choice(size));
    // These pointers lead into labels, which must not change or go before the drop-down is made.
    // GTK copies the strings, and the null entry ends the array.
    std::vector<const char*> items;
    for (const auto& l : labels) items.push_back(l.c_str());
    items.push_back(nullptr);
    size_ = gtk_drop_down_new_from_strings(items.data());
  }
  gtk_widget_set_size_request(size_, 120, -1);
  Looks::Popup(size_);
  Ui::Name(size_, appearanceText("size.title"));
  Ui::Connect(size_, "notify::selected", [this] {
    if (rendering_ || !model_) return;
    auto i = gtk_drop_down_get_selected(GTK_DROP_DOWN(size_));
    // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, which is no index into the
    // list.
    if (i != GTK_INVALID_LIST_POSITION) model_->ChooseSize(static_cast<int>(i));
  });
  row(AppearanceRow::Size, Labelled(appearanceText("size.title"), size_));
  {
    std::vector<std::string> labels;
    for (auto show : EdgeLooks::Shows()) labels.push_back(EdgeLooks::Label(show));
    shows_ = std::make_unique<CapsuleTabs>(labels, true);
    Ui::Name(shows_->Widget(), appearanceText("edge.show.title"));
    // The index is a position in EdgeLooks::Shows(), from which the labels were made in the same
    // order. The shape tabs work likewise with EdgeLooks::Shapes().
    shows_->Chosen = [this](std::int32_t i) {
      if (model_) model_->ChooseShow(i);
    };
    row(AppearanceRow::Show, Labelled(appearanceText("edge.show.title"), shows_->Widget()));
  }
  swatches_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  row(AppearanceRow::Surface, Labelled(appearanceText("surface.title"), swatches_));
  clarity_ = Slider(appearanceText("surface.transparency"));
  Ui::Connect(clarity_, "value-changed", [this] {
    if (rendering_ || !model_) return;
    model_->SetClarity(gtk_range_get_value(GTK_RANGE(clarity_)));
  });
  row(AppearanceRow::Clarity, Labelled(appearanceText("surface.transparency"), clarity_));
  {
    std::vector<std::string> labels;
    for (auto shape : EdgeLooks::Shapes()) labels.push_back(EdgeLooks::Label(shape));
    shapes_ = std::make_unique<CapsuleTabs>(labels, true);
    Ui::Name(shapes_->Widget(), appearanceText("edge.shape.title"));
    shapes_->Chosen = [this](std::int32_t i) {
      if (model_) model_->ChooseShape(i);
    };
    row(AppearanceRow::Shape, Labelled(appearanceText("edge.shape.title"), shapes_->Widget()));
  }
  names_ = Bare(false, appearanceText("appearance.names"));
  gtk_widget_set_tooltip_text(names_, appearanceText("appearance.namesLine").c_str());
  Ui::Connect(names_, "notify::active", [this] {
    if (rendering_ || !model_) return;
    model_->SetNames(gtk_switch_get_active(GTK_SWITCH(names_)));
  });
  row(AppearanceRow::Names, Labelled(appearanceText("appearance.names"), names_));
  moments_ = Bare(true, appearanceText("appearance.moments"));
  gtk_widget_set_tooltip_text(moments_, appearanceText("appearance.momentsLine").c_str());
  Ui::Connect(moments_, "notify::active", [this] {
    if (rendering_ || !model_) return;
    model_->SetMoments(gtk_switch_get_active(GTK_SWITCH(moments_)));
  });
  // The preview is asked for at each click, since the stage can be without one. Render turns the
  // button off when the state does not allow a try.
  tryIt_ = Ui::Button(appearanceText("stage.tryIt"), false, [this] {
    if (auto* preview = stage_->Preview()) preview->TryMoment();
  });
  Looks::Glass(tryIt_, 32);
  gtk_widget_set_margin_start(tryIt_, 2);
  {
    // The button goes into the row of the switch, so it appears and disappears with it.
    GtkWidget* moments = Labelled(appearanceText("appearance.moments"), moments_);
    gtk_box_append(GTK_BOX(moments), tryIt_);
    row(AppearanceRow::Moments, moments);
  }
  {
    GtkWidget* worn = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_valign(worn, GTK_ALIGN_CENTER);
    wearing_ = Ui::Secondary("");
    gtk_label_set_wrap(GTK_LABEL(wearing_), FALSE);
    gtk_widget_set_valign(wearing_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(worn), wearing_);
    std::string link = appearanceText("appearance.changeInRecruit");
    GtkWidget* recruit = gtk_link_button_new_with_label("", (link + " \u203a").c_str());
    Ui::Name(recruit, link);
    g_signal_connect(recruit, "activate-link", G_CALLBACK(+[](GtkLinkButton*, gpointer self) {
                       UiGuard::Call("recruit link", [self] {
                         auto* p = static_cast<AppearancePage*>(self);
                         if (p->context_.Navigate) p->context_.Navigate("recruit");
                       });
                       // TRUE tells GTK that the link has been dealt with, so it does not try to
                       // open an address itself.
                       return TRUE;
                     }),
                     this);
    gtk_box_append(GTK_BOX(worn), recruit);
    // Below it, what cannot be drawn of the pack worn, named with its file
    // and reason: where the figures show their rest drawing, or another
    // pack's, the page says why.
    GtkWidget* wornRow = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(wornRow), worn);
    wornWords_ = Ui::Secondary("");
    gtk_label_set_wrap(GTK_LABEL(wornWords_), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(wornWords_), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(wornWords_), 60);
    gtk_widget_set_halign(wornWords_, GTK_ALIGN_START);
    gtk_widget_set_visible(wornWords_, FALSE);
    gtk_box_append(GTK_BOX(wornRow), wornWords_);
    row(AppearanceRow::Worn, wornRow);
  }
  modes_ = std::make_unique<CapsuleTabs>(
      std::vector<std::string>{appearanceText("stage.pick"), appearanceText("stage.make")}, false);
  Ui::Name(modes_->Widget(), appearanceText("stage.editorMode"));
  // The second tab, index 1, is the making mode and the first one picking. Render maps the flag
  // back to the same two indexes.
  modes_->Chosen = [this](std::int32_t i) {
    if (model_) model_->ChooseMode(i == 1);
  };
  row(AppearanceRow::Mode, modes_->Widget());
  cards_ = Bare(false, appearanceText("stage.cards"));
  Ui::Connect(cards_, "notify::active", [this] {
    if (rendering_ || !model_) return;
    model_->SetCards(gtk_switch_get_active(GTK_SWITCH(cards_)));
  });
  row(AppearanceRow::Cards, Labelled(appearanceText("stage.cards"), cards_));
  panel_ = Slider(appearanceText("surface.panel"));
  Ui::Connect(panel_, "value-changed", [this] {
    if (rendering_ || !model_) return;
    model_->SetPanelTransparency(gtk_range_get_value(GTK_RANGE(panel_)));
  });
  row(AppearanceRow::PanelTransparency, Labelled(appearanceText("surface.panel"), panel_));
  gtk_box_append(GTK_BOX(column_), flow_);

  // 3. The strips: the style film and the widget tray, sideways.
  strips_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Builds one strip and hands back two things: the box for the tiles through content, and the
  // scroller as the result. The overlay around them is not returned, so the scroller has to stand
  // for the whole strip when it is shown or hidden.
  auto strip = [this](GtkWidget** content, const char* name) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    // The external policy lets the row be wider than the page and scroll without a bar. Downwards
    // the strip does not scroll.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_NEVER);
    *content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_start(*content, 18);
    gtk_widget_set_margin_end(*content, 18);
    gtk_widget_set_margin_top(*content, 4);
    gtk_widget_set_margin_bottom(*content, 4);
    gtk_widget_set_halign(*content, GTK_ALIGN_CENTER);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), *content);
    Ui::Name(scroller, appearanceText(name));
    // A vertical wheel scrolls the strip sideways.
    GtkEventController* wheel = gtk_event_controller_scroll_new(
        GtkEventControllerScrollFlags(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL));
    // In the capture phase the strip gets the wheel before the widgets inside it do.
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    g_signal_connect(wheel, "scroll",
                     G_CALLBACK(+[](GtkEventControllerScroll*, double, double dy,
                                    gpointer scroller) -> gboolean {
                       GtkAdjustment* a =
                           gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
                       // One wheel step, dy = 1, moves the row by 60, and the adjustment keeps the
                       // value within its ends. Returning TRUE stops the event, so the column of
                       // controls does not scroll along.
                       gtk_adjustment_set_value(a, gtk_adjustment_get_value(a) + dy * 60);
                       return TRUE;
                     }),
                     scroller);
    gtk_widget_add_controller(scroller, wheel);
    // Filled or not yet, a strip takes the height of its tiles.
    gtk_widget_set_size_request(scroller, -1, kStripHeight);
    // A row wider than the page has no scroll bar: a shaded edge on each
    // side it runs past says that it scrolls.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), scroller);
    // ShowControls hides the scroller. The binding hides the overlay with it, so that no shade is
    // left over an empty place.
    g_object_bind_property(scroller, "visible", overlay, "visible", G_BINDING_SYNC_CREATE);
    for (const char* side : {"left", "right"}) {
      // Drawn here rather than by a style sheet's gradient, which now and
      // then left a shown shade undrawn.
      GtkWidget* fade = gtk_drawing_area_new();
      gtk_widget_add_css_class(fade, "oskel-strip-fade");
      gtk_widget_add_css_class(fade, side);
      gtk_drawing_area_set_draw_func(
          GTK_DRAWING_AREA(fade),
          +[](GtkDrawingArea* area, cairo_t* cr, int w, int h, gpointer) {
            // One function draws both shades and tells them apart by the class set above, so that
            // class is needed even if no style sheet names it.
            bool left = gtk_widget_has_css_class(GTK_WIDGET(area), "left");
            double ink = Looks::Dark() ? 242 / 255.0 : 26 / 255.0;
            // The gradient starts at the outer edge and fades inwards: from 0 to w on the left,
            // from w to 0 on the right. The ink is light in the dark look and dark in the light
            // one.
            cairo_pattern_t* p = cairo_pattern_create_linear(left ? 0 : w, 0, left ? w : 0, 0);
            cairo_pattern_add_color_stop_rgba(p, 0, ink, ink, ink, 0.22);
            cairo_pattern_add_color_stop_rgba(p, 1, ink, ink, ink, 0);
            cairo_set_source(cr, p);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_fill(cr);
            cairo_pattern_destroy(p);
          },
          nullptr, nullptr);
      gtk_widget_set_size_request(fade, 36, -1);
      gtk_widget_set_halign(fade, side[0] == 'l' ? GTK_ALIGN_START : GTK_ALIGN_END);
      // The shade lies over the outermost tiles and has to let their clicks through.
      gtk_widget_set_can_target(fade, FALSE);
      gtk_widget_set_visible(fade, FALSE);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fade);
    }
    GtkAdjustment* along = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
    // Shows a shade where the row goes on. With an upper bound of 900 and a page of 600, a value
    // of 0 leaves 300 to the right and shows the right shade alone, and a value of 300 shows the
    // left one alone. Half a unit of slack keeps rounding from showing a shade at the very end.
    auto edges = +[](GtkAdjustment* a, gpointer overlay) {
      double value = gtk_adjustment_get_value(a);
      double rest = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a) - value;
      GtkWidget* left = gtk_widget_get_next_sibling(
          gtk_overlay_get_child(GTK_OVERLAY(static_cast<GtkWidget*>(overlay))));
      // Finds the shades by their place among the overlay's children: the scroller, then left,
      // then right, as the loop above added them. Another overlay added before them would be taken
      // for a shade.
      gtk_widget_set_visible(left, value - gtk_adjustment_get_lower(a) > 0.5);
      gtk_widget_set_visible(gtk_widget_get_next_sibling(left), rest > 0.5);
    };
    // The first signal tells of new bounds or a new page size, when tiles or the window change,
    // and the second of scrolling. Either can change which shades are due.
    g_signal_connect(along, "changed", G_CALLBACK(edges), overlay);
    g_signal_connect(along, "value-changed", G_CALLBACK(edges), overlay);
    gtk_box_append(GTK_BOX(strips_), overlay);
    return scroller;
  };
  filmScroller_ = strip(&film_, "stage.styles");
  trayScroller_ = strip(&tray_, "stage.widgets");
  gtk_box_append(GTK_BOX(column_), strips_);

  // 4. The restore row.
  restore_ = Ui::Button(appearanceText("stage.restore"), false, [this] {
    if (model_) model_->Restore();
  });
  Looks::Glass(restore_, 32);
  gtk_widget_set_tooltip_text(restore_, appearanceText("stage.restoreTip").c_str());
  gtk_widget_set_halign(restore_, GTK_ALIGN_END);
  GtkWidget* restoreRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_margin_start(restoreRow, 24);
  gtk_widget_set_margin_end(restoreRow, 24);
  gtk_widget_set_margin_bottom(restoreRow, 14);
  // Expanding gives the button the whole width of the row, and without that its end alignment
  // would have no room to push it to the right.
  gtk_widget_set_hexpand(restore_, TRUE);
  gtk_box_append(GTK_BOX(restoreRow), restore_);
  gtk_box_append(GTK_BOX(column_), restoreRow);

  // The controls scroll when the window is too short for them.
  controls_ = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(controls_), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(controls_), FALSE);
  // They stand still while the stage above them moves: GTK draws them from
  // one picture until one of them changes.
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(controls_), KeptDrawing::Around(column_));
  gtk_box_append(GTK_BOX(root_), controls_);
  // Added last, so GTK draws the ghost above both the stage and the controls.
  gtk_box_append(GTK_BOX(root_), stage_->Ghost());
}

// Runs inside GTK's layout pass, from the layout manager set in Build. It places the children and
// leaves to a posted job what would change them.
void AppearancePage::AllocatePane(int width, int height) {
  // Frames asks how tall the controls would be at a width. The answer is never below tallest_, so
  // the line between stage and controls stays put when a part with fewer rows is shown. Before the
  // first measurement tallest_ does not add anything.
  auto rects = AppearancePane::Frames(width, height, [this](double w) {
    int min = 0, nat = 0;
    gtk_widget_measure(column_, GTK_ORIENTATION_VERTICAL, static_cast<int>(w), &min, &nat, nullptr,
                       nullptr);
    return std::max(static_cast<double>(nat), tallest_);
  });
  // A new width is measured again once this allocation is over.
  if (width != measuredWidth_ && !remeasuring_) {
    // MeasureTallest shows and hides rows, which must not happen during an allocation, so it is
    // left to the queue. The flag keeps further allocations from posting a second job while one is
    // waiting.
    remeasuring_ = true;
    std::weak_ptr<bool> alive = alive_;
    (void)UiQueue::Post(queue_, [this, alive] {
      if (!alive.lock()) return;
      remeasuring_ = false;
      double before = tallest_;
      MeasureTallest();
      // A new allocation is asked for only if the height came out different, as the frames placed
      // in this pass are otherwise still right.
      if (tallest_ != before) gtk_widget_queue_allocate(root_);
    });
  }
  allocate(stage_->Element(), rects.Stage.X, rects.Stage.Y, rects.Stage.Width, rects.Stage.Height);
  allocate(controls_, rects.Controls.X, rects.Controls.Y, rects.Controls.Width,
           rects.Controls.Height);
  GtkWidget* ghost = stage_->Ghost();
  // The ghost gets its natural size and is placed at the point the stage reports, which is in the
  // pane's coordinates. Hidden, it is neither measured nor placed.
  if (gtk_widget_get_visible(ghost)) {
    auto [gw, gh] = natural(ghost);
    auto [x, y] = stage_->GhostAt();
    allocate(ghost, x, y, gw, gh);
  }
}

// Brings the widgets in line with a state from the model. Many setters here fire the same signals
// as a user's hand, so the whole method runs with rendering_ raised.
void AppearancePage::Render(const AppearancePageState& state) {
  rendering_ = true;
  struct Done {
    // The destructor lowers the flag however Render is left, an exception included. If it stayed
    // up, the guarded controls would ignore the user from then on.
    bool& flag;
    ~Done() { flag = false; }
  } done{rendering_};
  everyPart_ = state.EveryPart;
  // Both this and everyPart_ have to be set before MeasureTallest, which measures the one and ends
  // by showing the other.
  shownControls_ = {state.Rows, state.Strips, state.Film, state.Tray};
  MeasureTallest();
  // Displays.
  if (state.ChoicesRefilled || state.Choices.size() != choices_.size()) {
    // A new list resets the drop-down's selection, so it is replaced only when the model says so
    // or the number of choices changed. The selection is put back below. The drop-down holds the
    // list itself, and the reference made here is released.
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const auto& c : state.Choices) gtk_string_list_append(list, c.Label.c_str());
    gtk_drop_down_set_model(GTK_DROP_DOWN(display_), G_LIST_MODEL(list));
    g_object_unref(list);
  }
  choices_ = state.Choices;
  // With no choices there is no entry to select, and the index is left alone.
  if (!state.Choices.empty() &&
      gtk_drop_down_get_selected(GTK_DROP_DOWN(display_)) != static_cast<guint>(state.DisplayIndex))
    gtk_drop_down_set_selected(GTK_DROP_DOWN(display_), static_cast<guint>(state.DisplayIndex));
  // Writes only on a difference, which spares needless signals. An index of -1 would become the
  // largest guint, which GTK reads as no selection.
  if (gtk_drop_down_get_selected(GTK_DROP_DOWN(size_)) != static_cast<guint>(state.SizeIndex))
    gtk_drop_down_set_selected(GTK_DROP_DOWN(size_), static_cast<guint>(state.SizeIndex));
  shows_->SetSelectedIndex(state.ShowIndex);
  shapes_->SetSelectedIndex(state.ShapeIndex);
  ShowSwatches(state.Edge, state.Surface);
  // Compares rounded values, so a state that merely repeats what the slider already says does not
  // move it under the user's hand.
  if (std::lround(gtk_range_get_value(GTK_RANGE(clarity_))) != state.Clarity)
    gtk_range_set_value(GTK_RANGE(clarity_), state.Clarity);
  gtk_switch_set_active(GTK_SWITCH(names_), state.Names);
  gtk_switch_set_active(GTK_SWITCH(moments_), state.Moments);
  gtk_widget_set_sensitive(tryIt_, state.TryIt);
  gtk_label_set_text(GTK_LABEL(wearing_), state.Wearing.c_str());
  gtk_label_set_text(GTK_LABEL(wornWords_), state.WornWords.c_str());
  gtk_widget_set_visible(wornWords_, !state.WornWords.empty());
  gtk_switch_set_active(GTK_SWITCH(cards_), state.Cards);
  if (std::lround(gtk_range_get_value(GTK_RANGE(panel_))) != state.PanelTransparency)
    gtk_range_set_value(GTK_RANGE(panel_), state.PanelTransparency);
  gtk_widget_set_sensitive(restore_, state.RestoreEnabled);
  parts_->SetSelectedIndex(static_cast<std::int32_t>(state.Part));
  modes_->SetSelectedIndex(state.Make ? 1 : 0);
  // The tiles are rebuilt on the model's word alone. A rebuild loads their pictures again and
  // drops the buttons, along with a tray drag that may be under way on one of them.
  if (state.FilmRebuilt) FillFilm(state);
  if (state.TrayRebuilt) FillTray(state);
  stage_->Show(state.View, false);
}

// Shows the controls of one part after another, measures the column each time and keeps the
// largest height: parts of 220, 310 and 260 give 310. Before the controls have a width nothing is
// measured, and tallest_ keeps its value.
void AppearancePage::MeasureTallest() {
  // The pane keeps room for the tallest part, so that the part tabs (and the
  // stage above them) stay where they are from part to part.
  if (int width = gtk_widget_get_width(controls_); width > 0) {
    double tallest = 0;
    for (const auto& controls : everyPart_) {
      // GTK leaves hidden children out of a measurement, so the rows of the part really have to be
      // shown for it.
      ShowControls(controls);
      int min = 0, nat = 0;
      gtk_widget_measure(column_, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
      tallest = std::max(tallest, static_cast<double>(nat));
    }
    tallest_ = tallest;
    measuredWidth_ = width;
  }
  // Runs on both paths: it puts back the controls that belong on screen after the measuring, and
  // is also the step that first shows them when there was no width.
  ShowControls(shownControls_);
}

// strips_ holds both strips, so with Strips false neither is seen, whatever Film and Tray say.
// Rows needs an entry for each slot of rows_.
void AppearancePage::ShowControls(const AppearanceControls& controls) {
  for (std::size_t i = 0; i < rows_.size(); ++i) gtk_widget_set_visible(rows_[i], controls.Rows[i]);
  gtk_widget_set_visible(strips_, controls.Strips);
  gtk_widget_set_visible(filmScroller_, controls.Film);
  gtk_widget_set_visible(trayScroller_, controls.Tray);
}

// Builds a button per surface, each with a miniature of the screen, and does so again only if the
// edge or the chosen surface changed. A change of the wallpaper or of the window's scale alone
// therefore does not redraw them. swatchesShown_ makes the first call go through, whatever the
// remembered values start as.
void AppearancePage::ShowSwatches(std::optional<common::ScreenEdge> edge,
                                  common::IslandSurface current) {
  if (swatchesShown_ && edge == swatchEdge_ && current == swatchSurface_) return;
  swatchesShown_ = true;
  swatchEdge_ = edge;
  swatchSurface_ = current;
  // Takes the first child until none is left, which avoids stepping from a child that has just
  // been removed.
  while (GtkWidget* child = gtk_widget_get_first_child(swatches_))
    gtk_box_remove(GTK_BOX(swatches_), child);
  const auto& order = edge ? EdgeLooks::Surfaces() : IslandSurfaces::All();
  // An empty edge equals neither side, so an island without an edge is drawn lying flat, like one
  // at the bottom.
  bool side = edge == common::ScreenEdge::Left || edge == common::ScreenEdge::Right;
  for (auto surface : order) {
    bool chosen = surface == current;
    GtkWidget* mini = gtk_overlay_new();
    gtk_widget_add_css_class(mini, "oskel-swatch-mini");
    gtk_widget_set_overflow(mini, GTK_OVERFLOW_HIDDEN);
    // The miniature is 46 x 26 whatever the wallpaper's size: the picture
    // lies over it unmeasured, since a picture's natural width is its own
    // (three of them made the row wider than the window).
    GtkWidget* ground = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(ground, 46, 26);
    gtk_overlay_set_child(GTK_OVERLAY(mini), ground);
    gtk_overlay_add_overlay(
        GTK_OVERLAY(mini), wallPicture(stage_->Wall(), 46, 26, gtk_widget_get_scale_factor(root_)));
    // The clear surface has no piece, and its miniature shows the wallpaper alone.
    if (surface != common::IslandSurface::Clear) {
      GtkWidget* piece = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_add_css_class(piece, "oskel-island-piece");
      gtk_widget_add_css_class(piece,
                               surface == common::IslandSurface::Black ? "black" : "frosted");
      // The piece lies 28 × 10 along the top or bottom and stands 10 × 18 at the left or right.
      // The alignments below push it against its edge, and without an edge it goes to the top
      // centre.
      gtk_widget_set_size_request(piece, side ? 10 : 28, side ? 18 : 10);
      gtk_widget_set_halign(piece, edge == common::ScreenEdge::Left    ? GTK_ALIGN_START
                                   : edge == common::ScreenEdge::Right ? GTK_ALIGN_END
                                                                       : GTK_ALIGN_CENTER);
      gtk_widget_set_valign(piece, side                                 ? GTK_ALIGN_CENTER
                                   : edge == common::ScreenEdge::Bottom ? GTK_ALIGN_END
                                                                        : GTK_ALIGN_START);
      // Square where it meets the screen's edge.
      std::string radii = !edge                               ? "0 0 5px 5px"
                          : edge == common::ScreenEdge::Left  ? "0 5px 5px 0"
                          : edge == common::ScreenEdge::Right ? "5px 0 0 5px"
                                                              : "5px 5px 0 0";
      // The radius depends on the edge, so each piece gets a small sheet of its own. It is added
      // to this widget's style context and not to the display, so its * selector reaches no other
      // widget.
      GtkCssProvider* css = gtk_css_provider_new();
      std::string text = "* { border-radius: " + radii + "; }";
      gtk_css_provider_load_from_data(css, text.c_str(), -1);
      gtk_style_context_add_provider(gtk_widget_get_style_context(piece), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
      g_object_unref(css);
      gtk_overlay_add_overlay(GTK_OVERLAY(mini), piece);
    }
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(frame, "oskel-swatch-frame");
    if (chosen) gtk_widget_add_css_class(frame, "current");
    gtk_box_append(GTK_BOX(frame), mini);
    std::string name = IslandSurfaces::Label(surface);
    GtkWidget* label = gtk_label_new(name.c_str());
    gtk_widget_add_css_class(label, "oskel-swatch-label");
    if (!chosen) gtk_widget_add_css_class(label, "secondary");
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_box_append(GTK_BOX(stack), frame);
    gtk_box_append(GTK_BOX(stack), label);
    GtkWidget* button = gtk_button_new();
    Looks::Bare(button);
    gtk_widget_set_margin_start(button, 0);
    gtk_button_set_child(GTK_BUTTON(button), stack);
    Ui::Name(button, name);
    // The choice is otherwise shown by colour and opacity alone, so a screen reader has to be told
    // of it here.
    gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_SELECTED,
                                chosen ? TRUE : FALSE, -1);
    Ui::Connect(button, "clicked", [this, surface] {
      if (model_) model_->ChooseSurface(surface);
    });
    gtk_box_append(GTK_BOX(swatches_), button);
  }
}

// Replaces the style tiles, logs how many have a picture and has the chosen one scrolled to the
// middle. Each tile is a strip of wallpaper with the board's picture, or its placeholder shape,
// hanging from the top.
void AppearancePage::FillFilm(const AppearancePageState& state) {
  while (GtkWidget* child = gtk_widget_get_first_child(film_))
    gtk_box_remove(GTK_BOX(film_), child);
  // The tiles show everything at a fifth of its size: a desktop of 1920 × 1080 becomes 384 × 216,
  // and the card cuts off what goes beyond it.
  double sw = stage_->DesktopWidth() * 0.2, sh = stage_->DesktopHeight() * 0.2;
  GtkWidget* selected = nullptr;
  std::size_t pictured = 0;
  for (std::size_t i = 0; i < state.FilmTiles.size(); ++i) {
    const FilmTile& t = state.FilmTiles[i];
    double x = t.Points * 0.2;
    // A board of 600 points gives x = 120 and a card 138 wide, so 9 of wallpaper show on either
    // side.
    int w = static_cast<int>(std::ceil(x + 18));
    GtkWidget* card = gtk_overlay_new();
    gtk_widget_add_css_class(card, "oskel-tile-card");
    gtk_widget_set_overflow(card, GTK_OVERFLOW_HIDDEN);
    gtk_widget_set_size_request(card, w, 86);
    GtkWidget* back = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_overlay_set_child(GTK_OVERLAY(card), back);
    GtkWidget* desk = wallPicture(stage_->Wall(), static_cast<int>(sw), static_cast<int>(sh),
                                  gtk_widget_get_scale_factor(root_));
    gtk_widget_set_halign(desk, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(desk, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(card), desk);
    if (GtkWidget* picture =
            pictureOf(t.Picture, static_cast<int>(std::lround(x)), 0, GTK_CONTENT_FIT_CONTAIN,
                      gtk_widget_get_scale_factor(root_))) {
      // Replaces the height of 0 asked for above with -1, which leaves the height to the picture
      // at this width.
      gtk_widget_set_size_request(picture, static_cast<int>(std::lround(x)), -1);
      gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);
      gtk_widget_set_valign(picture, GTK_ALIGN_START);
      gtk_overlay_add_overlay(GTK_OVERLAY(card), picture);
      ++pictured;
    } else {
      // Until the island has drawn it, the board's shape in its place: the
      // tile is never an empty desktop, and its picture takes the same room.
      GtkWidget* shape = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_add_css_class(shape, "oskel-tile-placeholder");
      gtk_widget_set_size_request(shape, static_cast<int>(std::lround(x)), kPlaceholderHeight);
      gtk_widget_set_halign(shape, GTK_ALIGN_CENTER);
      gtk_widget_set_valign(shape, GTK_ALIGN_START);
      gtk_widget_set_can_target(shape, FALSE);
      gtk_overlay_add_overlay(GTK_OVERLAY(card), shape);
    }
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(frame, "oskel-tile-frame");
    if (t.Selected) gtk_widget_add_css_class(frame, "current");
    gtk_box_append(GTK_BOX(frame), card);
    GtkWidget* title = gtk_label_new(t.Title.c_str());
    gtk_widget_add_css_class(title, "oskel-tile-title");
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    // Keeps the natural width of the text at about one character, so a long title is cut with an
    // ellipsis at the tile's width and does not widen the tile.
    gtk_label_set_max_width_chars(GTK_LABEL(title), 1);
    gtk_widget_set_margin_start(title, 5);
    gtk_widget_set_margin_end(title, 5);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    // The 10 are the padding and border of the frame on both sides, so a card of 138 stands in a
    // stack of 148.
    gtk_widget_set_size_request(stack, w + 10, -1);
    gtk_box_append(GTK_BOX(stack), frame);
    gtk_box_append(GTK_BOX(stack), title);
    GtkWidget* button = gtk_button_new();
    Looks::Bare(button);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    gtk_button_set_child(GTK_BUTTON(button), stack);
    Ui::Name(button, t.Title + ", " + t.Line);
    gtk_widget_set_tooltip_text(button, t.Line.c_str());
    gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_SELECTED,
                                t.Selected ? TRUE : FALSE, -1);
    // The index refers to the film of this state. It stays right because a new film replaces these
    // buttons together with their handlers.
    Ui::Connect(button, "clicked", [this, i] {
      if (model_) model_->ChooseTile(i);
    });
    gtk_box_append(GTK_BOX(film_), button);
    if (t.Selected) selected = button;
  }
  // The tiles the island has not drawn yet show their names alone.
  std::string said = "appearance: " + std::to_string(pictured) + " of " +
                     std::to_string(state.FilmTiles.size()) + " board tiles show their pictures";
  // Logged only when the sentence differs from the last one, as the film may be refilled many
  // times with the same result.
  if (said != filmSaid_) Log::Line(filmSaid_ = said);
  if (!selected) return;
  // Centre the chosen tile once the film is laid out.
  std::weak_ptr<bool> alive = alive_;
  // The tile is held until the job runs: a later film may have dropped it.
  std::shared_ptr<GtkWidget> held(GTK_WIDGET(g_object_ref(selected)),
                                  [](GtkWidget* w) { g_object_unref(w); });
  UiQueue::Post(queue_, [this, alive, held] {
    GtkWidget* selected = held.get();
    // alive comes first, since film_ is a member of the page. A tile that a later film has taken
    // out no longer has film_ as its parent and is left alone.
    if (!alive.lock() || gtk_widget_get_parent(selected) != film_) return;
    graphene_point_t at = GRAPHENE_POINT_INIT(0, 0), out;
    if (!gtk_widget_compute_point(selected, film_, &at, &out)) return;
    GtkAdjustment* a = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(filmScroller_));
    double viewport = gtk_adjustment_get_page_size(a);
    // A tile at 500, 140 wide, in a viewport of 600 scrolls to 500 - 230 = 270, which puts it in
    // the middle. One at 50 would give -180, which is raised to 0.
    gtk_adjustment_set_value(
        a, std::max(0.0, out.x - (viewport - gtk_widget_get_width(selected)) / 2));
  });
}

// Replaces the tray's tiles. A tile answers to a click and to a drag, and both go through the
// TrayDrag it owns, whose dragging flag decides which of them a press turns out to be.
void AppearancePage::FillTray(const AppearancePageState& state) {
  while (GtkWidget* child = gtk_widget_get_first_child(tray_))
    gtk_box_remove(GTK_BOX(tray_), child);
  for (const TrayTileModel& t : state.TrayTiles) {
    GtkWidget* card = gtk_overlay_new();
    gtk_widget_add_css_class(card, "oskel-tray-card");
    gtk_widget_set_overflow(card, GTK_OVERFLOW_HIDDEN);
    gtk_widget_set_size_request(card, 150, 72);
    // The empty box is the overlay's main child and the picture lies over it, so without a picture
    // the plain card remains at the same size.
    gtk_overlay_set_child(GTK_OVERLAY(card), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    if (GtkWidget* picture =
            pictureOf(t.Picture, 150, 72, GTK_CONTENT_FIT_FILL, gtk_widget_get_scale_factor(root_)))
      gtk_overlay_add_overlay(GTK_OVERLAY(card), picture);
    GtkWidget* name = gtk_label_new(t.Name.c_str());
    gtk_widget_add_css_class(name, "oskel-tile-title");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 1);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_size_request(stack, 150, -1);
    gtk_box_append(GTK_BOX(stack), card);
    gtk_box_append(GTK_BOX(stack), name);
    GtkWidget* button = gtk_button_new();
    Looks::Bare(button);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    gtk_button_set_child(GTK_BUTTON(button), stack);
    Ui::Name(button, t.Name + ", " + t.Line);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   appearanceText("stage.trayHint").c_str(), -1);
    gtk_widget_set_tooltip_text(button, t.Line.c_str());
    // The button frees this struct when it goes. The handlers below get the bare pointer, which
    // holds because they are connected to the button or to the gesture it owns.
    auto* drag = new TrayDrag{this, button, t.Kind};
    g_object_set_data_full(
        G_OBJECT(button), "oskel-tray-drag", drag,
        +[](gpointer p) { delete static_cast<TrayDrag*>(p); });
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* d = static_cast<TrayDrag*>(data);
                       if (d->dragging) return;
                       UiGuard::Call("tray click", [d] { d->page->Model().TrayClick(d->kind); });
                     }),
                     drag);
    GtkGesture* gesture = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
    // In the capture phase the gesture sees the press before the button's own click handling does,
    // and can claim it later.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    g_signal_connect(gesture, "drag-begin",
                     G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer data) {
                       auto* d = static_cast<TrayDrag*>(data);
                       // A press starts as a possible click and becomes a drag only in the update
                       // below.
                       d->dragging = false;
                       d->startX = x;
                       d->startY = y;
                     }),
                     drag);
    g_signal_connect(gesture, "drag-update",
                     G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer data) {
                       auto* d = static_cast<TrayDrag*>(data);
                       UiGuard::Call("tray drag", [&] {
                         AppearanceStage& stage = d->page->Stage();
                         if (!d->dragging) {
                           // Either direction is enough on its own: with a threshold of 5, moving
                           // 4 across and 4 down is still a click, while 5 across begins a drag.
                           // The test is made only until the drag has begun, so moving back to the
                           // start does not end it.
                           if (std::abs(dx) < BoardEditor::kDragThreshold &&
                               std::abs(dy) < BoardEditor::kDragThreshold)
                             return;
                           d->dragging = true;
                           // The drag is the tile's now: the button's own click gives way.
                           gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                           stage.BeginTrayDrag(d->kind);
                         }
                         // The pointer is the press point plus the offset, in the tile's
                         // coordinates. The stage needs it in its own, and the ghost is placed in
                         // the pane's, so it is converted twice. Where a conversion fails, the
                         // tile's coordinates stand in.
                         graphene_point_t at = GRAPHENE_POINT_INIT(
                                              static_cast<float>(d->startX + dx),
                                              static_cast<float>(d->startY + dy)),
                                          onStage = at, onPane = at;
                         if (!gtk_widget_compute_point(d->tile, stage.Element(), &at, &onStage))
                           onStage = at;
                         if (!gtk_widget_compute_point(d->tile, d->page->Root(), &at, &onPane))
                           onPane = at;
                         stage.DragTo(onStage.x, onStage.y, onPane.x, onPane.y);
                       });
                     }),
                     drag);
    g_signal_connect(
        gesture, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer data) {
          auto* d = static_cast<TrayDrag*>(data);
          // This signal also ends a press that never passed the threshold. Such a press is left to
          // the click handler.
          if (!d->dragging) return;
          UiGuard::Call("tray drop", [d] { d->page->Stage().EndDrag(); });
          // The click the release brings still counts as the drag's.
          GtkWidget* tile = d->tile;
          // The idle job holds the tile, as the drop may lead to a new tray that removes it. The
          // reference is given back by the g_object_unref passed as the job's destroy notify.
          g_object_ref(tile);
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              +[](gpointer w) -> gboolean {
                // Reads the struct from the held tile and not from a pointer to it, so the job
                // depends on nothing but the reference it has.
                auto* t = static_cast<TrayDrag*>(g_object_get_data(G_OBJECT(w), "oskel-tray-drag"));
                if (t) t->dragging = false;
                return G_SOURCE_REMOVE;
              },
              tile, g_object_unref);
        }),
        drag);
    g_signal_connect(gesture, "cancel",
                     G_CALLBACK(+[](GtkGesture*, GdkEventSequence*, gpointer data) {
                       auto* d = static_cast<TrayDrag*>(data);
                       if (d->dragging)
                         UiGuard::Call("tray cancel", [d] { d->page->Stage().CancelDrag(); });
                       // Cleared at once and not in an idle job, so a drag-end that followed would
                       // find no drag and drop nothing.
                       d->dragging = false;
                     }),
                     drag);
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(gesture));
    gtk_box_append(GTK_BOX(tray_), button);
  }
}

// Does nothing after Close, so a late call cannot start work on a page whose stage has been
// disposed.
void AppearancePage::Refresh() {
  if (!closed_ && model_) model_->Refresh();
}

// Leaving the page commits pending edits, and coming to it does nothing. The result is dropped
// here because Close commits again.
void AppearancePage::Shown(bool shown) {
  if (!shown && model_) (void)model_->Commit();
}

// May be called more than once: by the owner when the window closes and again by the destructor.
// closed_ is set before the commit, so the second call returns at once and a refresh still in the
// queue is skipped.
void AppearancePage::Close() {
  if (closed_) return;
  closed_ = true;
  // The last chance to write them: a failure is said, since no retry follows.
  if (model_ && !model_->Commit())
    Log::Line("appearance: the window closed with edits the settings file did not take");
  if (stage_) stage_->Dispose();
}

std::string AppearancePage::Describe() {
  return stage_->Describe() + "; " + stage_->DescribeEditor();
}

void AppearancePage::Review(const std::string& state) {
  if (model_) model_->Review(state);
}

// Picks what to stage by the end of the name: a name ending in -hover shows a hover, -drag drags
// one kind of widget and -full another to the same spot. Other names do nothing.
void AppearancePage::ReviewMoment(const std::string& state) {
  auto ends = [&state](std::string_view tail) {
    // The length is compared first, because the subtraction is unsigned and would wrap for a name
    // shorter than the tail.
    return state.size() >= tail.size() &&
           state.compare(state.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends("-hover"))
    stage_->ReviewHover(0);
  else if (ends("-drag"))
    stage_->ReviewDrag(common::WidgetKind::Stage, 0.5, 0.45);
  else if (ends("-full"))
    stage_->ReviewDrag(common::WidgetKind::Rhythm, 0.5, 0.45);
}

// Without a picture source there is nothing to wait for, and the callback runs before this
// returns. Callers must be ready for that when they call.
void AppearancePage::WhenSettled(std::function<void()> settled) {
  if (pictures_)
    pictures_->WhenSettled(std::move(settled));
  else
    settled();
}

}  // namespace oskel::settings::gtk
