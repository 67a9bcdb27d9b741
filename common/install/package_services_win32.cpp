// Windows side of the package services. This build is never packaged: it
// has no startup task and no package activation, and it opens links through
// the shell.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "base/wide_text.h"
#include "common/install/package_services.h"

namespace oskel::common {
namespace {

StartupTaskState noTask(const std::string& taskId) {
  throw WinRtException("no startup task " + taskId + " in this package", ResultCodes::kNotFound);
}

}  // namespace

StartupTaskState PackageStartupTasks::State(const std::string& taskId) {
  return noTask(taskId);
}
StartupTaskState PackageStartupTasks::Enable(const std::string& taskId) {
  return noTask(taskId);
}
StartupTaskState PackageStartupTasks::Disable(const std::string& taskId) {
  return noTask(taskId);
}

std::optional<PackageActivation> PackageActivations::Current() {
  return std::nullopt;
}

bool ShellLauncher::LaunchUri(std::string_view link) {
  WindowsUri uri = WindowsUri::Create(link);
  auto wide = base::wideText(uri.RawText);
  if (!wide) throw WinRtException("Uri.CreateUri", ResultCodes::kInvalidArgument);
  // The link is the file to open, never a command line: no shell reads it.
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace oskel::common
