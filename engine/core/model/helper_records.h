/*
 * Holds helper runs as records that point to their parent run, gathered in a summary that also
 * says how complete the search for them was. Default equality compares every field, evidence
 * included.
 */
#pragma once
// What the engine knows of an agent's helper (sub-agent) runs.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class HelperState { recorded, running, finished, failed };
std::string_view toString(HelperState v);
std::optional<HelperState> parseHelperState(std::string_view text);
Json toJson(HelperState v);
void fromJson(const Json& j, HelperState& out);

struct HelperRecord {
  HelperID id;
  RunID parentRunID;
  // Stays empty when the helper's own run is not known; the parent is always required.
  std::optional<RunID> childRunID;
  std::optional<SessionID> childSessionID;
  ClientKind client = ClientKind::claude;
  HelperState state = HelperState::recorded;
  std::optional<Instant> startedAt;
  std::optional<Instant> endedAt;
  Evidence evidence;
  bool operator==(const HelperRecord&) const = default;
};
Json toJson(const HelperRecord& v);
void fromJson(const Json& j, HelperRecord& out);

struct HelperSummary {
  std::vector<HelperRecord> records;
  // Independent of records.size(), so a summary may count more helpers than it lists. Empty means
  // not known, which differs from 0.
  std::optional<std::int64_t> startedCount;
  std::optional<std::int64_t> runningCount;
  bool discoveryComplete = false;
  bool operator==(const HelperSummary&) const = default;
};
Json toJson(const HelperSummary& v);
void fromJson(const Json& j, HelperSummary& out);

}  // namespace oskel::engine
