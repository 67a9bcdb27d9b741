#include "island/shell/settings_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/never_destroyed.h"
#include "common/install/app_version.h"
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

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::string> SettingsWindow::ExePath(const std::string& programFolder) {
  const char* named = std::getenv("OSKEL_SETTINGS_EXE");
  if (named && *named && isFile(named)) return std::string(named);
  std::string beside = (fs::path(programFolder) / "OskelSettings").string();
  if (isFile(beside)) return beside;
  return std::nullopt;
}

bool SettingsWindow::Signal(const common::StateRoot& root, const std::string& name) {
  auto event = common::NamedEvent::OpenExisting(common::StateRoot::InstanceName(root.Path, "settings-window." + name));
  if (!event.ok()) return false;
  event->Set();
  return true;
}

bool SettingsWindow::StillStarting() {
  auto& last = lastStart();
  std::lock_guard<std::mutex> g(last.lock);
  if (!last.process || std::chrono::steady_clock::now() - last.at > 20s) return false;
  return !last.process->WaitForExit(0ms);
}

bool SettingsWindow::Open(const common::StateRoot& root, const std::optional<std::string>& page,
                          const EarlyExit& earlyExit, const std::string& programFolder, const LogLine& log) {
  std::string pageEvent = page ? std::string(common::WindowPages::Signal(*page)) : std::string();
  if (page && Signal(root, pageEvent)) return true;
  if (Signal(root, "show")) return true;
  auto exe = ExePath(programFolder);
  if (!exe) return false;
  if (StillStarting()) {
    if (log) log("settings window still starting: asking it again once it listens");
    std::thread([root, pageEvent] {
      auto end = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < end) {
        if (!pageEvent.empty() && Signal(root, pageEvent)) return;
        if (Signal(root, "show")) return;
        std::this_thread::sleep_for(250ms);
      }
    }).detach();
    return true;
  }
  std::vector<std::string> arguments;
  if (page) arguments = {"--pane", *page};
  // Started like the engine: one process creation at a time in the whole
  // program, argv handed over as it is, no shell.
  auto started = common::EngineProcess::Start(*exe, arguments, {}, fs::path(*exe).parent_path().string(), nullptr);
  if (!started) {
    if (log) log("error in settings window start: " + started.error().Step + ": " + std::to_string(started.error().Code));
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
    std::thread([process, earlyExit, log] {
      if (!process->WaitForExit(6000ms)) return;
      auto code = process->ExitCode();
      if (!code || !common::WindowExit::IsFailure(static_cast<int>(*code))) return;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", *code);
      if (log) log(std::string("settings window ended at its start: exit code 0x") + hex);
      earlyExit(*code);
    }).detach();
  }
  return true;
}

void SettingsWindow::Change(const common::StateRoot& root, const std::function<void(common::OskelSettings&)>& edit,
                            const LogLine& log) {
  auto changed = common::OskelSettings::Update(root.Path, edit);
  if (!changed && log) log("error in settings save: " + changed.error().message);
}

bool TryOnLease::WindowAlive(const common::StateRoot& root) {
  // Only a live holder keeps the window's mutex file locked.
  auto mutex = common::NamedMutex::Open(common::StateRoot::InstanceName(root.Path, "settings-window"));
  if (!mutex.ok()) return true;
  if (!mutex->Wait(0ms)) return true;
  mutex->Release();
  return false;
}

bool TryOnLease::EndOrphaned(const common::StateRoot& root, const std::function<bool()>& alive, std::string& pack) {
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
  return updated.ok() && ended;
}

}  // namespace oskel::island
