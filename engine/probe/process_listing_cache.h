#pragma once
// What a process listing read of each process, kept from one listing to the
// next so that a process seen before is not read again every time. A
// process is known by its pid and a token that the system changes when the
// pid passes to another process (on Linux the inode of its /proc folder,
// which a new process never shares with the one it replaces). The kept
// facts are trusted only while they cannot have changed unseen:
// - the parent the process was read with is still listed with the same
//   token and not known to have exited (a process gets another parent only
//   when its parent exits; a kernel thread, the parent of the others, is
//   not running but never leaves its children so);
// - the process was not read in its first seconds (a new process often runs
//   another program at once, which changes its name), unless it was a
//   kernel thread or had exited;
// - its refresh time has not come: every process is read again within
//   `refreshSeconds` (spread by pid over three quarters to five quarters of
//   it, so that reads do not come in waves), which bounds how long a change
//   that nothing else shows goes unseen: another program run by a process
//   older than `youngSeconds`, a new owner, or the exit of a process that
//   nobody asks about while its parent has not yet collected it.
// A read made for another reason (the identity of one process) refreshes
// the facts of the same process too. A process whose refresh time has come
// but which has not run since it was read (its run time, kept with the
// facts, is the same) cannot have run another program, changed its owner or
// exited, so its facts are kept for another refresh time; its parent can
// have exited without it running, so that is done only where the parent's
// exit shows in the parent's own facts. All members may be called from any
// thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oskel::engine::probe {

class ProcessListingCache {
 public:
  struct Facts {
    std::uint32_t owner = 0;
    bool statRead = false;      // the fields below were read (not only the owner)
    bool running = false;       // neither exited nor a kernel thread
    bool kernelThread = false;  // a kernel thread never exits leaving children behind
    std::int32_t ppid = 0;
    std::int64_t startTicks = 0;  // clock ticks since boot
    std::string comm;             // the kernel's name
    std::string name;             // the full name
    bool operator==(const Facts&) const = default;
  };

  struct Options {
    double youngSeconds = 5;
    double refreshSeconds = 20;
  };

  ProcessListingCache() = default;
  explicit ProcessListingCache(Options options) : options_(options) {}

  // Starts a listing at `now` (seconds on a steady clock) over every pid the
  // system lists, each with its token.
  void begin(const std::vector<std::pair<std::int32_t, std::uint64_t>>& listed, double now);
  // The facts kept for `pid` when they still hold for this listing, copied
  // into `out`; false when the process must be read.
  bool known(std::int32_t pid, std::uint64_t token, Facts& out) const;
  // Keeps what a read of the listing found. `age` is the process's age in
  // seconds when it was read, or a negative value when unknown (then the
  // time since the pid was first seen with this token stands for it);
  // `runNanos`, when known, is the process's run time read just before.
  void keep(std::int32_t pid, std::uint64_t token, Facts facts, double age,
            std::optional<std::uint64_t> runNanos = std::nullopt);
  // The run time kept for `pid` when its facts fail `known` only because
  // their refresh time has come and the parent's exit would show in the
  // parent's own facts, with those facts copied into `out`: a process whose
  // run time is still this one may be `renew`ed instead of read.
  std::optional<std::uint64_t> dueRun(std::int32_t pid, std::uint64_t token, Facts& out) const;
  // Keeps the facts of `pid` for another refresh time, as a read of a
  // process of age `age` would; false when they are no longer kept.
  bool renew(std::int32_t pid, std::uint64_t token, double age);
  // A read outside a listing at `now`: refreshes the kept facts of the same
  // process (the same pid and start), leaves any other alone.
  void refresh(std::int32_t pid, const Facts& facts, double age, double now);
  // The full name kept for the same process (pid and start) under the same
  // kernel name, due or not: a name cannot change without the kernel name
  // changing too.
  std::optional<std::string> keptName(std::int32_t pid, std::int64_t startTicks,
                                      const std::string& comm) const;
  // Ends the listing: only the pids it listed stay.
  void end();

  std::size_t size() const;

  // A fraction in [0, 1) that a pid always gets: spreads refresh times.
  static double spreadOf(std::int32_t pid);

 private:
  struct Entry {
    std::uint64_t token = 0;
    std::uint64_t parentToken = 0;  // the parent's token when read; 0 for none
    Facts facts;
    double firstSeen = 0;
    double dueAt = 0;
    std::optional<std::uint64_t> runNanos;  // read just before `facts` were
  };

  double dueAfter(std::int32_t pid, double age, double now) const;
  // Whether the facts hold but for their refresh time.
  bool holdsButForTime(const Entry& e, std::uint64_t token) const;
  std::uint64_t tokenOf(std::int32_t pid) const;

  Options options_;
  mutable std::mutex lock_;
  std::unordered_map<std::int32_t, Entry> entries_;
  // The current listing's tokens, by pid.
  std::vector<std::pair<std::int32_t, std::uint64_t>> listed_;
  double now_ = 0;
};

}  // namespace oskel::engine::probe
