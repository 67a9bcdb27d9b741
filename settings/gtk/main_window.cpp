#include "settings/gtk/main_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>

#include "common/settings/oskel_settings.h"
#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
#include "settings/gtk/animation_setting.h"
#include "settings/gtk/appearance_page.h"
#include "settings/gtk/general_page.h"
#include "settings/gtk/kept_drawing.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/recruit_page.h"
#include "settings/gtk/today_page.h"
#include "settings/gtk/ui_guard.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/live/live_state_reader.h"
#include "settings/logic/program.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/window_pages.h"
#include "shop/channel/shop_channel.h"

namespace oskel::settings::gtk {
namespace {

std::string tx(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

std::string scaleText(double scale) {
  return motion::formatDecimals(scale, 2);
}

// Connects an action that runs through the UI guard; swapped, so that the
// data comes first whatever else the signal passes.
template <typename F>
void on(gpointer object, const char* signal, F f) {
  auto* action = new std::function<void()>(std::move(f));
  g_signal_connect_data(
      object, signal, G_CALLBACK(+[](gpointer data) {
        UiGuard::Call("window signal", *static_cast<std::function<void()>*>(data));
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_SWAPPED);
}

// Taken while the program loads, before main.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

long long msSinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               processStart)
      .count();
}

}  // namespace

MainWindow::MainWindow(const IslandLink& link, Seams seams, const Options& options,
                       GlibQueue& queue)
    : link_(link), seams_(std::move(seams)), options_(options), queue_(queue) {
  // 1-3. The window, its title and its ground.
  window_ = gtk_window_new();
  g_object_ref_sink(window_);
  animations_ = std::make_shared<GtkAnimationSetting>();
  // Live characters rest while the window is not on screen.
  on(window_, "map", [this] {
    if (cast_) cast_->SetVisible(true);
  });
  on(window_, "unmap", [this] {
    if (cast_) cast_->SetVisible(false);
  });
  gtk_window_set_title(GTK_WINDOW(window_), tx("oskel").c_str());
  gtk_widget_add_css_class(window_, Looks::kRenderGround);
  // 5. The program's icon, given once the window has its system window.
  on(window_, "realize", [this] {
    if (auto failed = XWindow::SetProgramIcon(window_, Program::ProgramFolder()))
      Log::Line("window icon: " + *failed);
  });

  // 4-8. The header bar: back, the page name, the settings tabs, the toggle.
  header_ = gtk_header_bar_new();
  back_ = gtk_button_new_from_icon_name("go-previous-symbolic");
  Ui::Name(back_, tx("nav.back"));
  on(back_, "clicked", [this] { Back(); });
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), back_);
  pageName_ = gtk_label_new("");
  gtk_widget_add_css_class(pageName_, "oskel-page-name");
  gtk_widget_set_valign(pageName_, GTK_ALIGN_CENTER);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), pageName_);
  tabs_ = std::make_unique<CapsuleTabs>(
      std::vector<std::string>{tx("nav.appearance"), tx("nav.general")}, true);
  Ui::Name(tabs_->Widget(), tx("settings"));
  tabs_->Chosen = [this](std::int32_t index) { Navigate(index == 1 ? "general" : "appearance"); };
  // The tabs stand still while Appearance's stage moves below them.
  tabsHeld_ = KeptDrawing::Around(tabs_->Widget());
  g_object_ref_sink(tabsHeld_);
  noTitle_ = gtk_label_new("");
  g_object_ref_sink(noTitle_);
  toggle_ = gtk_button_new_from_icon_name("sidebar-show-right-symbolic");
  Looks::Bare(toggle_);
  Ui::Name(toggle_, tx("today.team"));
  on(toggle_, "clicked", [this] {
    if (auto* today = dynamic_cast<TodayPage*>(today_.get())) today->TogglePanel();
  });
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), toggle_);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header_);

  // 10. The page host.
  host_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(host_), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_widget_set_vexpand(host_, TRUE);
  // What keeps the window from working as usual shows above every page.
  // Shown while empty too (no height then): GTK 4.8 keeps the size mode a
  // hidden box measured when empty (a fixed height, not one that follows
  // its width) until it is laid out, and the wrapped words of a notice
  // added later would hang below it, under the page.
  noticeStrip_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(noticeStrip_, "oskel-notices");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(column), noticeStrip_);
  gtk_box_append(GTK_BOX(column), host_);
  gtk_window_set_child(GTK_WINDOW(window_), column);

  // 11. When the window first shows.
  on(window_, "map", [this] {
    if (shownOnce_) return;
    shownOnce_ = true;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
    Log::Line("window shown (" + std::to_string(msSinceStart()) +
              " ms after the process started; drawn by " +
              (renderer ? G_OBJECT_TYPE_NAME(renderer) : "no renderer") + ")");
    // What the style sheet gave text that has no size of its own, as GTK
    // resolved it (the same on every system, or a system's font won).
    if (PangoContext* context = gtk_widget_get_pango_context(window_))
      if (auto* font = pango_context_get_font_description(context)) {
        double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
        if (!pango_font_description_get_size_is_absolute(font)) size *= 96.0 / 72.0;
        Log::Line("text without a size of its own: " + motion::formatDecimals(size, 2) + " px");
      }
  });

  // 12. Alt+Left goes back, Ctrl+comma to the settings.
  GtkEventController* keys = gtk_shortcut_controller_new();
  auto shortcut = [&](const char* trigger, std::function<bool()> action) {
    auto* f = new std::function<bool()>(std::move(action));
    GtkShortcutAction* a = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          bool handled = false;
          UiGuard::Call("key", [&] { handled = (*static_cast<std::function<bool()>*>(data))(); });
          return handled ? TRUE : FALSE;
        },
        f, +[](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), a));
  };
  shortcut("<Alt>Left", [this] { return Back(); });
  shortcut("<Control>comma", [this] {
    Navigate("settings");
    return true;
  });
  // Ctrl+W and Ctrl+Q close the window, as the desktop's own programs do.
  for (const char* close : {"<Control>w", "<Control>q"})
    shortcut(close, [this] {
      Close();
      return true;
    });
  gtk_widget_add_controller(window_, keys);

  // 17. The pages and their context.
  Build();
  // A refused save of the user's is said while it stands, and goes once
  // its source saves or the file would take it (the file is followed
  // below); one made before the window (a try-on left behind) is said now.
  if (seams_.Packs) seams_.Packs->Refusals = link_.Refusals();
  refusalLook_ = std::make_unique<DispatcherQueueTimerHolder>(queue_, kRefusalLookSeconds, [this] {
    if (closing_) return;
    // What changed is taken as the file's watcher would have it: the pages
    // read the file again, and a refused edit is tried on it.
    if (RecheckRefusals()) RefreshAll();
    if (link_.Refusals()->Standing()) refusalLook_->Restart();
  });
  link_.Refusals()->Changed = [this, alive = std::weak_ptr<bool>(alive_)] {
    UiQueue::Post(queue_, [this, alive] {
      if (alive.lock()) SayRefusals();
    });
  };
  SayRefusals();

  // 18. The first page.
  Navigate(WindowPages::Resolve(
      options_.Pane ? std::optional<std::string_view>(*options_.Pane) : std::nullopt,
      RememberedPane()));

  // 19. Where it opens.
  if (Remembers()) {
    PlaceAsRemembered();
    saveTimer_ = std::make_unique<DispatcherQueueTimerHolder>(queue_, 0.6, [this] { SavePlace(); });
  } else {
    SizeAndCentre(options_.Capture ? options_.CaptureSize.first : 1100,
                  options_.Capture ? options_.CaptureSize.second : 720);
  }
  on(window_, "notify::maximized", [this] {
    // A window manager restores a window that opened maximised to where it
    // first mapped it (the centre), not to the place it was left at: the
    // place noted before maximising is taken back.
    bool maximised = gtk_window_is_maximized(GTK_WINDOW(window_));
    if (!maximised && wasMaximised_ && noted_ && noted_->Maximised && !closing_ && Remembers()) {
      PixelRect back = noted_->Bounds;
      Log::Line("window place: no longer maximised; back to " + back.Text());
      XWindow::MoveResize(window_, back);
      wasMaximised_ = false;
      noted_ = WindowPlace{back, scale_, false};
      dirty_ = true;
      if (saveTimer_) saveTimer_->Restart();
      return;
    }
    wasMaximised_ = maximised;
    NotePlace();
  });

  // 13. The previews draw at the window's scale, and follow it when the
  // window's surface changes its scale (another display, a changed setting).
  if (seams_.Preview) seams_.Preview->SetScale(scale_);
  if (cast_) cast_->SetScale(scale_);
  on(window_, "notify::scale-factor", [this] {
    SetScale(gtk_widget_get_scale_factor(window_));
    if (!closing_) MinimumSize(scale_);
  });
  on(window_, "map", [this] {
    SetScale(gtk_widget_get_scale_factor(window_));
    MinimumSize(scale_);
    // Each move may take the window to another display, with another work
    // area; a remembering window also notes its place.
    if (!following_)
      following_ = XWindow::Follow(window_, [this] {
        NotePlace();
        if (!closing_) MinimumSize(scale_);
      });
  });

  // 20. The settings file, followed with a debounce.
  debounce_ = std::make_unique<DispatcherQueueTimerHolder>(queue_, 0.15, [this] { RefreshAll(); });
  auto watcher =
      common::FileWatcher::Watch(link_.Root().Path, common::OskelSettings::kFileName, [this] {
        UiQueue::Post(queue_, [this] {
          if (debounce_) debounce_->Restart();
        });
      });
  if (watcher)
    watcher_ = std::move(*watcher);
  else
    Log::Line("error in settings watcher: " + watcher.error().message);

  // 21. Activation and closing.
  on(window_, "notify::is-active", [this] {
    if (!closing_ && gtk_window_is_active(GTK_WINDOW(window_))) RefreshOnReturn();
  });
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     UiGuard::Call("close", [self] {
                       auto* w = static_cast<MainWindow*>(self);
                       w->OnClosed();
                       gtk_widget_set_visible(w->window_, FALSE);
                       if (w->Closed) w->Closed();
                     });
                     return TRUE;
                   }),
                   this);
}

MainWindow::~MainWindow() {
  link_.Refusals()->Changed = nullptr;
  capture_.reset();
  saveTimer_.reset();
  debounce_.reset();
  refusalLook_.reset();
  watcher_.reset();
  if (following_) XWindow::Unfollow(window_, following_);
  // The pages' widgets leave the window before the pages go, so that no
  // signal of a widget the window destroys reaches a page that is gone.
  for (auto* page : {&today_, &appearance_, &recruit_, &general_})
    if (*page) gtk_stack_remove(GTK_STACK(host_), (*page)->Root());
  today_.reset();
  appearance_.reset();
  recruit_.reset();
  general_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
  g_object_unref(noTitle_);
  g_object_unref(tabsHeld_);
}

bool MainWindow::Remembers() const {
  return !IsReviewRun(options_);
}

std::optional<std::string> MainWindow::RememberedPane() const {
  common::SmallRead outcome;
  return common::OskelSettings::Load(link_.Root().Path, outcome).settingsPane;
}

void MainWindow::Build() {
  context_ = Context{&link_,
                     seams_.Agents,
                     seams_.Updater,
                     seams_.Demonstration,
                     seams_.Shelf,
                     &queue_,
                     [] { return Displays::Current(XWindow::Found()); },
                     [this](const std::string& page) { Navigate(page); },
                     options_.Capture.has_value(),
                     seams_.Packs,
                     seams_.Live,
                     seams_.Preview};
  for (auto* page : {&today_, &appearance_, &recruit_, &general_})
    if (*page) {
      (*page)->Close();
      gtk_stack_remove(GTK_STACK(host_), (*page)->Root());
    }
  // One cast per build of the pages; the old page let go of its figures.
  today_.reset();
  TodayCasts::Parts parts{seams_.Shelf.get(),
                          seams_.Preview,
                          seams_.Compositor,
                          &queue_,
                          animations_,
                          common::ProcessEnvironment,
                          [](const std::string& l) { Log::Line(l); }};
  cast_ = TodayCasts::Create(common::ProcessEnvironment("OSKEL_TODAY_CAST"), parts,
                             options_.TodayCap.value_or(8));
  cast_->SetScale(scale_);
  auto today = std::make_unique<TodayPage>(context_, cast_, seams_.Compositor, &queue_);
  today->PanelChanged = [this] { UpdateTitleBar(); };
  today_ = std::move(today);
  appearance_ = std::make_unique<AppearancePage>(context_, queue_);
  recruit_ = std::make_unique<GtkRecruitPage>(context_, seams_.Compositor);
  general_ = std::make_unique<GtkGeneralPage>(context_);
  gtk_stack_add_named(GTK_STACK(host_), today_->Root(), "today");
  gtk_stack_add_named(GTK_STACK(host_), appearance_->Root(), "appearance");
  gtk_stack_add_named(GTK_STACK(host_), recruit_->Root(), "recruit");
  gtk_stack_add_named(GTK_STACK(host_), general_->Root(), "general");
}

void MainWindow::Notice(const StateNotice& notice) {
  for (std::size_t i = 0; i < notices_.size(); ++i) {
    if (notices_[i].Key != notice.Key) continue;
    if (notices_[i].Text == notice.Text) return;
    // The same cause with new figures: said in place of the old words.
    notices_[i] = notice;
    Log::Line(notice.Line);
    Log::Line("window notice: " + notice.Text);
    GtkWidget* label = gtk_widget_get_last_child(noticeRows_[i]);
    gtk_label_set_text(GTK_LABEL(label), notice.Text.c_str());
    return;
  }
  notices_.push_back(notice);
  Log::Line(notice.Line);
  Log::Line("window notice: " + notice.Text);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_add_css_class(row, "oskel-notice");
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  GtkWidget* label = gtk_label_new(notice.Text.c_str());
  // Whole words, but a path longer than the window breaks where it must.
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // Selectable so a path in it can be copied, but never the window's first
  // focus: a selectable label that takes the focus selects all its text.
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_focusable(label, FALSE);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_append(GTK_BOX(row), icon);
  gtk_box_append(GTK_BOX(row), label);
  gtk_box_append(GTK_BOX(noticeStrip_), row);
  noticeRows_.push_back(row);
}

void MainWindow::Withdraw(const std::string& key) {
  for (std::size_t i = 0; i < notices_.size(); ++i) {
    if (notices_[i].Key != key) continue;
    Log::Line("window notice taken away: " + key);
    gtk_box_remove(GTK_BOX(noticeStrip_), noticeRows_[i]);
    notices_.erase(notices_.begin() + static_cast<long>(i));
    noticeRows_.erase(noticeRows_.begin() + static_cast<long>(i));
    return;
  }
}

void MainWindow::SayRefusals() {
  if (closing_) return;
  if (auto standing = link_.Refusals()->Standing()) {
    Notice(StateNotices::SaveRefused(link_.Root().Path, standing->message, standing->Cause));
    // The watcher tells no deletion, and moving the file away is one way
    // out the notice names: while a refusal stands the file is looked at
    // (a stat, unless it changed) every few seconds as well.
    if (refusalLook_ && !refusalLook_->Running()) refusalLook_->Restart();
  } else {
    Withdraw(StateNotices::kSaveRefused);
    if (refusalLook_) refusalLook_->Stop();
  }
}

bool MainWindow::RecheckRefusals() {
  if (closing_ || !link_.Refusals()->Recheck()) return false;
  // A pack's row says its refused action while it stands.
  recruit_->Refresh();
  return true;
}

IPage* MainWindow::PageFor(const std::string& page) const {
  if (page == "appearance") return appearance_.get();
  if (page == "recruit") return recruit_.get();
  if (page == "general") return general_.get();
  return today_.get();
}

void MainWindow::Navigate(const std::string& page) {
  std::string target =
      page == "settings" ? WindowPages::Resolve("settings", RememberedPane()) : page;
  Show(WindowPages::IsPage(target) ? target : "today");
}

void MainWindow::Open(const std::string& page) {
  if (closing_) return;
  std::string shown = WindowPages::Resolve(page, RememberedPane());
  Log::Line("asked to come forward on " + page + " (" + shown + ")");
  Navigate(shown);
  BringForward();
}

bool MainWindow::Back() {
  auto way = WindowPages::Back(current_);
  if (!way) return false;
  Show(*way);
  return true;
}

void MainWindow::Show(const std::string& page) {
  bool fresh = !(page == current_ && gtk_stack_get_visible_child(GTK_STACK(host_)));
  current_ = page;
  gtk_stack_set_visible_child_name(GTK_STACK(host_), page.c_str());
  today_->Shown(page == "today");
  appearance_->Shown(page == "appearance");
  if (page == "general") generalShown_ = true;
  UpdateTitleBar();
  if (!fresh || options_.Capture) return;
  if (page == "appearance" || page == "general") {
    if (RememberedPane() != page)
      (void)link_.Save([&](common::OskelSettings& s) { s.settingsPane = page; });
  }
  if (page == "recruit") {
    if (auto* channel = dynamic_cast<ChannelPackActions*>(seams_.Packs.get())) try {
        channel->Refresh();
      } catch (...) {
        Log::Error("packs refresh", std::current_exception());
      }
  }
}

void MainWindow::SetScale(double scale) {
  if (!(scale > 0) || std::abs(scale - scale_) < 1e-6) return;
  double was = scale_;
  scale_ = scale;
  if (seams_.Preview) seams_.Preview->SetScale(scale);
  if (cast_) cast_->SetScale(scale);
  if (closing_) return;
  if (auto* today = dynamic_cast<TodayPage*>(today_.get())) today->Redraw();
  appearance_->Refresh();
  static_cast<GtkRecruitPage*>(recruit_.get())->Refresh(true);
  Log::Line("display scale " + scaleText(was) + " -> " + scaleText(scale) +
            ": the characters are drawn again");
}

void MainWindow::UpdateTitleBar() {
  gtk_widget_set_visible(back_, WindowPages::Back(current_).has_value());
  bool settingsPane = current_ == "appearance" || current_ == "general";
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header_), settingsPane ? tabsHeld_ : noTitle_);
  if (settingsPane) tabs_->SetSelectedIndex(current_ == "general" ? 1 : 0);
  gtk_label_set_text(GTK_LABEL(pageName_), current_ == "recruit" ? tx("nav.recruit").c_str() : "");
  gtk_widget_set_visible(pageName_, current_ == "recruit");
  gtk_widget_set_visible(toggle_, current_ == "today");
  // No team on the Today page yet: the toggle is dimmed and says why.
  auto* today = dynamic_cast<TodayPage*>(today_.get());
  bool team = today && (today->HasTeam() || today->Selected());
  gtk_widget_set_opacity(toggle_, team ? 1.0 : 0.38);
  std::string help = !team                         ? tx("today.clickTeam")
                     : today && today->PanelOpen() ? tx("today.hideTeam")
                                                   : tx("today.showTeam");
  Ui::Help(toggle_, help);
  gtk_widget_set_tooltip_text(toggle_, help.c_str());
}

std::string MainWindow::DescribeTitleBar() const {
  bool settingsPane = current_ == "appearance" || current_ == "general";
  std::string name =
      gtk_widget_get_visible(pageName_) ? gtk_label_get_text(GTK_LABEL(pageName_)) : "";
  std::string panes =
      settingsPane ? std::string(tabs_->SelectedIndex() == 1 ? "General" : "Appearance") + " chosen"
                   : "hidden";
  std::string toggle = "hidden";
  if (gtk_widget_get_visible(toggle_))
    toggle = gtk_widget_get_opacity(toggle_) >= 1 ? "enabled" : "dimmed";
  double x = -1;
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(toggle_)), 0),
                   out;
  if (gtk_widget_get_width(toggle_) > 0 && gtk_widget_compute_point(toggle_, window_, &at, &out))
    x = out.x;
  return "title \"" + std::string(gtk_window_get_title(GTK_WINDOW(window_))) + "\", page name \"" +
         name + "\", back " + (gtk_widget_get_visible(back_) ? "shown" : "hidden") + ", panes " +
         panes + ", panel toggle " + toggle + " at x " + std::to_string(std::lround(x)) + " of " +
         std::to_string(gtk_widget_get_width(window_)) + " DIP; caption inset 0 px; page " +
         current_ + "; clickable: the header bar's own buttons";
}

bool MainWindow::BringForward() {
  if (!window_) return false;
  gtk_window_present(GTK_WINDOW(window_));
  XWindow::Raise(window_);
  return true;
}

void MainWindow::OpenMaximised() {
  if (openMaximised_) gtk_window_maximize(GTK_WINDOW(window_));
}

void MainWindow::TakeRequest() {
  if (closing_) return;
  auto request = shop::ShopChannel::TakeRequest(link_.Root().Path);
  if (!request) return;
  Log::Line("asked by the island: " + request->Pane + (request->Pack ? " " + *request->Pack : ""));
  Navigate(request->Pane);
  // After the layout that showing the page starts.
  if (request->Pack)
    UiQueue::Post(queue_, common::DispatchPriority::Low,
                  [this, alive = std::weak_ptr<bool>(alive_), pack = *request->Pack] {
                    if (alive.lock() && !closing_)
                      static_cast<GtkRecruitPage*>(recruit_.get())->Reveal(pack);
                  });
}

void MainWindow::RefreshAll() {
  if (closing_) return;
  RefreshOnReturn();
  recruit_->Refresh();
}

void MainWindow::RefreshOnReturn() {
  if (closing_) return;
  // First: the pages then show the refusals as they stand.
  RecheckRefusals();
  today_->Refresh();
  appearance_->Refresh();
  general_->Refresh();
}

void MainWindow::Close() {
  if (!closing_) gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::SizeAndCentre(double width, double height) {
  auto monitors = Displays::Monitors(XWindow::Found());
  // The display the window is on; before it has a place, the primary one.
  const WindowMonitor* m = WindowPlacement::Nearest(monitors, XWindow::Bounds(window_));
  WindowMonitor fallback{PixelRect{0, 0, 1920, 1080}, 1, true};
  if (!m) m = &fallback;
  scale_ = m->Scale;
  PixelRect rect = WindowPlacement::Centred(*m, width, height);
  MinimumSize(scale_, m->Work);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(rect.Width / scale_),
                              static_cast<int>(rect.Height / scale_));
  placedAt_ = rect;
  if (gtk_widget_get_realized(window_)) {
    XWindow::MoveResize(window_, rect);
    return;
  }
  on(window_, "realize", [this] {
    if (placedAt_) XWindow::MoveResize(window_, *placedAt_);
  });
}

void MainWindow::MinimumSize(double scale) {
  auto monitors = Displays::Monitors(XWindow::Found());
  const WindowMonitor* m = WindowPlacement::Nearest(monitors, XWindow::Bounds(window_));
  if (!m) {
    Log::Line("error in work area: no display found");
    return;
  }
  MinimumSize(scale, m->Work);
}

void MainWindow::MinimumSize(double scale, const PixelRect& work) {
  if (!(scale > 0)) return;
  auto minimum = WindowPlacement::Minimum(scale, work);
  if (minimum_ && *minimum_ == minimum) return;
  minimum_ = minimum;
  // GTK takes the size in DIPs; rounded up, so it never falls below.
  gtk_widget_set_size_request(window_, static_cast<int>(std::ceil(minimum.Width / scale)),
                              static_cast<int>(std::ceil(minimum.Height / scale)));
  Log::Line("minimum size " + std::to_string(minimum.Width) + " x " +
            std::to_string(minimum.Height) + " px at scale " + scaleText(scale) + " (work area " +
            std::to_string(work.Width) + " x " + std::to_string(work.Height) + " px)");
}

void MainWindow::PlaceAsRemembered() {
  auto place = WindowPlace::Load(link_.Root().Path);
  auto monitors = Displays::Monitors(XWindow::Found());
  if (monitors.empty()) {
    Log::Line("window place: no monitor found; the default size, centred");
    SizeAndCentre(1100, 720);
    return;
  }
  auto opening = WindowPlacement::Restore(place, monitors);
  double scale = 1;
  for (const auto& m : monitors)
    if (m.Work.Contains(opening.Rect)) {
      scale = m.Scale;
      break;
    }
  scale_ = scale;
  for (const auto& m : monitors)
    if (m.Work.Contains(opening.Rect)) {
      MinimumSize(m.Scale, m.Work);
      break;
    }
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(opening.Rect.Width / scale),
                              static_cast<int>(opening.Rect.Height / scale));
  placedAt_ = opening.Rect;
  openMaximised_ = opening.Maximised;
  noted_ = WindowPlace{opening.Rect, scale, opening.Maximised};
  std::string was = place && place->Valid()
                        ? "remembered " + place->Bounds.Text() + " at scale " +
                              scaleText(place->Scale) + (place->Maximised ? ", maximised" : "")
                        : "none remembered";
  Log::Line("window place: " + was + "; opens " + opening.Rect.Text() + " at scale " +
            scaleText(scale) + (opening.Maximised ? ", then maximised" : ""));
  // Before the window is mapped its X window takes the place directly; once
  // mapped, a window manager may have put it elsewhere: ask once more.
  on(window_, "realize", [this] {
    if (placedAt_) XWindow::MoveResize(window_, *placedAt_);
  });
  on(window_, "map", [this] {
    if (!placedAt_) return;
    auto now = XWindow::Bounds(window_);
    if (now && *now != *placedAt_) XWindow::MoveResize(window_, *placedAt_);
  });
}

void MainWindow::NotePlace() {
  if (closing_ || !Remembers()) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  bool minimised = surface && GDK_IS_TOPLEVEL(surface) &&
                   (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  if (minimised) return;
  bool maximised = gtk_window_is_maximized(GTK_WINDOW(window_));
  if (maximised) {
    if (noted_ && !noted_->Maximised) {
      noted_->Maximised = true;
      dirty_ = true;
    }
  } else if (auto bounds = XWindow::Bounds(window_);
             bounds && bounds->Width >= 1 && bounds->Height >= 1) {
    WindowPlace place{*bounds, scale_, false};
    if (noted_ != place) {
      noted_ = place;
      dirty_ = true;
    }
  }
  if (dirty_ && saveTimer_) saveTimer_->Restart();
}

void MainWindow::SavePlace() {
  if (!dirty_ || !noted_) return;
  dirty_ = false;
  auto saved = WindowPlace::Save(*noted_, link_.Root().Path);
  if (!saved) {
    Log::Line("error in window place save: " + saved.error().message);
    return;
  }
  Log::Line("window place saved: " + noted_->Bounds.Text() + " at scale " +
            scaleText(noted_->Scale) + (noted_->Maximised ? ", maximised" : ""));
}

void MainWindow::OnClosed() {
  if (closing_) return;
  // 1. The place, the timers and the watcher.
  if (Remembers()) NotePlace();
  closing_ = true;
  if (debounce_) debounce_->Stop();
  if (refusalLook_) refusalLook_->Stop();
  if (saveTimer_) saveTimer_->Stop();
  if (Remembers()) SavePlace();
  watcher_.reset();
  // 2-3. The pages.
  bool playing = today_->ShowsDemonstrationPlaying() || general_->ShowsDemonstrationPlaying();
  for (auto* page : {today_.get(), appearance_.get(), recruit_.get(), general_.get()})
    page->Close();
  // The seams that hold threads or watchers let go now, the live state first.
  if (auto* reader = dynamic_cast<LiveStateReader*>(seams_.Live.get())) reader->Dispose();
  if (auto* agents = dynamic_cast<FileAgentsSource*>(seams_.Agents.get())) agents->Dispose();
  if (auto* rigPreview = dynamic_cast<RigCharacterPreview*>(seams_.Preview.get()))
    rigPreview->Dispose();
  if (auto* channel = dynamic_cast<ChannelPackActions*>(seams_.Packs.get())) channel->Dispose();
  // 4.
  if (IsReviewRun(options_)) return;
  try {
    // 5. Start at login, as the General page proposed it.
    auto* general = static_cast<GtkGeneralPage*>(general_.get());
    const auto& login = general->LoginRowShown();
    if (generalShown_ && login.Proposed && login.SwitchOn) {
      Log::Line("closing with the proposed login default shown on: registering it");
      (void)link_.SetLogin(true);
    } else if (login.Proposed) {
      Log::Line("closing without General shown: launch at login stays undecided");
    }
    // 6. A try-on left open.
    common::SmallRead outcome;
    auto settings = common::OskelSettings::Load(link_.Root().Path, outcome);
    if (settings.tryOn) {
      if (seams_.Packs)
        (void)seams_.Packs->EndTryOn();
      else
        (void)link_.Change([](common::OskelSettings& s) { s.tryOn.reset(); });
    }
    // 7. The demonstration.
    if (playing || (seams_.Demonstration && seams_.Demonstration->Playing())) {
      Log::Line("closing while the demonstration plays: it ends");
      if (dynamic_cast<IslandDemonstration*>(seams_.Demonstration.get())) (void)link_.EndDemo();
    }
  } catch (...) {
    Log::Error("close", std::current_exception());
  }
}

}  // namespace oskel::settings::gtk
