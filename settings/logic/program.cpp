/*
 * Takes one launch from its arguments to an exit code. Main works in a fixed order: the
 * environment is vetted before the state root is resolved, the root decides which switches count,
 * and the folder must exist before the log opens. After that the launch rings an open window,
 * starts the island, or becomes the window through the SetWindowRun callback, with
 * RunWithoutWindow standing in when that yields no result. Options, root, folder problem and both
 * callbacks live in function-local statics, so the callbacks must be set before Main, and the
 * accessors hold this run's values once Main has filled them.
 */
#include "settings/logic/program.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/environment.h"
#include "base/file_io.h"
#include "common/install/app_version.h"
#include "common/install/direct_install.h"
#include "common/install/install_platform.h"
#include "common/install/startup_guard.h"
#include "common/kernel/named_objects.h"
#include "common/state/state_folder_check.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/process_facts.h"
#include "common/text/l10n.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/thread_queue.h"
#include "settings/logic/ui_queue.h"
#include "settings/logic/window_instance.h"
#include "settings/logic/window_pages.h"
#include "shop/channel/shop_channel.h"

namespace oskel::settings {
namespace fs = std::filesystem;
namespace {

// Copies the value, because Main changes the environment afterwards and the pointer from getenv
// may not outlive that. An unset variable is none, while a set but empty one is an empty string.
std::optional<std::string> processVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Options& options() {
  static Options o;
  return o;
}

common::StateRoot& root() {
  static common::StateRoot r;
  return r;
}

std::optional<std::string>& folderProblem() {
  static std::optional<std::string> problem;
  return problem;
}

Program::WindowRun& windowRun() {
  static Program::WindowRun run;
  return run;
}

Program::TellRun& tellRun() {
  static Program::TellRun run;
  return run;
}

// Puts one space between words: {"--pane", "home"} becomes "--pane home".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

void Program::SetWindowRun(WindowRun run) {
  windowRun() = std::move(run);
}

void Program::SetTell(TellRun tell) {
  tellRun() = std::move(tell);
}

// The caption is looked up in the current language, so a caller that wants the user's language
// must choose it first, as Main does when the state folder fails.
void Program::Tell(const common::StateRoot& root, const std::string& line,
                   const std::string& text) {
  std::cerr << "OskelSettings: " << line << std::endl;
  // A test root or a missing callback ends here, with the line on standard error already written.
  if (root.IsTestRoot || !tellRun()) return;
  try {
    (void)tellRun()(std::string(common::L10n::T("oskel", common::L10n::Current())), text,
                    common::MessageKind::Error);
  } catch (...) {
    // The line on standard error has said it.
  }
}

const Options& Program::CurrentOptions() {
  return options();
}

const common::StateRoot& Program::Root() {
  return root();
}

const std::optional<std::string>& Program::FolderProblem() {
  return folderProblem();
}

std::optional<std::string> Program::KeptVariable(const std::string& name,
                                                 common::InstallPlatform::KeptEnvironment target) {
  return common::InstallPlatform::KeptVariable(name, target);
}

// The folder of the running executable; the platform's own answer serves when that path cannot be
// found.
std::string Program::ProgramFolder() {
  if (auto exe = base::executablePath()) return fs::path(*exe).parent_path().string();
  return common::InstallPlatform::ProgramFolder();
}

// Falls back to the program beside this one unless the given path passes both checks; a rejected
// path is logged, while none or an empty text falls back silently.
std::string Program::IslandExe(const std::optional<std::string>& oskel) {
  if (oskel && !oskel->empty()) {
    std::error_code ec;
    fs::path given(*oskel);
    // With the error code overload, a path that cannot be examined counts as no file instead of
    // throwing.
    if (given.is_absolute() && fs::is_regular_file(given, ec)) return *oskel;
    Log::Line("--oskel " + *oskel + " ignored: not the full path of a program file");
  }
  return (fs::path(ProgramFolder()) / common::InstallPlatform::IslandProgramFile()).string();
}

// A page outside these three gives none, and Main then rings the plain "show" event.
std::optional<std::string> Program::PaneToPass(const std::optional<std::string>& pane) {
  if (pane && (*pane == "today" || *pane == "home" || *pane == "settings")) return pane;
  return std::nullopt;
}

bool Program::IslandRunning(const common::StateRoot& root) {
  // A flock mutex "exists" while a live island holds it: taking it at once
  // means nobody does.
  auto mutex = common::NamedMutex::Open(common::StateRoot::InstanceName(root.Path, "instance"));
  if (!mutex) return true;  // refused: it is there, but not for us to see
  // The wait of zero makes this a probe: a mutex that is held answers at once instead of blocking
  // the launch.
  if (!mutex->Wait(std::chrono::milliseconds(0))) return true;
  // Given back straight away, since a probe that kept the mutex would itself look like a running
  // island to the next one.
  mutex->Release();
  return false;
}

// False tells Main to carry on and become the window itself, so a failed start does not end the
// launch.
bool Program::StartIslandForWindow(const std::optional<std::string>& pane) {
  std::string exe =
      (fs::path(ProgramFolder()) / common::InstallPlatform::IslandProgramFile()).string();
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return false;
  // No pane compares unequal to "settings" and so gets "--open".
  std::string argument = pane == std::optional<std::string>("settings") ? "--settings" : "--open";
  // The island's switches open Today or the remembered settings page; any
  // other page waits for the window it opens as a window request, which the
  // window takes when it opens.
  if (pane && *pane != "today" && WindowPages::IsPage(*pane)) {
    // Written before the island starts, so that the request is already there when the window
    // opens. A failed write is logged and the island is started all the same; only the page asked
    // for is lost.
    auto written = shop::ShopChannel::WriteRequest(root().Path, {*pane, std::nullopt, 0});
    if (!written.ok()) Log::Line("window request for " + *pane + ": " + written.error().message);
  }
  try {
    auto started = common::EngineProcess::StartDetached(exe, {argument}, ProgramFolder());
    if (!started) {
      Log::Line("error in island start for the window: " + started.error().Step + ": " +
                std::to_string(started.error().Code));
      return false;
    }
    Log::Line("started on its own while the island was not running: Oskel started (pid " +
              std::to_string(*started) + ") to open the window");
    return true;
  } catch (...) {
    Log::Error("island start for the window", std::current_exception());
    return false;
  }
}

// The callbacks from Listen do no work themselves but post to the queue; this thread sleeps until
// the close task sets the flag. The tasks refer to locals of this function, which is why it must
// not return while the instance can still call back.
int Program::RunWithoutWindow(WindowInstance& instance) {
  ThreadQueue queue;
  std::mutex lock;
  std::condition_variable closed;
  bool closing = false;
  instance.Listen([&queue] { UiQueue::Post(queue, [] { Log::Line("asked to come forward"); }); },
                  [&] {
                    UiQueue::Post(queue, [&] {
                      Log::Line("asked to close");
                      // The flag changes under the same lock the waiting side holds while it tests
                      // it, so the wake-up cannot fall between test and sleep.
                      std::lock_guard g(lock);
                      closing = true;
                      closed.notify_all();
                    });
                  },
                  [&queue](const std::string& word) {
                    // The word is copied into the task, as the reference need not outlive the
                    // callback.
                    UiQueue::Post(queue, [word] { Log::Line("asked to come forward on " + word); });
                  });
  Log::Line("window: listening (no window is drawn yet)");
  {
    std::unique_lock g(lock);
    // The predicate covers a close that came before the wait began, and wake-ups without a cause.
    closed.wait(g, [&] { return closing; });
  }
  // The listeners post to this queue: they stop before it goes.
  instance.Dispose();
  return kSuccess;
}

// Until the log opens, refusals can go only to standard error or the dialog. Later endings write
// "exit" to the log before they return their code.
int Program::Main(const std::vector<std::string>& args) {
  // 1. The version, only as the sole argument.
  if (args.size() == 1 && args[0] == "--version") return common::AppVersionInfo::PrintAndExit();
  // Asked before the check for unknown switches, so a call for help is answered even beside a
  // misspelt switch.
  if (Options::AsksForHelp(args)) {
    std::cout << Options::Usage() << std::flush;
    return kSuccess;
  }
  // Refused before the environment or the state folder has been touched.
  if (auto unknown = Options::Unknown(args)) {
    std::cerr << "OskelSettings: unknown switch " << *unknown
              << "\n(OskelSettings --help lists the options)" << std::endl;
    return kRefusedSwitch;
  }

  // 2-4. The state-root override, vetted; the island started from here
  // inherits exactly what is kept.
  bool versioned = common::AppVersionInfo::Version().has_value();
  std::string note;
  auto vetted = common::StartupGuard::StateOverride(
      processVariable("OSKEL_STATE_ROOT"),
      KeptVariable("OSKEL_STATE_ROOT", common::InstallPlatform::KeptEnvironment::User),
      KeptVariable("OSKEL_STATE_ROOT", common::InstallPlatform::KeptEnvironment::Machine),
      versioned, note);
  if (vetted)
    (void)base::setEnvironmentVariable("OSKEL_STATE_ROOT", *vetted);
  else
    (void)base::unsetEnvironmentVariable("OSKEL_STATE_ROOT");
  (void)common::StartupGuard::ClearDeveloperVariables(
      versioned, vetted.has_value(), processVariable,
      [](const std::string& name) { (void)base::unsetEnvironmentVariable(name); });
  // Must follow the vetting: every later step, from the switches to the log and the window's
  // ownership, goes by this root.
  root() = common::StateRoot::Resolve(vetted, common::StateRoot::LocalAppDataFolder());

  // 5. Switches, the review ones only under a test root.
  std::vector<std::string> ignored;
  // The switches dropped here are collected in `ignored` and reported further down, because there
  // is no log yet.
  options() = Options::Parse(WindowSwitches::Honoured(args, root().IsTestRoot, ignored));
  const Options& o = options();

  // 6-7.
  if (common::DirectInstall::RefusesToRun(common::DirectInstall::ThisCopy(), root().IsTestRoot))
    return kTestIdentity;
  std::string movedAside, error;
  // The remaining steps keep their files under this folder, so a failure ends the launch here.
  if (!common::StartupGuard::EnsureFolder(root().Path, movedAside, error)) {
    // No log can be kept without the folder: the user is told directly.
    (void)common::L10n::UseSystemLanguage(o.Language ? std::optional<std::string_view>(*o.Language)
                                                     : std::nullopt);
    if (error.empty()) error = "it cannot be made";
    Tell(root(), "the state folder " + root().Path + " cannot be made: " + error,
         std::string(common::L10n::T("startup.failed", common::L10n::Current())) + "\n\n" +
             root().Path + "\n" + error);
    return kNoStateFolder;
  }

  // 8-11. The log.
  Log::Open(root().Path);
  // Set after the log is open, so that an exception nobody caught leaves a line before the abort.
  // There may be no current exception, for terminate can also be called without one.
  std::set_terminate([] {
    if (auto e = std::current_exception()) Log::Error("unhandled", e);
    std::abort();
  });
  Log::Line("start pid " + std::to_string(common::CurrentProcessId()) + "; state root " +
            root().Path + (root().IsTestRoot ? " (OSKEL_STATE_ROOT)" : "") + "; " + joined(args));
  Log::Line("copy: " + common::AppPackage::Describe(root().Path, root().IsTestRoot) + "; " +
            common::AppVersionInfo::Describe(common::AppVersionInfo::Version()));
  // A folder the log could not be opened in says why here, as the island
  // says it: a bare "no log" would hide that nothing is saved either.
  folderProblem() = common::StateFolderProblem(root().Path);
  if (folderProblem()) {
    std::string line = "the state folder " + root().Path +
                       " cannot be written: " + *folderProblem() +
                       "; settings cannot be saved there";
    std::cerr << "OskelSettings: " << line << std::endl;
    Log::Line(line);
  }
  if (!ignored.empty())
    Log::Line(joined(ignored) +
              " ignored: review switches, only with a test state root (OSKEL_STATE_ROOT)");

  // 12. Close the open window.
  if (o.Close) {
    bool rang = WindowInstance::Signal(root(), "close");
    Log::Line(rang ? "close: the open window was asked to close" : "close: no window is open");
    Log::Line("exit");
    return rang ? kSuccess : kNoWindow;
  }

  // 13.
  auto identity = common::TaskbarIdentity::Apply(common::AppPackage::Kind(root().IsTestRoot));
  Log::Line("taskbar identity: " + identity.value_or("none on this desktop"));

  // A capture or bench run neither starts the island nor claims ownership, so it can run beside an
  // open window.
  const bool review = o.Capture.has_value() || o.Bench.has_value();
  // 14. No island: the island opens the window itself. Never from a test root.
  if (!review && !root().IsTestRoot && !IslandRunning(root()) && StartIslandForWindow(o.Pane)) {
    Log::Line("exit");
    return kSuccess;
  }

  // 15. One window per state folder.
  std::unique_ptr<WindowInstance> instance;
  if (!review) {
    instance = std::make_unique<WindowInstance>(root());
    if (!instance->Owns()) {
      Log::Line("already open: asking it to come forward");
      auto pane = PaneToPass(o.Pane);
      // For example "home" rings that page's own event, while "appearance" is not passed on and
      // rings "show".
      std::string event = pane ? std::string(WindowPages::Signal(*pane)) : "show";
      auto deadline = std::chrono::steady_clock::now() + kHandOverFor;
      bool rang = false;
      // The first ring comes before the clock is read, so there is at least one. With a pause of
      // 250 ms and a limit of 10 s, a window that stays silent is rung about 40 times.
      while (!(rang = WindowInstance::Signal(root(), event)) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kHandOverPause);
      instance.reset();
      Log::Line(rang ? "handed over: " + event : "the open window did not answer");
      Log::Line("exit");
      return rang ? kSuccess : kNoWindow;
    }
  }

  // 16-17.
  auto language = common::L10n::UseSystemLanguage(
      o.Language ? std::optional<std::string_view>(*o.Language) : std::nullopt);
  Log::Line(std::string("language ") +
            (language == common::Language::SimplifiedChinese ? "SimplifiedChinese" : "English"));

  // 18-19.
  int code = kSuccess;
  try {
    std::optional<int> ran;
    // The instance is null exactly in review runs. No value back means no display: an ordinary
    // launch then goes on without a window, while a review run has nothing to draw and fails.
    if (windowRun()) ran = windowRun()(instance.get());
    if (ran) {
      code = *ran;
    } else if (instance) {
      code = RunWithoutWindow(*instance);
    } else if (review) {
      Log::Line("no display: the window cannot be drawn for a capture or a bench");
      code = kFailed;
    }
  } catch (...) {
    // Caught here, an exception becomes the exit code kFailed and the steps below still run; it
    // does not reach the terminate handler.
    Log::Error("main", std::current_exception());
    code = kFailed;
  }
  // Ownership ends before the last log line, so "exit" is written with the instance already gone.
  instance.reset();
  Log::Line("exit");
  return code;
}

}  // namespace oskel::settings
