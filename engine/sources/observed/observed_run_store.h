#pragma once
// Reads the observed-runs folder into a table of runs that outlives scans:
// one entry per run key, the newest sequence winning, a run whose file has
// gone kept for a short while, never more than 1024 runs. Decodings of
// unchanged files are remembered, a repeated call for the same instant is
// answered from memory, and, when the caller allows it, a sweep deletes a
// few old or long-broken record files.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/sources/observed/observed_run_folder.h"
#include "engine/sources/observed/observed_run_record.h"

namespace oskel::engine {

class ObservedRunStore {
 public:
  static constexpr std::size_t maxFiles = 512;
  static constexpr std::int64_t maxFileBytes = 262144;
  static constexpr std::size_t maxRuns = 1024;
  static constexpr std::size_t maxSweepPerScan = 8;

  struct Accepted {
    ObservedRunRecord record;
    std::string file;
    bool filePresent = false;
    base::Instant fileLastSeen;
    bool operator==(const Accepted&) const = default;
  };

  struct FileRejection {
    std::string file;
    ObservedRunRejection rejection = ObservedRunRejection::undecodable;
    bool operator==(const FileRejection&) const = default;
  };

  struct Scan {
    std::map<std::string, Accepted> records;  // by run key
    std::vector<FileRejection> rejected;      // in processing order
    bool readable = true;
    bool truncated = false;
    std::int64_t notReadCount = 0;
    bool operator==(const Scan&) const = default;

    std::optional<std::string> notReadReason() const;
    // What the scan could not see, as its readers report it: the folder
    // unreadable or over capacity, refused files, files not read; joined
    // with "; ", absent when there is nothing to say.
    std::optional<std::string> reasons() const;
  };

  struct Counters {
    std::int64_t scans = 0;
    std::int64_t filesListed = 0;
    std::int64_t filesRead = 0;
    std::int64_t bytesRead = 0;
    std::int64_t recordsAccepted = 0;
    std::int64_t recordsRejected = 0;
    std::int64_t staleSequences = 0;
    std::int64_t cacheServed = 0;
    std::int64_t sweptFiles = 0;
    std::int64_t memoizedScans = 0;
    std::int64_t unchangedFilesSkipped = 0;
    bool operator==(const Counters&) const = default;
  };

  using OwnerIsDead = std::function<bool(const ObservedRunRecord&)>;

  explicit ObservedRunStore(const ObservedRunFolder& fileManager = ObservedRunFolder::standard())
      : fm_(fileManager) {}

  Scan scan(const std::string& directory, base::Instant now, bool cleanup,
            const OwnerIsDead& ownerIsDead = {});

  const Counters& counters() const { return counters_; }

  double fileGoneRetention = 90;
  double invalidRetention = 600;

 private:
  struct Decoded {
    base::Instant mtime;
    std::int64_t size = 0;
    ObservedRunRecord record;
  };
  struct Memo {
    std::string dir;
    base::Instant now;
    Scan scan;
  };

  void sweep(const std::string& directory, const Scan& scan, const OwnerIsDead& ownerIsDead,
             base::Instant now);

  const ObservedRunFolder& fm_;
  Counters counters_;
  std::map<std::string, Accepted> accepted_;
  std::map<std::string, base::Instant> undecodableSince_;
  std::map<std::string, ObservedRunFolder::Identity> lastListed_;
  std::int64_t scanOrdinal_ = 0;
  std::map<std::string, Decoded> decodeMemo_;
  std::optional<Memo> memo_;
};

}  // namespace oskel::engine
