#pragma once
// Turns the lines of a Codex rollout, one at a time and in file order, into
// changes of the rollout's file state: it recognises and routes each line,
// keeps the model, turn and workspace in force, turns token counts into
// usage deltas (each request once, whether a line repeats, regresses or
// continues a parent's totals), and holds a fork's or a sub-agent's lines
// back until it knows which of their usage is the rollout's own. Most lines
// are settled on the byte level; only lines that path cannot settle, and
// that pass a cheap substring test, are decoded as JSON. Stateless: all that
// continues lives in the state passed in.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_usage_jsonl.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

namespace oskel::engine {

// The parent's counted totals at a fork: resolved (perhaps with none, when
// the parent counted nothing), or not known yet.
struct CodexForkBaseline {
  struct Unresolved {
    // The rollout the totals continue is not on disk at all (a complete
    // discovery found no file of it), rather than not read yet.
    bool sourceGone = false;
    bool operator==(const Unresolved&) const = default;
  };
  std::variant<std::optional<CodexTokenTotals>, Unresolved> value = Unresolved{};

  static CodexForkBaseline resolved(std::optional<CodexTokenTotals> totals) {
    return {std::move(totals)};
  }
  static CodexForkBaseline unresolved() { return {Unresolved{}}; }
  static CodexForkBaseline sourceGone() { return {Unresolved{true}}; }
  bool isResolved() const { return value.index() == 0; }
  bool isSourceGone() const { return !isResolved() && std::get<1>(value).sourceGone; }
  const std::optional<CodexTokenTotals>& totals() const { return std::get<0>(value); }
  bool operator==(const CodexForkBaseline&) const = default;
};

// What a rollout's totals continue from: the prefix of another rollout that
// its metadata points at, else the parent session's totals at the fork time.
struct CodexBaselineQuestion {
  std::string parentSessionId;  // empty when the rollout names no parent
  std::string forkTimestamp;    // as written; empty when absent
  std::optional<CodexHistoryBase> historyBase;
};
using CodexBaselineResolver = std::function<CodexForkBaseline(const CodexBaselineQuestion&)>;

struct CodexRolloutParser {
  CodexRolloutParser() = delete;

  static constexpr std::size_t kMaxBufferedLines = 16'384;
  static constexpr std::int64_t kMaxUsageRows = 131'072;
  static constexpr std::size_t kMaxSnapshotLineBytes = 262'144;

  using HourlyDays = std::optional<std::set<std::string>>;

  static void accept(const TokenUsageJsonl::Line& rawLine, CodexRolloutFileState& state,
                     const TokenCalendar& calendar, const HourlyDays& hourlyDays,
                     const CodexBaselineResolver& resolveBaseline);
  // After a pass read the file to its end: classifies a held sub-agent
  // rollout, retries an unresolved fork baseline and replays held lines.
  // True when anything the scan acts on changed.
  static bool finalizePass(CodexRolloutFileState& state, const TokenCalendar& calendar,
                           const HourlyDays& hourlyDays,
                           const CodexBaselineResolver& resolveBaseline);

  // The token-count lines' figures of a file, for the fork baseline; none
  // when the file cannot be read or holds more than `maxSnapshots`.
  static std::optional<std::vector<CodexTokenSnapshot>> collectTokenSnapshots(
      const std::string& path, std::size_t maxSnapshots, const TokenCalendar& calendar);
  static std::optional<CodexTokenSnapshot> snapshot(const TokenUsageJsonl::Line& line,
                                                    const TokenCalendar& calendar);

  // What the first lines of a rollout left: the last cumulative total among
  // its lines before `endOrdinalExclusive` and within `endByteOffset`
  // bytes, and the history base its own metadata names. None when the file
  // cannot be read.
  struct PrefixTotals {
    std::optional<CodexTokenTotals> lastTotal;
    std::optional<CodexHistoryBase> historyBase;
    bool operator==(const PrefixTotals&) const = default;
  };
  static std::optional<PrefixTotals> prefixTotals(const std::string& path,
                                                  std::optional<std::int64_t> endOrdinalExclusive,
                                                  std::optional<std::int64_t> endByteOffset,
                                                  const TokenCalendar& calendar);

  // Trimmed; none when empty.
  static std::optional<std::string> sanitizedString(const std::optional<std::string>& s);

  // Token-count accounting: at most one delta per record or bare usage.
  static void handleTokenCount(const CodexTokenCountRecord& record, CodexRolloutFileState& state,
                               const TokenCalendar& calendar, const HourlyDays& hourlyDays);
  static void handleBareUsage(const CodexTokenTotals& totals,
                              const std::optional<std::string>& modelEvidence,
                              const std::optional<std::string>& timestamp,
                              CodexRolloutFileState& state, const TokenCalendar& calendar,
                              const HourlyDays& hourlyDays);

 private:
  static void route(const CodexFastLine& line, std::int64_t lineIndex,
                    std::optional<std::int64_t> ordinal, std::int64_t endOffset,
                    CodexRolloutFileState& state, const TokenCalendar& calendar,
                    const HourlyDays& hourlyDays, const CodexBaselineResolver& resolveBaseline);
  // Routing from the dispatch on, as a replay of a held line does it.
  static void dispatch(const CodexBufferedLine& buffered, CodexRolloutFileState& state,
                       const TokenCalendar& calendar, const HourlyDays& hourlyDays,
                       const CodexBaselineResolver& resolveBaseline);
  static void applyTurnContext(const CodexTurnContextMetadata& turn, CodexRolloutFileState& state);
  static void fallbackDecode(std::string_view bytes, std::int64_t lineIndex, std::int64_t endOffset,
                             CodexRolloutFileState& state, const TokenCalendar& calendar,
                             const HourlyDays& hourlyDays,
                             const CodexBaselineResolver& resolveBaseline);
  static void acceptTruncated(const TokenUsageJsonl::Line& rawLine, std::int64_t lineIndex,
                              CodexRolloutFileState& state, const TokenCalendar& calendar,
                              const HourlyDays& hourlyDays,
                              const CodexBaselineResolver& resolveBaseline);

  static void handleSessionMetadata(const CodexSessionMetadata& meta, CodexRolloutFileState& state,
                                    const CodexBaselineResolver& resolveBaseline);
  static void configureForkAccountingIfReady(CodexRolloutFileState& state,
                                             const CodexBaselineResolver& resolveBaseline);
  static void finalizePassBody(CodexRolloutFileState& state, const TokenCalendar& calendar,
                               const HourlyDays& hourlyDays,
                               const CodexBaselineResolver& resolveBaseline);
  static void storeRow(CodexRolloutFileState& state, const std::optional<std::string>& dayKey,
                       const std::optional<std::string>& turnID,
                       const std::optional<std::string>& model, const CodexTokenTotals& delta,
                       std::uint8_t inputCachePresence, std::optional<Instant> clock,
                       OutputTimestampBasis basis, const HourlyDays& hourlyDays);
};

}  // namespace oskel::engine
