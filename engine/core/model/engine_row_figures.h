#pragma once
// The token figures the engine shows for one panel row. Only the value is
// declared here; the arbitration that computes it lives with the engine
// store's reducer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

struct EngineRowFigures {
  std::optional<RecordedTokens> tokens;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> total;
  bool qualified = false;  // the source reports its count as incomplete: a lower bound
  std::optional<std::string> modelRaw;
  std::optional<std::string> modelText;
  std::vector<ModelTokenRecord> modelBreakdown;
  std::optional<std::int64_t> legacyTotalRate;

  // The count that stands for the row on screen: output for Claude Code,
  // the total (else output) for every other kind.
  std::optional<std::int64_t> displayValue(AgentKind kind) const {
    if (kind == AgentKind::claude) return output;
    return total ? total : output;
  }

  bool operator==(const EngineRowFigures&) const = default;
};

}  // namespace oskel::engine
