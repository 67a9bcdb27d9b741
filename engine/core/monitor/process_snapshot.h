#pragma once
// The first stage of a monitor pass: one scan of the process table, taken at
// the pass's one time, with the lookups every later stage shares; and the
// liveness test of the pass, which asks the inventory at most once per
// process key.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/process.h"
#include "engine/core/monitor/brand_presence_tracker.h"
#include "engine/core/monitor/monitor_inventory.h"

namespace oskel::engine {

class ProcessSnapshot {
 public:
  // One scan of `inventory` (none when its candidate switch is on). The
  // lookups index the records in place, so the snapshot neither copies nor
  // moves.
  ProcessSnapshot(MonitorInventory& inventory, Instant now, std::string homeDirectory,
                  std::int32_t selfPID);
  ProcessSnapshot(const ProcessSnapshot&) = delete;
  ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;

  Instant now() const { return context_.now; }
  // The engine's own process, never an agent.
  std::int32_t selfPID() const { return selfPID_; }
  // What every source scans with: the processes, the home folder, `now`.
  const ScanContext& context() const { return context_; }
  const std::vector<ProcessRecord>& processes() const { return context_.processes; }
  // A later record stands for a repeated pid or key.
  const ProcessByPID& byPID() const { return byPID_; }
  const ProcessRecord* recordByKey(std::string_view key) const {
    return context_.processForKey(key);
  }
  const ProcessRecord* recordByPID(std::int32_t pid) const { return context_.processForPID(pid); }

  // The process trees under `roots`, cut at `boundaries`; the child lists
  // are built on first need and shared by every later call of the pass.
  std::map<std::string, AgentActivity::Tree> trees(const std::vector<const ProcessRecord*>& roots,
                                                   const std::set<std::int32_t>& boundaries);

 private:
  ScanContext context_;
  std::int32_t selfPID_ = 0;
  ProcessByPID byPID_;
  std::optional<AgentActivity::ProcessChildren> children_;
};

// Whether a process still runs as the one the pass saw: same id, same start.
// The first answer for a key stands for the rest of the pass.
class ProcessLiveness {
 public:
  explicit ProcessLiveness(MonitorInventory& inventory) : inventory_(inventory) {}
  bool operator()(const ProcessIdentity& identity);

 private:
  // A process key's parts, the pid and the start in whole microseconds (none
  // where the key says "invalid"): two identities share a key exactly when
  // they share these, which compare and hash without writing the key out.
  struct Key {
    std::int32_t pid = 0;
    std::optional<std::int64_t> startMicros;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  static Key keyOf(const ProcessIdentity& identity);

  MonitorInventory& inventory_;
  // Asked about every agent process several times a pass.
  std::unordered_map<Key, bool, KeyHash> liveByKey_;
};

}  // namespace oskel::engine
