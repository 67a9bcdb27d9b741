/*
 * Finds the sessions whose lock files pair with a candidate process, and the journal of each,
 * within limits on operations, lock operations and lock bytes per call. discover() splits the lock
 * names into bound, never-seen and known unbound ones, sweeps them in that order within reserves,
 * then spends what is left in a second round. The sweeps get each lock from examine(), cached or
 * freshly read; pairing locks without a known journal go on to lookUp(), which probes the session
 * folders. Cursors and caches stay in the object between calls, so work cut off by the budget can
 * continue later.
 */
#include "engine/sources/kimi/kimi_lock_discovery.h"

#include <algorithm>
#include <cerrno>

#include "base/owned_fd.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {
namespace {

constexpr std::size_t kMaxCachedLocks = 4096;
constexpr std::int64_t kReserveBytes = 4097;  // one largest lock read
constexpr std::string_view kLockSuffix = ".lock";

// The name has to end in the suffix: "abc.lock" gives "abc". discover() lets through just names
// that do.
std::string idOf(const std::string& name) {
  return name.substr(0, name.size() - kLockSuffix.size());
}

bool isMissingErrno(int error) {
  return error == WinPosix::kENoEnt || error == WinPosix::kENotDir;
}

}  // namespace

// The working data of one discover() call. Its references point at that call's arguments, so it
// must not outlive them. handled holds names already settled, which holdUnhandled() passes over;
// unresolved maps a session id to a pairing lock that still needs a journal path; lookedUp holds
// ids whose search is finished; listing stays empty until the first lookup asks for it and is then
// reused.
struct KimiLockDiscovery::Call {
  const std::string& lockDir;
  const std::string& sessionsDir;
  const Keys& keys;
  const std::map<std::int32_t, const ProcessRecord*>& candidates;
  const std::string& localHost;
  base::Instant now;
  const Admits& admits;

  Work work;
  Result result;
  std::set<std::string> handled;
  std::map<std::string, std::pair<KimiCodeSessionLock, const ProcessRecord*>> unresolved;
  std::set<std::string> lookedUp;
  std::optional<std::vector<std::string>> listing;
  std::vector<std::string> boundList, unseenList, walkList;

  // The candidate process that this lock pairs with, evaluated afresh.
  const ProcessRecord* pairs(const KimiCodeSessionLock& lock) const {
    const auto it = candidates.find(lock.pid);
    if (it == candidates.end()) return nullptr;
    if (!lock.binds(it->second->identity(), localHost, now) || !admits(*it->second, lock))
      return nullptr;
    return it->second;
  }
  std::string lockPath(const std::string& name) const { return lockDir + "/" + name; }
};

int KimiLockDiscovery::defaultOpenLock(const std::string& path) {
  return WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec);
}

KimiLockDiscovery::KimiLockDiscovery(KimiDiscoveryLimits limits, OpenLock openLock)
    : limits_(limits), openLock_(std::move(openLock)) {}

// Forgets what was learned from files but keeps the limits and the open function given at
// construction.
void KimiLockDiscovery::reset() {
  cache_.clear();
  visited_.clear();
  bound_.clear();
  overflow_.clear();
  wirePaths_.clear();
  probeCursor_.clear();
  probeFailedInPass_.clear();
  lookupUnreadable_.clear();
  boundCursor_.reset();
  unseenCursor_.reset();
  walkCursor_.reset();
  lookupCursor_.reset();
  lastWork_ = Work{};
}

// Missing names and an empty list differ. Without names no lock or journal is read, and bound
// sessions with a known journal are listed from memory. An empty list means that no lock is left,
// so each binding is removed.
KimiLockDiscovery::Result KimiLockDiscovery::discover(
    const std::string& lockDir, const std::optional<std::vector<std::string>>& names,
    const std::string& sessionsDir, const Keys& keys,
    const std::map<std::int32_t, const ProcessRecord*>& candidates, const std::string& localHost,
    base::Instant now, const Admits& admits) {
  Call call{lockDir, sessionsDir, keys, candidates, localHost, now, admits};
  if (!names) {
    holdUnhandled(call);
    capacityHeld(call);
    lastWork_ = Work{};
    call.result.journalUnreadable = !lookupUnreadable_.empty();
    return std::move(call.result);
  }

  // Lock names, ascending.
  std::vector<std::string> lockNames;
  for (const auto& entry : *names) {
    if (entry.size() <= kLockSuffix.size() || !entry.ends_with(kLockSuffix)) continue;
    if (!isSessionID(std::string_view(entry).substr(0, entry.size() - kLockSuffix.size())))
      continue;
    lockNames.push_back(entry);
  }
  // Later steps look names up in sets and resume after cursors, so the list has to be ordered and
  // free of duplicates; a name given twice would be examined and charged twice.
  std::sort(lockNames.begin(), lockNames.end());
  lockNames.erase(std::unique(lockNames.begin(), lockNames.end()), lockNames.end());
  const std::set<std::string> present(lockNames.begin(), lockNames.end());

  // Forget what left the folder; unbind what no longer pairs.
  std::erase_if(visited_, [&](const std::string& n) { return !present.contains(n); });
  std::erase_if(overflow_, [&](const auto& e) { return !present.contains(e.first); });
  // This has to come before the partition, which goes by membership in bound_. A lock whose
  // process has gone is unbound here without reading its file, and then falls into one of the
  // other two lists.
  std::erase_if(bound_, [&](const auto& e) {
    return !present.contains(e.first) || call.pairs(e.second) == nullptr;
  });
  std::erase_if(cache_, [&](const auto& e) { return !present.contains(e.first); });

  // Partition.
  for (const auto& n : lockNames) {
    // The bound test comes first because a bound name is normally in visited_ as well.
    if (bound_.contains(n))
      call.boundList.push_back(n);
    else if (!visited_.contains(n))
      call.unseenList.push_back(n);
    else
      call.walkList.push_back(n);
  }
  call.boundList = rotated(std::move(call.boundList), boundCursor_);
  call.unseenList = rotated(std::move(call.unseenList), unseenCursor_);
  call.walkList = rotated(std::move(call.walkList), walkCursor_);

  // Reserves.
  const std::int64_t U = call.unseenList.empty() ? 0 : limits_.unseenReserve;
  // An empty list reserves nothing and leaves its share to the bound sweep. With 100 operations, U
  // = 10, W = 10 and P = 20, the bound sweep may go up to 60; with no unbound names it may go up
  // to 80.
  const std::int64_t W = call.walkList.empty() ? 0 : limits_.walkReserve;
  const std::int64_t UB = call.unseenList.empty() ? 0 : kReserveBytes;
  const std::int64_t WB = call.walkList.empty() ? 0 : kReserveBytes;
  const std::int64_t P = limits_.probeReserve;
  const Ceiling full{limits_.operations, limits_.lockOperations, limits_.lockBytes};

  // Bound sessions first, leaving the reserves.
  std::size_t boundIndex = 0;
  boundSweep(call, boundIndex,
             Ceiling{limits_.operations - U - W - P, limits_.lockOperations - U - W,
                     limits_.lockBytes - UB - WB});
  // Never-seen lock files, then known unbound ones, each within its reserve.
  std::size_t unseenIndex = 0;
  // The work counters run through the whole call, so a reserve is added to what is already spent:
  // after 60 operations and with U = 10 this sweep stops at 70. Bytes for the walk list are still
  // held back.
  unboundSweep(call, call.unseenList, unseenIndex, unseenCursor_,
               Ceiling{std::min(call.work.operations + U, limits_.operations),
                       std::min(call.work.lockOperations + U, limits_.lockOperations),
                       limits_.lockBytes - WB});
  std::size_t walkIndex = 0;
  unboundSweep(
      call, call.walkList, walkIndex, walkCursor_,
      Ceiling{std::min(call.work.operations + W, limits_.operations),
              std::min(call.work.lockOperations + W, limits_.lockOperations), limits_.lockBytes});
  // Journal lookups within theirs.
  lookUp(call, std::min(call.work.operations + P, limits_.operations), limits_.lockOperations);
  // Whatever budget is left, in the same order.
  boundSweep(call, boundIndex, full);
  // The indexes carry on from the first round, so a name that is already finished is not examined
  // again.
  unboundSweep(call, call.unseenList, unseenIndex, unseenCursor_, full);
  unboundSweep(call, call.walkList, walkIndex, walkCursor_, full);
  lookUp(call, limits_.operations, limits_.lockOperations);
  // Bound sessions the budget left unhandled stay listed unread; overflow is reported only
  // while the bound sessions fill their limit.
  holdUnhandled(call);
  capacityHeld(call);

  // Journal state only for sessions still bound.
  std::set<std::string> ids;
  // Paths, cursors and failure marks are kept per session id, so they are dropped together once
  // the id has no bound lock; otherwise a stale failure would keep journalUnreadable set.
  for (const auto& [name, lock] : bound_) ids.insert(lock.sessionID);
  std::erase_if(wirePaths_, [&](const auto& e) { return !ids.contains(e.first); });
  std::erase_if(probeCursor_, [&](const auto& e) { return !ids.contains(e.first); });
  std::erase_if(probeFailedInPass_, [&](const std::string& id) { return !ids.contains(id); });
  std::erase_if(lookupUnreadable_, [&](const std::string& id) { return !ids.contains(id); });

  lastWork_ = call.work;
  if (!lookupUnreadable_.empty()) call.result.journalUnreadable = true;
  // A member of a local object is not moved by a plain return, so without std::move the session
  // list would be copied.
  return std::move(call.result);
}

// Examines each bound lock again, because its file may have changed or gone. A lock that still
// pairs is reported at once if its journal path is known, or left to lookUp() if not. The index is
// the caller's, so a second run goes on where this one stopped.
void KimiLockDiscovery::boundSweep(Call& call, std::size_t& index, const Ceiling& ceiling) {
  Work& work = call.work;
  while (index < call.boundList.size()) {
    const std::string& name = call.boundList[index];
    const std::string id = idOf(name);
    // A known journal needs one more operation for its stat. That part is passed to examine() as
    // the amount to leave free, so a lock is not read when its journal could no longer be checked.
    const std::int64_t cost = wirePaths_.contains(id) ? 2 : 1;
    if (work.operations + cost > ceiling.operations ||
        work.lockOperations + 1 > ceiling.lockOperations)
      return;
    const Examined examined = examine(call.lockPath(name), name, ceiling, cost - 1, work);
    // The budget ran out, which says nothing about the file. The index stays where it is, so the
    // second round tries the same name again.
    if (examined.outcome == Outcome::refused) {
      ++work.refusals;
      return;
    }
    ++index;
    boundCursor_ = name;
    switch (examined.outcome) {
      case Outcome::missing:
        bound_.erase(name);
        visited_.erase(name);
        call.handled.insert(name);
        break;
      // The binding is kept and the name is not marked as handled, so holdUnhandled() can still
      // list the session from its last good lock. The same holds for a raced read.
      case Outcome::failed:
        call.result.locksUnreadable = true;
        break;
      case Outcome::raced:
      case Outcome::refused:
        break;
      case Outcome::lock: {
        visited_.insert(name);
        call.handled.insert(name);
        const ProcessRecord* process = examined.lock ? call.pairs(*examined.lock) : nullptr;
        // The file was read but is no valid lock, or it names no candidate any more. The name
        // stays in visited_, so the next call puts it in the walk list.
        if (process == nullptr) {
          bound_.erase(name);
          break;
        }
        bound_.insert_or_assign(name, *examined.lock);
        const auto known = wirePaths_.find(id);
        if (known == wirePaths_.end()) {
          call.unresolved.insert_or_assign(id, std::pair{*examined.lock, process});
          break;
        }
        ++work.operations;
        const std::string path = known->second;
        // The last field of Bound is true where the journal was found during this call, and false
        // where the session is listed on the strength of earlier knowledge.
        switch (KimiPathStat::read(path).kind) {
          case KimiPathStat::Kind::present:
            call.result.sessions.push_back(Bound{*examined.lock, process, path, true});
            break;
          case KimiPathStat::Kind::unreadable:
            call.result.journalUnreadable = true;
            call.result.sessions.push_back(Bound{*examined.lock, process, path, false});
            break;
          case KimiPathStat::Kind::missing:
            // The journal may have moved to another folder, so the path is forgotten and searched
            // for again within the same call.
            wirePaths_.erase(id);
            call.unresolved.insert_or_assign(id, std::pair{*examined.lock, process});
            break;
        }
        break;
      }
    }
  }
}

// Serves both the never-seen and the known unbound list, each with its own index and cursor. A
// lock that pairs is bound while there is room and otherwise noted in overflow_.
void KimiLockDiscovery::unboundSweep(Call& call, const std::vector<std::string>& list,
                                     std::size_t& index, std::optional<std::string>& cursor,
                                     const Ceiling& ceiling) {
  while (index < list.size()) {
    const std::string& name = list[index];
    const Examined examined = examine(call.lockPath(name), name, ceiling, 0, call.work);
    if (examined.outcome == Outcome::refused) {
      ++call.work.refusals;
      return;
    }
    ++index;
    cursor = name;
    if (examined.outcome != Outcome::lock) {
      // Without a settled result the name counts as never seen, so the next call tries it among
      // the unseen ones.
      visited_.erase(name);
      overflow_.erase(name);
      continue;
    }
    visited_.insert(name);
    const ProcessRecord* process = examined.lock ? call.pairs(*examined.lock) : nullptr;
    if (process == nullptr) {
      overflow_.erase(name);
      continue;
    }
    // With a limit of 50 and 50 sessions bound, a further pairing lock goes to overflow_. It stays
    // unbound and is looked at again through the walk list, where it can take a place that has
    // become free.
    if (static_cast<std::int64_t>(bound_.size()) < limits_.boundSessions) {
      overflow_.erase(name);
      bound_.insert_or_assign(name, *examined.lock);
      call.handled.insert(name);
      call.unresolved.insert_or_assign(idOf(name), std::pair{*examined.lock, process});
    } else {
      overflow_.insert_or_assign(name, *examined.lock);
    }
  }
}

// Finds the journal of each unresolved session by probing the listed folders one by one, at one
// operation a probe. A search may stretch over several calls: probeCursor_ remembers the next
// folder, and probeFailedInPass_ whether a probe has failed since the search began.
void KimiLockDiscovery::lookUp(Call& call, std::int64_t ceilingOperations,
                               std::int64_t ceilingLockOperations) {
  Work& work = call.work;
  std::vector<std::string> pending;
  for (const auto& [id, entry] : call.unresolved) {
    if (!call.lookedUp.contains(id)) pending.push_back(id);
  }
  pending = rotated(std::move(pending), lookupCursor_);
  for (const auto& id : pending) {
    const auto entry = call.unresolved.find(id);
    if (entry == call.unresolved.end()) continue;
    if (!call.listing) {
      // Room for two is asked although the listing costs one, so that at least one probe can
      // follow it.
      if (work.operations + 2 > ceilingOperations || work.lockOperations > ceilingLockOperations)
        return;
      ++work.operations;
      KimiListing listing = call.keys();
      // Set before the kind is looked at: an unreadable or missing folder leaves an empty list,
      // which keeps it from being listed again in this call.
      call.listing.emplace();
      if (listing.kind == KimiListing::Kind::unreadable) call.result.journalUnreadable = true;
      if (listing.kind == KimiListing::Kind::names) {
        for (auto& n : listing.names) {
          if (!n.starts_with('.')) call.listing->push_back(std::move(n));
        }
        // The saved cursor is an index, so it means the same folder in a later call just as long
        // as the order is stable.
        std::sort(call.listing->begin(), call.listing->end());
      }
    }
    const auto& listing = *call.listing;
    const auto length = static_cast<std::int64_t>(listing.size());
    if (length > 0 &&
        (work.operations + 1 > ceilingOperations || work.lockOperations > ceilingLockOperations))
      return;
    lookupCursor_ = id;
    std::int64_t i = 0;
    // With 10 folders and budget for 4 probes, the first call saves 4 and the next one starts at
    // index 4. If the list has shrunk to 4 or fewer, the search begins at 0.
    if (const auto resume = probeCursor_.find(id);
        resume != probeCursor_.end() && resume->second < length) {
      i = std::max<std::int64_t>(resume->second, 0);
    }
    std::optional<std::string> found;
    while (i < length) {
      if (work.operations + 1 > ceilingOperations || work.lockOperations > ceilingLockOperations)
        break;
      ++work.operations;
      ++work.pathProbes;
      std::string candidate = call.sessionsDir + "/" + listing[static_cast<std::size_t>(i)] + "/" +
                              id + "/agents/main/wire.jsonl";
      ScanWork::add(ScanWork::Counter::fileStats, 1);
      WinStat st;
      if (WinPosix::stat(candidate, true, st) == 0) {
        found = std::move(candidate);
        break;
      }
      // A missing file just means the wrong folder. Another error may hide the journal, so it is
      // remembered until the search has gone through the list.
      if (!isMissingErrno(errno)) probeFailedInPass_.insert(id);
      ++i;
    }
    if (found) {
      call.lookedUp.insert(id);
      wirePaths_[id] = *found;
      probeCursor_.erase(id);
      probeFailedInPass_.erase(id);
      lookupUnreadable_.erase(id);
      call.result.sessions.push_back(
          Bound{entry->second.first, entry->second.second, *found, true});
      continue;
    }
    // The id is not added to lookedUp, so a second round in this call, or the next call, goes on
    // from the saved index.
    if (i < length) {  // stopped for budget
      probeCursor_[id] = i;
      ++work.refusals;
      return;
    }
    call.lookedUp.insert(id);
    // Judged at the end of a full search alone: one failed probe marks the session as unreadable,
    // and a later search without failures clears the mark.
    if (probeFailedInPass_.erase(id) > 0) {
      lookupUnreadable_.insert(id);
    } else {
      lookupUnreadable_.erase(id);
    }
    // The next call searches again from the first folder, as the journal may have been created
    // since.
    probeCursor_[id] = 0;
  }
}

// Lists bound sessions that this call did not settle, so that a short budget or a failed read does
// not make them vanish. Each has to pair still and to have a known journal path; without one there
// is nothing to list.
void KimiLockDiscovery::holdUnhandled(Call& call) {
  for (const auto& [name, lock] : bound_) {
    if (call.handled.contains(name)) continue;
    const ProcessRecord* process = call.pairs(lock);
    if (process == nullptr) continue;
    const auto path = wirePaths_.find(idOf(name));
    if (path == wirePaths_.end()) continue;
    call.result.sessions.push_back(Bound{lock, process, path->second, false});
  }
}

// Overflow entries are checked again here because their processes may have ended since they were
// noted. Runs after the sweeps, when the number of bound sessions is final for this call.
void KimiLockDiscovery::capacityHeld(Call& call) {
  std::erase_if(overflow_, [&](const auto& e) { return call.pairs(e.second) == nullptr; });
  call.result.tooManySessions =
      !overflow_.empty() && static_cast<std::int64_t>(bound_.size()) >= limits_.boundSessions;
}

// Returns the lock for a name at the lowest cost: one stat when the cached stamp still matches,
// otherwise four more operations for open, fstat, read and a second stat. The budget is tested
// before each of the two stages, with the caller's amount kept free on top. The outcome lock means
// that the file was settled, even if it holds no valid lock.
KimiLockDiscovery::Examined KimiLockDiscovery::examine(const std::string& path,
                                                       const std::string& name,
                                                       const Ceiling& ceiling, std::int64_t after,
                                                       Work& work) {
  if (work.operations + after + 1 > ceiling.operations ||
      work.lockOperations + 1 > ceiling.lockOperations) {
    return Examined{Outcome::refused, std::nullopt};
  }
  ++work.operations;
  ++work.lockOperations;
  const KimiPathStat first = KimiPathStat::read(path);
  if (first.kind == KimiPathStat::Kind::missing) {
    cache_.erase(name);
    return Examined{Outcome::missing, std::nullopt};
  }
  if (first.kind == KimiPathStat::Kind::unreadable) return Examined{Outcome::failed, std::nullopt};
  const RuntimeFileStamp& stamp = *first.stamp;
  if (const auto cached = cache_.find(name); cached != cache_.end()) {
    if (cached->second.stamp == stamp) return Examined{Outcome::lock, cached->second.lock};
    cache_.erase(cached);
  }
  // Empty, oversized and non-regular files are cached as having no lock, so they cost one stat a
  // call until their stamp changes.
  if (stamp.size <= 0 || (stamp.mode & WinPosix::kSIfmt) != WinPosix::kSIfreg ||
      stamp.size > static_cast<std::int64_t>(KimiCodeSessionLock::kMaxBytes)) {
    store(name, stamp, std::nullopt);
    return Examined{Outcome::lock, std::nullopt};
  }
  // The extra byte matches the read, which asks for one more than the size.
  if (work.lockBytes + stamp.size + 1 > ceiling.lockBytes ||
      work.operations + after + 4 > ceiling.operations ||
      work.lockOperations + 4 > ceiling.lockOperations) {
    return Examined{Outcome::refused, std::nullopt};
  }
  work.operations += 4;
  work.lockOperations += 4;
  Examined read = readLock(path, stamp.size, idOf(name), work);
  if (read.outcome != Outcome::lock) return read;
  const KimiPathStat again = KimiPathStat::read(path);
  // Equal stamps before and after show no change around the read, so the result may be cached
  // under that stamp.
  if (again.kind == KimiPathStat::Kind::present && again.stamp == stamp) {
    store(name, stamp, read.lock);
    return read;
  }
  // Changed during the read: a parsed lock serves this call only.
  if (read.lock) return read;
  return Examined{Outcome::raced, std::nullopt};
}

// Reads exactly the size seen by the stat and parses it. A file that differs from that stat is
// reported as raced, an error as failed, and text that does not parse as a lock outcome without a
// lock.
KimiLockDiscovery::Examined KimiLockDiscovery::readLock(const std::string& path, std::int64_t size,
                                                        const std::string& sessionID, Work& work) {
  const int raw = openLock_(path);
  if (raw < 0) {
    // The stat has just found the file, so a missing one was removed in between.
    return Examined{isMissingErrno(errno) ? Outcome::raced : Outcome::failed, std::nullopt};
  }
  base::OwnedFd fd(raw);
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0) return Examined{Outcome::failed, std::nullopt};
  if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg || st.st_size != size) {
    return Examined{Outcome::raced, std::nullopt};
  }
  // The spare byte reveals growth: for a stat size of 200 the read asks for 201, and any count
  // other than 200 is treated as raced.
  std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
  const std::int64_t n = WinPosix::pread(fd.get(), buffer.data(), size + 1, 0);
  if (n < 0) return Examined{Outcome::failed, std::nullopt};
  work.lockBytes += n;
  ScanWork::add(ScanWork::Counter::bytesRead, n);
  ++work.lockReads;
  if (n != size) return Examined{Outcome::raced, std::nullopt};
  buffer.resize(static_cast<std::size_t>(size));
  return Examined{Outcome::lock, KimiCodeSessionLock::parse(buffer, sessionID)};
}

void KimiLockDiscovery::store(const std::string& name, const RuntimeFileStamp& stamp,
                              const std::optional<KimiCodeSessionLock>& lock) {
  // Makes room by dropping the first entry that is not bound. Bound ones are spared because they
  // are examined first in each call, and losing their entry would mean reading the file again.
  if (cache_.size() >= kMaxCachedLocks) {
    const auto victim = std::find_if(cache_.begin(), cache_.end(),
                                     [&](const auto& e) { return !bound_.contains(e.first); });
    if (victim != cache_.end()) cache_.erase(victim);
  }
  cache_.insert_or_assign(name, CacheEntry{stamp, lock});
}

}  // namespace oskel::engine
