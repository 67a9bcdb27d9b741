#pragma once
// The one entry that starts the island when the user logs in. A test build
// keeps it as "login-item.txt" in the state folder so that a developer's
// session is never touched; an installed copy uses the desktop's own entry
// (login_entry.h: XDG autostart on Linux, the Run key on Windows), whose own
// switch stands for the task manager's.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/install/direct_install.h"
#include "common/state/state_root.h"

namespace oskel::common {

struct LoginCommand {
  // "\"<executable>\" --login"
  static std::string Format(std::string_view executable);
  static std::optional<std::string> ExecutableOf(const std::optional<std::string>& command);
  static bool PointsAt(const std::optional<std::string>& command, std::string_view executable);
  static bool IsExact(const std::optional<std::string>& command, std::string_view executable);
};

enum class LaunchChoice { Nothing = 0, Ask = 1, RecordOn = 2 };

class LoginItem {
 public:
  enum class Status {
    Off = 0,
    On = 1,
    OnForAnotherCopy = 2,
    OffInTaskManager = 3,
    OffByPolicy = 4,
    OnByPolicy = 5
  };
  static std::string_view Name(Status status);

  using LogLine = std::function<void(const std::string&)>;
  using FileTest = std::function<bool(const std::string&)>;

  // `autostartFolder` (tests) replaces the desktop's place of login entries
  // (LoginEntry::DefaultPlace); `version` none is a development build.
  LoginItem(StateRoot root, std::string executable, InstallKind kind,
            std::optional<std::string> version, LogLine log,
            std::optional<std::string> autostartFolder = std::nullopt);

  std::string Where() const;
  std::string StandIn() const;
  // A test state folder's item: only the stand-in file in that folder is
  // written, and nothing opens at login.
  bool UsesStandIn() const;
  bool Changeable() const;
  // Whether the user may turn it on or off now: a build that writes the
  // entry, and neither the desktop's startup applications nor a policy
  // holding it. The tray's item and the settings' switch both ask this.
  bool CanSwitch() const;
  Status Read() const;
  Status State() const { return Read(); }
  bool IsOn() const;
  void Set(bool on) const;
  bool ApplySetupChoice(bool wanted, bool loginDecided, std::optional<bool> loginWanted) const;
  static LaunchChoice ChoiceAtLaunch(Status status, std::optional<bool> loginWanted,
                                     bool changeable);
  std::optional<std::string> Heal(bool loginDecided, std::optional<bool> loginWanted,
                                  const FileTest& exists = nullptr) const;
  std::optional<std::string> RepairCommand() const;
  // Raises on a failure to remove.
  std::string Remove() const;

  // The command of an autostart entry's text and whether its own switch
  // turned it off.
  struct DesktopEntry {
    std::optional<std::string> Command;
    bool SwitchedOff = false;
  };
  static DesktopEntry ParseDesktopEntry(std::string_view text);
  static std::string DesktopEntryFor(std::string_view executable);

 private:
  std::optional<std::string> StoredCommand(bool* switchedOff = nullptr) const;

  StateRoot root_;
  std::string executable_;
  InstallKind kind_;
  std::optional<std::string> version_;
  LogLine log_;
  std::string autostartFolder_;
};

}  // namespace oskel::common
