#pragma once
// The --probe run mode, a measuring aid for the activity rules: every 2 s,
// how much CPU time each recognised agent's process tree used since the
// previous scan, as a table on standard output.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/detection/agent_tree_activity.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/main/console.h"
#include "engine/main/self_report.h"

namespace oskel::engine {

struct ProbeParts {
  // One monitor pass; the capture time is what the table reports against.
  std::function<PanelSnapshot()> snapshot;
  // The tree CPU samples of the last pass.
  std::function<std::vector<ActivityProbeSample>()> samples;
  std::function<base::Instant()> clock = base::now;
  std::function<void(double seconds)> sleep;
};

class ProbeMode {
 public:
  static constexpr double period = 2.0;

  ProbeMode(ProbeParts parts, LineOutput& output, SelfReporter& reporter)
      : parts_(std::move(parts)), output_(output), reporter_(reporter) {}

  // Runs until the duration passed (or the output failed); answers 0.
  int run(double duration);

  // One table line: "t kind pid dt cpu_delta".
  static std::string line(double t, AgentKind kind, std::int32_t pid, double dt, double cpuDelta);

 private:
  struct Previous {
    double cpu = 0;
    base::Instant at;
  };

  ProbeParts parts_;
  LineOutput& output_;
  SelfReporter& reporter_;
};

}  // namespace oskel::engine
