/*
 * Scans the process table once, indexes the records by pid, and builds child lists when trees are
 * first asked for. Separately, it tells whether a process seen earlier still runs, keeping each
 * answer.
 */
#include "engine/core/monitor/process_snapshot.h"

#include <functional>

#include "base/time.h"

namespace oskel::engine {

namespace {

std::vector<ProcessRecord> scanOnce(MonitorInventory& inventory) {
  if (inventory.emptyCandidateInventory()) return {};
  return inventory.performScan(false);
}

}  // namespace

ProcessSnapshot::ProcessSnapshot(MonitorInventory& inventory, Instant now,
                                 std::string homeDirectory, std::int32_t selfPID)
    : context_(now, scanOnce(inventory), std::move(homeDirectory),
               ScanContext::Repeats::lastStands),
      selfPID_(selfPID) {
  // The index points into the context's own vector, which must not grow or be reordered
  // afterwards. Plain assignment lets the later of two records with one pid win.
  byPID_.reserve(context_.processes.size());
  for (const auto& record : context_.processes) byPID_[record.identity().pid] = &record;
}

std::map<std::string, AgentActivity::Tree> ProcessSnapshot::trees(
    const std::vector<const ProcessRecord*>& roots, const std::set<std::int32_t>& boundaries) {
  if (roots.empty()) return {};
  if (!children_) children_.emplace(processes());
  return AgentActivity::trees(roots, processes(), *children_, boundaries);
}

std::size_t ProcessLiveness::KeyHash::operator()(const Key& k) const noexcept {
  // A start that is absent hashes as -1; a clash with a real -1 costs only a comparison, since
  // equality tells them apart.
  const std::size_t h = std::hash<std::int32_t>{}(k.pid);
  return h ^ (std::hash<std::int64_t>{}(k.startMicros.value_or(-1)) + 0x9e3779b97f4a7c15ULL +
              (h << 6) + (h >> 2));
}

ProcessLiveness::Key ProcessLiveness::keyOf(const ProcessIdentity& identity) {
  return Key{identity.pid, base::unixMicrosKey(identity.startTime)};
}

bool ProcessLiveness::operator()(const ProcessIdentity& identity) {
  const Key key = keyOf(identity);
  auto it = liveByKey_.find(key);
  if (it != liveByKey_.end()) return it->second;
  const auto current = inventory_.identityForPID(identity.pid);
  // A reused pid has another start and so another key. Negative answers are kept as well.
  const bool live = current && keyOf(*current) == key;
  liveByKey_.emplace(key, live);
  return live;
}

}  // namespace oskel::engine
