#pragma once
// What tests need of the system beyond the standard library: symbolic links
// (the Windows run time's std::filesystem cannot make them), knowing whether
// the Windows build runs under Wine (which lacks a few system answers), and
// the test's own process id and the file name of a program. Platforms implement this header in
// test_platform_linux.cpp (and test_platform_win32.cpp).

#include <string>

namespace oskel::base::testing {

// Makes `link` a symbolic link to `target`; false when the system refuses.
bool createSymbolicLink(const std::string& target, const std::string& link, bool toFolder = false);

// True in the Windows build when Wine runs it; the reason a test names when it
// skips what Wine cannot answer.
bool runningUnderWine();
inline constexpr const char* kWineSkipReason = "Wine does not answer this system call";

// The id of the process running the test.
int currentTestProcessId();

// `name` as a program file name: "name.exe" on Windows, "name" elsewhere.
std::string programFileName(const std::string& name);

}  // namespace oskel::base::testing
