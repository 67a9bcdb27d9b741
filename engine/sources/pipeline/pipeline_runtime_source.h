#pragma once
// The agent source of evaluation-pipeline runs: Python runner processes that
// the run contract recognises and verifies, one row per run, working until
// the run's report ends it. Each verified run is recorded in the pipeline
// association so that its output folder can be found again.

#include "engine/core/sources_api/agent_source.h"

namespace oskel::engine {

class PipelineRuntimeSource final : public AgentSource {
 public:
  PipelineRuntimeSource() = default;

  AgentKind kind() const override { return AgentKind::pipeline; }
  std::string_view typeName() const override { return "PipelineRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // "pipeline:evals-run:" + the process key.
  static std::string rowID(const ProcessIdentity& process);
};

}  // namespace oskel::engine
