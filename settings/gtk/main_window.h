#pragma once
// The settings window: a header bar with the back button, the settings
// tabs, the page name and the panel toggle over one page at a time; it
// remembers its place, follows the settings file and settles what the user
// left open when it closes. It also runs the capture harness.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/kernel/file_watcher.h"
#include "settings/gtk/capsule_tabs.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/pages.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/live/live_source.h"
#include "settings/logic/options.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/previews/character_preview.h"
#include "settings/logic/state_notices.h"
#include "settings/logic/today/today_casts.h"
#include "settings/logic/ui_queue.h"
#include "settings/logic/updates/updaters.h"
#include "settings/logic/window_place.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

// The replaceable services the pages read the island's world through. A
// capture state runs on a copy with some of them replaced.
struct Seams {
  std::shared_ptr<IAgentsSource> Agents;
  std::shared_ptr<IUpdater> Updater;
  std::shared_ptr<IDemonstration> Demonstration;
  std::shared_ptr<common::PackShelf> Shelf;
  std::shared_ptr<ICharacterPreview> Preview;
  std::shared_ptr<ILiveSource> Live;
  std::shared_ptr<IPackActions> Packs;
  // The tree the live characters are drawn in; none draws pictures only.
  rig::comp::Compositor* Compositor = nullptr;
};

class MainWindow {
 public:
  MainWindow(const IslandLink& link, Seams seams, const Options& options, GlibQueue& queue);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWidget* Window() const { return window_; }
  // Runs once the window has closed (after `OnClosed`).
  std::function<void()> Closed;

  void Navigate(const std::string& page);
  void Open(const std::string& page);
  bool Back();
  bool BringForward();
  void OpenMaximised();
  void TakeRequest();
  void RefreshAll();
  void RefreshOnReturn();
  // Closes as a click on the window's close button does.
  void Close();
  bool Remembers() const;

  const std::string& Current() const { return current_; }
  double Scale() const { return scale_; }
  // A new display scale: the previews and the Today cast take it and the
  // characters are drawn again.
  void SetScale(double scale);
  std::string DescribeTitleBar() const;
  IPage* PageFor(const std::string& page) const;
  ITodayCast* Cast() const { return cast_.get(); }
  GtkWidget* Host() const { return host_; }
  GtkWidget* BackButton() const { return back_; }
  GtkWidget* PanelToggle() const { return toggle_; }
  CapsuleTabs& Tabs() const { return *tabs_; }

  // A notice in the strip above the page, logged and shown once per key; a
  // notice of a key already shown with other words takes its place.
  void Notice(const StateNotice& notice);
  // Takes the notice of `key` away, when one is shown.
  void Withdraw(const std::string& key);
  const std::vector<StateNotice>& Notices() const { return notices_; }
  GtkWidget* NoticeStrip() const { return noticeStrip_; }

  // The capture run (--capture), then `done`: with true when every picture
  // was taken, false when a failure ended the run.
  void CaptureAll(const std::string& folder, std::function<void(bool)> done);

 private:
  void Build();
  void Show(const std::string& page);
  void UpdateTitleBar();
  void PlaceAsRemembered();
  void SizeAndCentre(double width, double height);
  // The least size the window keeps at `scale` on the display it is on (or
  // on the one with `work`); set again only when it changes, and logged.
  void MinimumSize(double scale);
  void MinimumSize(double scale, const PixelRect& work);
  void NotePlace();
  void SavePlace();
  void OnClosed();
  std::optional<std::string> RememberedPane() const;
  // The notice of a refused save as the link's refusals stand now.
  void SayRefusals();
  // The file may have changed: refusals whose edits would now be saved go,
  // and the pages that say them follow.
  // Answers whether a refusal went or took new figures.
  bool RecheckRefusals();

  const IslandLink& link_;
  Seams seams_;
  const Options& options_;
  GlibQueue& queue_;
  GtkWidget* window_ = nullptr;
  GtkWidget* header_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* pageName_ = nullptr;
  GtkWidget* toggle_ = nullptr;
  GtkWidget* noTitle_ = nullptr;
  GtkWidget* tabsHeld_ = nullptr;  // the settings tabs in a kept drawing
  GtkWidget* host_ = nullptr;
  GtkWidget* noticeStrip_ = nullptr;
  std::vector<StateNotice> notices_;
  std::vector<GtkWidget*> noticeRows_;  // beside notices_
  std::unique_ptr<CapsuleTabs> tabs_;
  std::string current_ = "today";
  double scale_ = 1;
  Context context_;
  std::shared_ptr<IAnimationSetting> animations_;
  std::shared_ptr<ITodayCast> cast_;
  std::unique_ptr<IPage> today_, appearance_, recruit_, general_;
  bool closing_ = false;
  // Jobs posted to the queue hold it weakly: the window may go before they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool generalShown_ = false;
  bool shownOnce_ = false;
  std::optional<WindowPlace> noted_;
  std::optional<PixelRect> placedAt_;
  std::optional<WindowPlacement::Size> minimum_;
  bool dirty_ = false;
  std::unique_ptr<DispatcherQueueTimerHolder> saveTimer_;
  std::unique_ptr<DispatcherQueueTimerHolder> debounce_;
  // While a refused save stands: another look at the file, which may have
  // gone (the watcher tells no deletion).
  static constexpr double kRefusalLookSeconds = 2;
  std::unique_ptr<DispatcherQueueTimerHolder> refusalLook_;
  std::unique_ptr<common::FileWatcher> watcher_;
  unsigned long following_ = 0;
  bool openMaximised_ = false;
  bool wasMaximised_ = false;
  struct Capture;
  std::shared_ptr<Capture> capture_;
};

}  // namespace oskel::settings::gtk
