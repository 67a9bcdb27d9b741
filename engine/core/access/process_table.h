#pragma once
// The process table in the engine's own terms, over the probe entries: the
// processes of the engine's session as kernel entries with stale parents
// cleared and start times split into seconds and microseconds, and
// per-process reads of arguments, working folder, selected environment and
// CPU time with the buffer sizing and retry rules the engine relies on.
// Every path and argument handed out uses "/" in place of "\".

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/model/process.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine {

// The probe entries the table calls: the live ones, or a test double.
struct ProcessProbeEntries {
  std::function<std::uint32_t()> currentSession;
  std::function<std::int32_t(cpw_entry*, std::int32_t, std::uint32_t)> snapshot;
  std::function<std::int32_t(std::int32_t, cpw_entry*)> identity;
  std::function<std::int32_t(std::int32_t, char*, std::int32_t)> exe;
  std::function<std::int32_t(std::int32_t, char*, std::int32_t, std::int32_t*)> argv;
  std::function<std::int32_t(std::int32_t, char*, std::int32_t, std::int32_t*)> cwd;
  std::function<std::int32_t(std::int32_t, const char*, char*, std::int32_t, std::int32_t*)>
      envSelect;
  std::function<std::int32_t(std::int32_t, std::int64_t*, std::int64_t*)> cpu;
  // Optional: without them every working folder is read by process.
  std::function<std::int32_t(std::int32_t, cpw_entry*, std::uint64_t*)> identityFolder;
  std::function<std::int32_t(std::uint64_t, char*, std::int32_t, std::int32_t*)> folderPath;

  static ProcessProbeEntries live();
};

class ZadivoDuredovIzira {
 public:
  struct KernelEntry {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;  // 0 when unknown or stale
    std::int64_t startSeconds = 0;
    std::int64_t startUsec = 0;  // 0..999,999
    bool isZombie = false;       // exited processes are never listed here
    std::string comm;
    // User and kernel time when the entry was read; a scan takes it from its
    // table rather than asking the system again for each process.
    std::optional<double> cpuSeconds;

    // The start as a point in time: the one computation every identity uses.
    base::Instant startTime() const;
    bool operator==(const KernelEntry&) const = default;
  };

  explicit ZadivoDuredovIzira(ProcessProbeEntries entries = ProcessProbeEntries::live());
  // The live table, shared by the engine.
  static ZadivoDuredovIzira& shared();

  // The engine's own session, asked once.
  std::uint32_t session();

  // The processes of the engine's session in the system's order, stale
  // parents cleared; empty when the snapshot fails or keeps growing.
  std::vector<KernelEntry> kernelTable();
  std::optional<KernelEntry> entryForPID(std::int32_t pid);
  static std::optional<KernelEntry> entryOf(const cpw_entry& record);
  static std::vector<KernelEntry> withoutStaleParents(std::vector<KernelEntry> entries);

  // The argument vector; `head` is the caller's first-try buffer (its size is
  // its capacity). Empty when it cannot be read or needs more than 4 MiB.
  std::vector<std::string> arguments(std::int32_t pid, std::vector<char>& head);
  static std::vector<std::string> split(const char* buffer, std::size_t size, std::int32_t argc);
  std::optional<std::string> workingDirectory(std::int32_t pid);
  // Whether the entries below can answer: else every working folder is
  // read by process.
  bool sharesFolders() const { return entries_.identityFolder && entries_.folderPath; }
  // The entry of `pid` read directly (no listing), with the folder it works
  // in while it has not run since its working folder was last read, named
  // by a number processes in one folder share (none when the folder must
  // be read by process).
  std::optional<KernelEntry> entryWithFolder(std::int32_t pid,
                                             std::optional<std::uint64_t>& folder);
  // That folder's path now.
  std::optional<std::string> folderPath(std::uint64_t folder);
  // Only names of printable ASCII without "=" are asked for; an empty set
  // answers an empty map.
  std::optional<std::map<std::string, std::string>> selectedEnvironment(
      std::int32_t pid, const std::set<std::string>& keys);
  std::optional<double> cpuSeconds(std::int32_t pid);
  // The executable's path read into `buffer`, with "/" separators.
  std::optional<std::string> executable(std::int32_t pid, std::vector<char>& buffer);

  const ProcessProbeEntries& entries() const { return entries_; }

 private:
  ProcessProbeEntries entries_;
  std::once_flag sessionOnce_;
  std::uint32_t session_ = 0;
  std::atomic<std::size_t> lastTableSize_{0};
};

// A front for code that needs only a process's identity or its arguments.
struct WindowsProcessProbe {
  static std::optional<ProcessIdentity> identity(std::int32_t pid);
  static std::vector<std::string> arguments(std::int32_t pid);
  // The same over a given table.
  static std::optional<ProcessIdentity> identity(ZadivoDuredovIzira& table, std::int32_t pid);
};

}  // namespace oskel::engine
