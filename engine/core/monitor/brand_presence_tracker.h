#pragma once
// Agent products that no source follows, found through their processes: each
// product's process tree collapses to its outermost process of that product
// (its brand root). A headless root becomes a synthetic observation; a server
// or interactive root becomes a presence that remembers when it was first
// seen. Processes that kind recognition already names (legacy agents) are
// left to the sources: never reported, never climbed through.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/model/agent_observation.h"
#include "engine/core/model/agent_presence.h"
#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

using ProcessByPID = std::unordered_map<std::int32_t, const ProcessRecord*>;
using KindByPID = std::unordered_map<std::int32_t, AgentKind>;

struct BrandEntity {
  ProcessRecord root;
  AgentBrandMatch match;
};

namespace BrandCollapse {
using Matches = std::unordered_map<std::int32_t, AgentBrandMatch>;
// For every process with a match: its key → its brand root's key.
std::unordered_map<std::string, std::string> roots(const std::vector<ProcessRecord>& processes,
                                                   const ProcessByPID& byPID,
                                                   const KindByPID& legacy, const Matches& matches);
// One per brand root, in process order.
std::vector<BrandEntity> entities(const std::vector<ProcessRecord>& processes,
                                  const ProcessByPID& byPID, const KindByPID& legacy,
                                  const Matches& matches);
}  // namespace BrandCollapse

namespace AgentBrandEntity {
// The root of one process and the root's own match; nothing for a legacy
// agent or a process without a brand match.
std::optional<std::pair<ProcessRecord, AgentBrandMatch>> root(const ProcessRecord& process,
                                                              const ProcessByPID& byPID);
}  // namespace AgentBrandEntity

// A process's brand match: the scanner's memo when it evaluated one, else a
// fresh evaluation.
std::optional<AgentBrandMatch> brandMatch(const ProcessRecord& process);

class BrandPresenceTracker {
 public:
  struct Output {
    std::vector<AgentObservation> observations;  // headless roots, in process order
    std::vector<AgentPresence> presences;        // by kind text, start time, pid
    std::unordered_map<std::string, std::string> roots;
  };

  Output update(const std::vector<ProcessRecord>& processes, const ProcessByPID& byPID,
                const KindByPID& legacy, Instant now);

  const std::map<std::string, Instant>& firstSeen() const { return firstSeen_; }

 private:
  std::map<std::string, Instant> firstSeen_;
};

}  // namespace oskel::engine
