#pragma once
// Classifies a Codex sub-agent rollout: one that begins with a copy of its
// parent's history (counting that prefix would count the parent's tokens
// twice) or one whose counters are its own from the start, and, where it
// can, finds the line where the sub-agent's own work begins together with
// the cumulative total reported just before it. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/codex_token_totals.h"

namespace oskel::engine {

enum class CodexSubagentCounterSemantics { independent, copiedPrefix };
// {"independent": {}} or {"copiedPrefix": {}}; exactly one key.
Json toJson(CodexSubagentCounterSemantics v);
void fromJson(const Json& j, CodexSubagentCounterSemantics& out);

struct CodexSubagentRolloutShape {
  struct OwnedSuffix {
    std::int64_t startLineIndex = 0;  // a "turn_context" line
    CodexTokenTotals rawTotalsBaseline;
    bool operator==(const OwnedSuffix&) const = default;
  };
  struct OwnedSuffixCandidate {
    OwnedSuffix ownedSuffix;
    CodexTokenTotals parentTotalsAtBoundary;
    bool isLocallyConfirmed = false;
    bool operator==(const OwnedSuffixCandidate&) const = default;
  };
  struct Observation {
    struct SessionMetadata {
      std::optional<std::string> id;
    };
    struct InterAgentCommunication {
      bool triggerTurn = false;
    };
    struct TokenCount {
      std::optional<CodexTokenTotals> total;
      std::optional<CodexTokenTotals> last;
    };
    struct TurnContext {};
    std::int64_t lineIndex = 0;
    std::variant<SessionMetadata, InterAgentCommunication, TokenCount, TurnContext> kind;
  };

  CodexSubagentCounterSemantics counterSemantics = CodexSubagentCounterSemantics::independent;
  std::optional<OwnedSuffix> ownedSuffix;
  std::optional<OwnedSuffixCandidate> ownedSuffixCandidate;
  std::optional<std::string> inferredParentSessionID;
  bool operator==(const CodexSubagentRolloutShape&) const = default;

  static CodexSubagentRolloutShape classify(const std::optional<std::string>& leafSessionID,
                                            const std::vector<Observation>& observations,
                                            bool hasExplicitParent);
  static CodexSubagentRolloutShape classify(
      const std::optional<std::string>& leafSessionID,
      const std::vector<std::optional<std::string>>& observedSessionIDs);
  // Both present, non-empty after trimming, and equal.
  static bool sameConcreteSessionID(const std::optional<std::string>& a,
                                    const std::optional<std::string>& b);
};

}  // namespace oskel::engine
