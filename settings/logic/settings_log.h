#pragma once
// The settings program's own log: "Logs/settings.log" in the state folder,
// the run before kept as "settings.1.log". One process-wide writer (the
// windowed programs' shared program log with the settings program's line
// form, "HH:mm:ss.fff text"); lines before `Open`, or after it failed, are
// dropped.

#include <exception>
#include <string>
#include <string_view>

namespace oskel::settings {

struct Log {
  static void Open(const std::string& stateRoot);
  static void Line(std::string_view text);
  // "error in <what>: <type without namespace>: <message>".
  static void Error(std::string_view what, const std::exception_ptr& error);
  static void Close();
};

}  // namespace oskel::settings
