#pragma once
// Where the engine's own files live, and a few path rules the engine shares:
// the state root (OSKEL_STATE_ROOT or the user's local application-data
// folder), the engine folder in it, the project registry file, the user's
// home and temporary folders, the frame loop's drift-corrected schedule, the
// absolute-path test, and a Codex process's home folder.
//
// Paths are strings with forward slashes; folders carry no trailing "/"
// (except a root such as "/" or "C:/").
//
// Platforms implement the system calls of this header in state_location_linux.cpp (and
// state_location_win32.cpp); the rest lives in state_location.cpp.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

class WindowsStateLocation {
 public:
  static constexpr const char* environmentKey = "OSKEL_STATE_ROOT";

  // Computed once per process.
  static const std::string& home();
  static const std::optional<std::string>& overrideRoot();

  // The override rule: a missing or empty value gives none; any other value
  // is a folder with "." and ".." resolved (a relative value is taken
  // relative to the current folder).
  static std::optional<std::string> root(const std::map<std::string, std::string>& environment);
  static std::string stateRoot(const std::optional<std::string>& overrideRoot);
  static std::string engineDirectory(const std::optional<std::string>& overrideRoot);
  static std::string projectRegistry(const std::optional<std::string>& overrideRoot);
  // Computed on every use.
  static std::vector<std::string> temporaryRoots();

  // The rules above over given answers of the system, for tests and for
  // the platform files.
  static std::string stateRootFrom(const std::optional<std::string>& overrideRoot,
                                   const std::optional<std::string>& localAppData,
                                   const std::string& home);
  static std::vector<std::string> temporaryRootsFrom(
      const std::string& userTemp, const std::optional<std::string>& windowsFolder);
};

// What the platform knows about well-known folders; answers use "/".
struct KnownFolders {
  static std::optional<std::string> localAppData();
  static std::optional<std::string> profile();
  static std::optional<std::string> windows();
  // The user's cache folder: XDG_CACHE_HOME when it is absolute, else the
  // profile's ".cache"; absent without a profile.
  static std::optional<std::string> userCache();
  static std::string userHomeFallback();
  static std::string userTemporary();
  static std::string currentDirectory();
};

struct WindowsRunSchedule {
  double interval = 2;
  base::Instant due;

  WindowsRunSchedule(double interval, base::Instant start) : interval(interval), due(start) {}
  // Seconds to wait until the next run; moves `due`. A late run, or a clock
  // that went back, re-anchors the schedule at now + interval.
  double advance(base::Instant now);
  bool operator==(const WindowsRunSchedule&) const = default;
};

// The engine's path form on Windows is what the system's answers give once
// their backslashes are turned: "C:/Users/x" (no "/" before the drive),
// "//server/share/x" for a share. Linux paths begin with "/" and are taken
// as they are, so one test of absoluteness serves both systems.
struct WindowsPaths {
  // "/x", "C:\x", "c:/x" and "\\server\share" are absolute; "x/y", "\x",
  // "C:" and "C:x" (relative to a drive's current folder) are not.
  static bool isAbsolute(std::string_view path);
  // A drive or share path in that form ("C:\x" → "C:/x", "\\s\x" →
  // "//s/x"); any other text is returned as it is (a backslash is an
  // ordinary character of a Linux name).
  static std::string engineForm(std::string path);
};

struct AgentActivityRate {
  // CPU seconds per elapsed second of an agent's process tree at or above
  // which it counts as busy.
  static constexpr double busy = 0.05;
};

// Joins `name` to a folder with one "/".
std::string appendPathComponent(const std::string& folder, const std::string& name);
// Resolves "." and ".." segments and repeated "/" of an absolute path
// (either slash form is accepted; the answer uses "/").
std::string standardizedPath(const std::string& path);
// Turns backslashes into forward slashes.
std::string forwardSlashes(std::string path);

}  // namespace oskel::engine
