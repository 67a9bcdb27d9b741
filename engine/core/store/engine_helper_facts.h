#pragma once
// Helper-start facts: one fact per burst of helpers (sub-agents) started
// under one running parent, reported only for helpers that started after the
// first batch was received, so helpers that were already there when watching
// began never show up as new. A value fed the agents of each fleet snapshot;
// the caller passes the time. Every table is bounded.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/core/model/fleet_agent.h"

namespace oskel::engine {

struct EngineHelpersStartedFact {
  RunID parentRunID;
  ProjectID projectID;              // the parent's project when the fact was made
  std::vector<HelperID> helperIDs;  // ascending by raw value
  Instant recordedAt;               // the burst's earliest start
  Instant lastRecordedAt;           // the burst's latest start
  Instant observedAt;               // the ingest that made the fact
  std::vector<Evidence> evidence;   // one per helper, in the order of `helperIDs`

  std::size_t count() const { return helperIDs.size(); }
  bool operator==(const EngineHelpersStartedFact&) const = default;
};
// Every key is required when reading.
Json toJson(const EngineHelpersStartedFact& v);
void fromJson(const Json& j, EngineHelpersStartedFact& out);

class EngineHelperFacts {
 public:
  static constexpr double parentRetention = 86400;
  static constexpr std::size_t maxParents = 512;
  static constexpr std::size_t recordsPerAgent = 64;
  static constexpr std::size_t seenPerParent = 64;
  static constexpr double burstWindow = 2.0;
  static constexpr std::size_t keptFacts = 256;

  void ingest(const std::vector<Agent>& agents, Instant now);

  // Oldest first.
  const std::vector<EngineHelpersStartedFact>& recent() const { return recent_; }
  std::optional<Instant> initialReceipt() const { return initialReceipt_; }
  std::size_t parentCount() const { return parents_.size(); }

 private:
  struct Parent {
    std::set<HelperID> seen;
    Instant lastSeenAt;
  };

  std::map<RunID, Parent> parents_;
  std::optional<Instant> initialReceipt_;
  std::vector<EngineHelpersStartedFact> recent_;
};

}  // namespace oskel::engine
