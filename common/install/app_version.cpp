/*
 * Turns the version text compiled into the program into an optional that is none for a development
 * build, and builds the released state and the printed line on it. The version and the test flag
 * are read through the two replaceable functions, the file version straight from its macro. The
 * version is parsed once, at its first use, and malformed text reads as a development build.
 */
#include "common/install/app_version.h"

#include <iostream>

#include "common/install/console_out.h"

#ifndef OSKEL_VERSION
#define OSKEL_VERSION ""
#endif
#ifndef OSKEL_FILE_VERSION
#define OSKEL_FILE_VERSION ""
#endif
#ifndef OSKEL_TEST_BUILD
#define OSKEL_TEST_BUILD 0
#endif

// The build's settings, which a program may replace with definitions of its
// own (the shop's end-to-end test builds a versioned test island that way).
// Functions rather than constants, so that no caller folds the default in.
extern "C" {
[[gnu::weak]] const char* oskel_program_version() {
  return OSKEL_VERSION;
}
[[gnu::weak]] bool oskel_program_test_build() {
  return OSKEL_TEST_BUILD;
}
}

namespace oskel::common {

std::optional<std::string> AppVersionInfo::Parse(std::string_view text) {
  // The limits on the parts are tighter for a good version: three times nine digits and two dots
  // make 29 characters.
  if (text.empty() || text.size() > 32) return std::nullopt;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers "1..2" and the end of "1.2."; nine digits at most keep each number
    // within 32 bits.
    if (part.empty() || part.size() > 9) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return std::nullopt;
  // The text is returned as written, so "01.2.3" keeps its zero.
  return std::string(text);
}

std::string AppVersionInfo::Describe(const std::optional<std::string>& version) {
  return version ? "version " + *version : "development build";
}

const std::optional<std::string>& AppVersionInfo::Version() {
  static const std::optional<std::string> version = Parse(oskel_program_version());
  return version;
}

bool AppVersionInfo::TestBuild() {
  return oskel_program_test_build();
}

bool AppVersionInfo::Released() {
  return Version().has_value() && !TestBuild();
}

const std::string& AppVersionInfo::FileVersion() {
  static const std::string fileVersion = OSKEL_FILE_VERSION;
  return fileVersion;
}

std::string AppVersionInfo::Line(const std::optional<std::string>& version,
                                 const std::string& fileVersion) {
  if (!version) return "Oskel development build";
  std::string line = "Oskel " + *version;
  if (!fileVersion.empty()) line += " (file version " + fileVersion + ")";
  return line;
}

int AppVersionInfo::PrintAndExit() {
  (void)ConsoleOut::Attach();
  // The console must be attached before this first write, or a windowed program's line could have
  // nowhere to go.
  std::cout << Line(Version(), FileVersion()) << std::endl;
  return 0;
}

bool WindowExit::IsFailure(int exitCode) {
  return !(exitCode == 0 || exitCode == 3 || exitCode == 5 || exitCode == 6);
}

}  // namespace oskel::common
