#pragma once
// The records into which the Codex line parser turns one rollout line, with
// the JSON form in which buffered lines are kept in the per-rollout state.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/codex_token_totals.h"

namespace oskel::engine {

// Where a rollout's history begins when it copies none: the first lines of
// another rollout (named by its thread or segment id), up to an ordinal and
// byte offset. Forks and rewinds both point back this way.
struct CodexHistoryBase {
  std::string threadId;  // trimmed, never empty
  std::optional<std::int64_t> endOrdinalExclusive;
  std::optional<std::int64_t> endByteOffset;
  bool operator==(const CodexHistoryBase&) const = default;
};
Json toJson(const CodexHistoryBase& v);
void fromJson(const Json& j, CodexHistoryBase& out);

// A "session_meta" line.
struct CodexSessionMetadata {
  std::optional<std::string> sessionId;
  std::optional<std::string> forkedFromId;   // trimmed, never empty
  std::optional<std::string> forkTimestamp;  // as written
  std::optional<std::string> projectPath;    // normalised absolute folder
  bool isSubagentThread = false;
  std::optional<std::int64_t> subagentHistoryStartOrdinal;
  std::optional<CodexHistoryBase> historyBase;
  bool operator==(const CodexSessionMetadata&) const = default;
};
Json toJson(const CodexSessionMetadata& v);
void fromJson(const Json& j, CodexSessionMetadata& out);

// A "turn_context" line.
struct CodexTurnContextMetadata {
  std::optional<std::string> timestamp;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  bool operator==(const CodexTurnContextMetadata&) const = default;
};
Json toJson(const CodexTurnContextMetadata& v);
void fromJson(const Json& j, CodexTurnContextMetadata& out);

// An "event_msg" line of payload type "token_count".
struct CodexTokenCountRecord {
  std::string timestamp;
  std::optional<std::string> model;
  std::optional<std::string> turnID;
  std::optional<CodexTokenTotals> last;
  std::optional<CodexTokenTotals> total;
  bool operator==(const CodexTokenCountRecord&) const = default;
};
Json toJson(const CodexTokenCountRecord& v);
void fromJson(const Json& j, CodexTokenCountRecord& out);

struct CodexFastLine {
  struct InterAgentCommunication {
    bool triggerTurn = false;
    bool operator==(const InterAgentCommunication&) const = default;
  };
  struct TaskStarted {
    std::optional<std::string> turnID;
    bool operator==(const TaskStarted&) const = default;
  };
  std::variant<CodexSessionMetadata, CodexTurnContextMetadata, InterAgentCommunication, TaskStarted,
               CodexTokenCountRecord>
      value;
  bool operator==(const CodexFastLine&) const = default;
};
// One key, the case name: "sessionMeta", "turnContext" and "tokenCount"
// hold {"_0": record}; "interAgentCommunication" {"triggerTurn": bool};
// "taskStarted" {"turnID": text} (left out when absent).
Json toJson(const CodexFastLine& v);
void fromJson(const Json& j, CodexFastLine& out);

}  // namespace oskel::engine
