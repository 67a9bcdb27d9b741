#pragma once
// The resident island: the one place where its components are made, wired
// and taken down, all on the UI thread. Components get callbacks (log, post,
// quit), never the application itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/agents/agents_ledger.h"
#include "common/live/live_state_writer.h"
#include "common/login/login_item.h"
#include "common/packs/pack_shelf.h"
#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"
#include "island/desktop/desktop_facts.h"
#include "island/logic/step_aside.h"
#include "island/loop/ui_loop.h"
#include "island/pictures/preview_prep.h"
#include "island/platform/island_window.h"
#include "island/platform/placeholder_window.h"
#include "island/platform/shell_window.h"
#include "island/platform/step_aside_watch.h"
#include "island/shell/island_shop.h"
#include "island/shell/launch_options.h"
#include "island/shell/resume_signal.h"
#include "island/shell/single_instance.h"
#include "island/stage/island_cast.h"
#include "island/stage/island_demo.h"
#include "island/stage/island_engine.h"
#include "island/stage/island_stage.h"
#include "island/stage/live_publisher.h"
#include "island/stage/rig_island_host.h"
#include "island/updates/sparkle_updater.h"
#include "rig/comp/retained_tree.h"
#include "rig/composition_host.h"

namespace oskel::island {

using common::LaunchChoice;
using common::LoginCommand;
using common::LoginItem;

class App {
 public:
  // `arguments` are the command-line arguments after the program's path;
  // `programFolder` holds the program (and the settings program beside it).
  App(common::StateRoot root, LaunchOptions options, SingleInstance& instance,
      std::vector<std::string> arguments, std::string programFolder, std::string executable);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  int Run();
  void Quit();
  void Handle(InstanceCommand command);
  void Dump(const std::string& reason);
  // After a resume or an unlock: a stopped engine is tried again and the
  // graphics device checked.
  void Woke(const std::string& reason);
  bool Interactive() const;

 private:
  void StopDrawingAtTheEnd();
  void StopInteractive();
  void Close();
  static void Step(const std::string& label, const std::function<void()>& action);
  void MakeHomeChannel();
  std::unique_ptr<SparkleUpdater> MakeUpdater();
  void StartDailyUpdateChecks();
  void StartEngine();
  void Show(const common::IslandUpdate& update, bool demo, const std::string& label);
  void ApplySettings();
  void ConfigureStage();
  std::optional<bool> ReviewFlag(const char* name) const;
  common::OskelSettings Reloaded();
  void OpenWindow(const std::optional<std::string>& page);
  void ShowNote(std::unique_ptr<PlaceholderWindow>& note, const char* key);
  void AskLoginOnce();
  void EndOrphanedTryOn(const std::string& reason);
  void WatchTryOn();
  void UpdateHealth(const std::string& reason);
  void Post(const std::string& what, std::function<void()> action);
  void MakeWindows();
  ShellCallbacks ShellActions();
  void Place(const std::string& reason);
  void UpdateVisibility();
  std::optional<StepAsideWatch::Monitor> IslandMonitor() const;
  void KeepOnTop();
  std::vector<MonitorEntry> MonitorChoices() const;
  void ChooseMonitor(const std::string& key);
  void SchedulePreviews(const std::string& reason, double delay);
  void PreparePreviews(const std::string& reason);
  void PreviewsDrawn();
  void MakeStage();
  void DevelopmentModes();
  std::shared_ptr<rig::RigContext> MakeRig();
  void MakeShop();
  // The dress the settings ask for, or "gradient" when the pack is not
  // hired here.
  Dress Dressed();
  void TeamArrived(const std::string& pack);
  void OpenSettings(const shop::WindowRequest& request);
  void PlayDemo(const std::string& reason);
  void EndDemo(const std::string& reason);
  bool ReadOnly() const { return stateProblem_.has_value(); }
  // Saves a change to the settings; in a read-only state folder it is kept
  // for this run only.
  void ChangeSettings(const std::function<void(common::OskelSettings&)>& edit);

  common::StateRoot root_;
  LaunchOptions options_;
  SingleInstance& instance_;
  std::vector<std::string> arguments_;
  std::string programFolder_;
  std::string executable_;
  // Why the state folder cannot be written, found once at start: the island
  // then runs read-only and tries none of its files there.
  std::optional<std::string> stateProblem_;
  common::OskelSettings settings_;
  std::unique_ptr<LoginItem> loginItem_;
  // The login question waits for its answer on a thread of its own; the
  // answer goes to the UI queue only while the island has not quit.
  struct PendingAnswer {
    std::mutex Gate;
    UiLoop* Queue = nullptr;
  };
  std::shared_ptr<PendingAnswer> loginAnswer_ = std::make_shared<PendingAnswer>();
  std::unique_ptr<common::AgentsLedger> agents_;
  std::unique_ptr<UiLoop> queue_;
  std::unique_ptr<ResumeSignal> resume_;  // the login manager's word that the system woke
  std::optional<double> lastResume_;      // on the queue's clock, which stops while asleep
  std::unique_ptr<rig::comp::RetainedCompositor> compositor_;
  std::unique_ptr<DisplayConnection> x_;
  std::uint64_t xWatch_ = 0;
  std::unique_ptr<IslandWindow> window_;
  std::unique_ptr<RigIslandHost> host_;
  std::unique_ptr<ShellWindow> shell_;
  std::unique_ptr<StepAsideWatch> stepAside_;
  std::unique_ptr<PlaceholderWindow> missingNote_, brokenNote_;
  std::vector<std::pair<DisplayInfo, std::uint64_t>> displays_;
  RaiseGuard raiseGuard_;
  std::optional<std::uint64_t> lastRaised_;
  bool exclusiveNow_ = false;
  std::unique_ptr<common::PackShelf> packs_;
  std::shared_ptr<rig::RigContext> rig_;
  std::shared_ptr<const motion::IEdgeShapes> shapes_;
  std::unique_ptr<IslandCast> cast_;
  std::unique_ptr<IslandStage> stage_;
  std::unique_ptr<AgentCastKeeper> keeper_;
  std::unique_ptr<IslandEngine> engine_;
  std::unique_ptr<LivePublisher> home_;
  std::shared_ptr<IslandDemo> demo_;
  std::optional<common::NamedEvent> demoSignal_;
  std::unique_ptr<ScriptPlayer> player_;
  std::unique_ptr<SparkleUpdater> updater_;
  std::unique_ptr<IslandShop> shop_;
  std::shared_ptr<common::DispatcherQueueTimer> shopTimer_;
  std::unique_ptr<common::PackShelf> previewShelf_;
  std::unique_ptr<PreviewPrep> previews_;
  std::string previewsReason_;
  std::shared_ptr<common::DispatcherQueueTimer> settleTimer_, tryOnTimer_, previewsTimer_,
      updateTimer_, lifetimeTimer_, stillTimer_;
  // A try-on whose end settings.json refused: the island ended it itself,
  // for as long as the file stands as it was then (its pack and stamp).
  std::optional<std::pair<std::string, common::OskelSettings::Stamp>> endedHere_;
  std::optional<std::vector<InstanceCommand>> pending_{std::vector<InstanceCommand>{}};
  std::int64_t shownVersion_ = -1;
  std::string lastTip_;
  TrayHealth::Facts health_;
  bool healthKnown_ = false;
  bool placed_ = true;
  bool stepAsideNow_ = false;
  bool closing_ = false;
  bool quitting_ = false;
  int exitCode_ = 0;  // what Run gives back: 1 when a picture asked for was not made
};

}  // namespace oskel::island
