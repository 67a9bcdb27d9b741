#pragma once
// The OpenCode runs that OpenCode's observer plug-in records in the
// observed-runs folder, one JSON file per run, rewritten as the run goes on.
// A light reader for the OpenCode consumers: only "opencode" records, texts
// kept as texts, bad records simply absent, nothing ever removed from the
// folder, and parsed files remembered process-wide by modification time and
// size so that no consumer parses an unchanged file twice.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine {

struct OpenCodeObservedRun {
  enum class Phase { running, waiting, finished };
  static std::optional<Phase> parsePhase(std::string_view text);
  static const char* toString(Phase phase);

  std::string sourceRoot;
  std::string runID;
  std::optional<std::string> sessionID;
  std::string producerInstanceID;
  std::int32_t ownerPID = 0;
  std::optional<base::Instant> ownerStartedAt;
  std::optional<base::Instant> producerStartedAt;
  std::int64_t sequence = 0;
  base::Instant observedAt;
  Phase phase = Phase::running;
  std::optional<base::Instant> startedAt;
  std::optional<base::Instant> endedAt;
  std::optional<std::string> outcome;
  std::optional<std::string> waitingReason;
  std::optional<std::string> parentRunID;
  std::optional<std::string> projectPath;
  std::optional<std::string> title;
  std::optional<std::string> modelProviderID;
  std::optional<std::string> modelID;
  std::optional<RecordedTokens> usage;
  std::optional<bool> usageComplete;
  std::optional<std::string> activity;
  std::optional<base::Instant> activityAt;
  std::optional<base::Instant> lastEventAt;
  bool operator==(const OpenCodeObservedRun&) const = default;
};

class OpenCodeObservedRunStore {
 public:
  // Record files larger than this are never read.
  static constexpr std::int64_t kMaxRecordBytes = 262'144;
  // Record files looked at per load, in name order.
  static constexpr std::size_t kMaxRecordFiles = 512;
  // How old a run's observation may be and still count as fresh or current.
  static constexpr double kFreshSeconds = 45;

  explicit OpenCodeObservedRunStore(std::string directory,
                                    const FileSystemFacade& fm = FileSystemFacade::standard())
      : directory_(std::move(directory)), fm_(fm) {}

  // The runs of the folder, at most one per source root and run id (the one
  // with the highest sequence), sorted by run id. `now` plays no part; the
  // budget is charged for entries, files, bytes and parses (remembered files
  // cost nothing). Never fails: an unreadable folder gives no runs.
  std::vector<OpenCodeObservedRun> load(base::Instant now, ExecutionBudget& budget) const;
  // The owners of runs observed at most 45 s before `now` (or after it),
  // loaded under `budget`.
  std::set<std::int32_t> freshOwnerPIDs(base::Instant now, ExecutionBudget& budget) const;

  // The running or waiting runs of one process, observed from 45 s before
  // `now` to 60 s after it, whose owner and producer start times agree with
  // the process's start (2 s either way; the producer may start later).
  static std::vector<OpenCodeObservedRun> currentRuns(
      std::int32_t forPID, base::Instant processStart, base::Instant now,
      const std::vector<OpenCodeObservedRun>& records);

  // One record file's bytes; absent unless every required key is accepted.
  static std::optional<OpenCodeObservedRun> parse(std::string_view data);

  // The process-wide memo of parsed record files.
  class ParseMemo {
   public:
    struct Entry {
      WinTimespec mtime;
      std::int64_t size = 0;
      std::optional<OpenCodeObservedRun> run;
    };
    static ParseMemo& shared();

    // Absent when the file was not met at this modification time and size.
    std::optional<std::optional<OpenCodeObservedRun>> lookup(const std::string& dir,
                                                             const std::string& name,
                                                             const WinTimespec& mtime,
                                                             std::int64_t size);
    void remember(const std::string& dir, const std::string& name, Entry entry);
    // Drops the folder's entries whose names are not kept; a memo of nine or
    // more folders is then cut back to this folder alone.
    void prune(const std::string& dir, const std::set<std::string>& keeping);
    std::size_t folderCount();

   private:
    std::mutex lock_;
    std::map<std::string, std::map<std::string, Entry>> entries_;
  };

 private:
  std::string directory_;
  const FileSystemFacade& fm_;
};

}  // namespace oskel::engine
