#pragma once
// The desktop's own entry that starts the island at login, as one seam:
// where it is, the command it holds and whether the desktop's own switch
// turned it off. Platforms implement this header: login_entry_linux.cpp
// (the XDG autostart file "Oskel.desktop", whose Hidden or
// X-GNOME-Autostart-enabled=false is the switch) and login_entry_win32.cpp
// (the current user's Run value "Oskel", switched off by the task manager's
// StartupApproved value).

#include <optional>
#include <string>
#include <string_view>

namespace oskel::common::LoginEntry {

// Where the entries live: the user's autostart folder, or on Windows the
// key under HKEY_CURRENT_USER that holds "Run" and
// "Explorer\StartupApproved\Run" ("Software\Microsoft\Windows\CurrentVersion").
// Tests give a place of their own.
std::string DefaultPlace();
// The entry's name for messages: the file's path, or
// "HKCU\Software\Microsoft\Windows\CurrentVersion\Run\Oskel".
std::string Where(const std::string& place);

struct Stored {
  std::optional<std::string> Command;  // none: no entry (or one of another type)
  bool SwitchedOff = false;
};
Stored Read(const std::string& place);
// Writes the entry that starts `command`; raises std::runtime_error on a
// failure.
void Write(const std::string& place, const std::string& executable, const std::string& command);
// Removes the entry; raises on a failure other than its absence.
void Remove(const std::string& place);

}  // namespace oskel::common::LoginEntry
