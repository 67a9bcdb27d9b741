#pragma once
// What a Codex thread is doing, read from its rollout (one JSON event per
// line): which file is the thread's rollout, how its newest lines decide the
// thread's state (running, waiting for the user, idle after an end), and a
// cursor per thread that makes an unchanged rollout cost one stamp and a
// grown one only its new lines. Work the budget cuts short is owed in the
// cursor and caught up by small steps in later scans.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/model/agent_execution.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/codex/rollout_dir_cache.h"
#include "engine/sources/tail/log_tail.h"

namespace oskel::engine {

struct CodexRolloutExecution {
  static constexpr std::size_t maxLinesPerFile = 8192;
  static constexpr std::uint64_t maxAppendBytes = 8 * 1024 * 1024;
  static constexpr std::int64_t fullReadChunk = 256 * 1024;
  static constexpr std::int64_t fullReadMaxBytes = 4 * 1024 * 1024;
  static constexpr std::uint64_t stepReadBytes = 4 * 1024 * 1024;
  static constexpr std::size_t stopLines = 96;
  static constexpr std::size_t inertLinesPerParse = 256;
  static constexpr int searchedDays = 62;

  // ---- Location -------------------------------------------------------

  struct Cut {
    std::optional<std::string> url;
    bool cut = false;  // the budget ended the search
    bool operator==(const Cut&) const = default;
  };
  struct Location {
    std::optional<std::string> url;
    bool exhausted = false;
    bool operator==(const Location&) const = default;
  };

  static bool rolloutName(std::string_view name, std::string_view binds);
  // The characters after "rollout-", at most 19; empty for other names.
  static std::string rolloutStamp(std::string_view name);
  static std::vector<std::string> rolloutsInOpenPaths(const std::vector<std::string>& paths,
                                                      const std::string& tid);
  static std::optional<RolloutDirCache::Listing> listRollouts(const std::string& in,
                                                              const std::string& binding,
                                                              const FileSystemFacade& fm,
                                                              RolloutDirCache* dirs);
  // The dated folder YYYY/MM/DD of a local day under the sessions root.
  static std::string datedFolder(const std::string& sessionsRoot, const base::LocalDay& day);
  static Cut findRolloutCut(const std::string& sessionsRoot, const std::string& tid,
                            base::Instant now, ExecutionBudget& budget, const FileSystemFacade& fm,
                            RolloutDirCache* dirs);
  static bool newerGenerationOnDisk(const std::string& tid, const std::string& than,
                                    const std::string& sessionsRoot, ExecutionBudget& budget,
                                    const FileSystemFacade& fm, RolloutDirCache* dirs);
  static Location locate(const std::string& tid, const std::vector<std::string>& ownerOpenPaths,
                         const std::string& sessionsRoot, ExecutionBudget& budget,
                         const FileSystemFacade& fm, RolloutDirCache* dirs);

  // ---- Interpretation -------------------------------------------------

  struct [[nodiscard]] Result {
    AgentExecutionState state = AgentExecutionState::idle;
    std::optional<std::string> taskID;
    std::optional<base::Instant> startedAt;
    std::optional<AgentActivityKind> activity;
    std::optional<base::Instant> endedAt;
    std::optional<std::string> waitingReason;
    bool operator==(const Result&) const = default;
  };

  struct SliceScan {
    std::optional<Result> res;
    bool sawWork = false;
    std::optional<AgentActivityKind> activity;
    bool boundary = false;
    std::optional<std::int64_t> newestWorkEnd;
    std::optional<std::int64_t> boundaryEnd;
    std::optional<std::int64_t> unevaluatedEnd;
    bool operator==(const SliceScan&) const = default;
  };

  struct Line {
    std::optional<base::Instant> timestamp;
    std::optional<std::string> payloadType;
    std::optional<std::string> turnID;
    std::optional<base::Instant> startedAt;
    std::optional<base::Instant> completedAt;
    std::optional<std::string> toolName;
    bool operator==(const Line&) const = default;
  };

  static std::optional<Line> parseLine(std::string_view bytes);
  static std::optional<AgentActivityKind> activityKind(
      const std::optional<std::string>& payloadType, const std::optional<std::string>& toolName);
  static std::string terminalToken(std::string_view endType);
  // Reads `lines` (views into `bytes`, oldest first) newest first until the
  // first decisive event. Positions in the scan are relative to `bytes`.
  static SliceScan interpret(std::string_view bytes, const std::vector<std::string_view>& lines,
                             bool reachedStart, const std::optional<Result>& seed, bool priorWork,
                             base::Instant ownerStart, ExecutionBudget& budget);
  static std::optional<Result> resumedResult(const std::optional<Result>& result);

  static bool isBlockingType(std::string_view type);
  static bool isEndType(std::string_view type);
  static bool isResumeType(std::string_view type);
  static bool passesGate(std::string_view line);
  static bool holdsDecisiveMarker(std::string_view line);
  static bool holdsResumeMarker(std::string_view line);

  // ---- Evaluation -----------------------------------------------------

  enum class Step { top, deep, bottom };

  struct Cursor {
    std::string url;
    LogTail::Stamp stamp;
    std::uint64_t processedTo = 0;
    std::uint64_t seenFrom = 0;
    std::uint64_t pendingFrom = 0;
    std::uint64_t pendingTo = 0;
    std::uint64_t newestWorkAt = 0;
    std::optional<AgentActivityKind> sawActivity;
    std::string ownerKey;
    std::optional<Result> result;
    std::uint8_t phase = 0;
    bool operator==(const Cursor&) const = default;

    bool rangeEmpty() const { return pendingFrom >= pendingTo; }
    bool unresolved() const { return !rangeEmpty() || (!result && seenFrom != 0); }
  };

  struct Evaluation {
    std::optional<Cursor> cursor;
    std::optional<Result> result;
  };

  struct FullEval {
    SliceScan scan;
    std::optional<LogTail::Window> window;
    std::optional<std::uint64_t> pendingEnd;
    std::optional<std::uint64_t> newestWorkAt;
  };

  // A running result keeps the newer activity the cursor already knows.
  static Result adopted(const Result& result, const Cursor& from);

  static Evaluation evaluateLocated(const std::optional<Cursor>& cached, const std::string& url,
                                    const LogTail::Stamp& stamp, const std::string& ownerKey,
                                    base::Instant ownerStart, ExecutionBudget& budget);
  static FullEval fullEval(const std::string& url, base::Instant ownerStart,
                           ExecutionBudget& budget);
  static Evaluation catchUpStep(const Cursor& c, base::Instant ownerStart, ExecutionBudget& budget);
  static Evaluation drainPending(const Cursor& c, base::Instant ownerStart,
                                 ExecutionBudget& budget);
  static Evaluation deepStep(const Cursor& c, base::Instant ownerStart, ExecutionBudget& budget);
  static Evaluation drainBottom(const Cursor& c, base::Instant ownerStart, ExecutionBudget& budget);

  // Start of the run of trailing lines without any drain marker or
  // backslash (`base` + position); absent when the last line is not inert.
  static std::optional<std::uint64_t> inertSuffixStart(std::string_view bytes, std::uint64_t base,
                                                       ExecutionBudget& budget);
  // End of the run of leading inert lines; absent when the first is not.
  static std::optional<std::uint64_t> inertPrefixEnd(std::string_view bytes, std::uint64_t base,
                                                     ExecutionBudget& budget);
  // The full read's stop test: a decisive marker among a chunk's newest lines.
  static bool chunkHoldsDecisiveLine(std::string_view chunk);
};

}  // namespace oskel::engine
