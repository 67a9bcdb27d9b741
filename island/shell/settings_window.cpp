#include "island/shell/settings_window.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/never_destroyed.h"
#include "common/dialog/foreground.h"
#include "common/install/app_version.h"
#include "common/install/install_platform.h"
#include "common/kernel/named_objects.h"
#include "common/settings/settings_values.h"
#include "common/supervision/engine_process.h"

namespace oskel::island {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

struct LastStart {
  std::mutex lock;
  std::shared_ptr<common::EngineProcess> process;
  std::chrono::steady_clock::time_point at;
};
LastStart& lastStart() {
  static base::NeverDestroyed<LastStart> last;
  return *last;
}

// The short waits after an open (asking a starting window again, watching a
// fresh start for an early failure) run on threads of their own. They are
// kept, not detached: the island stops and joins them before it goes, so
// none calls back into a closed island or runs on while the program exits.
class Watches {
 public:
  static Watches& shared() {
    static base::NeverDestroyed<Watches> watches;
    return *watches;
  }
  // `work` gets a pause: it waits up to the given time and says false once
  // the watches are being stopped.
  void start(std::function<void(const std::function<bool(std::chrono::milliseconds)>&)> work) {
    std::lock_guard<std::mutex> g(lock_);
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    running_.push_back({std::thread([this, work = std::move(work), done] {
                          work([this](std::chrono::milliseconds d) { return pause(d); });
                          done->store(true);
                        }),
                        done});
  }
  void stopAll() {
    std::vector<Running> running;
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
      running.swap(running_);
    }
    changed_.notify_all();
    for (auto& r : running) r.thread.join();
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = false;
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> g(lock_);
    return !changed_.wait_for(g, d, [&] { return stopping_; });
  }
  void reapFinished() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Running> running_;
};

// The settings program this island started within the last 20 s, while it
// runs: a window that may not listen yet.
std::shared_ptr<common::EngineProcess> startingWindow() {
  auto& last = lastStart();
  std::lock_guard<std::mutex> g(last.lock);
  if (!last.process || std::chrono::steady_clock::now() - last.at > 20s) return nullptr;
  if (last.process->WaitForExit(0ms)) return nullptr;
  return last.process;
}

bool signalNamed(const std::string& instanceName) {
  auto event = common::NamedEvent::OpenExisting(instanceName);
  if (!event.ok()) return false;
  event->Set();
  return true;
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::string> SettingsWindow::ExePath(const std::string& programFolder) {
  const char* named = std::getenv("OSKEL_SETTINGS_EXE");
  if (named && *named && isFile(named)) return std::string(named);
  std::string beside =
      (fs::path(programFolder) / common::InstallPlatform::SettingsProgramFile()).string();
  if (isFile(beside)) return beside;
  return std::nullopt;
}

bool SettingsWindow::Signal(const common::StateRoot& root, const std::string& name) {
  return signalNamed(common::StateRoot::InstanceName(root.Path, "settings-window." + name));
}

void SettingsWindow::StopWatches() {
  Watches::shared().stopAll();
}

bool SettingsWindow::StillStarting() {
  return startingWindow() != nullptr;
}

void SettingsWindow::Close(const common::StateRoot& root, const LogLine& log) {
  if (Signal(root, "close")) return;
  auto starting = startingWindow();
  if (!starting) return;
  starting->Terminate(1);
  if (log) log("settings window ended while it was still starting");
}

bool SettingsWindow::Open(const common::StateRoot& root, const std::optional<std::string>& page,
                          const EarlyExit& earlyExit, const std::string& programFolder,
                          const LogLine& log) {
  // The window that comes forward, or the program started now, is another
  // process: without this grant Windows leaves the foreground where it is
  // and the settings window only flashes on the taskbar.
  (void)common::Foreground::AllowSetForegroundWindow(common::Foreground::kAny);
  std::string pageEvent = page ? std::string(common::WindowPages::Signal(*page)) : std::string();
  if (page && Signal(root, pageEvent)) return true;
  if (Signal(root, "show")) return true;
  auto exe = ExePath(programFolder);
  if (!exe) return false;
  if (StillStarting()) {
    if (log) log("settings window still starting: asking it again once it listens");
    // Names made here, so the watch does no more than open and set events.
    std::string pageName = pageEvent.empty() ? std::string()
                                             : common::StateRoot::InstanceName(
                                                   root.Path, "settings-window." + pageEvent);
    std::string showName = common::StateRoot::InstanceName(root.Path, "settings-window.show");
    Watches::shared().start([pageName, showName](const auto& pause) {
      auto end = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < end) {
        if (!pageName.empty() && signalNamed(pageName)) return;
        if (signalNamed(showName)) return;
        if (!pause(250ms)) return;
      }
    });
    return true;
  }
  std::vector<std::string> arguments;
  if (page) arguments = {"--pane", *page};
  // Started like the engine: one process creation at a time in the whole
  // program, argv handed over as it is, no shell.
  auto started = common::EngineProcess::Start(*exe, arguments, {},
                                              fs::path(*exe).parent_path().string(), nullptr);
  if (!started) {
    if (log)
      log("error in settings window start: " + started.error().Step + ": " +
          std::to_string(started.error().Code));
    return false;
  }
  std::shared_ptr<common::EngineProcess> process(std::move(*started));
  // The settings program does not read what we would write to it.
  process->CloseInput();
  if (log) log("settings window started (pid " + std::to_string(process->Pid()) + ")");
  {
    auto& last = lastStart();
    std::lock_guard<std::mutex> g(last.lock);
    last.process = process;
    last.at = std::chrono::steady_clock::now();
  }
  if (earlyExit) {
    Watches::shared().start([process, earlyExit, log](const auto& pause) {
      const auto end = std::chrono::steady_clock::now() + 6000ms;
      while (!process->WaitForExit(0ms)) {
        if (std::chrono::steady_clock::now() >= end || !pause(50ms)) return;
      }
      auto code = process->ExitCode();
      if (!code || !common::WindowExit::IsFailure(static_cast<int>(*code))) return;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", *code);
      if (log) log(std::string("settings window ended at its start: exit code 0x") + hex);
      earlyExit(*code);
    });
  }
  return true;
}

std::optional<common::OskelSettings::SaveError> SettingsWindow::Change(
    const common::StateRoot& root, const std::function<void(common::OskelSettings&)>& edit,
    const LogLine& log) {
  auto changed = common::OskelSettings::Update(root.Path, edit);
  if (changed) return std::nullopt;
  if (log) log("error in settings save: " + changed.error().message);
  return changed.error();
}

bool TryOnLease::WindowAlive(const common::StateRoot& root) {
  // Only a live holder keeps the window's mutex file locked.
  auto mutex =
      common::NamedMutex::Open(common::StateRoot::InstanceName(root.Path, "settings-window"));
  if (!mutex.ok()) return true;
  if (!mutex->Wait(0ms)) return true;
  mutex->Release();
  return false;
}

bool TryOnLease::EndOrphaned(const common::StateRoot& root, const std::function<bool()>& alive,
                             std::string& pack,
                             std::optional<common::OskelSettings::SaveError>* unended) {
  if (alive ? alive() : WindowAlive(root)) return false;
  common::SmallRead outcome;
  auto settings = common::OskelSettings::Load(root.Path, outcome);
  if (!settings.tryOn) return false;
  bool ended = false;
  auto updated = common::OskelSettings::Update(root.Path, [&](common::OskelSettings& s) {
    if (s.tryOn) pack = *s.tryOn;
    ended = s.tryOn.has_value();
    s.tryOn.reset();
  });
  if (!updated.ok()) {
    if (pack.empty()) pack = *settings.tryOn;
    if (unended) *unended = updated.error();
    return false;
  }
  return ended;
}

}  // namespace oskel::island
