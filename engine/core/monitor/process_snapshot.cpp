#include "engine/core/monitor/process_snapshot.h"

#include <array>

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
  byPID_.reserve(context_.processes.size());
  for (const auto& record : context_.processes) byPID_[record.identity().pid] = &record;
}

std::map<std::string, AgentActivity::Tree> ProcessSnapshot::trees(
    const std::vector<const ProcessRecord*>& roots, const std::set<std::int32_t>& boundaries) {
  if (roots.empty()) return {};
  if (!children_) children_.emplace(processes());
  return AgentActivity::trees(roots, processes(), *children_, boundaries);
}

bool ProcessLiveness::operator()(const ProcessIdentity& identity) {
  std::array<char, ProcessIdentity::kMaxKeyLength> text{};
  const std::string_view key(text.data(), identity.writeKey(text));
  auto it = liveByKey_.find(key);
  if (it != liveByKey_.end()) return it->second;
  const auto current = inventory_.identityForPID(identity.pid);
  bool live = false;
  if (current) {
    std::array<char, ProcessIdentity::kMaxKeyLength> currentText{};
    live = std::string_view(currentText.data(), current->writeKey(currentText)) == key;
  }
  liveByKey_.emplace(std::string(key), live);
  return live;
}

}  // namespace oskel::engine
