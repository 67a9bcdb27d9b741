/*
 * Shows the teams at work as figures above cards in bands of columns, with a side panel for one
 * chosen team and a demonstration row. Build makes the fixed widgets once. After that, live and
 * pack changes, timer ticks, clicks and a changed column count all end in Render, which builds a
 * fresh view and updates the widgets that differ from it. Work that must wait goes through the UI
 * queue, guarded by alive_ and closed_ so that a task left over from a gone or closed page does
 * nothing. Render keeps per-team parts by id, LayOut moves them into new bands, and StretchLast
 * later adjusts the height of the last band.
 */
#include "settings/gtk/today_page.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/pictures/preview_cache.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/today_ui.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings::gtk {
namespace {

constexpr double kFigure = TodayPageModel::kFigureSize;
constexpr int kTopHeight = 204;

std::string todayText(std::string_view key) {
  return L10n::TextOf(key);
}

// Removing a child drops the box's reference to it, so a child nobody else holds is destroyed
// here. One that is also held elsewhere survives without a parent.
void clearBox(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

// Boxes and grids keep their own record of children, so each is asked through its own remove call,
// and the bare unparent serves the other parents. A widget with no parent is left alone, which
// makes a second call harmless.
void unparent(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent) return;
  if (GTK_IS_BOX(parent))
    gtk_box_remove(GTK_BOX(parent), widget);
  else if (GTK_IS_GRID(parent))
    gtk_grid_remove(GTK_GRID(parent), widget);
  else
    gtk_widget_unparent(widget);
}

// The action moves to the heap because the signal outlives this call. The connection owns it and
// deletes it when the closure goes, and the widget owns the gesture, so the action lives as long
// as the widget keeps its controller.
void onCardClick(GtkWidget* widget, std::function<void()> action) {
  GtkGesture* click = gtk_gesture_click_new();
  auto* f = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer data) {
        UiGuard::Call("today card", *static_cast<std::function<void()>*>(data));
      }),
      f, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
}

}  // namespace

// What the page keeps for one team between passes. top and card carry references of their own,
// while badge, name, state, rows and label are plain pointers to widgets inside those two and are
// valid just as long as they are.
struct TodayPage::TeamParts {
  std::unique_ptr<FigureHost> host;
  GtkWidget* badge = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* state = nullptr;
  GtkWidget* rows = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* top = nullptr;
  GtkWidget* card = nullptr;
  std::unique_ptr<ITodayFigure> figure;
  // The key the current figure was drawn for. An empty value differs from any real key, so
  // resetting it makes UpdateTeam draw again.
  std::optional<std::string> figureKey;
  std::optional<TodayTeam> shown;  // what the widgets show

  // The figure was drawn into the host, so it goes first. The host goes while top, which contains
  // the host's widget, is still held by the reference dropped at the end.
  ~TeamParts() {
    figure.reset();
    unparent(top);
    unparent(card);
    host.reset();
    g_object_unref(top);
    g_object_unref(card);
  }
};

// Builds the widgets and loads the settings before subscribing, then does a first Render. The
// change handlers do no work themselves: they post a Render, so a change is drawn from the queue
// and not from inside the notification. Without a queue the page follows no changes by itself and
// has no timer.
TodayPage::TodayPage(Context context, std::shared_ptr<ITodayCast> cast,
                     rig::comp::Compositor* compositor, GlibQueue* queue)
    : context_(std::move(context)), cast_(std::move(cast)), compositor_(compositor), queue_(queue) {
  TodayUi::InstallSheet();
  Build();
  common::SmallRead outcome;
  if (context_.Link) settings_ = common::OskelSettings::Load(context_.Link->Root().Path, outcome);
  // Tasks hold a weak pointer, so they do not keep the page alive. Once the destructor resets
  // alive_, lock() yields null and the captured this is not touched.
  std::weak_ptr<bool> alive = alive_;
  auto post = [this, alive] {
    if (!context_.Queue) return;
    (void)UiQueue::Post(*context_.Queue, [this, alive] {
      if (alive.lock()) Render();
    });
  };
  if (context_.Live) liveToken_ = context_.Live->Changed.Subscribe(post);
  if (context_.Packs) packsToken_ = context_.Packs->Changed.Subscribe(post);
  if (context_.Queue) {
    timer_ = context_.Queue->CreateTimer();
    // Fires once per start. Render sets it again with a wait that fits what is then shown.
    timer_->SetRepeating(false);
    timer_->SetTick([this, alive] {
      if (alive.lock()) Render();
    });
  }
  Render();
}

// Close stops the timer and the subscriptions first, then alive_ expires for tasks still queued.
// The resize handlers carry a bare page pointer, so they are disconnected before the page gives up
// its reference to root_, whose scroller holds the adjustments.
TodayPage::~TodayPage() {
  Close();
  alive_.reset();
  for (auto [adjustment, handler] : resized_) g_signal_handler_disconnect(adjustment, handler);
  // The root may outlive the page in its window: its shortcut goes now.
  if (escape_) gtk_widget_remove_controller(root_, escape_);
  g_object_unref(root_);
}

void TodayPage::Build() {
  root_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // A new widget has a floating reference. Sinking it makes it the page's own, so root_ stays
  // valid if its window drops it first; the destructor's unref is the counterpart.
  g_object_ref_sink(root_);
  gtk_widget_set_hexpand(root_, TRUE);
  gtk_widget_set_vexpand(root_, TRUE);
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(left, TRUE);
  gtk_box_append(GTK_BOX(root_), left);

  scroller_ = gtk_scrolled_window_new();
  // Not scrolled sideways, and the teams' least width is not the window's:
  // the columns follow the viewer's width (a narrower viewer, as when the
  // team panel opens beside it, lays them out in fewer columns), and the
  // window does not grow to keep the columns it had.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scroller_, TRUE);
  gtk_widget_set_hexpand(scroller_, TRUE);
  // A page of many teams shows that it scrolls.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller_), FALSE);
  Ui::Name(scroller_, todayText("nav.today"));
  gtk_box_append(GTK_BOX(left), scroller_);

  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(content_, 16);
  gtk_widget_set_margin_end(content_, 16);
  gtk_widget_set_margin_top(content_, 4);
  gtk_widget_set_margin_bottom(content_, 16);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), content_);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  for (auto side : {&gtk_widget_set_margin_start, &gtk_widget_set_margin_end,
                    &gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom})
    side(header, 4);
  headline_ = TodayUi::Headline();
  line_ = TodayUi::Body(std::nullopt);
  demoRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(demoRow_, 4);
  demoText_ = TodayUi::Body(std::nullopt);
  gtk_widget_set_hexpand(demoText_, TRUE);
  gtk_widget_set_valign(demoText_, GTK_ALIGN_CENTER);
  GtkWidget* stop = Ui::Button(todayText("demo.stop"), false, [this] { Stop(); });
  Looks::Glass(stop, 32);
  gtk_widget_set_valign(stop, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(demoRow_), demoText_);
  gtk_box_append(GTK_BOX(demoRow_), stop);
  gtk_box_append(GTK_BOX(header), headline_);
  gtk_box_append(GTK_BOX(header), line_);
  gtk_box_append(GTK_BOX(header), demoRow_);
  gtk_box_append(GTK_BOX(content_), header);

  sleepersArea_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(sleepersArea_, -1, 180);
  sleepersStack_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 40);
  gtk_widget_set_halign(sleepersStack_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(sleepersStack_, GTK_ALIGN_END);
  // The stack expands so that its end alignment can set the sleepers on the bottom of the 180
  // pixel area. GTK passes a child's wish to expand up to its parents unless they set their own,
  // hence the explicit FALSE below.
  gtk_widget_set_vexpand(sleepersStack_, TRUE);
  gtk_widget_set_vexpand(sleepersArea_, FALSE);  // the area keeps its height
  gtk_box_append(GTK_BOX(sleepersArea_), sleepersStack_);
  gtk_box_append(GTK_BOX(content_), sleepersArea_);

  play_ = Ui::Button(todayText("today.playDemo"), false, [this] { Play(); });
  Looks::Prominent(play_, 32);
  gtk_widget_set_halign(play_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(play_, 8);
  gtk_box_append(GTK_BOX(content_), play_);
  start_ = Ui::Button(todayText("today.startIsland"), false, [this] { StartIsland(); });
  Looks::Prominent(start_, 32);
  // Under the line it answers, as the line's own action.
  gtk_widget_set_halign(start_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(start_, 8);
  // Hidden until Render finds that the texts ask for it and that there is a Link to start the
  // island with.
  gtk_widget_set_visible(start_, FALSE);
  gtk_box_append(GTK_BOX(content_), start_);

  bands_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_box_append(GTK_BOX(content_), bands_);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(buttons, 16);
  gtk_widget_set_margin_end(buttons, 16);
  gtk_widget_set_margin_bottom(buttons, 16);
  // Makes the click action for a page name. The closure keeps the bare pointer, so the name must
  // be a string literal or live at least as long as the button.
  auto navigate = [this](const char* page) {
    return [this, page] {
      if (context_.Navigate) context_.Navigate(page);
    };
  };
  gtk_box_append(GTK_BOX(buttons), TodayUi::Round("list-add-symbolic", todayText("nav.recruit"),
                                                  navigate("recruit")));
  gtk_box_append(GTK_BOX(buttons), TodayUi::Round("emblem-system-symbolic", todayText("settings"),
                                                  navigate("settings")));
  gtk_box_append(GTK_BOX(left), buttons);

  // The team panel.
  panel_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(panel_, "oskel-today-panel");
  gtk_widget_set_size_request(panel_, 320, -1);
  // The panel keeps its width: its rows' wish to grow stops here.
  gtk_widget_set_hexpand(panel_, FALSE);
  Ui::Name(panel_, todayText("today.team"));
  GtkWidget* panelScroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(panelScroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(panelScroller, TRUE);
  GtkWidget* panelContent = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  for (auto side : {&gtk_widget_set_margin_start, &gtk_widget_set_margin_end,
                    &gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom})
    side(panelContent, 16);
  panelTitle_ = TodayUi::Name();
  // The property list is variadic, and -1 ends it.
  gtk_accessible_update_property(GTK_ACCESSIBLE(panelTitle_), GTK_ACCESSIBLE_PROPERTY_LEVEL, 2, -1);
  GtkWidget* members = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  panelLabel_ = TodayUi::Label();
  panelRows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_append(GTK_BOX(members), panelLabel_);
  gtk_box_append(GTK_BOX(members), panelRows_);
  gtk_box_append(GTK_BOX(panelContent), panelTitle_);
  gtk_box_append(GTK_BOX(panelContent), members);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(panelScroller), panelContent);
  gtk_box_append(GTK_BOX(panel_), panelScroller);
  gtk_widget_set_visible(panel_, FALSE);
  gtk_box_append(GTK_BOX(root_), panel_);

  // Escape closes an open panel; otherwise the key goes on. It is the
  // window's shortcut, not a key of the page: the focus is often elsewhere
  // (on the header bar's toggle that opened the panel) or nowhere, since a
  // click on a team takes none.
  GtkEventController* keys = gtk_shortcut_controller_new();
  escape_ = keys;
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
  // The action holds a bare page pointer with no destroy notice, which is why the destructor has
  // to take the controller off root_. Returning FALSE for a closed page or a shut panel leaves
  // Escape to other handlers.
  GtkShortcutAction* escape = gtk_callback_action_new(
      +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
        auto* page = static_cast<TodayPage*>(self);
        if (page->closed_ || !page->open_) return FALSE;
        UiGuard::Call("today escape", [page] { page->SetPanel(false); });
        return TRUE;
      },
      this, nullptr);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)), escape));
  gtk_widget_add_controller(root_, keys);

  // The viewer's width decides the columns; its size the last band's stretch.
  for (GtkAdjustment* a : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_)),
                           gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_))})
    resized_.push_back({a, g_signal_connect_swapped(
                               a, "notify::page-size", G_CALLBACK(+[](gpointer self) {
                                 auto* page = static_cast<TodayPage*>(self);
                                 UiGuard::Call("today resized", [page] { page->ViewerResized(); });
                               }),
                               this)});
}

// Runs for both adjustments, so one resize can call it twice. The posted task refreshes the last
// band's height each time, but renders only when the new width gives another number of columns and
// the page is shown.
void TodayPage::ViewerResized() {
  // Raised while GTK lays the viewer out: what changes the page waits for
  // the queue, or its new sizes would wait for the next frame that nothing
  // asks for.
  if (closed_ || !context_.Queue) return;
  std::weak_ptr<bool> alive = alive_;
  (void)UiQueue::Post(*context_.Queue, [this, alive] {
    // Two separate checks: the page may be destroyed by now, or still exist but be closed. The
    // first must come first, since closed_ is itself a member.
    if (!alive.lock() || closed_) return;
    StretchLast();
    if (shown_ && Columns(std::nullopt) != lastColumns_) Render();
  });
}

// Uses the given team count, or that of the current view, or 0 before the first Render. The count
// is capped at 2147483647, the largest 32-bit signed value, so that the cast cannot wrap to a
// negative number. The width is that of the scroller and is 0 until GTK has laid it out.
std::int32_t TodayPage::Columns(std::optional<std::int32_t> teams) const {
  std::int32_t count = teams.value_or(
      view_ ? static_cast<std::int32_t>(std::min<std::size_t>(view_->Teams.size(), 2147483647))
            : 0);
  return TodayPageModel::Columns(count, gtk_widget_get_width(scroller_));
}

// Reads the settings from disk again before rendering. Without a Link the settings already held
// stay in use.
void TodayPage::Refresh() {
  common::SmallRead outcome;
  if (context_.Link) settings_ = common::OskelSettings::Load(context_.Link->Root().Path, outcome);
  Render();
}

// Forgets what the widgets show, so that the following Render draws figures, texts, member rows
// and panel again even though the view is the same. The bands are not forgotten: they are rebuilt
// only if the ids or the columns changed.
void TodayPage::Redraw() {
  sleepersKey_.reset();
  panelShown_.reset();
  for (auto& [id, parts] : teams_) {
    parts->figureKey.reset();
    parts->shown.reset();
  }
  Render();
}

// shown_ is set first because Render leaves the widgets alone while it is false. On hiding, the
// SetPanel call therefore just clears open_ and tells the listeners; the panel widget itself
// follows at the next Render of a shown page. The timer stays stopped while hidden, since Render
// returns before it would start it.
void TodayPage::Shown(bool shown) {
  bool was = shown_;
  shown_ = shown;
  if (shown) return Render();
  if (timer_) timer_->Stop();
  if (was && open_) SetPanel(false);
}

// Finished teams may still be in the view but do not count. Render replaces the view even on a
// hidden page, so the answer stays current there too.
bool TodayPage::HasTeam() const {
  if (!view_) return false;
  return std::any_of(view_->Teams.begin(), view_->Teams.end(),
                     [](const TodayTeam& t) { return !t.Finished; });
}

void TodayPage::RaisePanelChanged() {
  if (PanelChanged) PanelChanged();
}

// Opening needs a selected team and is ignored without one. Closing keeps selected_, so
// TogglePanel can reopen the same team. Listeners are told after Render, when a shown page already
// has its new state.
void TodayPage::SetPanel(bool open) {
  if (open && !selected_) return;
  open_ = open;
  Render();
  RaisePanelChanged();
}

// selected_ takes the id before Render runs. That order matters: ShowFirstTeam passes a reference
// to a string inside view_, and Render replaces view_.
void TodayPage::ShowTeam(const std::string& id) {
  selected_ = id;
  open_ = true;
  Render();
  RaisePanelChanged();
}

void TodayPage::ShowFirstTeam() {
  if (!view_) return;
  // The return also ends the loop in time, because ShowTeam renders and so replaces the vector
  // being walked.
  for (const auto& team : view_->Teams)
    if (!team.Finished) return ShowTeam(team.Id);
}

// With a team selected this flips the panel. Otherwise it opens the first unfinished team, or does
// nothing if there is none.
void TodayPage::TogglePanel() {
  if (selected_)
    SetPanel(!open_);
  else
    ShowFirstTeam();
}

// A demonstration that is missing, refuses or throws leaves watch_ as it was. After a successful
// start, Pending and the start time go to Render, which weighs them when deciding whether the
// demonstration plays and how soon to look again.
void TodayPage::Play() {
  try {
    if (!context_.Demonstration || !context_.Demonstration->Play()) return Render();
    watch_.Pending = true;
    watch_.Since = std::chrono::system_clock::now();
  } catch (...) {
    Log::Error("demonstration", std::current_exception());
  }
  Render();
}

void TodayPage::StartIsland() {
  // The live state's change brings the teams once the island is up.
  if (context_.Link && !context_.Link->StartResident())
    Log::Line("today: the island could not be started (no island program beside this one)");
}

void TodayPage::Stop() {
  try {
    if (context_.Demonstration) context_.Demonstration->End();
    // Cleared only after End has returned, so that a stop that throws leaves the pending start in
    // place.
    watch_.Pending = false;
    watch_.Since.reset();
  } catch (...) {
    Log::Error("demonstration", std::current_exception());
  }
  Render();
}

// The single path from state to screen. The first half builds the view and runs even when the page
// is hidden, which keeps memory_, HasTeam and Describe up to date; the second half touches widgets
// and needs shown_. Calling it again without a change is cheap, because the costly parts compare
// themselves with what they last drew.
void TodayPage::Render() {
  if (closed_) return;
  auto now = std::chrono::system_clock::now();
  // One instant, in milliseconds since the epoch, serves the memory, the view and the timer, so
  // they agree within a pass.
  std::int64_t t =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  LiveSnapshotPtr live = context_.Live ? context_.Live->Current() : nullptr;
  bool running = context_.Live && context_.Live->IslandRunning();
  // Noted before Build, which is handed the same memory and so finds this snapshot already in it.
  memory_.Note(live.get(), t);
  TodayView view = TodayModel::Build(live.get(), running, t, &memory_);
  // The demonstration is asked only while the island runs and the view is not itself a demo. A
  // failure is logged and counts as not playing.
  bool seamPlays = false;
  if (view.Kind != TodayKind::NotRunning && !view.Demo && context_.Demonstration) try {
      seamPlays = context_.Demonstration->Playing();
    } catch (...) {
      Log::Error("demonstration", std::current_exception());
    }
  playing_ = TodayPageModel::Playing(view, seamPlays, watch_, now);
  view_ = view;
  if (!shown_) return;

  auto dress = TodayPageModel::Worn(
      settings_, context_.Packs ? context_.Packs->Catalogue() : common::PackCatalogue::BuiltIn());
  auto texts = TodayPageModel::TextsFor(view, playing_);
  // headlineSet_ covers the first pass: without it, a first headline equal to the initial
  // headlineShown_ would not be set on the label.
  if (texts.Headline != headlineShown_ || !headlineSet_) {
    TodayUi::SetHeadline(headline_, texts.Headline);
    headlineShown_ = texts.Headline;
    headlineSet_ = true;
  }
  gtk_label_set_text(GTK_LABEL(line_), texts.Line.value_or("").c_str());
  gtk_widget_set_visible(line_, texts.Line.has_value());

  gtk_widget_set_visible(demoRow_, texts.DemonstrationRow);
  // The text does not depend on the view, so it is made once. Both parts are escaped because they
  // go into markup, where a bare ampersand or angle bracket in a translation would make the label
  // reject the whole string. The bytes between them are a middle dot in UTF-8.
  if (texts.DemonstrationRow && !demoTextSet_) {
    demoTextSet_ = true;
    char* title = g_markup_escape_text(todayText("demo.title").c_str(), -1);
    char* line = g_markup_escape_text(todayText("demo.playingLine").c_str(), -1);
    std::string markup = std::string("<span weight=\"600\">") + title + "</span> \xc2\xb7 " + line;
    gtk_label_set_markup(GTK_LABEL(demoText_), markup.c_str());
    g_free(title);
    g_free(line);
  }
  gtk_widget_set_visible(sleepersArea_, texts.Sleepers);
  gtk_widget_set_visible(play_, texts.PlayButton);
  gtk_widget_set_visible(start_, texts.StartButton && context_.Link);

  // Sleepers belong to the empty view. They are redrawn when the pack or its worn state gives
  // another key, and an empty sleepersKey_ matches none, so the first pass draws them. Any other
  // kind of view releases them.
  if (view.Kind == TodayKind::Empty) {
    if (dress.Pack && sleepersKey_ != TodayPageModel::SleepersKey(*dress.Pack, dress.Worn))
      DrawSleepers(*dress.Pack, dress.Worn);
  } else if (!sleepers_.empty()) {
    ClearSleepers();
  }

  // Teams that left go with their parts; the rest are reused by id.
  std::erase_if(teams_, [&](const auto& entry) {
    return std::none_of(view.Teams.begin(), view.Teams.end(),
                        [&](const TodayTeam& team) { return team.Id == entry.first; });
  });
  // These pointers lead into view_->Teams and hold until the next pass replaces view_, so they
  // must not be kept beyond this one.
  std::vector<const TodayTeam*> order;
  std::vector<std::string> ids;
  for (const auto& team : view_->Teams) {
    // The lookup inserts a null entry for an id not seen before, and that null is the sign that
    // the widgets have yet to be built.
    auto& parts = teams_[team.Id];
    if (!parts) {
      parts = std::make_unique<TeamParts>();
      parts->host = std::make_unique<FigureHost>(compositor_, queue_);
      parts->host->SetSize(kFigure);
      // The click actions outlive this pass while team does not, so they capture a copy of the id.
      std::string id = team.Id;
      GtkWidget* cell = FigureHost::Slot(kFigure);
      gtk_box_append(GTK_BOX(cell), TodayUi::Floor(73.6));
      gtk_box_append(GTK_BOX(cell), parts->host->Widget());
      GtkWidget* figureRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_halign(figureRow, GTK_ALIGN_CENTER);
      gtk_widget_set_size_request(figureRow, -1, static_cast<int>(kFigure));
      gtk_box_append(GTK_BOX(figureRow), cell);
      parts->badge = TodayUi::Meta(std::nullopt, true);
      gtk_widget_set_valign(parts->badge, GTK_ALIGN_END);
      gtk_widget_set_margin_start(parts->badge, 6);
      gtk_widget_set_margin_bottom(parts->badge, 4);
      gtk_box_append(GTK_BOX(figureRow), parts->badge);
      GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_set_valign(stack, GTK_ALIGN_END);
      gtk_box_append(GTK_BOX(stack), figureRow);
      parts->name = TodayUi::Name();
      gtk_label_set_xalign(GTK_LABEL(parts->name), 0.5);
      gtk_widget_set_margin_top(parts->name, 8);
      parts->state = TodayUi::Meta(std::nullopt, false);
      gtk_label_set_xalign(GTK_LABEL(parts->state), 0.5);
      gtk_widget_set_margin_top(parts->state, 1);
      GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_set_size_request(spacer, -1, 19);
      gtk_widget_set_margin_top(spacer, 4);
      gtk_box_append(GTK_BOX(stack), parts->name);
      gtk_box_append(GTK_BOX(stack), parts->state);
      gtk_box_append(GTK_BOX(stack), spacer);
      parts->top = TodayUi::Plain(stack, [this, id] { ShowTeam(id); });
      gtk_widget_set_valign(parts->top, GTK_ALIGN_END);
      gtk_widget_set_size_request(parts->top, -1, kTopHeight);
      // The page's own reference lets LayOut take the widget out of one band and put it into
      // another without destroying it. The card gets the same below.
      g_object_ref_sink(parts->top);
      parts->card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_add_css_class(parts->card, "oskel-today-card");
      // A card is as tall as what it lists, whatever room its band has.
      gtk_widget_set_valign(parts->card, GTK_ALIGN_START);
      parts->label = TodayUi::Label();
      parts->rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
      gtk_widget_set_margin_top(parts->rows, 7);
      gtk_box_append(GTK_BOX(parts->card), parts->label);
      gtk_box_append(GTK_BOX(parts->card), parts->rows);
      onCardClick(parts->card, [this, id] { ShowTeam(id); });
      g_object_ref_sink(parts->card);
    }
    // New and reused parts take the same route: new ones have nothing in shown, so every text and
    // row is filled in. This comes before LayOut, which then places widgets that are already up to
    // date.
    UpdateTeam(*parts, team, dress);
    order.push_back(&team);
    ids.push_back(team.Id);
  }

  std::int32_t n =
      Columns(static_cast<std::int32_t>(std::min<std::size_t>(ids.size(), 2147483647)));
  if (TodayPageModel::NeedsLayOut(lastIds_, lastColumns_, ids, n))
    LayOut(order, n);
  else
    StretchLast();
  // Each change in the number of team cards the page holds, for a look
  // at what a user saw (the teams come and go at the island's pace).
  if (ids.size() != loggedTeams_) {
    loggedTeams_ = ids.size();
    Log::Line("today: " + std::to_string(ids.size()) + " team cards in " + std::to_string(n) +
              " columns");
  }
  gtk_widget_set_visible(bands_, !view_->Teams.empty());
  UpdatePanel();

  // Stopped and set again on each pass, so at most one wait is running. The model gives
  // milliseconds and the timer takes seconds: 500 becomes 0.5. With no interval the timer stays
  // off, and the next change or click brings the next pass.
  if (timer_) {
    timer_->Stop();
    if (auto wait = TodayPageModel::TimerIntervalMs(*view_, watch_.Pending, t)) {
      timer_->SetInterval(static_cast<double>(*wait) / 1000.0);
      timer_->Start();
    }
  }
}

// Brings one team's widgets up to date in two independent steps: the figure is compared by its
// key, the texts and rows by the team last shown. A new pose alone thus keeps the drawn figure.
void TodayPage::UpdateTeam(TeamParts& parts, const TodayTeam& team,
                           const TodayPageModel::Dress& dress) {
  // The drawing the island gives the team's first agent, so both show the
  // same character; a snapshot without faces draws the team by its ordinal.
  std::optional<std::int32_t> drawing = team.Figure();
  auto key = TodayPageModel::FigureKey(dress.Pack, drawing, dress.Worn);
  // The old figure is released before its host is cleared, since it was drawn into it. The
  // dereferences of dress.Pack and drawing below rely on FigureKey giving a key only when both
  // have a value.
  if (key != parts.figureKey) {
    parts.figure.reset();
    parts.host->Clear();
    if (key && context_.Shelf && cast_) {
      double box = common::PreviewCache::Box(*context_.Shelf, *dress.Pack, kFigure);
      parts.host->SetSize(box);
      parts.figure = cast_->Draw(*dress.Pack, *drawing, box, team.Pose, dress.Worn, *parts.host);
    }
    // Stored even if nothing could be drawn, so a missing shelf or cast is not tried again until
    // the key changes or Redraw resets it.
    parts.figureKey = key;
  }
  if (parts.figure) parts.figure->SetPose(team.Pose);
  // A team that shows as it did keeps its widgets untouched: GTK measures
  // again only what changed.
  if (parts.shown == team) return;

  // An empty shown is tested first, which keeps the comparisons after it from reading a team that
  // is not there.
  if (!parts.shown || parts.shown->Name != team.Name || parts.shown->State != team.State ||
      parts.shown->Agents != team.Agents) {
    gtk_label_set_text(GTK_LABEL(parts.name), team.Name.c_str());
    gtk_label_set_text(GTK_LABEL(parts.state), team.State.c_str());
    std::string badge = TodayPageModel::Badge(team.Agents);
    gtk_label_set_text(GTK_LABEL(parts.badge), badge.c_str());
    gtk_widget_set_visible(parts.badge, !badge.empty());
    Ui::Name(parts.top, team.Name + ", " + team.State);
    Ui::Help(parts.top, todayText("today.showsTheTeam"));
    Ui::Name(parts.card, team.Name);
  }
  // The rows are rebuilt as a whole when the members differ in any way. A team without members
  // keeps its card, but hidden.
  if (!parts.shown || parts.shown->Members != team.Members) {
    gtk_widget_set_visible(parts.card, !team.Members.empty());
    std::string label =
        TodayUi::Caps(Text::Today::AtWorkCount(static_cast<std::int64_t>(team.Members.size())));
    gtk_label_set_text(GTK_LABEL(parts.label), label.c_str());
    clearBox(parts.rows);
    // Counts rebuilds, not rows: a card with five members adds one. UpdatePanel adds to the same
    // counter.
    ++rowsBuilt_;
    for (const auto& member : team.Members)
      gtk_box_append(GTK_BOX(parts.rows), TodayUi::MemberRow(member, true));
  }
  // Stored last, because both comparisons above need the previous team.
  parts.shown = team;
}

// Starts from an empty stack and gives each character a host and a slot of its own. Without a
// shelf there are 0 characters and a body fill of 1.
void TodayPage::DrawSleepers(const std::string& pack, bool worn) {
  ClearSleepers();
  std::int32_t characters = context_.Shelf ? context_.Shelf->Characters(pack) : 0;
  double fill = context_.Shelf ? context_.Shelf->BodyFill(pack) : 1;
  double size = TodayPageModel::SleeperSize(fill);
  for (int index : TodayPageModel::SleeperIndexes(characters)) {
    auto host = std::make_unique<FigureHost>(compositor_, queue_);
    host->SetSize(size);
    // The slot keeps 60 × 60; a larger character grows past it evenly.
    GtkWidget* slot = FigureHost::Slot(TodayPageModel::kSleeperSize);
    gtk_widget_set_valign(slot, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(slot), host->Widget());
    gtk_box_append(GTK_BOX(sleepersStack_), slot);
    // The figure is given the host by reference just before the host moves into the vector. Moving
    // the unique_ptr does not move the object, so that reference stays good.
    if (cast_) sleepers_.push_back(cast_->Draw(pack, index, size, TodayPose::Asleep, worn, *host));
    sleeperHosts_.push_back(std::move(host));
  }
  sleepersKey_ = TodayPageModel::SleepersKey(pack, worn);
}

// Figures go before the hosts they were drawn into, and the emptied slots after them. Resetting
// the key makes the next empty view draw again.
void TodayPage::ClearSleepers() {
  sleepers_.clear();
  sleeperHosts_.clear();
  clearBox(sleepersStack_);
  sleepersKey_.reset();
}

// The pointers are borrowed and end with the next ClearSleepers, which DrawSleepers and Close also
// call.
std::vector<FigureHost*> TodayPage::SleeperHosts() const {
  std::vector<FigureHost*> hosts;
  for (const auto& h : sleeperHosts_) hosts.push_back(h.get());
  return hosts;
}

// Gives null for an unknown id, and HostOf and CardOf pass that on. A result is valid until the
// team leaves the view or the page closes.
TodayPage::TeamParts* TodayPage::PartsOf(const std::string& id) const {
  auto it = teams_.find(id);
  return it == teams_.end() ? nullptr : it->second.get();
}

FigureHost* TodayPage::HostOf(const std::string& id) const {
  auto* parts = PartsOf(id);
  return parts ? parts->host.get() : nullptr;
}

GtkWidget* TodayPage::CardOf(const std::string& id) const {
  auto* parts = PartsOf(id);
  return parts ? parts->card : nullptr;
}

void TodayPage::Detach(TeamParts& parts) {
  unparent(parts.top);
  unparent(parts.card);
}

// Wraps the band in a box whose layout is replaced by one that measures like its child but limits
// the width it hands on.
GtkWidget* TodayPage::Capped(GtkWidget* band, std::int32_t columns) {
  // The band keeps to the left, each column at most kMaxCardWidth wide.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The layout functions are plain C callbacks and cannot capture, so the limit travels as data on
  // the box, which deletes it when it is destroyed.
  auto* most = new int(static_cast<int>(TodayPageModel::BandWidth(columns)));
  g_object_set_data_full(
      G_OBJECT(box), "oskel-band-width", most, +[](gpointer p) { delete static_cast<int*>(p); });
  gtk_widget_set_layout_manager(
      box,
      gtk_custom_layout_new(
          nullptr,
          +[](GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat, int* mb, int* nb) {
            *mb = *nb = -1;
            *min = *nat = 0;
            if (GtkWidget* child = gtk_widget_get_first_child(w))
              gtk_widget_measure(child, o, forSize, min, nat, nullptr, nullptr);
          },
          +[](GtkWidget* w, int width, int height, int) {
            GtkWidget* child = gtk_widget_get_first_child(w);
            if (!child) return;
            int most = *static_cast<int*>(g_object_get_data(G_OBJECT(w), "oskel-band-width"));
            int min = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, nullptr, nullptr,
                               nullptr);
            // The limit applies first, then the child's minimum, which GTK must not go below. With
            // a limit of 900, a width of 1200 gives 900 and one of 700 gives 700; if the child
            // needs at least 750, that last case gives 750.
            GtkAllocation box{0, 0, std::max(min, std::min(width, most)), height};
            gtk_widget_size_allocate(child, &box, -1);
          }));
  gtk_box_append(GTK_BOX(box), band);
  return box;
}

// Rebuilds all the bands from the existing parts. The widgets are detached before the old bands
// are cleared, because a widget must have no parent when it is appended to its new cell.
void TodayPage::LayOut(const std::vector<const TodayTeam*>& teams, std::int32_t n) {
  ++layouts_;
  for (auto& [id, parts] : teams_) Detach(*parts);
  clearBox(bands_);
  for (const auto& band : TodayModel::Bands(teams, n)) {
    // Columns of equal width, each a team's figure above its card; a box
    // (not a grid) so that a card's wrapped lines are measured at the
    // width the card gets.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    for (int column = 0; column < n; ++column) {
      // A short band keeps the width of the full ones.
      GtkWidget* cell = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
      gtk_widget_set_hexpand(cell, TRUE);
      // With n at 3 and a band of two teams, the third cell stays empty, and the homogeneous row
      // still gives each team a third of the width.
      if (column < static_cast<int>(band.size())) {
        // at() throws for an unknown id; Render has made parts for every team in the list before
        // it calls here.
        auto& parts = *teams_.at(band[static_cast<std::size_t>(column)]->Id);
        gtk_box_append(GTK_BOX(cell), parts.top);
        gtk_box_append(GTK_BOX(cell), parts.card);
      }
      gtk_box_append(GTK_BOX(row), cell);
    }
    gtk_box_append(GTK_BOX(bands_), Capped(row, n));
  }
  lastColumns_ = n;
  lastIds_.clear();
  for (const auto* team : teams) lastIds_.push_back(team->Id);
  // The set of teams may have changed, and with it what HasTeam answers, so the listeners are told
  // even if the panel itself did not move.
  RaisePanelChanged();
  StretchLast();
}

// Posts the measuring at low priority instead of doing it at once. stretchPosted_ merges the
// requests made while one is waiting, so a Render and two resize notices in a row cost one
// measurement.
void TodayPage::StretchLast() {
  if (stretchPosted_ || !context_.Queue) return;
  stretchPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  (void)UiQueue::Post(*context_.Queue, common::DispatchPriority::Low, [this, alive] {
    if (!alive.lock()) return;
    // Cleared before the early returns below, or a pass that finds nothing to measure would block
    // all later ones.
    stretchPosted_ = false;
    if (closed_) return;
    // The children of bands_ are the boxes made by Capped, so the row itself lies one level down,
    // and the height request goes to that row.
    GtkWidget* capped = gtk_widget_get_last_child(bands_);
    GtkWidget* last = capped ? gtk_widget_get_first_child(capped) : nullptr;
    if (!last || !GTK_IS_BOX(last)) return;
    // A width of 0 means the content has not been laid out yet, and heights measured for it would
    // say nothing.
    int width = gtk_widget_get_width(content_);
    if (width <= 0) return;
    // What the rest of the content needs: the whole less the band as it
    // stands (its minimum included), so that setting it changes nothing else.
    int w = 0, h = 0;
    // Gives -1 for a height that was not requested; the max further down turns that into 0.
    gtk_widget_get_size_request(last, &w, &h);
    int content = 0, band = 0;
    gtk_widget_measure(content_, GTK_ORIENTATION_VERTICAL, width, nullptr, &content, nullptr,
                       nullptr);
    gtk_widget_measure(last, GTK_ORIENTATION_VERTICAL, width, nullptr, &band, nullptr, nullptr);
    // The content's own margins belong to what the viewport shows.
    double viewport = gtk_widget_get_height(scroller_) - 20;
    auto target = TodayPageModel::StretchTarget(viewport, content, band, std::max(0, h));
    if (target) gtk_widget_set_size_request(last, -1, static_cast<int>(*target));
  });
}

// Visibility is set before the return for no selection, so that the panel also hides then.
// lastName_ goes into the model and comes back with its answer, carrying the name from one pass to
// the next.
void TodayPage::UpdatePanel() {
  auto panel = TodayPageModel::PanelFor(*view_, selected_, open_, lastName_);
  gtk_widget_set_visible(panel_, panel.Visible);
  if (!selected_) return;
  lastName_ = panel.LastName;
  // A live change that leaves the panel as it is rebuilds none of its rows.
  if (panelShown_ == panel) return;
  panelShown_ = panel;
  ++rowsBuilt_;
  gtk_label_set_text(GTK_LABEL(panelTitle_), panel.Title.c_str());
  gtk_label_set_text(GTK_LABEL(panelLabel_), panel.Label.c_str());
  clearBox(panelRows_);
  if (panel.Members.empty())
    gtk_box_append(GTK_BOX(panelRows_), TodayUi::Meta(todayText("today.nobody"), false));
  for (const auto& member : panel.Members)
    gtk_box_append(GTK_BOX(panelRows_), TodayUi::MemberRow(member, false));
}

std::string TodayPage::Describe() {
  return TodayPageModel::Describe(view_, playing_, lastColumns_, open_,
                                  cast_ ? cast_->Describe() : std::string());
}

// Can be called ahead of the destructor, and a second call does nothing. closed_ is set first,
// which turns later Render calls and queued tasks into no-ops. Figures and hosts are released
// here, while root_ and the fixed widgets remain until the destructor, so ClearSleepers can still
// empty its stack.
void TodayPage::Close() {
  if (closed_) return;
  closed_ = true;
  if (timer_) timer_->Stop();
  if (context_.Live && liveToken_) context_.Live->Changed.Unsubscribe(liveToken_);
  if (context_.Packs && packsToken_) context_.Packs->Changed.Unsubscribe(packsToken_);
  liveToken_ = packsToken_ = 0;
  ClearSleepers();
  teams_.clear();
}

}  // namespace oskel::settings::gtk
