#pragma once
// The island's side of the settings program: bringing an open settings
// window to a page through its named events, starting the program when no
// window listens (never twice while one is still coming up), watching a
// fresh start for an early failure, and writing the settings file. The try-on
// lease ends a pack try-on once no settings window is alive.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"

namespace oskel::island {

struct SettingsWindow {
  using LogLine = std::function<void(const std::string&)>;
  using EarlyExit = std::function<void(std::uint32_t exitCode)>;

  // OSKEL_SETTINGS_EXE when it names an existing file, else "OskelSettings"
  // ("OskelSettings.exe" on Windows) beside the island program, else none.
  static std::optional<std::string> ExePath(const std::string& programFolder);
  static bool Signal(const common::StateRoot& root, const std::string& name);
  static bool Open(const common::StateRoot& root, const std::optional<std::string>& page,
                   const EarlyExit& earlyExit, const std::string& programFolder,
                   const LogLine& log);
  static bool StillStarting();
  // Asks the open window to close. A window this island started that is
  // still coming up listens for nothing yet: it would open after the island
  // has gone, so it is ended instead (it has shown nothing yet).
  static void Close(const common::StateRoot& root, const LogLine& log);
  // Ends the waits that follow an open and joins them: after it no
  // `earlyExit` or `log` of an earlier open is called. The island calls it
  // before it closes.
  static void StopWatches();
  // Writes the edit through the locked change of settings.json; a failure
  // is logged and answered (none when it was saved).
  static std::optional<common::OskelSettings::SaveError> Change(
      const common::StateRoot& root, const std::function<void(common::OskelSettings&)>& edit,
      const LogLine& log);
};

struct TryOnLease {
  static bool WindowAlive(const common::StateRoot& root);
  // True when it ended a try-on; `pack` gets the pack that was tried on.
  // A try-on whose end could not be written leaves `unended` with why, and
  // `pack` with the pack: the file still names it.
  static bool EndOrphaned(const common::StateRoot& root, const std::function<bool()>& alive,
                          std::string& pack,
                          std::optional<common::OskelSettings::SaveError>* unended = nullptr);
};

}  // namespace oskel::island
