#pragma once
// What a Claude Code session's current turn is doing, read from the end of
// its transcript (one JSON object per line): when the user's prompt that
// opened the turn was written, what the agent does now, the newest task
// notification and the newest assistant record. A cursor per session, kept
// by the caller between scans, makes an unchanged transcript cost one stat
// and a grown one cost only its new lines; work the budget cuts short is
// owed in the cursor and caught up by small steps in later scans.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/watched_file_status.h"
#include "engine/core/model/agent_execution.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/tail/log_tail.h"

namespace oskel::engine {

struct ClaudeTranscriptExecution {
  static constexpr std::size_t maxLinesPerFile = 8192;
  static constexpr std::uint64_t maxAppendBytes = 8 * 1024 * 1024;
  static constexpr std::int64_t fullReadChunk = 256 * 1024;
  static constexpr std::int64_t fullReadMaxBytes = 4 * 1024 * 1024;
  static constexpr std::uint64_t stepReadBytes = 4 * 1024 * 1024;
  static constexpr std::size_t maxProjectDirs = 4096;

  struct [[nodiscard]] Result {
    std::optional<base::Instant> turnStart;
    std::optional<AgentActivityKind> activity;
    std::optional<base::Instant> notificationStart;
    std::optional<std::uint64_t> notificationPosition;
    std::optional<std::string> assistantStopReason;
    std::optional<std::uint64_t> assistantPosition;
    std::optional<base::Instant> assistantAt;
    bool operator==(const Result&) const = default;

    // Keeps this result's turn start and activity; the newest notification
    // and assistant record by file offset win, from whichever side.
    Result mergingNotification(const std::optional<Result>& other) const;
  };

  struct Interpretation {
    Result result;
    bool foundBoundary = false;
    std::optional<std::int64_t> boundaryEnd;     // within the bytes, before its newline
    std::optional<std::int64_t> unevaluatedEnd;  // bytes before it were not looked at
  };

  enum class Step { top, deep, bottom };

  struct Cursor {
    std::string url;
    LogTail::Stamp stamp;
    std::uint64_t processedTo = 0;
    std::uint64_t seenFrom = 0;
    std::uint64_t pendingFrom = 0;
    std::uint64_t pendingTo = 0;
    std::optional<AgentActivityKind> sawActivity;
    bool resolved = false;
    Result result;
    std::uint8_t phase = 0;
    std::optional<std::string> sessionId;
    bool operator==(const Cursor&) const = default;

    bool rangeEmpty() const { return pendingFrom >= pendingTo; }
    bool hasOutstandingWork() const { return !rangeEmpty() || (!resolved && seenFrom != 0); }
    // The result while nothing is owed; only the activity while a range is.
    Result settledResult() const;
  };

  struct Evaluation {
    std::optional<Cursor> cursor;
    std::optional<Result> result;
  };

  // Record tests (a record is one line decoded as a JSON object).
  static bool isUserBoundary(const Json& record);
  static bool isAssistantLine(const Json& record);
  static std::optional<std::string> lastToolName(const Json& record);
  static std::optional<AgentActivityKind> activityKind(const std::optional<std::string>& toolName);

  // Reads `lines` (views into `bytes`, oldest first) newest first until the
  // prompt that opened the turn. `base` is the file offset of `bytes`.
  static Interpretation interpret(std::string_view bytes,
                                  const std::vector<std::string_view>& lines,
                                  const std::optional<Result>& seed,
                                  const std::optional<std::string>& sessionId, std::uint64_t base,
                                  ExecutionBudget& budget);

  // With `statuses` (caught up by the caller) the transcript's stamp, taken
  // to tell whether it changed since the cursor, comes from it; without,
  // from a plain stat.
  static Evaluation evaluate(const std::string& sessionId, const std::optional<std::string>& cwd,
                             const std::string& projectsDir, std::optional<Cursor> cached,
                             ExecutionBudget& budget, const FileSystemFacade& fm,
                             WatchedFileStatus* statuses = nullptr);

  static Cursor catchUpStep(const Cursor& c, ExecutionBudget& budget);
  static Cursor drainPending(const Cursor& c, ExecutionBudget& budget);
  static Cursor deepStep(const Cursor& c, ExecutionBudget& budget);
  static Cursor drainBottom(const Cursor& c, ExecutionBudget& budget);

  // A line holding `"user"` or a backslash may open a turn; others need no decoding.
  static bool anyMarker(const std::vector<std::string_view>& lines);
  // The full read's stop test: a chunk that holds a user record.
  static bool chunkHoldsUserRecord(std::string_view chunk);
};

}  // namespace oskel::engine
