/*
 * Wraps one AgentMonitor behind the MachineWatch interface, set up either for display frames or
 * for CPU measurement.
 */
#include "engine/main/machine_watch.h"

#include "engine/core/monitor/agent_monitor.h"
#include "engine/main/engine_program_sources.h"
#include "engine/sources/runtime/registry/product_task_rules.h"

namespace oskel::engine {

namespace {

// Shared by both watches, so the probe measures under the same threshold that the frames use.
constexpr double kInactivityThreshold = 120;

// Owns the monitor and forwards to it. Callers see only the interface, so the monitor's type stays
// out of the header.
class MonitorWatch final : public MachineWatch {
 public:
  explicit MonitorWatch(std::unique_ptr<AgentMonitor> monitor) : monitor_(std::move(monitor)) {}
  PanelSnapshot snapshot() override { return monitor_->snapshot(); }
  std::vector<ActivityProbeSample> activityProbeSamples() override {
    return monitor_->activityProbeSamples();
  }

 private:
  std::unique_ptr<AgentMonitor> monitor_;
};

}  // namespace

std::unique_ptr<MachineWatch> MachineWatch::forFrames(const std::string& home,
                                                      CodexLockHolderCache& lockHolders) {
  // The program's agent sources; agent processes that no source observes
  // are still shown from their busy process trees. No history file is
  // named, so nothing is written.
  auto monitor = std::make_unique<AgentMonitor>(EngineProgramSources::sources(lockHolders), home,
                                                kInactivityThreshold, std::nullopt, true, nullptr,
                                                productTaskRules());
  // Set before the monitor is wrapped, because MachineWatch offers no way to reach this setting
  // afterwards.
  monitor->setApproximatesShippedKinds(true);
  return std::make_unique<MonitorWatch>(std::move(monitor));
}

// The source list is empty, so what the probe sees comes from processes alone; the other
// constructor arguments match forFrames.
std::unique_ptr<MachineWatch> MachineWatch::forProbe(const std::string& home) {
  auto monitor = std::make_unique<AgentMonitor>(std::vector<std::shared_ptr<AgentSource>>{}, home,
                                                kInactivityThreshold, std::nullopt, true, nullptr,
                                                productTaskRules());
  // Switched on for the probe only; forFrames leaves this setting untouched.
  monitor->setRecordsActivityProbe(true);
  return std::make_unique<MonitorWatch>(std::move(monitor));
}

}  // namespace oskel::engine
