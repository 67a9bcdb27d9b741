#pragma once
// The guards the island runs before anything else: vetting the state-root
// override, clearing developer variables in a released build, and making
// sure the state folder exists.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

struct StartupGuard {
  // The developer variables a versioned build clears, in order.
  static const std::vector<std::string>& DeveloperVariables();

  // The override path, or none with a note saying why. A value kept in the
  // user's or machine's stored environment is a leftover, not a test run,
  // and a versioned build ignores it.
  static std::optional<std::string> StateOverride(const std::optional<std::string>& processValue,
                                                  const std::optional<std::string>& userValue,
                                                  const std::optional<std::string>& machineValue,
                                                  bool versionedBuild, std::string& note);
  // Clears the non-empty developer variables (none in a development build
  // or under an override) and names them.
  static std::vector<std::string> ClearDeveloperVariables(
      bool versionedBuild, bool overrideInForce,
      const std::function<std::optional<std::string>(const std::string&)>& read,
      const std::function<void(const std::string&)>& clear);
  // Makes the folder, for the current user alone (MakeFolderPrivate). A
  // file standing where it belongs is moved aside as
  // <path>.moved-aside-yyyyMMdd-HHmmss (local time of `clock`, else now).
  static bool EnsureFolder(const std::string& path, std::string& movedAside, std::string& error,
                           std::optional<std::time_t> clock = std::nullopt);
  static bool IsFullPath(std::string_view text);
  // Trimmed and compared without regard to case.
  static bool Same(std::string_view a, std::string_view b);
};

}  // namespace oskel::common
