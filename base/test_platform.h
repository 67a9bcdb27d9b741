#pragma once
// What tests need of the system beyond the standard library: symbolic links
// (the Windows run time's std::filesystem cannot make them), knowing whether
// the Windows build runs under Wine (which lacks a few system answers), the
// test's own process id, the file name of a program, and child processes
// started without a shell. Platforms implement this header in
// test_platform_linux.cpp and test_platform_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/under_wine.h"

namespace oskel::base::testing {

// Makes `link` a symbolic link to `target`; false when the system refuses
// or made no link.
bool createSymbolicLink(const std::string& target, const std::string& link, bool toFolder = false);

// Whether this system makes symbolic links at all. Wine answers success and
// makes none, so tests leave their link cases out there:
//   if (symbolicLinksWork()) { ASSERT_TRUE(createSymbolicLink(...)); ... }
bool symbolicLinksWork();

// Whether FIFOs live in this system's file system (Windows' named pipes do
// not); where they do, createFifo makes one at `path`.
bool systemHasFifos();
bool createFifo(const std::string& path);

// True in the Windows build when Wine runs it (base/under_wine.h); the reason
// a test names when it skips what Wine cannot answer.
using base::runningUnderWine;
inline constexpr const char* kWineSkipReason = "Wine does not answer this system call";

// How long a test waits for work its programs do below normal priority,
// such as the island's drawing check of a pack before it is worn, or a
// picture child drawing: beside a load of one and a half busy loops per core
// such work gets about a fourteenth of a core, so what takes ten seconds
// alone in a sanitized build takes minutes. The bound only ends a test whose
// work never ends.
inline constexpr int kBelowNormalSeconds = 900;

// The id of the process running the test.
int currentTestProcessId();

// `name` as a program file name: "name.exe" on Windows, "name" elsewhere.
std::string programFileName(const std::string& name);

// The separator in lists of paths such as PATH: ':' on Linux, ';' on Windows.
char pathListSeparator();

// The most memory the running process `pid` has held resident at once, in
// bytes; nothing when it is gone or the system does not say.
std::optional<std::size_t> peakResidentBytes(std::int32_t pid);

// A program started directly (no shell between): posix_spawn on Linux,
// CreateProcessW on Windows. Its standard output and error go to the named
// files, or nowhere; its standard input is a pipe the test writes, or
// nothing. The object kills the process and waits for it when it goes.
class ChildProcess {
 public:
  struct Options {
    std::string program;                 // the program file
    std::string name;                    // its own name (first argument); empty: `program`
    std::vector<std::string> arguments;  // after the program's own name
    std::string workingFolder;           // empty: the test's own
    // Added to (or replacing in) the test's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string outputFile;  // standard output, created or emptied; empty: nowhere
    std::string errorFile;   // standard error, likewise
    bool inputPipe = false;  // standard input from `writeInput`; else an empty input
  };

  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // 0 when the program could not be started.
  std::int32_t pid() const { return pid_; }
  // Why it could not be started: the step and the system's error code.
  const std::string& startFailure() const { return startFailure_; }
  // Writes to the input pipe; false once it is closed or the reader left.
  bool writeInput(const std::string& bytes);
  // Closes the input pipe: the program reads the end of its input.
  void closeInput();
  // The exit code once the program ended, waiting at most `seconds`;
  // nothing while it still runs.
  std::optional<int> waitForExit(double seconds);
  // Ends the process at once and waits for it; later calls do nothing.
  void kill();
  // The most memory the process has held resident at once, in bytes: once
  // `waitForExit` gave its code, for its whole run on Windows; on Linux as
  // the waits saw it, every 10 ms while it ran (a rise in its last moments
  // is missed). Nothing where the system did not say.
  std::optional<std::size_t> peakResidentBytes() const { return peakResident_; }

 private:
  std::int32_t pid_ = 0;
  std::intptr_t handle_ = 0;  // the process handle on Windows
  std::intptr_t input_ = -1;  // the input pipe's writing end
  std::optional<int> exitCode_;
  std::optional<std::size_t> peakResident_;
  std::string startFailure_;
};

}  // namespace oskel::base::testing
