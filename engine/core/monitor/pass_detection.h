#pragma once
// The second stage of a monitor pass: which scanned processes are agents.
// Every process but the engine's own gets the kind agent detection gives it;
// the ancestor cache takes the chain of every process it has not seen yet,
// with those kinds as host kinds; and the brand presence tracker sees the
// scan. Runs before the sources scan, so it never waits on them.

#include "engine/core/monitor/ancestry_cache.h"
#include "engine/core/monitor/brand_presence_tracker.h"
#include "engine/core/monitor/process_snapshot.h"

namespace oskel::engine {

struct PassDetection {
  KindByPID classified;  // recognised agents by pid, the engine left out
  BrandPresenceTracker::Output brand;

  static PassDetection run(const ProcessSnapshot& snapshot, AncestryCache& ancestry,
                           BrandPresenceTracker& brandTracker);
};

}  // namespace oskel::engine
