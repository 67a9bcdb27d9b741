#pragma once
// The per-user folder that holds all state of the windowed programs, and the
// names of the kernel objects that belong to one state folder. Platforms
// implement `LocalAppDataFolder` (state_root_linux.cpp, state_root_win32.cpp).

#include <optional>
#include <string>
#include <string_view>

namespace oskel::common {

struct StateRoot {
  std::string Path;
  // Set when the folder comes from the state-root override: a test run that
  // must not touch the real installation.
  bool IsTestRoot = false;
  bool operator==(const StateRoot&) const = default;

  // The override's full path when one is given and not empty; otherwise
  // `localAppData` + "/Oskel".
  static StateRoot Resolve(const std::optional<std::string>& overridePath,
                           const std::string& localAppData);

  // The user's local application-data folder: $XDG_DATA_HOME when it is a
  // full path, else ~/.local/share; on Windows the known folder
  // LocalAppData in "/" form ("C:/Users/x/AppData/Local").
  static std::string LocalAppDataFolder();

  // "Local\Oskel." + 16 upper-case hex digits of the SHA-256 of the state
  // root's path (trailing slashes removed, upper-cased) + "." + name. Two
  // programs that share a state folder meet on these names.
  static std::string InstanceName(const std::string& stateRoot, std::string_view name);

  // `path` made absolute and lexically normal, without trailing slashes
  // (the root stays "/"), with "/" between its parts on every system
  // ("C:/Users/x" on Windows).
  static std::string FullPath(const std::string& path);
};

}  // namespace oskel::common
