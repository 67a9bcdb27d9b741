// Run identities, session identities and project admission requests.

#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/clock_text.h"
#include "engine/core/access/state_location.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/tokens/engine_store_switch.h"

namespace oskel::engine {
namespace {

// This text is the first part of the run and session ids, so a kind spelled differently gives
// different ids.
std::string identityKindText(AgentKind kind) {
  return std::string(toString(kind));
}

// The source root of the one fresh token session bound to the row, when
// exactly one is.
std::optional<std::string> boundStorageRoot(const AgentRow& row, const TokenSnapshots& tokens,
                                            Instant at) {
  if (!tokens) return std::nullopt;
  // Keyed by session, so the same session seen in several snapshots counts once and only different
  // sessions make the binding ambiguous.
  std::map<TokenSessionKey, const SessionTokenRecord*> bound;
  for (const auto& snapshot : *tokens) {
    // The comparison is strict: a snapshot aged exactly tokenFreshness still counts.
    if (snapshot.capturedAt < at - FleetAdapter::tokenFreshness) continue;
    for (const auto& record : snapshot.sessions) {
      if (!record.liveRowID || *record.liveRowID != row.id) continue;
      // Pid and start time must both match, because the system reuses pids and a row id alone
      // would accept a record of an earlier process.
      if (!record.process || record.process->pid != row.process.pid ||
          record.process->startTime != row.process.startTime)
        continue;
      if (record.key.kind != row.kind) continue;
      // An observed row already names its root and session, so a record must agree with both.
      // Without a session id it binds to nothing.
      if (row.observed &&
          (record.key.storageRoot != row.observed->sourceRoot || !row.observed->sessionID ||
           *row.observed->sessionID != record.key.sessionID))
        continue;
      bound[record.key] = &record;
    }
  }
  // Neither none nor several sessions gives a root; guessing between two could file the row under
  // the wrong source.
  if (bound.size() != 1) return std::nullopt;
  return bound.begin()->first.storageRoot.str();
}

}  // namespace

bool FleetAdapter::outputActivityDefault() {
  return engineStoreSwitchOn();
}

RunID FleetAdapter::runID(const AgentRow& row) {
  // An observed run is identified by its kind and run key alone. Pid, start time and row id stay
  // out, so the id holds when they change.
  if (row.observed)
    return RunID(ProjectIdentity::key("observed-run-v1",
                                      {identityKindText(row.kind), row.observed->runKey}));
  const auto& execution = row.execution;
  bool hasTask = execution && execution->taskID.has_value();
  bool hasStart = execution && execution->startedAt.has_value();
  // A task or a start time is enough for the run scheme; with neither, the seam scheme is used.
  // The "task:" and "start:" prefixes keep a real value from ever equalling an "absent-" marker.
  // Part order and spelling are part of the id, so changing either renames existing runs.
  return RunID(ProjectIdentity::key(
      hasTask || hasStart ? "legacy-run-v1" : "legacy-seam-v1",
      {
          identityKindText(row.kind),
          std::to_string(row.process.pid),
          base::clockText(row.process.startTime),
          hasTask ? "task:" + *execution->taskID : "absent-task",
          hasStart ? "start:" + base::clockText(*execution->startedAt) : "absent-start",
          row.id,
      }));
}

SessionID FleetAdapter::sessionID(const TokenSessionKey& key) {
  // The storage root is a part of its own, so equal session ids under two roots stay two sessions.
  return SessionID(ProjectIdentity::key(
      "session-v1", {identityKindText(key.kind), key.storageRoot.str(), key.sessionID.str()}));
}

ProjectAdmissionRequest FleetAdapter::projectRequest(const AgentRow& row,
                                                     const TokenSnapshots& tokens, Instant at) {
  ClientKind client = clientKindOf(row.kind).value_or(ClientKind::pipeline);
  std::optional<std::string> observedRoot;
  if (row.observed) observedRoot = row.observed->sourceRoot;
  // With a usable path the tokens are not consulted, so the request depends on the row alone. The
  // row memo relies on this when it hands out a kept request.
  if (row.projectPath && ProjectIdentity::lexicalPath(*row.projectPath)) {
    return ProjectAdmissionRequest(row.projectPath, client, observedRoot);
  }
  // The root the row itself observed goes before one found through a token session.
  std::optional<std::string> sourceRoot =
      observedRoot ? observedRoot : boundStorageRoot(row, tokens, at);
  return ProjectAdmissionRequest(row.projectPath, client, sourceRoot);
}

namespace {

// The requests of the rows, needs-you rows and finished tasks, each key once;
// `requestOf` gives a row's request.
template <typename RequestOf>
std::vector<ProjectAdmissionRequest> requestsOf(const PanelSnapshot& panel, RequestOf requestOf) {
  std::vector<ProjectAdmissionRequest> result;
  std::set<std::string, std::less<>> seenKeys;
  // The views point into the panel's own path strings, which outlive this call.
  std::unordered_set<std::string_view> seenPaths;
  auto consider = [&](const AgentRow& row) {
    if (row.kind == AgentKind::unknown) return;
    if (row.projectPath && WindowsPaths::isAbsolute(*row.projectPath) &&
        row.projectPath->find('\0') == std::string::npos) {
      // Only the first row with a given absolute path gets a request built, so its client and
      // source root are the ones used. The test is on exact text: two spellings of one path both
      // pass here and meet at the key check below.
      if (!seenPaths.insert(*row.projectPath).second) return;
    }
    // decltype(auto) keeps what requestOf returns. A reference from the memo is copied into the
    // result and leaves the memo's entry intact, while a fresh value is moved.
    decltype(auto) request = requestOf(row);
    if (seenKeys.insert(request.key).second)
      result.push_back(std::forward<decltype(request)>(request));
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

}  // namespace

std::vector<ProjectAdmissionRequest> FleetAdapter::projectRequests(const PanelSnapshot& panel,
                                                                   const TokenSnapshots& tokens) {
  return requestsOf(
      panel, [&](const AgentRow& row) { return projectRequest(row, tokens, panel.capturedAt); });
}

std::vector<ProjectAdmissionRequest> FleetAdapter::projectRequests(const PanelSnapshot& panel,
                                                                   FleetRowMemo& memo) {
  // The explicit reference return type avoids copying a request whose key turns out to be taken.
  // No tokens are consulted on this path.
  return requestsOf(panel, [&](const AgentRow& row) -> const ProjectAdmissionRequest& {
    return memo.of(row).request;
  });
}

std::vector<ProjectAdmissionRequest> FleetAdapter::projectRequests(const PanelSnapshot& panel,
                                                                   const TokenSnapshots& tokens,
                                                                   FleetRowMemo& memo) {
  return requestsOf(panel, [&](const AgentRow& row) {
    const FleetRowMemo::Derived& derived = memo.of(row);
    // Without a lexical path the source root may come from a token session, which changes with the
    // snapshots and the time, so that request is built anew.
    return derived.lexicalPath ? derived.request : projectRequest(row, tokens, panel.capturedAt);
  });
}

// ---- the row memo ----------------------------------------------------------------------

FleetRowMemo::Basis::Basis(const AgentRow& row)
    : kind(row.kind),
      process(row.process),
      hasExecution(row.execution.has_value()),
      hasObserved(row.observed.has_value()),
      projectPath(row.projectPath) {
  // The basis holds the row fields that the run id and the request are made of, apart from the row
  // id, which is the map key. A field newly read by either must be added here and in matches, or
  // the memo returns stale values.
  if (row.execution) {
    taskID = row.execution->taskID;
    startedAt = row.execution->startedAt;
  }
  if (row.observed) {
    runKey = row.observed->runKey;
    sourceRoot = row.observed->sourceRoot;
  }
}

bool FleetRowMemo::Basis::matches(const AgentRow& row) const {
  if (row.kind != kind || row.process.pid != process.pid ||
      row.process.startTime != process.startTime)
    return false;
  if (row.execution.has_value() != hasExecution || row.observed.has_value() != hasObserved)
    return false;
  if (row.execution && (row.execution->taskID != taskID || row.execution->startedAt != startedAt))
    return false;
  if (row.observed && (row.observed->runKey != runKey || row.observed->sourceRoot != sourceRoot))
    return false;
  return row.projectPath == projectPath;
}

const FleetRowMemo::Derived& FleetRowMemo::of(const AgentRow& row) {
  auto& entries = byRowID_[row.id];
  // Rows sharing an id but differing in the basis, such as a live row and a finished task, each
  // have an entry in this list.
  for (auto& entry : entries) {
    if (entry.basis.matches(row)) {
      entry.used = true;
      return entry.derived;
    }
  }
  std::optional<std::string> sourceRoot;
  if (row.observed) sourceRoot = row.observed->sourceRoot;
  Derived derived{FleetAdapter::runID(row),
                  ProjectAdmissionRequest(row.projectPath,
                                          clientKindOf(row.kind).value_or(ClientKind::pipeline),
                                          std::move(sourceRoot)),
                  row.projectPath && ProjectIdentity::lexicalPath(*row.projectPath).has_value()};
  // The basis is taken from the same unchanged row that the derived values came from, so the two
  // cannot disagree.
  entries.push_back(Entry{Basis(row), std::move(derived)});
  // This refers to the stored entry, not a copy, so it must not be used once endFrame has dropped
  // that entry.
  return entries.back().derived;
}

void FleetRowMemo::endFrame() {
  for (auto it = byRowID_.begin(); it != byRowID_.end();) {
    auto& entries = it->second;
    // Unused entries go before the flags are cleared; the other way round would empty the memo
    // every frame. An entry thus survives only if it was asked for since the previous call.
    std::erase_if(entries, [](const Entry& e) { return !e.used; });
    for (auto& e : entries) e.used = false;
    it = entries.empty() ? byRowID_.erase(it) : std::next(it);
  }
}

}  // namespace oskel::engine
