#pragma once
// Which session token record belongs to an agent row, the row's figures
// derived from it, and the binding key that names the row's run across
// snapshots. A row is never bound by guesswork: every lookup yields a record
// only when exactly one candidate session remains.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/engine_row_figures.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

class EnginePanelArbitration {
 public:
  struct TokenIndex {
    std::unordered_map<std::string, std::vector<SessionTokenRecord>> byLiveRow;
    std::unordered_map<std::string, std::vector<SessionTokenRecord>> bySession;

    TokenIndex() = default;
    // Snapshots captured more than 15 s before the panel are left out.
    TokenIndex(const std::vector<TokenRecordSnapshot>& snapshots, Instant panelTime);
  };

  static std::optional<SessionTokenRecord> claimedRecord(const AgentRow& row, const TokenIndex& in);
  static std::optional<SessionTokenRecord> claimedModelRecord(const AgentRow& row,
                                                              const TokenIndex& in);
  static std::optional<SessionTokenRecord> sessionRecord(const AgentRow& row, const TokenIndex& in,
                                                         bool requireComplete);
  static EngineRowFigures figures(const AgentRow& row, const TokenIndex* index,
                                  const std::optional<SessionTokenRecord>& claim);
  // "obs:<run key>", or "<process key>|<start, seconds since 1970>|<task id or ->".
  static std::string bindingKey(const AgentRow& row);
};

}  // namespace oskel::engine
