/*
 * Answers process probe calls from a plain vector of records that a test edits freely. `entries()`
 * wraps the table in callbacks, and each callback raises its counter before doing anything else.
 * Per-process callbacks then go through `read`, which runs the hook before the lookup, so a test
 * can make a process vanish between two reads. Arguments, working folder and environment are
 * handed to the probe's own packing functions, so their results take the form those functions
 * give.
 */
#pragma once
// A process table in memory behind the probe entries: the test double of the
// OS seam. Records may be Windows-shaped (drive letters, backslashes, ".exe"
// names); calls are counted so tests can see what a reader asked for.

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/process_table.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine::testing {

struct FakeProcess {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::int64_t createTime = 0;  // file time; 0 lies before 1970
  std::string name;
  std::string exe;
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> environment;  // "NAME=value"
  std::int64_t cpu100ns = 0;
  std::uint32_t session = 1;
};

// A file time `seconds` after 2024-01-01.
inline std::int64_t fileTimeAt(double seconds) {
  // Counts in 100 ns units from the file time of the Unix epoch: `seconds` = 1.5 adds 15,000,000.
  return base::kFileTimeUnixEpoch + (1704067200LL * 10'000'000) +
         static_cast<std::int64_t>(seconds * 1e7);
}

class FakeProcessTable {
 public:
  struct Calls {
    int snapshot = 0, identity = 0, exe = 0, argv = 0, cwd = 0, env = 0, cpu = 0;
  };

  std::vector<FakeProcess> processes;
  // What `currentSession` answers; it is independent of each record's own `session`, which is what
  // `snapshot` filters on.
  std::uint32_t session = 1;
  Calls calls;
  // Optional hook run at the start of every per-process read (not the
  // snapshot), to change the table mid-scan.
  std::function<void(std::int32_t pid)> beforeRead;

  // The first record wins when a pid occurs twice. The pointer goes stale once `processes` grows
  // or shrinks.
  FakeProcess* find(std::int32_t pid) {
    for (auto& p : processes) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  }
  void remove(std::int32_t pid) {
    std::erase_if(processes, [&](const FakeProcess& p) { return p.pid == pid; });
  }

  // The callbacks hold `this`, so the table must outlive them and stay at its address; later edits
  // to the table show up in their answers.
  ProcessProbeEntries entries() {
    ProcessProbeEntries e;
    e.currentSession = [this] { return session; };
    e.snapshot = [this](cpw_entry* out, std::int32_t capacity, std::uint32_t s) -> std::int32_t {
      ++calls.snapshot;
      if (out == nullptr || capacity <= 0) return -1;
      std::int32_t n = 0;
      for (const auto& p : processes) {
        // 0xFFFFFFFF turns the session filter off.
        if (s != 0xFFFFFFFFu && p.session != s) continue;
        if (n < capacity) fill(p, out[n]);
        // Counts past `capacity` too: 5 matches with room for 3 fill 3 entries and return 5, which
        // tells the caller that the list was cut.
        ++n;
      }
      return n;
    };
    e.identity = [this](std::int32_t pid, cpw_entry* out) -> std::int32_t {
      ++calls.identity;
      read(pid);
      std::memset(out, 0, sizeof *out);
      const FakeProcess* p = find(pid);
      if (p == nullptr) return 0;
      fill(*p, *out);
      const FakeProcess* parent = find(p->ppid);
      // A parent created after its child is a later process with a reused pid, so the link is
      // dropped, as it is for a missing parent or a self-reference. `snapshot` leaves `ppid` as
      // recorded.
      if (parent == nullptr || parent->pid == pid || parent->createTime > p->createTime)
        out->ppid = 0;
      return 1;
    };
    e.exe = [this](std::int32_t pid, char* out, std::int32_t size) -> std::int32_t {
      ++calls.exe;
      // The terminator needs a byte as well: a path of 10 bytes fails with `size` 10 and fits with
      // 11.
      const FakeProcess* p = read(pid);
      if (p == nullptr || p->exe.empty() || static_cast<std::int32_t>(p->exe.size()) >= size)
        return -1;
      std::memcpy(out, p->exe.c_str(), p->exe.size() + 1);
      return static_cast<std::int32_t>(p->exe.size());
    };
    e.argv = [this](std::int32_t pid, char* out, std::int32_t size,
                    std::int32_t* needed) -> std::int32_t {
      ++calls.argv;
      if (needed) *needed = 0;
      const FakeProcess* p = read(pid);
      if (p == nullptr) return -1;
      std::string joined;
      for (const auto& a : p->argv) joined += a + std::string(1, '\0');
      return probe::packArguments(joined.data(), static_cast<std::int64_t>(joined.size()), out,
                                  size, needed);
    };
    e.cwd = [this](std::int32_t pid, char* out, std::int32_t size,
                   std::int32_t* needed) -> std::int32_t {
      ++calls.cwd;
      if (needed) *needed = 0;
      const FakeProcess* p = read(pid);
      if (p == nullptr || p->cwd.empty()) return -1;
      return probe::trimmedWorkingFolder(p->cwd.data(), static_cast<std::int32_t>(p->cwd.size()),
                                         out, size, needed);
    };
    e.envSelect = [this](std::int32_t pid, const char* keys, char* out, std::int32_t size,
                         std::int32_t* needed) -> std::int32_t {
      ++calls.env;
      if (needed) *needed = 0;
      // Returns ahead of `read`, so an empty selection succeeds even for an unknown pid and never
      // runs the hook.
      if (keys == nullptr || keys[0] == '\0') return 0;
      const FakeProcess* p = read(pid);
      if (p == nullptr) return -1;
      std::string block;
      for (const auto& v : p->environment) block += v + std::string(1, '\0');
      // An extra NUL ends the block: "A=1" becomes "A=1", NUL, NUL.
      block += std::string(1, '\0');
      return probe::selectEnvironment(block.data(), static_cast<std::int64_t>(block.size()), keys,
                                      out, size, needed);
    };
    e.cpu = [this](std::int32_t pid, std::int64_t* user, std::int64_t* kernel) -> std::int32_t {
      ++calls.cpu;
      const FakeProcess* p = read(pid);
      if (p == nullptr) return -1;
      *user = p->cpu100ns;
      *kernel = 0;
      return 0;
    };
    return e;
  }

 private:
  const FakeProcess* read(std::int32_t pid) {
    if (beforeRead) beforeRead(pid);
    return find(pid);
  }

  static void fill(const FakeProcess& p, cpw_entry& e) {
    std::memset(&e, 0, sizeof e);
    e.pid = p.pid;
    e.ppid = p.ppid;
    e.create_time = p.createTime;
    e.cpu_100ns = p.cpu100ns;
    e.session_id = p.session;
    // The strict comparison keeps a zero byte from the `memset` as terminator; a name that is too
    // long is left empty, not shortened.
    if (p.name.size() < sizeof e.name) std::memcpy(e.name, p.name.data(), p.name.size());
  }
};

}  // namespace oskel::engine::testing
