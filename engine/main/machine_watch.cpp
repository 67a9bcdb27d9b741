#include "engine/main/machine_watch.h"

namespace oskel::engine {

namespace {

// Until the agent monitor is wired in: empty passes at the current time.
class IdleWatch final : public MachineWatch {
 public:
  PanelSnapshot snapshot() override {
    PanelSnapshot p;
    p.capturedAt = base::now();
    return p;
  }
  std::vector<ActivityProbeSample> activityProbeSamples() override { return {}; }
};

}  // namespace

std::unique_ptr<MachineWatch> MachineWatch::forFrames(const std::string&) { return std::make_unique<IdleWatch>(); }
std::unique_ptr<MachineWatch> MachineWatch::forProbe(const std::string&) { return std::make_unique<IdleWatch>(); }

}  // namespace oskel::engine
