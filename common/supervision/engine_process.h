#pragma once
// One running engine program as the island sees it: a child process whose
// three standard streams are pipes to the island, which inherits nothing
// else of the island, runs in its own process group and ends with the island
// (the job). Platforms implement this header (engine_process_linux.cpp, and
// engine_process_win32.cpp); `CommandLine` and the environment merge are
// shared (engine_process.cpp).
//
// On Linux the process is made by fork and exec on one long-lived spawner
// thread: the parent-death signal that ends the engine with the island
// follows the thread that forked, and that thread also serialises every
// process creation of the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "common/supervision/engine_options.h"

namespace oskel::common {

// A failed step of process creation, with the system's error number (on
// Linux errno, also for an exec that failed in the child).
struct EngineStartError {
  int Code = 0;
  std::string Step;
  bool operator==(const EngineStartError&) const = default;
};

// What one read of an engine stream gave: bytes, the end of the stream (also
// a closed or released stream, or an input/output error), or another failure.
struct StreamRead {
  std::size_t Bytes = 0;
  bool End = false;
  std::optional<std::string> Failure;  // "type: message" of an unexpected error
};

class EngineProcess;

// How a started process is tied to the program that started it.
enum class ChildTie {
  // It ends with this program (the engine with its island): its own process
  // group, a parent-death signal on Linux, its standard streams pipes to us.
  EndsWithUs,
  // It lives on after this program ends and finishes its work (the picture
  // children): its own session on Linux, out of any job on Windows, no
  // parent-death signal, and its standard streams on the null device, so
  // that nothing of ours going away (a pipe, a signal to our group, a
  // terminal's hang-up) ends it.
  OnItsOwn,
};

// Every process started in a job ends when the job is closed: the island's
// stand-in for a job object that kills its processes on close.
class EngineJob {
 public:
  [[nodiscard]] static base::Expected<std::unique_ptr<EngineJob>, EngineStartError> Create();
  ~EngineJob();
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;

  // Ends every process of the job that still lives, with what it started.
  void Close();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  EngineJob();
  std::unique_ptr<Impl> impl_;
};

class EngineProcess {
 public:
  // Starts `path` with `arguments` (the program's own name is the path),
  // the island's environment with `changes` applied, in `workingFolder` (none:
  // the island's own), and in `job` when given. Only one process is being
  // made at a time in the whole program. A process `OnItsOwn` is in no job
  // (`job` must be none) and has no streams to read or write.
  [[nodiscard]] static base::Expected<std::unique_ptr<EngineProcess>, EngineStartError> Start(
      const std::string& path, const std::vector<std::string>& arguments,
      const std::vector<EnvironmentChange>& changes,
      const std::optional<std::string>& workingFolder, EngineJob* job,
      ChildTie tie = ChildTie::EndsWithUs);

  // Starts `path` with `arguments` and the program's own environment so that
  // it lives on after this program ends: its own session, no parent-death
  // signal, no stream of ours, nothing to wait for. Used to start the island
  // from the settings program. Gives the process id.
  [[nodiscard]] static base::Expected<std::int32_t, EngineStartError> StartDetached(
      const std::string& path, const std::vector<std::string>& arguments,
      const std::optional<std::string>& workingFolder);

  // A picture child of the island program (previews, boards), below normal
  // priority and `OnItsOwn`, whoever starts it: the island's and a settings
  // window's alike finish their sets however soon their owner ends (only the
  // engine ends with its island). Throws std::runtime_error("<step>: <code>")
  // when it cannot start.
  static std::unique_ptr<EngineProcess> StartPictureChild(const std::string& path,
                                                          const std::vector<std::string>& arguments,
                                                          const std::string& workingFolder);

  ~EngineProcess();  // Dispose
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  std::int32_t Pid() const;

  // Blocking reads of standard output and standard error, each from one
  // thread. `Dispose` wakes a blocked read, which then gives the end.
  StreamRead ReadOutput(char* buffer, std::size_t size);
  StreamRead ReadErrors(char* buffer, std::size_t size);

  // Writes "stop" and a line feed, then closes the input, so that the engine
  // also sees its input end. False when the input was already closed or the
  // write failed (an engine that has gone: never a SIGPIPE).
  bool SendStop();
  void CloseInput();

  // True once the process has ended; at once after `Dispose`.
  bool WaitForExit(Millis wait);
  // None while it runs and after `Dispose`. A process ended by `Terminate`
  // gives that code; another signal gives 128 + the signal's number.
  std::optional<std::uint32_t> ExitCode();
  // Ends the process (and its process group) at once; nothing once released.
  void Terminate(std::uint32_t code);
  // Runs the process below normal priority (a nice value of 10 on Linux).
  // False when the system refused, as for a process that has already ended.
  bool LowerPriority();
  // Closes the streams and releases the process; it does not end a live one.
  // An ended one takes the rest of its process group along. Only the first
  // call acts.
  void Dispose();
  // Bounds the life of the process once it is released: still running
  // `wait` from now, it is ended with its process group. A later call moves
  // the bound.
  void EndAfter(Millis wait);

  // Whether two environment variable names are the same name.
  static bool SameName(std::string_view a, std::string_view b, bool ignoreCase);
  // The platform's rule: Windows names ignore case, Linux names do not.
  static const bool kNamesIgnoreCase;
  // What a program's file name ends in: ".exe" on Windows, nothing on Linux.
  static const char* const kProgramExtension;

  // The command line of the Windows side: the path and each argument quoted
  // the way the C runtime splits them again.
  static std::string CommandLine(const std::string& path,
                                 const std::vector<std::string>& arguments);
  static std::string Quote(std::string_view text);

  // The child's environment: `inherited` ("NAME=value" entries; entries
  // without a name are dropped) with `changes` applied, sorted by name.
  static std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                                   const std::vector<EnvironmentChange>& changes,
                                                   bool ignoreCase);
  // The Windows environment block: each entry and a NUL, then one more NUL.
  static std::string EnvironmentBlock(const std::vector<std::string>& entries);
  // The island's own environment as "NAME=value" entries.
  static std::vector<std::string> OwnEnvironment();
  // The island's own process id.
  static std::int32_t OwnPid();

  struct Impl;

 private:
  explicit EngineProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace oskel::common
