#pragma once
// The third stage of a monitor pass: every agent source scans once, in list
// order, with the pass's one scan context. The monitor holds no lock while
// this runs: the sources see only the context, never the monitor's state.

#include <memory>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

// One snapshot per source, in source order. With work counting on, each scan
// is a span named "runtime." and the source's kind; with scan metrics on, a
// timing span named "runtime." and the source's type name.
std::vector<SourceSnapshot> scanSources(const std::vector<std::shared_ptr<AgentSource>>& sources,
                                        const ScanContext& context);

}  // namespace oskel::engine
