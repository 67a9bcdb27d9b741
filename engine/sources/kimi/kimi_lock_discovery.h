#pragma once
// Turns the Kimi Code lock folder's listing into the live sessions, each bound
// to a running candidate process and, where found, to its wire journal
// ("<sessions>/<bucket>/<session id>/agents/main/wire.jsonl").
//
// Every call works under a hard budget of file operations and lock bytes and
// keeps its state across calls: parsed locks cached by file stamp, the
// sessions already bound, round-robin cursors, journal paths and where an
// unfinished journal search stopped. A lock folder larger than one call can
// examine is worked through a slice at a time; bound sessions are examined
// again first in every call, and reserves keep never-seen locks, known
// unbound locks and journal searches moving even when the bound ones would
// use the whole budget. One instance belongs to one source and one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/model/process.h"
#include "engine/sources/kimi/kimi_code_session_lock.h"

namespace oskel::engine {

struct KimiDiscoveryLimits {
  std::int64_t operations = 1024;     // file operations per call (a lock read counts 4)
  std::int64_t lockOperations = 768;  // lock stats and reads per call
  std::int64_t lockBytes = 131072;    // lock bytes per call
  std::int64_t unseenReserve = 80;    // held back for never-examined lock files
  std::int64_t walkReserve = 40;      // held back for re-walking examined, unbound ones
  std::int64_t probeReserve = 64;     // held back for journal lookups
  std::int64_t boundSessions = 400;   // most sessions bound at once
  bool operator==(const KimiDiscoveryLimits&) const = default;
};

// A listing of the sessions folder.
struct KimiListing {
  enum class Kind { names, missing, unreadable };
  Kind kind = Kind::missing;
  std::vector<std::string> names;
};

class KimiLockDiscovery {
 public:
  // Opens a lock file for reading: a descriptor, or negative with errno set.
  using OpenLock = std::function<int(const std::string&)>;
  using Keys = std::function<KimiListing()>;
  using Admits = std::function<bool(const ProcessRecord&, const KimiCodeSessionLock&)>;

  struct Work {
    std::int64_t operations = 0;
    std::int64_t lockOperations = 0;
    std::int64_t lockBytes = 0;
    std::int64_t lockReads = 0;
    std::int64_t pathProbes = 0;
    std::int64_t refusals = 0;
    bool operator==(const Work&) const = default;
  };

  struct Bound {
    KimiCodeSessionLock lock;
    const ProcessRecord* process = nullptr;  // one of the call's candidates
    std::string path;                        // the wire journal
    bool fresh = false;                      // the journal was found present during this call
  };

  struct Result {
    std::vector<Bound> sessions;
    bool locksUnreadable = false;
    bool journalUnreadable = false;
    bool tooManySessions = false;
  };

  // Read-only, never through a final link, never blocking on a pipe.
  static int defaultOpenLock(const std::string& path);

  explicit KimiLockDiscovery(KimiDiscoveryLimits limits = {}, OpenLock openLock = defaultOpenLock);

  void reset();

  // `names`: the lock folder's entries, absent when it cannot be listed.
  // `keys` lists the sessions folder; called at most once, only when a
  // journal must be sought. `candidates`: the processes that may own sessions.
  Result discover(const std::string& lockDir, const std::optional<std::vector<std::string>>& names,
                  const std::string& sessionsDir, const Keys& keys,
                  const std::map<std::int32_t, const ProcessRecord*>& candidates,
                  const std::string& localHost, base::Instant now, const Admits& admits);

  const Work& lastWork() const { return lastWork_; }
  const KimiDiscoveryLimits& limits() const { return limits_; }
  const std::map<std::string, KimiCodeSessionLock>& bound() const { return bound_; }
  const std::map<std::string, KimiCodeSessionLock>& overflow() const { return overflow_; }
  const std::map<std::string, std::string>& wirePaths() const { return wirePaths_; }
  const std::map<std::string, std::int64_t>& probeCursor() const { return probeCursor_; }
  std::size_t cachedLocks() const { return cache_.size(); }

 private:
  struct Ceiling {
    std::int64_t operations = 0;
    std::int64_t lockOperations = 0;
    std::int64_t lockBytes = 0;
  };
  enum class Outcome { lock, missing, failed, raced, refused };
  struct Examined {
    Outcome outcome = Outcome::refused;
    std::optional<KimiCodeSessionLock> lock;
  };
  struct CacheEntry {
    RuntimeFileStamp stamp;
    std::optional<KimiCodeSessionLock> lock;
  };
  struct Call;

  Examined examine(const std::string& path, const std::string& name, const Ceiling& ceiling,
                   std::int64_t after, Work& work);
  Examined readLock(const std::string& path, std::int64_t size, const std::string& sessionID,
                    Work& work);
  void store(const std::string& name, const RuntimeFileStamp& stamp,
             const std::optional<KimiCodeSessionLock>& lock);
  void boundSweep(Call& call, std::size_t& index, const Ceiling& ceiling);
  void unboundSweep(Call& call, const std::vector<std::string>& list, std::size_t& index,
                    std::optional<std::string>& cursor, const Ceiling& ceiling);
  void lookUp(Call& call, std::int64_t ceilingOperations, std::int64_t ceilingLockOperations);
  void holdUnhandled(Call& call);
  void capacityHeld(Call& call);

  KimiDiscoveryLimits limits_;
  OpenLock openLock_;
  std::map<std::string, CacheEntry> cache_;
  std::set<std::string> visited_;
  std::map<std::string, KimiCodeSessionLock> bound_;
  std::map<std::string, KimiCodeSessionLock> overflow_;
  std::optional<std::string> boundCursor_, unseenCursor_, walkCursor_, lookupCursor_;
  std::map<std::string, std::string> wirePaths_;
  std::map<std::string, std::int64_t> probeCursor_;
  std::set<std::string> probeFailedInPass_;
  std::set<std::string> lookupUnreadable_;
  Work lastWork_;
};

}  // namespace oskel::engine
