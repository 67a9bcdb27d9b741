#pragma once
// What a log-based token source keeps between scans besides its file states:
// the index of the files its discoveries found, the cache-write bookkeeping,
// the retained-unit budget, the scan diagnostics and the hourly publication.
// The Claude Code and Codex sources derive their scan state from it and
// share its steps: refreshing a known file's metadata between full
// discoveries, deciding when the cache is written, writing it, and starting
// a read from a copy of a file's state.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tokens/directory_change_watcher.h"
#include "engine/core/tokens/hourly_publication.h"
#include "engine/core/tokens/retained_unit_tally.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_scan_budget.h"
#include "engine/core/tokens/token_snapshot_memo.h"

namespace oskel::engine {

struct TokenLogScanState : HourlyPublication {
  // The cache is written at most this often, sooner only after reading this
  // much since the last write (but not within 30 s).
  static constexpr double kPersistInterval = 600;
  static constexpr double kEagerPersistInterval = 30;
  static constexpr std::int64_t kEagerPersistBytes = 4'294'967'295;

  TokenLogScanState(bool hourlyEnabled, std::int64_t maxTotalRetainedEvents, std::string timeZoneID)
      : hourlyEnabled(hourlyEnabled),
        maxTotalRetainedEvents(maxTotalRetainedEvents),
        timeZoneID_(std::move(timeZoneID)) {}

  const bool hourlyEnabled;

  // A stamp per file state, raised whenever it changes; the cache copies the
  // stored bytes of an entry whose stamp it wrote last.
  std::map<std::string, std::uint64_t> fileEpochs;
  std::uint64_t fileStampCounter = 0;
  void bumpFileEpoch(const std::string& path) { fileEpochs[path] = ++fileStampCounter; }
  std::uint64_t fileEpoch(const std::string& path) const {
    const auto it = fileEpochs.find(path);
    return it == fileEpochs.end() ? std::uint64_t{0} : it->second;
  }

  // What the scans know of the files and keep between them.
  std::set<std::string> indexedPaths;
  std::map<std::string, std::string> indexedEventPaths;
  std::map<std::string, std::set<std::string>> indexedSessionPaths;
  std::map<std::string, std::int64_t> indexedMtimes;
  std::set<std::string> pendingIndexedPaths;
  bool indexedDiscoveryComplete = false;
  std::set<std::string> restoreFailed;

  bool persistNeeded = false;
  std::optional<Instant> lastPersistAt;
  std::int64_t foldedBytesSincePersist = 0;
  std::uint64_t analyticsVersion = 0;
  bool hasScanned = false;
  bool analyticsScanComplete = false;
  std::optional<std::string> analyticsScanReason;
  std::optional<Instant> lastScanNow;

  // The claims, buckets or rows all file states may keep together.
  RetainedUnitTally retained;
  std::int64_t maxTotalRetainedEvents;

  std::int64_t diagnosticSignatureReads = 0;
  std::int64_t diagnosticBytesRead = 0;
  std::int64_t diagnosticLinesAccepted = 0;
  std::int64_t diagnosticPendingCount = 0;
  std::int64_t diagnosticStatFallbacks = 0;
  std::int64_t diagnosticAnalyticsBuilds = 0;
  std::int64_t diagnosticEvictedFiles = 0;

  // Between full discoveries: a known file's metadata read again, and its
  // modification time noted (forgotten when the file is gone).
  template <class Probe>
  void refreshProbeMeta(const std::string& path, Probe& probe) {
    probe.meta = TokenFileMeta::lstat(probe.rawPath);
    if (probe.meta)
      indexedMtimes[path] = probe.meta->mtimeNS;
    else
      indexedMtimes.erase(path);
    probe.mtimeNS = probe.meta ? probe.meta->mtimeNS : 0;
  }

  // After a pass: the cache is to hold the indexed files. It needs writing
  // when the states held are not the indexed ones (`statesDiffer`), a state
  // changed, or the indexed files are not those written last (or, before
  // any write, those `storedPaths` the cache loaded with). True when the
  // write is due now.
  bool cacheWriteDue(bool statesDiffer, bool changed, const std::set<std::string>& storedPaths,
                     Instant now);

  // Writes the states of the indexed files into `cache`. A write that
  // fails leaves the old file and is tried again when next due; one that
  // succeeds names the hourly cache checkpoint when `namesCheckpoint`.
  // True when the file now holds the states written.
  template <class Cache, class States>
  bool persistStates(Cache& cache, const States& files, Instant at, bool namesCheckpoint) {
    const bool ok = cache.persist(files, persistPaths_,
                                  [&](const std::string& path) { return fileEpoch(path); });
    if (ok) {
      if (namesCheckpoint) hourlyCacheDidPersist = true;
      lastPersistedPaths_ = persistPaths_;
      persistNeeded = false;
      foldedBytesSincePersist = 0;
    }
    lastPersistAt = at;
    return ok;
  }

  // How a read of one file starts: its share of the scan's byte budget, the
  // file's signature, and whether the read goes on from the state's
  // committed offset (same file, same bytes up to there) or from the start.
  struct ReadStart {
    std::int64_t grant = 0;
    std::optional<TokenLogFileSignature> signature;
    bool incremental = false;
  };
  // The share is what the file has left from `from` (at least a byte), at
  // most half the budget left or `minShare`; a read from the start is
  // granted the rest of the file on top where the budget allows. None when
  // the budget is spent: the file waits for the next scan.
  template <class State>
  std::optional<ReadStart> startRead(TokenScanBudget& budget, const std::string& path,
                                     const State& state, std::int64_t from, std::int64_t size,
                                     std::int64_t minShare) {
    const std::int64_t maxShare = std::max(budget.bytesLeft / 2, minShare);
    const auto grant = budget.admit(std::max<std::int64_t>(1, size - from), maxShare);
    if (!grant) return std::nullopt;
    ReadStart start{*grant, TokenLogFileSignature::read(path), false};
    ++diagnosticSignatureReads;
    start.incremental =
        start.signature && state.signature &&
        start.signature->sameIdentityAndPrefix(*state.signature, state.committedOffset);
    if (!start.incremental && start.grant < size)
      start.grant += budget.admitMore(size - start.grant, maxShare);
    return start;
  }
  // A read that went through: its bytes and lines in the diagnostics, the
  // scan's work counters and the bytes folded since the cache was written.
  void countRead(std::int64_t bytesRead, std::int64_t lines);

  // The state a read folds into: a copy of the file's state (whose tables
  // share storage until the read writes) when it goes on from there, else
  // a new one in the calendar's zone.
  template <class State>
  static State scratchState(const State& state, bool incremental, const TokenCalendar& calendar,
                            bool hourlyEnabled) {
    State scratch;
    if (incremental) {
      scratch = state;
    } else {
      scratch.timeZoneIdentifier = calendar.timeZoneID();
      scratch.shareIdentifiers();
    }
    scratch.hourlyEnabled = hourlyEnabled;
    return scratch;
  }

 protected:
  std::optional<std::set<std::string>> lastPersistedPaths_;
  std::set<std::string> persistPaths_;
  TokenDirListingCache dirCache_;
  TokenPathCache pathCache_;
  DirectoryChangeWatcher::FileKeys fileKeys_;
  TokenSnapshotMemo recordMemo_;
  std::optional<std::string> publicationContext_;
  std::optional<Instant> publicationAt_;
  Instant publicationExpiry_ = kDistantPast;
  std::optional<std::vector<std::string>> lastScanRoots_;
  bool lastScanSettled_ = false;
  std::string timeZoneID_;
};

}  // namespace oskel::engine
