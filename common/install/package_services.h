#pragma once
// A store package's services as one small synchronous seam: its startup task
// (open at login), how this process was activated, and opening a web link.
// Neither build runs in a package, so the startup task and the activation
// answer alike on both systems (package_services.cpp). Platforms implement
// the link opener (package_services_linux.cpp with xdg-open,
// package_services_win32.cpp through the shell).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oskel::common {

enum class StartupTaskState {
  Disabled = 0,
  DisabledByUser = 1,
  Enabled = 2,
  DisabledByPolicy = 3,
  EnabledByPolicy = 4
};
enum class PackageActivationKind { Launch, Protocol, StartupTask, CommandLineLaunch, Other };

struct PackageActivation {
  PackageActivationKind Kind = PackageActivationKind::Launch;
  std::optional<std::string> Link;
  bool operator==(const PackageActivation&) const = default;
};

// A failed platform step: "<step> (0x<8 upper-case hex digits>)".
class WinRtException : public std::runtime_error {
 public:
  WinRtException(std::string_view step, std::uint32_t code);
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

namespace ResultCodes {
inline constexpr std::uint32_t kNotFound = 0x80070490;
inline constexpr std::uint32_t kTimeout = 0x800705B4;
inline constexpr std::uint32_t kCancelled = 0x800704C7;
inline constexpr std::uint32_t kInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kFail = 0x80004005;
}  // namespace ResultCodes

struct PackageStartupTasks {
  // Each raises WinRtException; with no package, "no startup task <id> in
  // this package" and the not-found code.
  static StartupTaskState State(const std::string& taskId);
  static StartupTaskState Enable(const std::string& taskId);
  static StartupTaskState Disable(const std::string& taskId);
};

struct PackageActivations {
  // None for a process that was not activated through a package.
  static std::optional<PackageActivation> Current();
};

// A link as the launcher takes it: an absolute http, https or mailto URI.
struct WindowsUri {
  std::string RawText;
  // Raises "Uri.CreateUri" for anything else.
  static WindowsUri Create(std::string_view text);
  static std::string Raw(const WindowsUri& uri) { return uri.RawText; }
};

struct ShellLauncher {
  static constexpr int kLimitSeconds = 20;
  // True when the platform launched the link. The link reaches the opener as
  // one argument and is never read by a shell.
  static bool LaunchUri(std::string_view link);
};

}  // namespace oskel::common
