#pragma once
// Everything the Codex token source knows about one rollout file: how far it
// was read, the session it belongs to, the parser's running totals and fork
// bookkeeping, and the usage deltas the file produced so far. Deltas hold
// 32-bit symbols of the process-wide identifier table in place of strings.
// Stored per file in "codex-token-logs-v1.json" between runs, with the
// deltas in a compact columnar form.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/codex_rollout_lines.h"
#include "engine/core/tokens/codex_subagent_rollout_shape.h"
#include "engine/core/tokens/codex_token_totals.h"
#include "engine/core/tokens/output_activity.h"
#include "engine/core/tokens/token_claim_hash.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_snapshot_memo.h"
#include "engine/core/tokens/token_stored_json.h"
#include "engine/core/tokens/token_stored_scan.h"
#include "engine/core/tokens/token_usage_jsonl.h"

namespace oskel::engine {

// One usage event of a rollout.
struct CodexUsageDelta {
  std::int64_t input = 0;
  std::int64_t cached = 0;
  std::int64_t output = 0;
  std::int64_t reasoningValue = 0;  // meaningful only with a reasoning presence of 1 or 2
  std::int64_t eventIndex = 0;      // among the file's usage rows
  std::int64_t packedClock = 0;     // time and basis, as `UsageRecordClock::pack`; 0 = none
  std::uint32_t dayKeySymbol = 0;   // never 0
  std::uint32_t turnIDSymbol = 0;
  std::uint32_t modelSymbol = 0;
  std::uint16_t workspaceTag = 0;  // 1-based into the state's workspace table; 0 = none
  std::uint8_t inputCachePresence =
      0;  // input includes the cached tokens: 0 not stated, 1 no, 2 yes
  std::uint8_t reasoningPresence =
      0;  // 0 none, 1 present, 2 provisional until a clock replay settles it

  std::string dayKey() const;
  std::optional<Instant> clock() const;
  std::optional<OutputTimestampBasis> clockBasis() const;
  // The request's identity across files: session (or file), turn, event
  // index, day and figures; reasoning, clock, model and workspace stay out.
  TokenClaimHash claimHash(const std::optional<std::string>& sessionId,
                           const std::string& fileIdentity) const;
  // The same with its first part, the same for every delta of a file, made
  // once by `claimOwner`.
  TokenClaimHash claimHash(std::string_view owner) const;
  static std::string claimOwner(const std::optional<std::string>& sessionId,
                                const std::string& fileIdentity);
  void finishReasoningReplay(bool accepted);

  // Clock, workspace and reasoning take no part; symbols compare by text.
  bool operator==(const CodexUsageDelta& other) const;
};
// The row form: {"dayKey", "turnID"?, "eventIndex", "model"?, "input", "cached", "output",
// "inputIncludesCache"?, "reasoning"?}.
Json toJson(const CodexUsageDelta& v);
void fromJson(const Json& j, CodexUsageDelta& out);

// The deltas' stored form: each distinct day key, turn id and model once in
// "strings", eight integers per delta in "rows", and columns of clocks,
// workspace tags and (when any is present) reasoning figures.
//
// Rows restored from a cache file this program wrote (its digest proves the
// bytes) may stay as those bytes until something reads them: a start on
// which no rollout changed needs only their number, and whether some might
// lack their clock.
class CompactDeltas {
 public:
  CompactDeltas() = default;
  explicit CompactDeltas(std::vector<CodexUsageDelta> rows) : rows_(std::move(rows)) {}

  const std::vector<CodexUsageDelta>& rows() const {
    if (owner_) settle();
    return rows_;
  }
  std::vector<CodexUsageDelta>& mutableRows() {
    if (owner_) settle();
    return rows_;
  }
  std::size_t size() const { return owner_ ? storedCount_ : rows_.size(); }
  bool empty() const { return size() == 0; }
  // Whether a row might have no clock (`packedClock` 0); false proves that
  // every row has one.
  bool mayLackClocks() const;

  // Keeps `count` rows as their stored form `stored` (the compact object,
  // read with the stored reader when first needed) within `owner`;
  // `clocked` when the bytes hold a clock for every row.
  void keepStored(TokenStoredBytes owner, std::string_view stored, std::size_t count, bool clocked);
  bool heldStored() const { return owner_ != nullptr; }

  bool operator==(const CompactDeltas& other) const { return rows() == other.rows(); }

 private:
  void settle() const;

  mutable std::vector<CodexUsageDelta> rows_;
  // Shared by copies of a state until one reads them.
  mutable TokenStoredBytes owner_;
  std::string_view stored_;
  std::size_t storedCount_ = 0;
  bool storedClocked_ = false;
};
Json toJson(const CompactDeltas& v);
// Also accepts an array of row-form deltas. Throws "malformed compact deltas".
void fromJson(const Json& j, CompactDeltas& out);

// The deltas of the compact form's columns (the strings, eight integers a
// row, and the clock, workspace and reasoning columns, each absent when
// null); false when
// the columns do not fit together.
bool compactDeltasFromColumns(const std::vector<std::string_view>& strings,
                              const std::vector<std::int64_t>& rows,
                              const std::vector<std::int64_t>* clocks,
                              const std::vector<std::uint16_t>* workspaces,
                              const std::vector<std::optional<std::int64_t>>* reasoning,
                              std::vector<CodexUsageDelta>& out);

// A rollout line held back for a later replay.
struct CodexBufferedLine {
  std::int64_t lineIndex = 0;
  std::optional<std::int64_t> ordinal;
  std::int64_t endOffset = 0;
  CodexFastLine line;
  bool operator==(const CodexBufferedLine&) const = default;
};
Json toJson(const CodexBufferedLine& v);
void fromJson(const Json& j, CodexBufferedLine& out);

struct CodexModelObservation {
  Instant at;
  std::optional<std::string> model;
  bool operator==(const CodexModelObservation&) const = default;
};
Json toJson(const CodexModelObservation& v);
void fromJson(const Json& j, CodexModelObservation& out);

struct CodexTokenSnapshot {
  std::string timestamp;
  std::optional<CodexTokenTotals> last;
  std::optional<CodexTokenTotals> total;
  bool operator==(const CodexTokenSnapshot&) const = default;
};
Json toJson(const CodexTokenSnapshot& v);
void fromJson(const Json& j, CodexTokenSnapshot& out);

struct CodexRolloutFileState {
  static constexpr std::int64_t kAccountingVersion = 3;
  static constexpr std::int64_t kUsageSuspectVersion = 1;
  static constexpr std::size_t kMaxWorkspaces = 65'535;

  // The parser's running fields, shared between copies until one writes.
  struct ParserFields {
    std::optional<std::int64_t> clockReplayRetainedCount;  // not stored
    std::optional<std::string> forkTimestamp;
    std::optional<CodexTokenTotals> inheritedTotals;
    std::optional<CodexTokenTotals> remainingInheritedTotals;
    std::optional<CodexTokenTotals> previousTotals;
    std::optional<CodexTokenTotals> rawTotalsBaseline;
    CodexTotalsTracker tracker;
    std::optional<std::string> currentTurnID;
    std::optional<std::string> currentModel;
    std::optional<CodexModelObservation> latestModelObservation;
    std::optional<std::string> lastAcceptedTokenTimestamp;
    bool operator==(const ParserFields&) const = default;
  };

  std::optional<TokenLogFileSignature> signature;
  std::int64_t committedOffset = 0;
  std::optional<TokenUsageJsonl::ResumeState> resumeState;
  std::int64_t physicalLineIndex = 0;
  bool caughtUp = false;
  std::optional<std::string> sessionId;
  std::optional<std::string> forkedFromId;
  // The prefix of another rollout this one continues without copying it.
  std::optional<CodexHistoryBase> historyBase;
  std::optional<std::vector<std::string>> workspaceTable;
  std::optional<std::uint16_t> currentUsageWorkspaceTag;
  std::optional<std::string> projectPath;
  bool isSubagentThread = false;
  bool didCaptureLeafMetadata = false;
  std::optional<std::int64_t> subagentHistoryStartOrdinal;
  std::optional<CodexSubagentCounterSemantics> subagentCounterSemantics;
  bool usesLocalSubagentBoundary = false;
  bool candidateBoundaryDependsOnParentTotals = false;
  bool suppressUnownedCopiedPrefix = false;
  bool forkBaselineResolved = false;
  bool hasUnresolvedForkBaseline = false;
  // A fork whose history base is gone from disk: its baseline cannot be
  // known, so its requests count by their own last usage, which a file
  // that copies none of its parent's lines holds exactly once each.
  bool forkBaseGone = false;
  std::optional<std::vector<CodexBufferedLine>> pendingSubagentLines;
  std::optional<std::vector<CodexBufferedLine>> bufferedUnresolvedForkLines;
  bool sawDivergentTotals = false;
  bool modelSpanUncertain = false;
  std::int64_t usageRowIndex = 0;
  CompactDeltas deltas;
  std::optional<Instant> lastEventAt;
  std::int64_t droppedUsageLines = 0;
  bool permanentlyIncomplete = false;
  std::optional<std::uint64_t> deferredRetryEpoch;
  std::optional<std::string> timeZoneIdentifier;
  std::optional<std::int64_t> accountingVersion = kAccountingVersion;
  bool hourlyEnabled = false;  // not stored
  std::optional<std::map<std::int64_t, CodexOutputClock>>
      hourlyClocks;  // by delta position; not stored
  TokenIndirect<ParserFields> parser;
  std::optional<std::int64_t> usageSuspectVersion = kUsageSuspectVersion;

  bool operator==(const CodexRolloutFileState&) const = default;

  // Whether the totals continue those of an earlier history: a fork, or a
  // rollout that points at another's prefix.
  bool continuesHistory() const { return forkedFromId || historyBase; }

  const ParserFields& parserFields() const { return parser.value(); }
  ParserFields& mutableParserFields() { return parser.mutableValue(); }

  // Tags the usage rows that follow with the workspace `path`: an absolute
  // path gets its 1-based place in the table (added when new and there is
  // room), anything else 0.
  void setUsageWorkspace(const std::optional<std::string>& path);
  // Keeps the later observation; at the same time the name that sorts last.
  void recordModelObservation(Instant at, const std::optional<std::string>& model);
  // Swaps identifier strings for their pooled copies; run on every state read back.
  void shareIdentifiers();
  // Whether a stored state of an unchanged file can be used as it is.
  bool reusable(const std::string& calendarTimeZoneID) const;

  // The stored form coded without a JSON tree: the same bytes as
  // `toJson`, and the same states and refusals as `fromJson`.
  void appendStored(TokenJsonAppender& out) const;
  static bool readStored(simdjson::dom::element value, CodexRolloutFileState& out);
  // The stored form read from the scanner's place straight from the bytes:
  // false when they are not in the writer's plain form, and the document
  // reader decides. In bytes known to be this program's the usage rows stay
  // stored until read.
  static bool readStoredScan(TokenStoredScan& scan, CodexRolloutFileState& out);
};
Json toJson(const CodexRolloutFileState& v);
void fromJson(const Json& j, CodexRolloutFileState& out);

}  // namespace oskel::engine
