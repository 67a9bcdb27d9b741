#pragma once
// The program's version as the build gives it, and how a windowed child's
// exit code reads.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::common {

struct AppVersionInfo {
  // The text when it is three dot-separated numbers of 1 to 9 ASCII digits
  // (1 to 32 characters in all); else none.
  static std::optional<std::string> Parse(std::string_view text);
  // "version 1.2.3", or "development build" for none.
  static std::string Describe(const std::optional<std::string>& version);
  // The build's version (OSKEL_VERSION), none in a development build.
  static const std::optional<std::string>& Version();
  // A build made for tests (OSKEL_TEST_BUILD): with a version, it still
  // trusts a test key under a test state root.
  static bool TestBuild();
  // A build with a version that is no test build: the test key and the test
  // shop's certificates count for nothing in it.
  static bool Released();
  // The build's file version (OSKEL_FILE_VERSION), free text, maybe empty.
  static const std::string& FileVersion();
  // The version line: "Oskel 1.2.3 (file version 1.2.3.0)" or "Oskel development build".
  static std::string Line(const std::optional<std::string>& version,
                          const std::string& fileVersion);
  // Prints the line to standard output and gives the exit code 0.
  static int PrintAndExit();
};

struct WindowExit {
  // 0, 3, 5 and 6 are not failures; every other code is.
  static bool IsFailure(int exitCode);
};

}  // namespace oskel::common
