/*
 * Builds the snapshot in two passes over one process list. The first parses and verifies each
 * process and registers a binding for those that pass; the second asks the contract whether each
 * run has ended and turns it into a row. The source object holds no state between scans: what must
 * outlive one goes through the static calls of PipelineAssociation.
 */
#include "engine/sources/pipeline/pipeline_runtime_source.h"

#include <utility>
#include <vector>

#include "engine/sources/pipeline/evals_run_contract.h"
#include "engine/sources/pipeline/pipeline_association.h"

namespace oskel::engine {

std::string PipelineRuntimeSource::rowID(const ProcessIdentity& process) {
  return "pipeline:evals-run:" + process.key();
}

SourceSnapshot PipelineRuntimeSource::scan(const ScanContext& context) {
  // The pointers refer into context.processes, so this list must not outlive the scan.
  std::vector<std::pair<const ProcessRecord*, EvalsRunContract::Invocation>> runs;
  for (const ProcessRecord& process : context.processes) {
    const std::optional<EvalsRunContract::ParsedArgs> args = EvalsRunContract::parse(process);
    if (!args) continue;
    std::optional<EvalsRunContract::Invocation> invocation =
        EvalsRunContract::verify(process, *args);
    if (!invocation) continue;
    // This repeats on every scan with an empty end time, so markEnded in the second pass has to
    // come after it. The invocation's fields are read here because the next statement moves it
    // away.
    PipelineAssociation::registerBinding(PipelineAssociation::Binding{
        std::string(process.key()), invocation->configPath, invocation->configLabel,
        invocation->outputDir, invocation->runLabel, invocation->adapterSpec,
        process.identity().startTime, context.now, std::nullopt});
    runs.emplace_back(&process, std::move(*invocation));
  }

  SourceSnapshot out;
  out.kind = AgentKind::pipeline;
  out.observedCoverage = false;
  for (const auto& [process, invocation] : runs) {
    const ProcessIdentity& identity = process->identity();
    // The end decides the state. A report finished at start + 9 and seen by a scan at start + 12
    // gives a finished row with endedAt start + 9 and validatedAt start + 12.
    const std::optional<base::Instant> end =
        EvalsRunContract::terminalEnd(invocation, identity, context.now);
    AgentExecution execution;
    execution.state = end ? AgentExecutionState::finished : AgentExecutionState::running;
    execution.startedAt = identity.startTime;
    execution.title = invocation.runLabel;
    execution.validatedAt = context.now;
    execution.endedAt = end;
    if (end) PipelineAssociation::markEnded(std::string(process->key()), *end);

    AgentObservation row;
    row.id = rowID(identity);
    row.kind = AgentKind::pipeline;
    row.process = identity;
    row.projectPath = process->cwd;
    row.title = invocation.runLabel;
    row.startedAt = identity.startTime;
    row.execution = std::move(execution);
    out.observations.push_back(std::move(row));
  }
  return out;
}

}  // namespace oskel::engine
