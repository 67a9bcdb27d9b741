#pragma once
// The history's record of one finished agent run, the figure kept with it
// for display, the two older forms it is imported from, and the stored JSON
// form. Stored dates are whole microseconds since 1970; beside them the JSON
// keeps the exact bits of the four dates that comparisons depend on, so a
// record read back equals the record written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/run_end.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/model/token_run_spans.h"

namespace oskel::engine {

struct HistoryCompatibilityFigure {
  std::optional<std::string> model;
  std::optional<std::int64_t> usageValue;
  std::optional<bool> usageIsOutput;
  std::optional<bool> usageIsLowerBound;
  bool operator==(const HistoryCompatibilityFigure&) const = default;
};
Json toJson(const HistoryCompatibilityFigure& v);
void fromJson(const Json& j, HistoryCompatibilityFigure& out);

struct HistoryCompletion {
  std::string id;
  AgentKind kind = AgentKind::unknown;
  std::optional<std::string> sourceRoot;
  std::optional<std::string> projectPath;
  std::string projectName;
  std::optional<Instant> startedAt;
  std::optional<Instant> endedAt;
  Instant observedAt;
  std::optional<RunEndReason> endReason;
  std::optional<RunEndEvidence> endEvidence;
  std::optional<Instant> firstObservedAt;
  AgentCompletionReason reason = AgentCompletionReason::finished;
  std::optional<std::int32_t> pid;
  std::optional<Instant> processStartedAt;
  std::optional<std::string> rowID;
  std::optional<HistoryCompatibilityFigure> figure;
  std::optional<std::map<std::string, std::string>> compatibilityClockBits;

  HistoryCompletion() = default;
  // From a completed task: process identity always present, no clock bits.
  HistoryCompletion(const CompletedAgentTask& task,
                    std::optional<HistoryCompatibilityFigure> figure);

  Instant effectiveEnd() const { return endedAt.value_or(observedAt); }
  // From the earlier to the later of the effective end and the start (the
  // effective end when there is no start).
  TimeInterval span() const;
  // The receiver is the stored record, `newer` a later report of the same run.
  HistoryCompletion merging(const HistoryCompletion& newer) const;

  // An entry of an archive day file (dates as seconds since 2001).
  static HistoryCompletion fromArchive(const Json& entry);
  // An entry of the completed-task file.
  static HistoryCompletion fromFinished(const Json& entry);

  bool operator==(const HistoryCompletion&) const = default;
};

// The kept token figures of one run.
struct KeptRunFigureRow {
  std::string runID;
  std::optional<std::int64_t> memberSlot;
  std::optional<std::int64_t> outputTokens;
  std::optional<std::int64_t> inputTokens;
  std::optional<std::int64_t> cacheReadTokens;
  std::optional<std::int64_t> cacheWriteTokens;
  std::optional<std::int64_t> helpersStarted;
  std::optional<std::vector<TokenRunModelFigures>> models;

  bool isEmpty() const {
    return !memberSlot && !outputTokens && !inputTokens && !cacheReadTokens && !cacheWriteTokens &&
           !helpersStarted && (!models || models->empty());
  }
  bool operator==(const KeptRunFigureRow&) const = default;
};

// The decimal text of the 64 bits of a date's seconds since 2001.
std::string clockBits(Instant date);
// The date those bits stand for; nothing for text that is not an unsigned
// decimal or bits that are not a finite double.
std::optional<Instant> dateFromClockBits(const std::string& text);
// An unsigned decimal of at most 20 digits that fits in 64 bits.
std::optional<std::uint64_t> parseUnsignedDecimal(const std::string& text);

// The stored JSON of a completion: sorted keys, "/" escaped, dates as whole
// microseconds, the record's own clock bits. Throws `HistoryDatabaseError`
// 20 "invalid timestamp" for a date that has no microsecond count.
std::string completionJSON(const HistoryCompletion& completion);
// Throws `base::JsonDecodeError` for text that is not a completion.
HistoryCompletion decodeCompletion(const std::string& text);
// Any value's JSON with sorted keys and no whitespace.
std::string historyJSON(const Json& value);

}  // namespace oskel::engine
