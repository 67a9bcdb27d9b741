#pragma once
// What the frame loop and the probe watch on this machine: one pass of the
// agent monitor per call, over the live process table.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"

namespace oskel::engine {

class MachineWatch {
 public:
  virtual ~MachineWatch() = default;
  virtual PanelSnapshot snapshot() = 0;
  virtual std::vector<ActivityProbeSample> activityProbeSamples() = 0;

  // The --frames watch: the engine's agent sources, shipped kinds shown from
  // their process activity. `lockHolders` must outlive the watch.
  static std::unique_ptr<MachineWatch> forFrames(const std::string& home,
                                                 CodexLockHolderCache& lockHolders);
  // The --probe watch: no sources, tree CPU samples recorded.
  static std::unique_ptr<MachineWatch> forProbe(const std::string& home);
};

}  // namespace oskel::engine
