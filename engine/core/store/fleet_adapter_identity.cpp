// Run identities, session identities and project admission requests.

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "base/clock_text.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

std::string kindText(AgentKind kind) { return std::string(toString(kind)); }

// The source root of the one fresh token session bound to the row, when
// exactly one is.
std::optional<std::string> boundStorageRoot(const AgentRow& row, const TokenSnapshots& tokens, Instant at) {
  if (!tokens) return std::nullopt;
  std::map<TokenSessionKey, const SessionTokenRecord*> bound;
  for (const auto& snapshot : *tokens) {
    if (snapshot.capturedAt < at - FleetAdapter::tokenFreshness) continue;
    for (const auto& record : snapshot.sessions) {
      if (!record.liveRowID || *record.liveRowID != row.id) continue;
      if (!record.process || record.process->pid != row.process.pid ||
          record.process->startTime != row.process.startTime)
        continue;
      if (record.key.kind != row.kind) continue;
      if (row.observed && (record.key.storageRoot != row.observed->sourceRoot || !row.observed->sessionID ||
                           *row.observed->sessionID != record.key.sessionID))
        continue;
      bound[record.key] = &record;
    }
  }
  if (bound.size() != 1) return std::nullopt;
  return bound.begin()->first.storageRoot;
}

}  // namespace

bool FleetAdapter::outputActivityDefault() {
  const char* value = std::getenv("ORMLET_ENGINE_STORE");
  return value && std::string_view(value) == "1";
}

RunID FleetAdapter::runID(const AgentRow& row) {
  if (row.observed) return RunID(ProjectIdentity::key("observed-run-v1", {kindText(row.kind), row.observed->runKey}));
  const auto& execution = row.execution;
  bool hasTask = execution && execution->taskID.has_value();
  bool hasStart = execution && execution->startedAt.has_value();
  return RunID(ProjectIdentity::key(hasTask || hasStart ? "legacy-run-v1" : "legacy-seam-v1",
                                    {
                                        kindText(row.kind),
                                        std::to_string(row.process.pid),
                                        base::clockText(row.process.startTime),
                                        hasTask ? "task:" + *execution->taskID : "absent-task",
                                        hasStart ? "start:" + base::clockText(*execution->startedAt) : "absent-start",
                                        row.id,
                                    }));
}

SessionID FleetAdapter::sessionID(const TokenSessionKey& key) {
  return SessionID(ProjectIdentity::key("session-v1", {kindText(key.kind), key.storageRoot, key.sessionID}));
}

ProjectAdmissionRequest FleetAdapter::projectRequest(const AgentRow& row, const TokenSnapshots& tokens, Instant at) {
  ClientKind client = clientKindOf(row.kind).value_or(ClientKind::pipeline);
  std::optional<std::string> observedRoot;
  if (row.observed) observedRoot = row.observed->sourceRoot;
  if (row.projectPath && ProjectIdentity::lexicalPath(*row.projectPath)) {
    return ProjectAdmissionRequest(row.projectPath, client, observedRoot);
  }
  std::optional<std::string> sourceRoot = observedRoot ? observedRoot : boundStorageRoot(row, tokens, at);
  return ProjectAdmissionRequest(row.projectPath, client, sourceRoot);
}

std::vector<ProjectAdmissionRequest> FleetAdapter::projectRequests(const PanelSnapshot& panel,
                                                                   const TokenSnapshots& tokens) {
  std::vector<ProjectAdmissionRequest> result;
  std::set<std::string> seenKeys;
  std::set<std::string> seenPaths;
  auto consider = [&](const AgentRow& row) {
    if (row.kind == AgentKind::unknown) return;
    if (row.projectPath && !row.projectPath->empty() && row.projectPath->front() == '/' &&
        row.projectPath->find('\0') == std::string::npos) {
      if (!seenPaths.insert(*row.projectPath).second) return;
    }
    ProjectAdmissionRequest request = projectRequest(row, tokens, panel.capturedAt);
    if (seenKeys.insert(request.key).second) result.push_back(std::move(request));
  };
  for (const auto& row : panel.rows) consider(row);
  if (panel.needsYou) {
    for (const auto& row : *panel.needsYou) consider(row);
  }
  if (panel.finishedToday) {
    for (const auto& task : *panel.finishedToday) consider(task.row);
  }
  return result;
}

}  // namespace oskel::engine
