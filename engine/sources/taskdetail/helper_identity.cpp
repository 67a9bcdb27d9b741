/*
 * Derives the identifiers that helper records carry: a source key hashed from a scheme and its
 * parts, and the run id of the parent task. The run id comes from the observed run's key when the
 * binding has one, otherwise from a row put together from the binding's fields.
 */
#include "engine/sources/taskdetail/helper_identity.h"

#include <cstdio>
#include <span>

#include "engine/core/registry/project_identity.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/tokens/token_claim_hash.h"

namespace oskel::engine {

namespace {

std::string hex(std::uint64_t v) {
  // Sixteen digits for a full 64-bit value and one for the terminator.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(v));
  return buffer;
}

}  // namespace

std::string helperSourceKey(const std::string& scheme, const std::vector<std::string>& parts) {
  // The scheme is hashed as the first element, so it affects both hash halves as well as the
  // prefix.
  std::vector<std::string> all{scheme};
  all.insert(all.end(), parts.begin(), parts.end());
  const TokenClaimHash h{std::span<const std::string>(all)};
  return scheme + ":" + hex(h.hi) + ":" + hex(h.lo);
}

RunID helperParentRunID(const AgentTaskBinding& binding, AgentKind kind) {
  if (binding.run)
    return RunID(ProjectIdentity::key("observed-run-v1",
                                      {std::string(toString(kind)), binding.run->runKey}));
  // A minimal running row of the binding, as the monitor would have built it.
  AgentRow row;
  row.id = binding.rowID;
  row.kind = kind;
  row.process = binding.process;
  row.startedAt = binding.startedAt.value_or(base::kDistantPast);
  AgentExecution execution;
  execution.state = AgentExecutionState::running;
  execution.taskID = binding.taskID;
  execution.startedAt = binding.startedAt;
  row.execution = execution;
  return FleetAdapter::runID(row);
}

}  // namespace oskel::engine
