#pragma once
// A process list of 300 ordinary processes (shells, editors, daemons, none
// an agent), classified once as the process scanner leaves its records.

#include <string>
#include <vector>

#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"
#include "engine/core/model/process.h"

namespace oskel::bench {

inline std::vector<engine::ProcessRecord> ordinaryProcesses() {
  using namespace oskel::engine;
  std::vector<ProcessRecord> processes;
  const char* programs[] = {"/usr/bin/bash", "/usr/bin/sleep", "/usr/sbin/sshd", "/usr/bin/python3",
                            "/usr/bin/vim"};
  for (int i = 0; i < 300; ++i) {
    const std::string exe = programs[i % 5];
    processes.emplace_back(
        ProcessIdentity{1000 + i, base::Instant::fromUnixSeconds(1'767'000'000 + i)}, 1,
        exe.substr(exe.rfind('/') + 1), exe, std::vector<std::string>{exe, "--x"},
        std::string("/home/u"), 0.0);
  }
  for (auto& p : processes) {
    const auto kind = AgentDetection::kind(p);
    p.cachedClassification =
        ProcessRecord::Classification{kind, AgentBrandDetection::evaluate(p, kind), true};
  }
  return processes;
}

}  // namespace oskel::bench
