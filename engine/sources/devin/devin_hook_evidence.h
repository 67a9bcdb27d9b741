#pragma once
// The run records Devin's lifecycle hooks leave in the observed-runs folder
// (one JSON file per run, source "devin"): the newest state any file reports
// for each Devin session. A memo the caller keeps between scans spares
// re-reading unchanged files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/time.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

struct DevinHookEvidence {
  struct RunRecord {
    std::string runID;
    std::string sessionID;
    std::string phase;
    base::Instant observedAt;
    std::int64_t sequence = 0;
    std::optional<base::Instant> startedAt;
    std::optional<base::Instant> endedAt;
    std::optional<std::string> waitingReason;
    std::optional<std::int32_t> ownerPID;
    std::optional<base::Instant> ownerStartedAt;
    std::optional<std::string> activity;
    std::optional<std::string> sourceRoot;
    bool operator==(const RunRecord&) const = default;
  };
  struct Memo {
    struct Entry {
      WinTimespec mtime;
      std::int64_t size = -1;
      std::optional<RunRecord> record;
    };
    std::map<std::string, Entry> records;
    std::int64_t reads = 0;
    std::int64_t skipped = 0;
  };
  struct ScanResult {
    std::map<std::string, RunRecord> recordsBySession;
    std::optional<std::string> diagnostic;
  };

  static constexpr std::int64_t kMaxFileBytes = 262'144;
  static constexpr std::size_t kMaxFiles = 2048;

  static ScanResult scan(const std::string& directory, Memo* memo);
  static std::optional<base::Instant> parseTimestamp(const std::optional<std::string>& text);
  // One file's bytes; absent unless it is a valid Devin hook record.
  static std::optional<RunRecord> parse(std::string_view bytes);
};

}  // namespace oskel::engine
