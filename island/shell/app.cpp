/*
 * Runs the island as one process from start to end, on the loop held in queue_. Run builds the
 * parts in dependency order (loop, windows, shop, updater, stage, home channel, engine), blocks in
 * the loop, then tears them down through Close. Engine and demonstration updates reach the stage
 * and the home channel through Show, and requests of other launches reach Handle. Callbacks from
 * outside the loop are posted to it, so settings_, demo_ and the other members are worked on
 * there. StopInteractive and Close each do their work once, guarded by closing_ and quitting_.
 */
#include "island/shell/app.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <thread>

#include "base/file_io.h"
#include "common/dialog/user_message.h"
#include "common/displays/desktop_theme.h"
#include "common/displays/display_choices.h"
#include "common/install/app_version.h"
#include "common/install/direct_install.h"
#include "common/log/program_log.h"
#include "common/packs/pack_catalogue.h"
#include "common/pictures/preview_cache.h"
#include "common/settings/board_style.h"
#include "common/state/state_folder_check.h"
#include "common/supervision/process_facts.h"
#include "common/text/l10n.h"
#include "common/text/platform_texts.h"
#include "common/text/text_accessors.h"
#include "common/update/update_plan.h"
#include "island/pictures/demo_stills.h"
#include "island/pictures/film.h"
#include "island/pictures/recording.h"
#include "island/pictures/still.h"
#include "island/shell/settings_window.h"
#include "island/stage/island_demo.h"
#include "motion/vocabulary/geometry.h"
#include "rig/drawing_check.h"
#include "rig/edge_shapes.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {

using common::CurrentProcessId;
using common::Log;
using common::SystemDescription;
using common::UiQueue;
namespace {

// An unset variable gives nullopt and one set to nothing gives an empty string, so callers can
// tell the two apart. The value is copied, as the pointer from getenv belongs to the environment.
std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string boolWord(bool value) {
  return value ? "True" : "False";
}

// "0.#": at most one decimal, none when it is zero.
std::string oneDecimal(double value) {
  // snprintf cuts the text to the buffer, so a huge value loses its tail rather than overrunning.
  // For usual sizes, 524 is printed as "524.0" and returned as "524", while 87.5 stays "87.5".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out;
}

// Used for the log only; every language but Simplified Chinese is written as "en".
std::string languageName(common::Language language) {
  return language == common::Language::SimplifiedChinese ? "zh-CN" : "en";
}

const char* architecture() {
#if defined(__x86_64__)
  return "X64";
#elif defined(__aarch64__)
  return "Arm64";
#else
  return "Unknown";
#endif
}

}  // namespace

// stateProblem_ reads root_ and not the parameter, which has been moved from by then. Members are
// initialised in the order the class declares them, so root_ has to stay declared before
// stateProblem_. The instance is held by reference and must outlive this object.
App::App(common::StateRoot root, LaunchOptions options, SingleInstance& instance,
         std::vector<std::string> arguments, std::string programFolder, std::string executable)
    : root_(std::move(root)),
      options_(std::move(options)),
      instance_(instance),
      arguments_(std::move(arguments)),
      programFolder_(std::move(programFolder)),
      executable_(std::move(executable)),
      stateProblem_(common::StateFolderProblem(root_.Path)) {
  common::EnvironmentLookup environment = processEnvironment;
  packs_ = common::PackShelf::Beside(programFolder_, &environment);
  common::L10n::UseSystemLanguage();
  common::SmallRead outcome;
  std::optional<common::OskelSettings::LoadProblem> problem;
  // The load always leaves usable settings in settings_; a problem is only reported beside them,
  // so nothing here stops the start.
  settings_ = common::OskelSettings::Load(root_.Path, outcome, problem);
  // Starting on the defaults is said, or the user's choices seem forgotten.
  if (problem) Log::Line(problem->Line);
  loginItem_ = std::make_unique<LoginItem>(
      root_, executable_, common::AppPackage::Kind(root_.IsTestRoot),
      common::AppVersionInfo::Version(), [](const std::string& l) { Log::Line(l); });
  // The last argument tells the ledger whether it may write, as the state folder may have been
  // found unwritable a moment ago in stateProblem_.
  agents_ = std::make_unique<common::AgentsLedger>(
      root_.Path, std::nullopt, [](const std::string& l) { Log::Line(l); },
      common::FileAccess::System(), !ReadOnly());
  // The island and its picture children keep the drawing check's verdicts in
  // this build's cache of pictures, so that a pack is checked once between
  // them and not again at the next start.
  if (auto program = base::executablePath(); program && !ReadOnly())
    rig::DrawingCheck::KeepVerdictsIn(
        common::PreviewCache::VerdictFolder(common::PreviewCache::For(root_.Path, *program)),
        root_.Path);
}

// Covers an object that is destroyed without Run having reached its own Close. After a normal run
// quitting_ is set and nothing is done twice.
App::~App() {
  if (!quitting_) Close();
}

// True for the resident island and false for a film, a still or a played scene. A run with a
// limited lifetime, a test state root or a made-up cast still counts as interactive; code that
// must leave those out checks them separately, as Run does for the previews.
bool App::Interactive() const {
  return !options_.Film && !options_.Still && !options_.Play;
}

// The way onto the loop for callbacks that come from elsewhere, such as the listener's thread.
// Before Run has made the queue the action is dropped without a word, so nothing that must happen
// may be posted earlier.
void App::Post(const std::string& what, std::function<void()> action) {
  if (queue_) UiQueue::Post(*queue_, what, std::move(action));
}

// Runs one piece of work and turns whatever it throws into a log line under the label. The start
// and above all the teardown rely on it: one part that fails to close does not keep the parts
// after it from closing.
void App::Step(const std::string& label, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    Log::Error(label, std::current_exception());
  }
}

// Blocks until the loop ends and gives the program's exit code: 0 unless a still could not be
// made. It can run once per object, since it consumes pending_ on the way and finishes with Close.
int App::Run() {
  Log::Line("start pid " + std::to_string(CurrentProcessId()) + ", " + SystemDescription() + ", " +
            architecture() + ", state root " + root_.Path +
            (root_.IsTestRoot ? " (OSKEL_STATE_ROOT)" : ""));
  std::string joined;
  for (const auto& a : arguments_) joined += (joined.empty() ? "" : " ") + a;
  Log::Line("options: " + joined);
  for (const auto& e : options_.Errors) Log::Line("argument ignored: " + e);
  std::string copy = "copy: " + common::AppPackage::Describe(root_.Path, root_.IsTestRoot) + "; " +
                     common::AppVersionInfo::Describe(common::AppVersionInfo::Version());
  if (options_.ActivatedBy)
    copy +=
        std::string("; started by the system") +
        (*options_.ActivatedBy == common::PackageActivationKind::StartupTask ? " (a login launch)"
                                                                             : "");
  Log::Line(copy);
  Log::Line("login item: " + std::string(LoginItem::Name(loginItem_->Read())) + " (" +
            loginItem_->Where() + ")");
  // Heal is given what the user decided, from the settings, while RepairCommand looks at the entry
  // itself. Each gives a line only when there is something to tell.
  if (auto healed = loginItem_->Heal(settings_.loginDecided, settings_.loginWanted))
    Log::Line(*healed);
  if (auto repaired = loginItem_->RepairCommand()) Log::Line(*repaired);
  if (stateProblem_) {
    // The island still runs and shows agents; only what it would save is lost.
    health_.StateReadOnly = true;
    std::string text = "the state folder " + root_.Path + " cannot be written: " + *stateProblem_ +
                       "; the island runs on read-only and saves nothing there";
    std::cerr << "Oskel: " << text << std::endl;
    Log::Line(text);
  }
  Log::Line("language " + languageName(common::L10n::Current()) + "; settings: monitor " +
            settings_.monitor + ", pack " + settings_.pack + ", names " +
            boolWord(settings_.names) + ", moments " + boolWord(settings_.moments) +
            "; agents seen " + std::to_string(agents_->Snapshot().Agents.size()));

  // Nothing above this line may use Post, as the queue begins here. StopDrawingAtTheEnd takes its
  // end flag from the queue and is set before any window exists, so no frame is drawn without it.
  queue_ = std::make_unique<UiLoop>();
  StopDrawingAtTheEnd();
  // A resume is heard twice where the system bus answers: from the login
  // manager and from the clocks. Woke takes the first.
  queue_->OnResumed([this] { UiQueue::Run("the resume", [this] { Woke("resumed from sleep"); }); });
  // The signal's callback goes through Post, while the queue's own resume callback above runs Woke
  // directly. Films, stills and played scenes do without the login manager.
  if (Interactive())
    resume_ = std::make_unique<ResumeSignal>(
        [this] { Post("the login manager's resume", [this] { Woke("resumed from sleep"); }); },
        [](const std::string& l) { Log::Line(l); });
  queue_->OnSessionEnding([this] {
    Log::Line("session ending");
    Quit();
  });
  // The listener's callback leaves pending_ alone and only posts; the posted work, on the loop's
  // thread, is what reads or fills it. That is why pending_ has no lock.
  instance_.Listen(
      [this](InstanceCommand command) {
        // On the listener's thread: only queue; a quit also asks the end at
        // once, as a SIGTERM does, so that the frame being drawn stops at
        // its next shape and the quit is carried out without waiting for it.
        // A quit draws nothing: only the island's hiding and closing follow.
        if (command == InstanceCommand::Quit) queue_->AskEnd();
        Post("another launch's " + std::string(toString(command)), [this, command] {
          if (pending_)
            pending_->push_back(command);
          else
            Handle(command);
        });
      },
      [this](const std::string& line) { Log::Line(line); });

  // Comes after the queue, which the windows use for their clock, timers and the watch on the
  // display connection. Without a display it returns early and leaves window_, shell_ and
  // stepAside_ empty, which is why later code checks them.
  MakeWindows();

  settleTimer_ = queue_->CreateTimer();
  settleTimer_->SetInterval(0.6);
  settleTimer_->SetRepeating(false);
  settleTimer_->SetTick([] { UiQueue::Run("the settle timer", [] {}); });

  // Done before the shop and the stage are made, so that both start from settings without a try-on
  // whose settings window is gone. When it does end one, ApplySettings runs while shop_ and stage_
  // are still empty, and its checks allow for that.
  EndOrphanedTryOn("at start");

  Step("shop", [this] { MakeShop(); });
  // Its state, requests and packs are files in the state folder: a shop that
  // cannot write them stays as it starts, with the packs already installed.
  if (shop_ && ReadOnly()) Log::Line("shop: not started (the state folder cannot be written)");
  if (shop_ && Interactive() && !ReadOnly()) {
    // The shop starts half a second after the timer does, from the loop, so its work does not
    // lengthen the start. The callbacks set in MakeShop are in place by then. Close stops this
    // timer along with the shop.
    shopTimer_ = queue_->CreateTimer();
    shopTimer_->SetInterval(0.5);
    shopTimer_->SetRepeating(false);
    shopTimer_->SetTick([this] {
      UiQueue::Run("the shop start timer", [this] {
        shopTimer_->Stop();
        Step("shop start", [this] {
          if (shop_) shop_->Start();
        });
      });
    });
    shopTimer_->Start();
  }
  updater_ = MakeUpdater();
  StartDailyUpdateChecks();

  // The stage comes after the shop, because Dressed asks the shop whether the chosen pack may be
  // worn. Place follows the stage, because ConfigureStage, which it calls, does nothing without
  // one. The step-aside watch starts last, once there is a placement for IslandMonitor to report.
  MakeStage();
  MakeHomeChannel();
  Place("start");
  if (stepAside_) stepAside_->Start();

  // Requests that came while starting, in arrival order.
  auto early = std::move(*pending_);
  // From here a request that the listener posts goes straight to Handle. The early ones are posted
  // again rather than handled in place, so they run once the loop turns, with the engine and the
  // development modes already set up.
  pending_.reset();
  for (auto command : early)
    Post("another launch's " + std::string(toString(command)),
         [this, command] { Handle(command); });

  // The engine starts after the first placement, and UpdateHealth after the engine, so that the
  // first tray tip already takes the engine's state into account.
  StartEngine();
  UpdateHealth("start");

  DevelopmentModes();
  // A lifetime of zero means no limit. When one is set, its end takes the same path as any other
  // quit.
  if (options_.Seconds > 0) {
    lifetimeTimer_ = queue_->CreateTimer();
    lifetimeTimer_->SetInterval(options_.Seconds);
    lifetimeTimer_->SetRepeating(false);
    lifetimeTimer_->SetTick([this] {
      UiQueue::Run("the lifetime", [this] {
        Log::Line("lifetime over");
        Quit();
      });
    });
    lifetimeTimer_->Start();
  }
  if (options_.Still && !window_) {
    // The still is of the island as placed on a screen: without one there
    // is nothing to place it on, and the run says so at once.
    std::string text =
        "still: no display to draw the island on (DISPLAY is not set or cannot be "
        "opened); nothing written";
    Log::Line(text);
    // substr(7) drops the leading "still: ", seven characters, since the console line has its own
    // prefix: it reads "Oskel --still: no display to draw..." while the log keeps the full text.
    std::cerr << "Oskel --still: " << text.substr(7) << std::endl;
    // The loop has not run yet, so there is nothing to quit. Close takes down what was built so
    // far, and the caller gets 1 at once.
    Close();
    return 1;
  }
  if (options_.Still) {
    // One still of the island once it has settled, then the program ends.
    stillTimer_ = queue_->CreateTimer();
    stillTimer_->SetInterval(2.5);
    stillTimer_->SetRepeating(false);
    stillTimer_->SetTick([this] {
      UiQueue::Run("the still", [this] {
        stillTimer_->Stop();
        if (!host_) {
          Log::Line("still: no window");
          Quit();
          return;
        }
        Still::Take(
            host_->Root(), *queue_, *options_.Still,
            [](const std::string& line) { Log::Line(line); },
            [this] {
              // The exit code follows from the picture file being there, not from a result handed
              // to this callback. Either way the run then ends through Quit.
              if (!base::fileExists(PictureBase(*options_.Still) + ".png")) {
                std::cerr << "Oskel --still: no still was drawn (the log says why)" << std::endl;
                exitCode_ = 1;
              }
              Quit();
            });
      });
    });
    // A made-up cast is pictured once its characters stand (and what
    // --cast-hover and --cast-panel asked for has happened).
    if (options_.Cast > 0 && stage_)
      stage_->WhenCastPlaced([this] {
        if (stillTimer_) stillTimer_->Start();
      });
    else
      stillTimer_->Start();
  }

  // Runs with a set lifetime do not prepare previews of their own accord, though a later change of
  // settings or art can still schedule them.
  if (Interactive() && options_.Seconds == 0) SchedulePreviews("after start", 8);

  // A quiet run neither opens a window on its own nor asks about the login item. An explicit
  // Settings or Open command is still obeyed: with a test root and Open the "today" page opens,
  // and with a test root and no command nothing does.
  bool quiet = options_.Login || options_.NoWindow || root_.IsTestRoot || options_.Seconds > 0;
  if (options_.Command == InstanceCommand::Settings)
    OpenWindow("settings");
  else if (options_.Command == InstanceCommand::Open || (!options_.Command && !quiet))
    OpenWindow("today");
  if (!quiet) AskLoginOnce();

  // Blocks until Quit ends the loop. Quit only stops the interactive parts; the objects are taken
  // down by Close on the next line, when no callback of the loop is still on the stack.
  queue_->Run();
  Close();
  Log::Line("quit");
  return exitCode_;
}

// Hands the drawing code a question to ask between shapes: should it stop? The function captures
// this object, so Close must take it back before the object goes.
void App::StopDrawingAtTheEnd() {
  // A frame being drawn when the end is asked stops at its next shape, and
  // none is drawn after it: the island ends whatever a frame costs. The
  // tray menu's Quit, chosen while a frame is drawn, stops it too: the
  // choice is handled once the loop is back.
  std::function<bool()> stopped = [this, end = queue_->EndAsked()] {
    // Relaxed order is enough, since only the flag itself is read and no other data is passed
    // along with it. The flag is captured apart from queue_, so asking does not go through the
    // queue.
    return end->load(std::memory_order_relaxed) || (shell_ && shell_->QuitWaiting());
  };
  // A test run holds a frame in hand as long as a costly pack's would be:
  // while the file OSKEL_HOLD_DRAWING names is there, the next shape waits,
  // looking for the end every 10 ms as drawing does between shapes. The
  // first hold is logged, so a test knows that a frame is in hand.
  auto hold = processEnvironment("OSKEL_HOLD_DRAWING");
  if (hold && !hold->empty() && !root_.IsTestRoot)
    Log::Line(
        "OSKEL_HOLD_DRAWING ignored: a development switch, only with a test state root "
        "(OSKEL_STATE_ROOT)");
  // The new predicate takes over the old one: its captures are made before the assignment, so the
  // inner stopped is the earlier function and not itself. The lambda is mutable because said
  // remembers between calls that the hold has been logged.
  if (hold && !hold->empty() && root_.IsTestRoot)
    stopped = [stopped = std::move(stopped), file = *hold, said = false]() mutable {
      while (!stopped() && base::fileExists(file)) {
        if (!said) Log::Line("drawing: a frame held while " + file + " is there");
        said = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The wait ends either because the end was asked or because the file is gone, so the
      // question is put again to tell the two apart. With the file gone and no end asked it gives
      // false and drawing goes on.
      return stopped();
    };
  rig::gfx::StopDrawingWhen(std::move(stopped));
}

// May be called any number of times and from many places: the tray, the session's end, timers,
// another launch. The first call stops the interactive parts; each call asks the loop to end. It
// destroys none of the long-lived objects, because it is often called from inside their callbacks.
void App::Quit() {
  if (!closing_) {
    Log::Line("quitting");
    StopInteractive();
  }
  // A quit from another launch may come while the tray menu is open; the
  // loop ends only once the menu has closed.
  if (shell_) shell_->DismissMenu();
  if (queue_) {
    queue_->AskEnd();
    queue_->Quit(0);
  }
}

// The first half of the end: whatever the user can see or that can start new work. It is reached
// from Quit and again from Close, for runs that end without a Quit.
void App::StopInteractive() {
  if (closing_) return;
  // Set before the first step, so that what the steps set off finds it. Place, UpdateVisibility,
  // SchedulePreviews and PlayDemo return at once, and EndDemo does not bring the live view back
  // for an island that is going.
  closing_ = true;
  Step("demonstration", [this] { EndDemo("quitting"); });
  Step("home channel", [this] {
    if (home_) home_->Closing();
  });
  Step("engine", [this] {
    if (!engine_) return;
    // Only the supervisor is stopped here. The engine object stays until Close disposes it, since
    // later steps and callbacks may still look at engine_.
    auto stopped = engine_->Link().Supervisor().Stop();
    Log::Line("engine stop: " + std::string(common::toString(stopped.Outcome)) + " in " +
              std::to_string(static_cast<long long>(
                  std::llround(static_cast<double>(stopped.Elapsed.count())))) +
              " ms");
  });
  // The player holds references to the stage and the queue, so it has to go before Close disposes
  // either.
  Step("scene", [this] { player_.reset(); });
  // The list holds the addresses of the members, so a timer that was never made is seen as empty
  // and skipped. The shop's and the updater's timers are missing on purpose of order: Close stops
  // them beside the objects their ticks call.
  for (auto* timer :
       {&settleTimer_, &tryOnTimer_, &previewsTimer_, &lifetimeTimer_, &stillTimer_}) {
    const char* label = timer == &settleTimer_     ? "settle timer"
                        : timer == &tryOnTimer_    ? "try-on watch"
                        : timer == &previewsTimer_ ? "previews timer"
                        : timer == &stillTimer_    ? "still timer"
                                                   : "lifetime timer";
    Step(label, [timer] {
      if (*timer) (*timer)->Stop();
    });
  }
  Step("step-aside watch", [this] {
    if (stepAside_) stepAside_->Dispose();
  });
  Step("settings window", [this] {
    // The watches go first: a window ended here is no failure to report.
    SettingsWindow::StopWatches();
    SettingsWindow::Close(root_, [](const std::string& l) { Log::Line(l); });
  });
  // Both notes were built on the display connection x_, so they go while it is still open.
  Step("placeholder window", [this] { missingNote_.reset(); });
  Step("broken-window note", [this] { brokenNote_.reset(); });
  Step("tray", [this] {
    if (shell_) shell_->RemoveTray();
  });
  Step("island hide", [this] {
    // Only hidden here, so that the island leaves the screen at once. The window itself is
    // destroyed in Close, after the stage and the host that draw into it have been disposed.
    if (window_) window_->SetVisible(false);
  });
}

// The second half of the end. Run and the destructor both call it, and quitting_ lets only the
// first call through. The order goes from those who use a thing to the thing itself, and each step
// is separate, so one failure does not leave the rest open.
void App::Close() {
  if (quitting_) return;
  quitting_ = true;
  // Requests of later launches are handled on the listener's thread, which
  // calls into this object: it ends first. The instance itself is the
  // program's and outlives this object.
  Step("requests", [this] { instance_.StopListening(); });
  {
    // The login question may still be on the screen, on its own detached thread. Clearing the
    // queue under the gate means that an answer given later finds null and returns, without
    // touching this object or the loop.
    std::lock_guard g(loginAnswer_->Gate);
    loginAnswer_->Queue = nullptr;
  }
  Step("resume signal", [this] { resume_.reset(); });
  StopInteractive();
  Step("shop", [this] {
    if (shopTimer_) shopTimer_->Stop();
    if (!shop_) return;
    // Waits at most 3 seconds for background work. The shop is disposed either way; work that has
    // not finished is only noted in the log.
    if (!shop_->Stop(std::chrono::seconds(3)))
      Log::Line("shop: background work still running after 3 s at quit");
    shop_->Dispose();
  });
  Step("updates", [this] {
    // The timer stops before the updater goes, because its tick uses updater_ without checking it.
    if (updateTimer_) updateTimer_->Stop();
    updater_.reset();
  });
  Step("agents", [this] {
    if (keeper_ && !keeper_->Flush(1.0))
      Log::Line("agents: the cast file was still being written at quit");
  });
  Step("island", [this] {
    // The stage was built on references to the host's root, the queue and the cast, so it is the
    // first of them to go. The cast, the host, the engine, the rig and at last the windows follow.
    if (stage_) stage_->Dispose();
  });
  Step("characters", [this] {
    if (cast_) cast_->Dispose();
  });
  Step("window target", [this] {
    if (host_) host_->Dispose();
  });
  Step("engine dispose", [this] {
    if (engine_) engine_->Dispose();
    engine_.reset();
  });
  Step("home channel dispose", [this] {
    if (home_) home_->Dispose();
  });
  Step("rig", [this] {
    if (rig_) rig_->Dispose();
  });
  Step("island", [this] {
    if (window_) window_->Destroy();
  });
  Step("shell window", [this] {
    if (shell_) shell_->Destroy();
  });
  Step("display connection", [this] {
    // A watch number of 0 means that nothing is watched. The watch ends before the queue shuts
    // down, as it is the queue that keeps it.
    if (queue_ && xWatch_) queue_->Unwatch(xWatch_);
    xWatch_ = 0;
  });
  Step("dispatcher", [this] {
    if (!queue_) return;
    // Last of the steps, since those above may still post work or stop timers. The counts are read
    // after the shutdown and so cover the whole run.
    queue_->Shutdown();
    auto c = queue_->Counted();
    Log::Line("loop: " + std::to_string(c.Wakeups) + " wake-ups, " + std::to_string(c.Posted) +
              " posted, " + std::to_string(c.TimerTicks) + " timer ticks, " +
              std::to_string(c.Watched) + " display reads");
  });
  // What stops drawing looks at this object, and nothing is drawn after it.
  rig::gfx::StopDrawingWhen(nullptr);
  Log::Line("closed");
}

// Opens the shared memory through which other processes read the island's state. Failing to open
// it is no reason to stop: the error is logged and the publisher is made without a writer.
void App::MakeHomeChannel() {
  std::unique_ptr<common::LiveStateWriter> writer;
  try {
    // The names are derived from the state folder's path, so that islands on different state roots
    // do not share a channel.
    auto made = common::LiveStateWriter::Create(
        common::StateRoot::InstanceName(root_.Path, "island-state"),
        common::StateRoot::InstanceName(root_.Path, "island-state.changed"));
    // Thrown only to reach the handler below, so that an error handed back and one thrown are
    // logged in the same way.
    if (!made) throw std::runtime_error(made.error().message);
    writer = std::move(*made);
    Log::Line("home channel: shared memory of " +
              std::to_string(common::LiveChannel::kCapacity / 1024) +
              " KB that only this user may open" +
              (writer->Existed() ? " (a window held it already)" : "") + "; nothing on disk");
  } catch (...) {
    Log::Error("home channel", std::current_exception());
  }
  // The start as the system keeps it: any reader finds the same value for
  // this pid, and a later process that reuses the pid has another.
  auto started = common::ProcessStartTicks(CurrentProcessId()).value_or(0);
  home_ = std::make_unique<LivePublisher>(std::move(writer), CurrentProcessId(), started);
  try {
    // An empty island is published straight away, marked as initial, so that the channel holds a
    // state before the engine has sent anything.
    common::IslandUpdate empty;
    empty.Kind = common::UpdateKind::Initial;
    home_->Applied(empty, false);
  } catch (...) {
    Log::Error("home channel", std::current_exception());
  }
}

// Gives null whenever this run does not update itself: not interactive, state folder read-only, no
// plan for this kind of copy, or an error. Callers therefore check updater_ each time.
std::unique_ptr<SparkleUpdater> App::MakeUpdater() {
  try {
    if (!Interactive()) return nullptr;
    auto kind = common::AppPackage::Kind(root_.IsTestRoot);
    const auto& copy = common::DirectInstall::ThisCopy();
    std::optional<common::DirectUpdatePlan> plan;
    // Only a copy for which the island itself is to ask gets a plan; for others plan stays empty
    // and the branch below records that. The note explains the choice and is logged even when the
    // read-only check then turns updates off.
    if (common::Updaters::AsksIsland(kind, copy)) {
      std::string note;
      const char* review = std::getenv("OSKEL_REVIEW_FEED");
      plan = common::DirectUpdatePlans::For(
          kind, copy, /*directChannelBuild=*/false, "", root_.IsTestRoot,
          review ? std::optional<std::string>(review) : std::nullopt,
          common::AppVersionInfo::Version(), common::AppVersionInfo::FileVersion(), note);
      if (!note.empty()) Log::Line(note);
    }
    if (ReadOnly()) {
      // Its state and downloads live in the state folder.
      Log::Line("updates: off (the state folder cannot be written)");
      return nullptr;
    }
    if (!plan) {
      // Without a plan the state on disk is still written, as inactive, so that the file says so
      // rather than being left as it was.
      auto written = common::UpdateStateFile::Write(root_.Path, common::UpdateState::Inactive());
      if (!written) Log::Line("updates: state not written: " + written.error().message);
      return nullptr;
    }
    // The updater gets Post for work that must run on the loop, and Quit as its means of ending
    // the program. Its resting state is published before it is handed back.
    auto updater = std::make_unique<SparkleUpdater>(
        *plan, root_.Path, common::L10n::Current(), [](const std::string& l) { Log::Line(l); },
        [this](const std::string& label, std::function<void()> action) {
          Post(label, std::move(action));
        },
        [this] { Quit(); }, common::UpdateState::Resting());
    updater->Publish();
    return updater;
  } catch (...) {
    Log::Error("updates", std::current_exception());
    return nullptr;
  }
}

// Needs both an updater and the loop. The timer is not a repeating one: it re-arms itself with a
// new interval, which is how the first wait can differ from the later ones.
void App::StartDailyUpdateChecks() {
  if (!updater_ || !queue_) return;
  updateTimer_ = queue_->CreateTimer();
  updateTimer_->SetInterval(180);
  updateTimer_->SetRepeating(false);
  Log::Line("updates: the daily check looks first in 180 s, then every hour");
  updateTimer_->SetTick([this] {
    if (closing_) return;
    // The hourly look is not itself a download: CheckIfDue decides whether a check is due. It is
    // told whether the island is placed on a display and not stepping aside at the moment.
    UiQueue::Run("daily update check", [this] { updater_->CheckIfDue(placed_ && !stepAsideNow_); });
    // Set again after each look, so looks come about 180 s, 3780 s and 7380 s after the start. The
    // closing check above returns before this line, so the timer is not armed again during the
    // end.
    updateTimer_->SetInterval(3600);
    updateTimer_->Start();
  });
  updateTimer_->Start();
}

// Leaves engine_ empty for a film, with --no-engine, or when the start throws. The rest of the
// class treats an empty engine_ as a normal state.
void App::StartEngine() {
  if (options_.NoEngine) {
    Log::Line("engine not started (--no-engine)");
    return;
  }
  if (options_.Film) {
    Log::Line("engine not started (film)");
    return;
  }
  try {
    if (options_.EngineScenario && !root_.IsTestRoot)
      Log::Line(
          "--engine-scenario ignored: a development switch, only with a test state root "
          "(OSKEL_STATE_ROOT)");
    // The message above only tells the user. What actually keeps the scenario out of an ordinary
    // run is the test-root flag passed here.
    auto arguments = options_.EngineArguments(root_.IsTestRoot);
    engine_ = std::make_unique<IslandEngine>(
        root_.Path, root_.IsTestRoot, *agents_,
        [this](std::function<void()> action) { Post("engine event", std::move(action)); },
        [](const std::string& line) { Log::Line(line); },
        arguments.empty() ? std::nullopt : std::optional(arguments), std::nullopt, programFolder_);
    // Both handlers are added before Start, so that the first update and the first status are not
    // missed.
    engine_->AddIslandChanged([this](const common::IslandUpdate& update) {
      // Engine updates are held back while a made-up island or a demonstration is shown. Otherwise
      // only a newer version passes: with shownVersion_ at 7, versions 6 and 7 are dropped and 8
      // is shown. Updates held back by a demonstration do not move shownVersion_; EndDemo catches
      // up from the engine's current island.
      if (options_.SyntheticIsland() || demo_ || update.State.Version <= shownVersion_) return;
      shownVersion_ = update.State.Version;
      Show(update, false, "island update");
    });
    engine_->AddStatusChanged([this](const common::EngineStatus& status) {
      if (home_) Step("home channel", [&] { home_->Engine(status.State); });
      UpdateHealth("engine " + std::string(common::toString(status.State)));
    });
    engine_->Start();
  } catch (...) {
    Log::Error("engine", std::current_exception());
    engine_.reset();
  }
}

// The one way by which an island update becomes visible: the stage first, then the home channel,
// with the demo flag telling its readers which kind it is. Without a stage nothing is published
// either, so the two do not drift apart.
void App::Show(const common::IslandUpdate& update, bool demo, const std::string& label) {
  if (!stage_) return;
  UiQueue::Run(label, [&] { stage_->Apply(update); });
  if (home_) Step("home channel", [&] { home_->Applied(update, demo); });
}

// Runs on the loop's thread for each request of another launch. Open and Settings are acknowledged
// after the window has been asked for. The shop and the updater may be missing in this run, and a
// request for them is then only logged.
void App::Handle(InstanceCommand command) {
  Log::Line("asked by another launch: " + std::string(toString(command)));
  switch (command) {
    case InstanceCommand::Open:
      OpenWindow("today");
      instance_.Acknowledge(command);
      break;
    case InstanceCommand::Settings:
      OpenWindow("settings");
      instance_.Acknowledge(command);
      break;
    case InstanceCommand::Dump:
      Dump("asked");
      break;
    case InstanceCommand::Quit:
      Quit();
      break;
    case InstanceCommand::SettingsChanged:
      ApplySettings();
      break;
    case InstanceCommand::Shop:
      if (shop_) shop_->TakeCommands();
      break;
    case InstanceCommand::UpdateCheck:
      if (updater_) updater_->CheckNow();
      break;
    case InstanceCommand::UpdateInstall:
      if (updater_) updater_->Update();
      break;
    case InstanceCommand::Demo:
      PlayDemo("asked by the settings window");
      break;
    case InstanceCommand::DemoEnd:
      EndDemo("stopped in the settings window");
      break;
  }
}

void App::Woke(const std::string& reason) {
  if (reason == "resumed from sleep") {
    double now = queue_ ? queue_->Now() : 0;
    // A second resume within 30 seconds of the last one taken is dropped, and does not move that
    // time. After one at 100 s, those at 101 s and 125 s are ignored and one at 131 s is taken.
    // Other reasons, such as the shell's, are not limited.
    if (lastResume_ && now - *lastResume_ < 30) return;
    lastResume_ = now;
  }
  Log::Line("woke: " + reason);
  // Sleep may have cost the engine its process and the rig its device, so the supervisor tries
  // again and the device is looked at anew.
  if (engine_) engine_->Link().Supervisor().Retry(reason);
  if (rig_) rig_->CheckDevice(reason);
}

// Writes the whole present state to the log and changes nothing. It has to work at any stage of a
// run, so every part that may be missing is checked.
void App::Dump(const std::string& reason) {
  Log::Line("--- dump (" + reason + ") ---");
  Log::Line("state root " + root_.Path + (root_.IsTestRoot ? " (override)" : "") + "; login item " +
            std::string(LoginItem::Name(loginItem_->Read())) + " at " + loginItem_->Where());
  for (const auto& [display, handle] : displays_)
    Log::Line("display " + display.Device + (display.IsPrimary ? " primary" : "") + ": bounds " +
              display.Bounds.Text() + " work " + display.Work.Text() + " dpi " +
              std::to_string(display.Dpi) + " auto-hide-top " + boolWord(display.AutoHideTop));
  if (x_) Log::Line(DesktopFacts::TaskbarText(x_->Desktop()));
  if (window_ && window_->Current()) Log::Line("placement: " + window_->Current()->Text());
  Log::Line(std::string("island ") + (window_ && window_->Visible() ? "visible" : "hidden") + "; " +
            (stepAside_ ? stepAside_->Describe() : std::string()));
  if (window_) {
    const auto& targets = window_->HitTargets();
    auto pixels = HitMath::Pixels(targets, window_->Scale());
    const auto& placed = window_->Current();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      RectI px = i < pixels.size() ? pixels[i] : RectI{};
      RectI screen;
      // Moves the rectangle from window to screen pixels by adding the window's corner: a target
      // whose left edge is 10 px into a window at 500 is logged at 510. Without a placement the
      // screen rectangle stays empty.
      if (i < pixels.size() && placed)
        screen = {px.Left + placed->Window.Left, px.Top + placed->Window.Top,
                  px.Right + placed->Window.Left, px.Bottom + placed->Window.Top};
      Log::Line("hit target " + std::to_string(targets[i].Id) + ": " + targets[i].Bounds.Text() +
                " dip = " + px.Text() + " px in window; screen " + screen.Text());
    }
    auto over = window_->PointerOver();
    Log::Line("hit targets: " + std::to_string(targets.size()) + "; pointer over " +
              (over ? std::to_string(*over) : std::string("none")) + "; input window " +
              (window_->InputShown() ? "shown" : "hidden"));
  }
  Log::Line(engine_ ? engine_->Describe() : std::string("engine: none"));
  Log::Line(stage_ ? stage_->Describe() : std::string("island: none"));
  if (shop_) {
    auto snapshot = shop_->Snapshot();
    std::string paid;
    for (const auto& pack : snapshot.Packs) {
      // Only paid packs are listed, as theirs is the phase that can differ from one user to the
      // next.
      if (pack.Tier != common::PackTier::Paid) continue;
      paid += (paid.empty() ? "" : ", ") + pack.Id + " " +
              std::string(shop::ShopChannel::Name(pack.Phase)) +
              (pack.Folder ? " (state root)" : "");
    }
    Log::Line(std::string("shop: ") + (snapshot.CanHire ? "may go to the shop" : "offline build") +
              "; worn " + snapshot.Worn.value_or("gradient") + "; " + paid);
  }
  Log::Line("--- end of dump ---");
}

// Collects requests for previews on one shared timer. Each call replaces the time left, so changes
// at 0 s and 2 s with a delay of 3 prepare at 5 s. The newest delay counts even when it is
// shorter: an art change 1 s after the start's request moves the work from 8 s to 4 s.
void App::SchedulePreviews(const std::string& reason, double delay) {
  if (!queue_ || closing_ || !Interactive()) return;
  if (!previewsTimer_) {
    previewsTimer_ = queue_->CreateTimer();
    previewsTimer_->SetRepeating(false);
    previewsTimer_->SetTick([this] {
      UiQueue::Run("the previews timer", [this] { PreparePreviews(previewsReason_); });
    });
  }
  // A burst of changes prepares once, with the last reason.
  previewsReason_ = reason;
  previewsTimer_->Stop();
  previewsTimer_->SetInterval(delay);
  previewsTimer_->Start();
}

void App::PreparePreviews(const std::string& reason) {
  if (closing_ || ReadOnly()) return;  // the previews are files in the state folder
  try {
    // Previews are drawn at the primary display's scale, or at 1 when no display is known.
    double scale = 1;
    for (const auto& [display, handle] : displays_)
      if (display.IsPrimary) scale = display.Scale();
    std::vector<std::string> packs;
    if (shop_) {
      for (const auto& pack : shop_->Snapshot().Packs) packs.push_back(pack.Id);
    } else {
      for (const auto& info : common::PackCatalogue::BuiltIn().Packs) packs.push_back(info.Id);
    }
    // Made on first use and kept. The shelf comes first because PreviewPrep is handed a reference
    // to it, so previewShelf_ must not be replaced while previews_ lives. Unlike packs_, this
    // shelf is opened without the environment lookup.
    if (!previews_) {
      previewShelf_ = common::PackShelf::Beside(programFolder_, nullptr);
      previews_ = std::make_unique<PreviewPrep>(
          root_.Path, *previewShelf_, [](const std::string& l) { Log::Line(l); },
          [this] { PreviewsDrawn(); });
    }
    previews_->Prepare(reason, settings_.pack, packs, scale);
    // Chooses which board is drawn beside the ready ones. With no board set, or one that matches a
    // ready board, it is the saved panelBoardMine; with a board that matches none, it is that
    // board itself, as it is the user's own.
    bool ready = !settings_.panelBoard || common::ReadyBoards::Of(settings_.panelBoard).has_value();
    std::optional<common::BoardStyle> board =
        ready ? settings_.panelBoardMine : settings_.panelBoard;
    previews_->PrepareBoards(reason, settings_.pack, common::L10n::Current(),
                             settings_.panelBoard && settings_.panelBoard->Cards, board, scale);
  } catch (...) {
    Log::Error("previews", std::current_exception());
  }
}

void App::PreviewsDrawn() {
  // Called from the child's watcher thread. Nothing on the island reads the
  // light colours yet; once it wears characters, this posts their refresh.
}

// With a read-only state folder the edit is made in memory alone and lasts until the program ends.
// Otherwise it goes to the file and settings_ is left as it is: a caller that needs the new value
// at once has to reload, as ChooseMonitor does.
void App::ChangeSettings(const std::function<void(common::OskelSettings&)>& edit) {
  if (ReadOnly()) {
    edit(settings_);
    return;
  }
  SettingsWindow::Change(root_, edit, [](const std::string& l) { Log::Line(l); });
}

// Reads the file again and returns the result without storing it. A file that is blocked or too
// large gives back the present settings, so a passing trouble with the file does not throw the
// island onto the defaults.
common::OskelSettings App::Reloaded() {
  common::SmallRead outcome;
  auto loaded = common::OskelSettings::Load(root_.Path, outcome);
  if (outcome == common::SmallRead::Blocked || outcome == common::SmallRead::TooLarge) {
    Log::Line("settings.json could not be read: the island keeps the settings it has");
    return settings_;
  }
  // A try-on ended here stays ended while the file is the one that refused
  // its end; a file changed since says afresh what is tried on.
  if (endedHere_) {
    if (loaded.tryOn == endedHere_->first &&
        common::OskelSettings::StampOf(root_.Path) == endedHere_->second)
      loaded.tryOn.reset();
    else
      endedHere_.reset();
  }
  return loaded;
}

// Takes over the settings file and passes on what changed. The old values are kept for comparison,
// because a new placement, a change of worn pack and new previews are wanted only when their own
// settings differ.
void App::ApplySettings() {
  auto old = settings_;
  settings_ = Reloaded();
  std::string places;
  for (const auto& [key, place] : settings_.placements)
    places += (places.empty() ? "" : ", ") + place.Text();
  std::string board = !settings_.panelBoard ? std::string("classic") : std::string("mine");
  // The board is logged as "classic" when none is set, by its id when it is a ready one, and as
  // "mine" otherwise.
  if (auto ready = common::ReadyBoards::Of(settings_.panelBoard)) board = ready->Id;
  Log::Line("settings changed: monitor " + settings_.monitor + ", size " +
            std::to_string(settings_.size) + "%, surface " +
            std::string(common::IslandSurfaces::Word(settings_.wings)) + " at " +
            motion::formatDecimals(settings_.glassClarity, 2) + ", panel at " +
            motion::formatDecimals(settings_.panelTransparency, 2) + ", board " + board +
            ", edge " + std::string(common::IslandSurfaces::Word(settings_.edgeSurface)) + " " +
            std::string(common::EdgeLooks::Word(settings_.edgeShape)) + " " +
            std::string(common::EdgeLooks::Word(settings_.edgeShow)) + ", places " + places +
            ", pack " + settings_.pack + ", names " + boolWord(settings_.names) + ", moments " +
            boolWord(settings_.moments) + ", try-on " + settings_.tryOn.value_or("none"));
  // A monitor given at launch overrules the setting, so a change of the setting moves nothing
  // while options_.Monitor is set.
  bool monitorMoved = settings_.monitor != old.monitor && !options_.Monitor;
  if (monitorMoved || settings_.size != old.size || settings_.placements != old.placements)
    Place("settings changed");
  Step("wear", [this, &old] {
    if (shop_ && old.pack != settings_.pack) shop_->SetWorn(settings_.pack);
    if (old.pack != settings_.pack || old.panelBoard != settings_.panelBoard ||
        old.panelBoardMine != settings_.panelBoardMine)
      SchedulePreviews("settings changed", 3);
    // Done at every change without comparing, as a try-on, names, moments, surfaces and the board
    // all reach the stage by these two calls.
    if (stage_) stage_->Wear(Dressed(), false);
    ConfigureStage();
  });
  // Outside the step above, so the watch follows the new try-on even when dressing the stage has
  // failed.
  WatchTryOn();
}

// Three answers: "1" is true, "0" is false, and anything else, or a run without a test root, is
// nullopt, which makes the caller fall back to the desktop's own value.
std::optional<bool> App::ReviewFlag(const char* name) const {
  if (!root_.IsTestRoot) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  if (std::string(value) == "1") return true;
  if (std::string(value) == "0") return false;
  return std::nullopt;
}

// Brings the stage in line with the placement, the desktop's theme and the settings. It needs a
// stage and a placed window and returns quietly without them, so callers may use it early; Place
// calls it again once there is a placement.
void App::ConfigureStage() {
  if (!stage_ || !window_ || !window_->Current()) return;
  const PlacementDecision placement = *window_->Current();
  bool reduceMotion = !DesktopFacts::ClientAreaAnimation();
  const auto desktop = common::DesktopTheme::Current();
  bool light = ReviewFlag("OSKEL_REVIEW_LIGHT").value_or(desktop.Light);
  bool transparency = ReviewFlag("OSKEL_REVIEW_TRANSPARENCY").value_or(desktop.Transparency);
  Ground ground = Ground::Resolve(settings_.wings, light, transparency, settings_.glassClarity);
  // The edge has a ground of its own only while the island is placed at a screen edge. Its surface
  // is a separate setting, but the clarity is shared with the wings.
  std::optional<Ground> edge;
  if (placement.Edge)
    edge = Ground::Resolve(settings_.edgeSurface, light, transparency, settings_.glassClarity);
  stage_->SetGround(ground, edge);
  // When the desktop has transparency turned off, the panel is made opaque whatever the setting
  // says.
  stage_->SetPanelTransparency(
      transparency ? common::OskelSettings::PanelTransparencyOf(settings_.panelTransparency) : 0);
  // Made once, when there first is a cast, and this also makes the rig if nothing has yet. The
  // lambda asks for the worn pack at each use, so a change of pack needs no new shapes.
  if (!shapes_ && cast_)
    shapes_ =
        std::make_shared<rig::RigEdgeShapes>(*MakeRig(), [this] { return cast_->WornPack(); });
  bool playing = player_ != nullptr;
  // Copied into locals because a [=] lambda that named settings_ or shapes_ would capture this
  // object's pointer instead of their values. As written, the function carries all it needs.
  auto settings = settings_;
  auto shapes = shapes_;
  auto language = common::L10n::Current();
  stage_->Configure([=](const motion::StageSettings& current) {
    auto next = current;
    next.ReduceMotion = reduceMotion;
    // Pixels become dip here: a display 1920 px wide at scale 1.5 gives 1280.
    next.ScreenWidth = placement.Display.Bounds.Width() / placement.Scale;
    next.WindowWidth = placement.WidthDip;
    next.WindowHeight = placement.HeightDip;
    next.Edge = placement.Edge;
    next.Shapes = shapes;
    // A played scene sets its own names, moments, board and language. Only the geometry, the
    // motion choice and the shapes follow the desktop while it runs.
    if (playing) return next;
    next.Names = settings.names;
    next.Moments = settings.moments;
    // A clear edge surface has no strip, so no shape is passed on, whatever edgeShape says.
    next.EdgeStrip = settings.edgeSurface == common::IslandSurface::Clear
                         ? std::nullopt
                         : std::optional<common::EdgeShape>(settings.edgeShape);
    next.OneHead = settings.edgeShow == common::EdgeShow::One;
    next.Board = settings.panelBoard;
    next.Language = language;
    next.Measure = IslandStage::MeasureFor(language);
    return next;
  });
}

// Shows a small message window, made at the first need and shown again later with the same text.
// The caller passes the member that keeps it, so the two notes each have a window of their own.
// Without a display the text goes to the log.
void App::ShowNote(std::unique_ptr<PlaceholderWindow>& note, const char* key) {
  auto language = common::L10n::Current();
  std::string text(common::L10n::T(key, language));
  if (!x_) {
    Log::Line("note: " + text);
    return;
  }
  if (!note)
    note = std::make_unique<PlaceholderWindow>(*x_, std::string(common::L10n::T("oskel", language)),
                                               text);
  Step("placeholder window", [&] { note->Show(); });
}

// Two failures are told apart. A false result means the settings program is not there, and the
// note comes at once. A window that was started but ended early is reported later through the
// callback, which posts so that the note is made on the loop.
void App::OpenWindow(const std::optional<std::string>& page) {
  bool opened = SettingsWindow::Open(
      root_, page,
      [this](std::uint32_t) {
        Post("settings window ended at its start",
             [this] { ShowNote(brokenNote_, "window.failedToOpen"); });
      },
      programFolder_, [](const std::string& l) { Log::Line(l); });
  if (!opened) {
    Log::Line("settings window missing beside Oskel");
    ShowNote(missingNote_, "missing.settingsApp");
  }
}

// Settles the login choice at most once per launch. An entry found on may be recorded as the
// user's choice without asking; a question is put only when ChoiceAtLaunch says so.
void App::AskLoginOnce() {
  auto status = loginItem_->Read();
  switch (LoginItem::ChoiceAtLaunch(status, settings_.loginWanted, loginItem_->Changeable())) {
    case LaunchChoice::RecordOn:
      ChangeSettings([](common::OskelSettings& s) {
        s.loginDecided = true;
        s.loginWanted = true;
      });
      Log::Line("login choice recorded: on (the entry was on)");
      break;
    case LaunchChoice::Ask: {
      if (!queue_) break;
      Log::Line("login choice not known: asking once");
      {
        // The queue is made known under the gate before the thread begins, so an answer finds
        // either a live queue or, after Close, null.
        std::lock_guard g(loginAnswer_->Gate);
        loginAnswer_->Queue = queue_.get();
      }
      std::string caption(common::L10n::T("oskel", common::L10n::Current()));
      std::string question(
          common::L10n::T(common::PlatformTexts::Key("login.askOnce"), common::L10n::Current()));
      // Where nothing can be shown the choice stays open for the settings window.
      std::thread([pending = loginAnswer_, caption, question, this] {
        int answer =
            common::UserMessage::Show(caption, question, common::MessageKind::YesNoQuestion);
        if (answer == common::UserMessage::kNone) return;
        bool on = answer == common::UserMessage::kYes;
        // Held from the check until the post is done, so that Close cannot clear the queue in
        // between.
        std::lock_guard g(pending->Gate);
        if (!pending->Queue) return;
        UiQueue::Post(*pending->Queue, "login choice answered", [this, on] {
          loginItem_->Set(on);
          ChangeSettings([on](common::OskelSettings& s) {
            s.loginDecided = true;
            s.loginWanted = on;
          });
          Log::Line(std::string("login choice answered: ") + (on ? "on" : "off"));
        });
      }).detach();
      break;
    }
    case LaunchChoice::Nothing:
      break;
  }
}

// Ends a try-on whose settings window is gone. If the file can be changed it is ended there; if
// that save fails, the end is remembered in endedHere_. Both ways go on to ApplySettings, which
// dresses the stage anew.
void App::EndOrphanedTryOn(const std::string& reason) {
  if (ReadOnly()) return;  // the try-on stays in the file that cannot change
  try {
    std::string pack;
    std::optional<common::OskelSettings::SaveError> unended;
    if (TryOnLease::EndOrphaned(root_, nullptr, pack, &unended)) {
      Log::Line("try-on of " + pack + " ended: no settings window is open (" + reason + ")");
      ApplySettings();
    } else if (unended) {
      // The file keeps it, untouched; the island wears the user's own pack
      // again all the same, and tries the file again only once it changed.
      endedHere_.emplace(pack, common::OskelSettings::StampOf(root_.Path));
      Log::Line("try-on of " + pack + " could not be ended in settings.json (" + reason +
                "): " + unended->message + "; the island ends it itself and wears the pack " +
                "chosen again");
      ApplySettings();
    }
  } catch (...) {
    Log::Error("try-on", std::current_exception());
  }
}

// Looks every 3 seconds, only while something is tried on, whether the settings window still
// lives, as a window that crashed cannot end its own try-on. When EndOrphanedTryOn succeeds,
// ApplySettings comes back here and stops the timer.
void App::WatchTryOn() {
  if (!queue_) return;
  if (!settings_.tryOn) {
    if (tryOnTimer_) tryOnTimer_->Stop();
    return;
  }
  if (!tryOnTimer_) {
    tryOnTimer_ = queue_->CreateTimer();
    tryOnTimer_->SetInterval(3);
    tryOnTimer_->SetRepeating(true);
    tryOnTimer_->SetTick([this] {
      UiQueue::Run("the try-on watch", [this] {
        if (!TryOnLease::WindowAlive(root_)) EndOrphanedTryOn("the settings window is gone");
      });
    });
  }
  // A timer that already runs is left alone. Restarting it at each settings change would put the
  // next look off again and again.
  if (!tryOnTimer_->Running()) tryOnTimer_->Start();
}

void App::UpdateHealth(const std::string& reason) {
  try {
    // These facts are looked up once, at the first call, and kept for the run. The pack "gradient"
    // stands for all of them here: it is the one Dressed falls back to, so the shelf is taken as
    // missing without it.
    if (!healthKnown_) {
      healthKnown_ = true;
      health_.PacksMissing = !packs_->Folder("gradient");
      health_.IsCopy =
          common::AppPackage::Kind(root_.IsTestRoot) == common::InstallKind::Unpackaged &&
          common::DirectInstall::StrayCopy();
      health_.Other =
          TrayHealth::OtherEdition::None;  // neither a store nor a direct edition exists here
    }
    // Worked out afresh at each call, so a problem that has passed disappears from the tip. Only
    // the states Unavailable and TooNew count as problems.
    health_.Engine = TrayHealth::EngineProblem::None;
    if (engine_) {
      auto state = engine_->Link().Supervisor().Status().State;
      if (state == common::EngineState::Unavailable)
        health_.Engine = TrayHealth::EngineProblem::NotRunning;
      if (state == common::EngineState::TooNew)
        health_.Engine = TrayHealth::EngineProblem::Mismatch;
    }
    std::string tip = TrayHealth::Tip(health_, common::L10n::Current());
    if (shell_) shell_->SetTip(tip);
    // The tip is set every time but logged only when its text differs from the last, as engine
    // status changes can come often.
    if (tip != lastTip_) Log::Line("tray tip (" + reason + "): " + tip);
    lastTip_ = tip;
  } catch (...) {
    Log::Error("tray tip", std::current_exception());
  }
}

}  // namespace oskel::island

namespace oskel::island {

// Makes the compositor in any case and the rest only with a display. The windows exist before the
// stage and the rig, so the callbacks set here check for both when they are called.
void App::MakeWindows() {
  compositor_ = std::make_unique<rig::comp::RetainedCompositor>();
  // The window draws the tree at the loop's times: its animations start at
  // those times too. A still is the island as the window shows it, so it
  // keeps that clock (at a time of its own, the tree stood before the
  // characters' arrivals had begun); films pose the tree at their own times.
  if (!options_.Film) compositor_->FollowClock([queue = queue_.get()] { return queue->Now(); });
  x_ = DisplayConnection::Open(std::nullopt, [](const std::string& l) { Log::Line(l); });
  if (!x_) {
    Log::Line("island: no display to show on; running without a window");
    return;
  }
  // Events Xlib already read wait in its own queue, not on the socket: the
  // loop hands them over after every turn too.
  if (x_->Fd() >= 0) xWatch_ = queue_->Watch(x_->Fd(), [this] { x_->ProcessPending(); });
  queue_->SetAfterWork([this] {
    if (x_) x_->ProcessPending();
  });
  IslandWindow::Events events;
  events.DpiChanged = [this] { Place("island DPI changed"); };
  events.CloseRequested = [this] { Quit(); };
  events.ScaleChanged = [this] {
    if (stage_) stage_->SetScale(window_->Scale());
  };
  events.Pointer = [this](const PointerEvent& e) {
    if (stage_) stage_->Pointer(e);
  };
  events.Swipe = [this](int delta) {
    if (stage_) stage_->Swipe(delta);
  };
  events.Drew = [this](double seconds, double cpu) {
    if (stage_) stage_->CountFrame(seconds, cpu);
  };
  window_ = std::make_unique<IslandWindow>(*x_, *queue_, events);
  window_->Create();
  // The host is joined to the window in both directions: it attaches to the created window, and
  // the window gets the inner host that draws the tree. The overrun callback needs that inner host
  // and so comes after.
  host_ = std::make_unique<RigIslandHost>(*compositor_);
  host_->Attach(*window_);
  window_->Attach(*host_->Host());
  // A frame that runs out of its budget drops the character's drawing it
  // was cut in, with its pack, file and reason in the log.
  host_->Host()->OnOverrun([this](const rig::gfx::FrameOverrun& overrun) {
    if (rig_) rig_->FrameOverran(overrun);
  });
  // Tells the window when the next pose is due. Infinity means none, which is the answer as long
  // as no rig has been made.
  window_->SetPoseClock([this](double t) {
    return rig_ ? rig_->Clock().NextFrame(t) : std::numeric_limits<double>::infinity();
  });
  window_->SetTimers(
      {[this] { return rig_ ? rig_->NextTimer() : std::numeric_limits<double>::infinity(); },
       [this](double until) { return rig_ && rig_->RunTimersBy(until); }});
  Log::Line("compositor: own backend; packs from " + packs_->RootFolder());
  shell_ = std::make_unique<ShellWindow>(*x_, ShellActions(), common::L10n::Current());
  // In a step of its own, so that an island whose tray icon cannot be made still starts.
  Step("tray", [this] { shell_->Create(); });
  stepAside_ = std::make_unique<StepAsideWatch>(
      *x_, *queue_, [this] { return IslandMonitor(); },
      [this](const StepAsideDecision& decision) {
        // Two facts are kept from the decision. Stepping aside only holds back the update check;
        // an exclusive window is what hides the island, and visibility is worked out again only
        // when that changes.
        stepAsideNow_ = decision.StepAside;
        if (decision.Exclusive != exclusiveNow_) {
          exclusiveNow_ = decision.Exclusive;
          UpdateVisibility();
        }
        // Asked after every decision, even an unchanged one, since another window may have come to
        // the top in the meantime.
        KeepOnTop();
      });
}

ShellCallbacks App::ShellActions() {
  ShellCallbacks c;
  c.OpenRequested = [this] { OpenWindow("today"); };
  c.SettingsRequested = [this] { OpenWindow("settings"); };
  c.QuitRequested = [this] { Quit(); };
  c.SessionEnding = [this] {
    Log::Line("session ending");
    Quit();
  };
  c.LoginIsOn = [this] { return loginItem_->IsOn(); };
  c.LoginChangeable = [this] { return loginItem_->CanSwitch(); };
  // The entry itself is switched first, then the choice is recorded as decided, so that later
  // starts keep to it and do not ask.
  c.LoginChosen = [this](bool on) {
    loginItem_->Set(on);
    ChangeSettings([on](common::OskelSettings& s) {
      s.loginDecided = true;
      s.loginWanted = on;
    });
  };
  c.MonitorList = [this] { return MonitorChoices(); };
  c.MonitorChosen = [this](const std::string& key) { ChooseMonitor(key); };
  c.LayoutChanged = [this](const std::string& reason) {
    Place(reason);
    if (settleTimer_) {
      settleTimer_->Stop();
      settleTimer_->Start();
    }
  };
  c.ShellChanged = [this](const std::string&) {
    if (stepAside_) stepAside_->Soon();
  };
  c.Woke = [this](const std::string& reason) { Woke(reason); };
  return c;
}

// Finds out where the island belongs and moves it there when that has changed. Used at the start
// and after changes to the displays, the scale or the settings; without a window, or once closing,
// it does nothing.
void App::Place(const std::string& reason) {
  if (!window_ || closing_) return;
  // Read anew each time, and kept for IslandMonitor, MonitorChoices, the dump and the previews'
  // scale, which all use the list of the last placement.
  displays_ = DesktopFacts::Displays(x_->Desktop());
  std::vector<DisplayInfo> infos;
  for (const auto& [display, handle] : displays_) infos.push_back(display);
  // A monitor given at launch goes before the one in the settings.
  std::optional<std::string> preference =
      options_.Monitor ? options_.Monitor : std::optional(settings_.monitor);
  auto decision = Placement::Place(
      infos, preference, common::IslandSize::Factor(settings_.size),
      [this](const DisplayInfo& display) -> std::optional<common::ScreenEdge> {
        // The settings program stores a display's place under its key.
        auto place = options_.Place
                         ? *options_.Place
                         : settings_.PlaceFor(common::DisplayKeys::KeyOf({}, display.Device));
        return place.Edge();
      },
      524);
  placed_ = decision.has_value();
  if (!decision) {
    Log::Line("placement (" + reason + "): no display");
  } else if (Placement::Changed(window_->Current(), *decision)) {
    Log::Line("placement (" + reason + "): window " + decision->Window.Text() + " at " +
              std::to_string(std::llround(decision->Scale * 100)) + "% (" +
              oneDecimal(decision->WidthDip) + " x " + oneDecimal(decision->HeightDip) + " dip); " +
              decision->Reason);
    window_->Apply(*decision);
    if (host_) host_->Resize(decision->Window.Width(), decision->Window.Height(), decision->Scale);
    if (stepAside_) stepAside_->Check("placement");
  }
  // Runs even when the placement is the same, because the theme or the settings may have changed
  // while the window has not moved.
  if (decision) Step("stage settings", [this] { ConfigureStage(); });
  UpdateVisibility();
}

void App::UpdateVisibility() {
  if (!window_ || closing_) return;
  // With no display, placed_ is false while the window keeps its last placement, so both have to
  // be asked.
  bool visible = placed_ && window_->Current() && !exclusiveNow_;
  if (visible != window_->Visible())
    Log::Line(visible   ? "island shown"
              : placed_ ? "island hidden (exclusive fullscreen or presentation)"
                        : "island hidden (no display)");
  window_->SetVisible(visible);
  if (stage_) stage_->SetVisible(visible);
}

std::optional<StepAsideWatch::Monitor> App::IslandMonitor() const {
  if (!window_ || !window_->Current()) return std::nullopt;
  const auto& device = window_->Current()->Display.Device;
  // Displays are matched by device name. If the island's display is no longer in the list, the
  // handle is 0 and the bounds are those of the last placement.
  for (const auto& [display, handle] : displays_)
    if (display.Device == device) return StepAsideWatch::Monitor{handle, display.Bounds};
  return StepAsideWatch::Monitor{0, window_->Current()->Display.Bounds};
}

// Raises the island when a window has come to lie over it. The plan names the covering window and,
// where there is one, a window the island should stay under.
void App::KeepOnTop() {
  if (!window_ || !window_->Visible() || !placed_ || !stepAside_) return;
  auto plan =
      StepAside::Raise(stepAside_->WalkAbove(window_->VisualHandle()), window_->Current()->Window);
  if (!plan) {
    // Forgotten once nothing covers the island, so that the same window covering it later is
    // logged again.
    lastRaised_.reset();
    return;
  }
  // The guard keeps two windows from fighting for the top without end. RefuseFromNow marks the
  // moment of giving up and is logged once; AlreadyRefused is the silent answer after it.
  auto answer = raiseGuard_.Ask(plan->Cover.Handle, stepAside_->Foreground(), queue_->Now());
  if (answer == RaiseGuard::RefuseFromNow) {
    Log::Line("on top: " + plan->Cover.ClassName + " " + plan->Cover.Bounds.Text() +
              " keeps taking the top back; not rising over it again until the foreground changes");
    lastRaised_.reset();
    return;
  }
  if (answer == RaiseGuard::AlreadyRefused) return;
  std::optional<std::uint64_t> under;
  if (plan->Under) under = plan->Under->Handle;
  bool raised = window_->RaiseToTop(under);
  // Logged when the covering window is another than last time, or when the raise failed. The same
  // window overcome again and again makes a single line.
  if (lastRaised_ != plan->Cover.Handle || !raised) {
    std::string line = std::string("on top again") +
                       (raised ? "" : " (the window manager refused)") + ": above " +
                       plan->Cover.ClassName + " " + plan->Cover.Bounds.Text() +
                       (plan->Cover.Topmost ? " (topmost)" : "");
    if (plan->Under) line += ", under " + plan->Under->ClassName + " " + plan->Under->Bounds.Text();
    Log::Line(line);
  }
  if (raised)
    lastRaised_ = plan->Cover.Handle;
  else
    lastRaised_.reset();
}

// Numbers the displays from 1 in the order of the list; a primary first display called DP-1 reads
// "1. DP-1 (primary)". The second field is the device name, the key that ChooseMonitor gets back
// and saves.
std::vector<MonitorEntry> App::MonitorChoices() const {
  std::vector<MonitorEntry> entries;
  std::string current =
      window_ && window_->Current() ? window_->Current()->Display.Device : std::string();
  int number = 0;
  for (const auto& [display, handle] : displays_) {
    ++number;
    entries.push_back(
        {std::to_string(number) + ". " + display.Device + (display.IsPrimary ? " (primary)" : ""),
         display.Device, display.Device == current});
  }
  return entries;
}

void App::ChooseMonitor(const std::string& key) {
  ChangeSettings([key](common::OskelSettings& s) { s.monitor = key; });
  // Reloaded so that Place sees the saved choice. With a read-only folder ChangeSettings has
  // already put it into settings_, and a reload would bring the old monitor back.
  if (!ReadOnly()) settings_ = Reloaded();
  // Otherwise the monitor given at launch would go on winning in Place, and the user's choice
  // would have no effect.
  options_.Monitor.reset();
  Log::Line("monitor chosen: " + key);
  Place("monitor chosen");
}

}  // namespace oskel::island

namespace oskel::island {

// Makes the rig at the first need and gives the same one afterwards. The compositor and the queue
// must exist by then, as the rig is built on both.
std::shared_ptr<rig::RigContext> App::MakeRig() {
  if (rig_) return rig_;
  common::EnvironmentLookup environment = processEnvironment;
  auto options = rig::RigOptionsFromEnvironment(environment);
  rig_ = rig::RigContext::Create(*compositor_, *queue_, options);
  // What the rig cannot draw (a pack's performance over a bound, a picture
  // over its size) is said here once, with the pack, the file and why.
  rig_->Log = [](const std::string& line) { Log::Line("rig: " + line); };
  Log::Line("rig made: " + options.toString());
  return rig_;
}

// Builds the cast and the stage on the window's host, or on one that is shown nowhere when there
// is no display, so later code finds a stage in both cases.
void App::MakeStage() {
  if (!compositor_) compositor_ = std::make_unique<rig::comp::RetainedCompositor>();
  if (!host_)
    host_ = std::make_unique<RigIslandHost>(*compositor_);  // drawn nowhere without a window
  // The resident island checks a pack's drawings on the cast's own thread:
  // its window, tray and requests answer while a costly pack is checked,
  // and the check stops at the end. A still, a film or a played scene
  // checks in place, before its pictures, and stops at the end as well.
  IslandCast::Checks checks;
  if (Interactive()) {
    checks.Post = [this](std::function<void()> verdict) {
      Post("drawing check", std::move(verdict));
    };
    checks.Stopped = [end = queue_->EndAsked()] { return end->load(std::memory_order_relaxed); };
  }
  // The cast gets a function rather than a rig, so that the rig is made only when the cast first
  // asks for it.
  cast_ = std::make_unique<IslandCast>([this] { return MakeRig(); }, *packs_,
                                       [](const std::string& l) { Log::Line(l); }, checks);
  cast_->FitToRoom();
  // The stage takes its time from the loop, as the compositor does, so that characters and window
  // animations share one clock. It keeps references to the host's root, the queue and the cast,
  // which Close respects in its order.
  stage_ = std::make_unique<IslandStage>(
      *compositor_, host_->Root(), *queue_, *cast_,
      [this](const std::vector<HitTarget>& targets) {
        if (window_) window_->SetHitTargets(targets);
      },
      [](const std::string& l) { Log::Line(l); }, [this] { return queue_->Now(); });
  stage_->SetRender([this] {
    if (window_) window_->Invalidate();
  });
  // Today draws each team in the drawing its first agent wears here.
  stage_->SetFacesWorn([this](const LivePublisher::Faces& faces) {
    std::string line = "agents wear:";
    for (const auto& [id, face] : faces) line += " " + id + " " + std::to_string(face) + ";";
    Log::Line(faces.empty() ? std::string("agents wear: nobody") : line);
    if (home_) Step("home channel", [&] { home_->Worn(faces); });
  });
  stage_->AddPanelClick([this](const motion::PointerTarget&) {
    Log::Line("panel: a character clicked; its agent's window is not known (frame v1)");
  });
  if (options_.Still) stage_->Binding().SetSmooth(false);
  // A made-up island is shown as visitors and gets no keeper, so its cast is not written among the
  // user's agents. When the keeper cannot be made, the stage runs on without one.
  if (options_.SyntheticIsland()) {
    stage_->HostVisitors(true);
  } else {
    try {
      keeper_ = std::make_unique<AgentCastKeeper>(
          root_.Path, [](const std::string& l) { Log::Line(l); }, !ReadOnly());
      stage_->KeepAgents(*keeper_);
    } catch (...) {
      Log::Error("agents", std::current_exception());
    }
  }
  // Played and filmed scenes are written for one character per team: their
  // teams carry no agents for a per-agent stand to show.
  bool scripted = options_.Play || options_.Film;
  if (!options_.Teams && !scripted)
    stage_->Configure([](const motion::StageSettings& s) {
      auto copy = s;
      copy.PerAgent = true;
      return copy;
    });
  Log::Line(options_.Teams ? "agents: one character per team (--teams)"
            : scripted     ? "agents: one character per team (a scripted scene)"
                           : "agents: one character per agent");
  if (window_) stage_->SetScale(window_->Scale());
  Step("wear", [this] { stage_->Wear(Dressed(), false); });
}

// Makes the shop but does not start it; Run does that later. If making it fails, shop_ is empty,
// and the island goes on with the packs beside the program.
void App::MakeShop() {
  common::EnvironmentLookup environment = processEnvironment;
  ShopWiring::Review(environment, [](const std::string& l) { Log::Line(l); });
  auto version = common::AppVersionInfo::Version();
  auto options = ShopWiring::Options(root_.Path, root_.IsTestRoot, programFolder_, settings_.pack,
                                     environment, version);
  if (!version) Log::Line("shop: a development build never goes to the shop server");
  try {
    shop_ = std::make_unique<IslandShop>(
        options, *packs_,
        [this](std::function<void()> work) { Post("shop event", std::move(work)); },
        [](const std::string& l) { Log::Line(l); }, std::nullopt, root_.IsTestRoot);
  } catch (...) {
    Log::Error("shop", std::current_exception());
    shop_.reset();
    return;
  }
  // The callbacks are set before the shop is started, so no arrival or change of art is lost.
  shop_->TeamArrived = [this](const std::string& pack) { TeamArrived(pack); };
  shop_->ArtChanged = [this] {
    SchedulePreviews("art changed", 3);
    Step("wear", [this] {
      if (stage_) stage_->Wear(Dressed(), true);
    });
  };
  shop_->OpenWindow = [this](const shop::WindowRequest& request) { OpenSettings(request); };
}

// Says what the cast should wear now. A pack marked Own that the shop does not call wearable is
// replaced by gradient, but the setting is left alone, so the chosen pack is worn as soon as it
// may be. Without a shop there is nobody to ask and the pack is taken as it stands.
Dress App::Dressed() {
  Dress dress = CastRules::DressFor(settings_);
  if (dress.Own && shop_ && !shop_->Wearable(dress.PackId)) {
    Log::Line("wear: " + dress.PackId + " is not hired here; wearing gradient");
    return Dress{"gradient", true};
  }
  return dress;
}

void App::TeamArrived(const std::string& pack) {
  // Read first, because Dressed below works from settings_ and the file may name another pack by
  // now.
  settings_ = Reloaded();
  Log::Line("hired: " + pack + " moves in");
  Step("hire arrival", [this, &pack] {
    if (!stage_) return;
    // The stage is told of the hire before it is dressed, so that the change of dress is already
    // part of the arrival.
    stage_->Hire(pack);
    stage_->Wear(Dressed(), true);
  });
}

// The request travels through a file in the state folder, and the window is opened without naming
// a page. If the file cannot be written, the window still opens, just without the request.
void App::OpenSettings(const shop::WindowRequest& request) {
  if (!ReadOnly()) {
    auto written = shop::ShopChannel::WriteRequest(root_.Path, request);
    if (!written.ok()) Log::Line("window request: " + written.error().message);
  }
  OpenWindow(std::nullopt);
}

namespace {

// Names only the team, not an agent. No team gives the empty target, which is how a hover is taken
// away.
motion::PointerTarget characterOf(const std::optional<std::string>& team) {
  if (!team) return motion::PointerTarget::None();
  motion::PointerTarget target;
  target.Kind = motion::PointerTargetKind::Character;
  target.Id = team;
  return target;
}

}  // namespace

// Sets up what the launch options ask for beyond a normal run. It comes after the engine and the
// placement, and each mode needs the stage those were made for.
void App::DevelopmentModes() {
  PictureLog log = [](const std::string& l) { Log::Line(l); };
  if (options_.Cast > 0 && stage_) {
    Step("debug input", [this] {
      // Set before the cast is shown, so that its characters take up the right working state from
      // the start.
      if (auto state = DebugInput::WorkingState(options_.CastStates))
        stage_->Configure([state](const motion::StageSettings& s) {
          auto copy = s;
          copy.WorkingState =
              static_cast<motion::RigState>(*state);  // the same states in the same order
          return copy;
        });
      Show(DebugInput::Cast(options_.Cast, options_.CastStates), false, "debug input");
      // The hover and the panel wait for the cast's characters to be placed:
      // before that a hover finds nothing to point at.
      stage_->WhenCastPlaced([this] {
        // Counted from 0: with a cast of 3 the values 0 to 2 are taken, and anything else is
        // ignored.
        if (options_.CastHover && *options_.CastHover >= 0 && *options_.CastHover < options_.Cast) {
          // The target as the stage placed it: with one character per agent
          // it names the agent as well as the team.
          auto team = DebugInput::CastTeam(*options_.CastHover);
          stage_->Point(stage_->CharacterOf(team).value_or(characterOf(team)));
        }
        if (options_.CastPanel)
          stage_->OpenPanel(*options_.CastPanel == "stage"   ? motion::PanelTab::Stage
                            : *options_.CastPanel == "hours" ? motion::PanelTab::Hours
                                                             : motion::PanelTab::List);
      });
    });
  }
  if (options_.Play && stage_) {
    Step("debug input", [this, log] {
      if (auto scene = DebugInput::Scene(*options_.Play, common::L10n::Current())) {
        // Read before the scene is moved into the player on the next line. A scene of 10 s is
        // recorded for 11 s.
        double length = scene->Duration + 0.5 + 0.5;  // the lead-in, then a second to settle
        // While player_ is set, ConfigureStage leaves names, moments, board and language to the
        // scene.
        player_ = std::make_unique<ScriptPlayer>(*stage_, *queue_, std::move(*scene),
                                                 [](const std::string& l) { Log::Line(l); });
        player_->Start(0.5);
        if (options_.Record)
          Recorder::Start(host_ ? host_->Root() : rig::comp::ObjectRef{}, *queue_, *options_.Record,
                          length, log, [this] { Quit(); });
      } else {
        std::string names;
        for (const auto& n : DebugInput::SceneNames()) names += (names.empty() ? "" : ", ") + n;
        Log::Line("play: no scene '" + *options_.Play + "' (" + names + ")");
      }
    });
  }
  if (options_.Film) {
    // Films pump the loop themselves: they run as its first work, so that
    // their quit ends it.
    Post("films", [this, log] {
      auto names = Film::SceneList(*options_.Film, DebugInput::SceneNames());
      // Without a folder of its own a film run writes to "Films" in the state root. The path is
      // made absolute so that the log shows where the films really are.
      std::string folder =
          std::filesystem::absolute(options_.FilmOut ? std::filesystem::path(*options_.FilmOut)
                                                     : std::filesystem::path(root_.Path) / "Films")
              .lexically_normal()
              .string();
      // Counts every film as failed until Run says otherwise, so an exception is logged as 0 made.
      // With 5 scenes and a result of 1 the line says 4 of 5.
      int bad = static_cast<int>(names.size());
      try {
        Film::Island island;
        island.Host = stage_.get();
        island.Cast = cast_.get();
        island.PumpFor = [this](double seconds) { queue_->RunFor(seconds); };
        auto language = common::L10n::Current();
        island.Scene = [language](const std::string& name) {
          return DebugInput::Scene(name, language);
        };
        island.SceneNames = [] { return DebugInput::SceneNames(); };
        bad = Film::Run(island, host_ ? host_->Root() : rig::comp::ObjectRef{}, names, folder, log,
                        options_.FilmFrames);
      } catch (...) {
        Log::Error("film", std::current_exception());
      }
      Log::Line("films: " + std::to_string(static_cast<int>(names.size()) - bad) + " of " +
                std::to_string(names.size()) + " made without a capture timeout, in " + folder);
      Quit();
    });
  }
  if (options_.Command == InstanceCommand::Demo || options_.DemoStills)
    PlayDemo(options_.DemoStills ? "--demo-stills" : "--demo");
  // PlayDemo may have refused or failed, which leaves demo_ empty; the stills are then not begun.
  if (options_.DemoStills && demo_ && stage_) {
    Step("demonstration stills", [this, log] {
      stage_->Binding().SetSmooth(false);
      DemoStills::StageSeam seam;
      seam.TeamIds = [this] { return stage_->Stage().TeamIds(); };
      seam.Point = [this](const std::optional<std::string>& team) {
        stage_->Point(characterOf(team));
      };
      DemoStills::Start(
          host_ ? host_->Root() : rig::comp::ObjectRef{}, *queue_, *options_.DemoStills, seam,
          [this] { return demo_ != nullptr; }, log, [this] { Quit(); });
    });
  }
}

}  // namespace oskel::island

namespace oskel::island {

// Replaces the live view with a made-up one until EndDemo. It is refused while one is playing,
// during the end, without a stage, and in runs that are not interactive or show a made-up island
// already.
void App::PlayDemo(const std::string& reason) {
  if (demo_) {
    Log::Line("demonstration: already playing (" + reason + ")");
    return;
  }
  if (!stage_ || !queue_ || closing_ || !Interactive() || options_.SyntheticIsland()) {
    Log::Line("demonstration: not in this run (" + reason + ")");
    return;
  }
  std::shared_ptr<IslandDemo> demo;
  try {
    auto language = common::L10n::Current();
    DemoNames::Namer namer = [language](int n) { return common::IslandText(language).DemoTeam(n); };
    demo = std::make_shared<IslandDemo>(
        root_.Path, root_.IsTestRoot, namer,
        [this](std::function<void()> action) { Post("demonstration event", std::move(action)); },
        [](const std::string& l) { Log::Line(l); }, std::nullopt, std::nullopt, programFolder_);
    // The handlers are kept by the demonstration itself, so a strong pointer in them would keep it
    // alive for good. Comparing with demo_ also drops late events of a demonstration that has
    // ended.
    std::weak_ptr<IslandDemo> weak = demo;
    demo->AddIslandChanged([this, weak](const common::IslandUpdate& update) {
      if (demo_ && demo_ == weak.lock()) Show(update, true, "demonstration update");
    });
    demo->AddEnded([this, weak](const std::string& why) {
      if (demo_ && demo_ == weak.lock()) EndDemo(why);
    });
    // Set before anything is shown or started: it holds back the engine's updates and lets the
    // demonstration's own pass the check above.
    demo_ = demo;
    // The signal tells others that a demonstration is on. If it cannot be made, that is logged and
    // the demonstration plays all the same.
    auto signal = DemonstrationSignal::Announce(root_.Path);
    if (signal.ok())
      demoSignal_.emplace(std::move(*signal));
    else
      Log::Line("error in demonstration signal: " + signal.error().message);
    Log::Line("demonstration: starts (" + reason + "); the live view waits");
    stage_->HostVisitors(true);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Shown before the start, so that the live teams are off the stage when the first made-up ones
    // come.
    Show(IslandDemo::Clearing(now), true, "demonstration start");
    demo->Start();
  } catch (...) {
    Log::Error("demonstration", std::current_exception());
    // What has to be undone depends on how far it got. Once demo_ is set, EndDemo brings back the
    // live view; before that the new object only has to be disposed; and if it was never made
    // there is nothing to do.
    if (demo_ && demo_ == demo)
      EndDemo("could not start");
    else if (demo)
      demo->Dispose();
  }
}

void App::EndDemo(const std::string& reason) {
  if (!demo_) return;
  // Taken out of the member before it is disposed, so that an ended event fired during the
  // disposal finds demo_ empty and does not come back in here.
  auto demo = std::move(demo_);
  demo_.reset();
  Step("demonstration engine dispose", [&] { demo->Dispose(); });
  Step("demonstration signal", [&] { demoSignal_.reset(); });
  if (!closing_ && stage_) {
    stage_->HostVisitors(false);
    // Taken from the engine as it is now, because its updates were dropped during the
    // demonstration. If version 7 was shown before and the engine has reached 12, then 12 is
    // shown, shownVersion_ becomes 12 and the next to pass is 13. Without an engine the island is
    // empty.
    common::IslandState island = engine_ ? engine_->Link().Island() : common::IslandState::Empty();
    shownVersion_ = island.Version;
    common::IslandUpdate update;
    update.State = island;
    update.Kind = common::UpdateKind::Change;
    Show(update, false, "island update");
    Log::Line("demonstration: ended (" + reason +
              "); the live view is back: " + std::to_string(island.TeamItems().size()) +
              " teams, island v" + std::to_string(island.Version));
  } else {
    Log::Line("demonstration: ended (" + reason + ")");
  }
}

}  // namespace oskel::island
