/*
 * Builds a panel row from one observation and its process record. Plain fields are copied, while
 * the ancestry fields combine the parent chain kept in the shared AncestryCache with kinds known
 * now. The object holds references to the snapshot, both kind maps and the cache, so all four must
 * outlive it.
 */
#include "engine/core/monitor/agent_rows.h"

#include <string_view>

namespace oskel::engine {

// `classified_` wins when both maps name the pid. The lookup goes by pid alone, so the caller has
// to know whose pid it is.
std::optional<AgentKind> AgentRows::hostKind(std::int32_t pid) const {
  if (auto it = classified_.find(pid); it != classified_.end()) return it->second;
  if (auto it = observedKind_.find(pid); it != observedKind_.end()) return it->second;
  return std::nullopt;
}

std::optional<ObservedProcessAncestry> AgentRows::observedAncestry(
    const ProcessIdentity& identity) {
  const std::string key = identity.key();
  const ProcessRecord* record = snapshot_.recordByKey(key);
  if (!record) return std::nullopt;
  auto it = currentAncestry_.find(key);
  if (it != currentAncestry_.end()) return it->second;
  return currentAncestry_
      .emplace(key, AncestryCache::observe(*record, snapshot_.byPID(), snapshot_.now()))
      .first->second;
}

void AgentRows::chainAndHost(const ProcessRecord& record, AgentRow& row) {
  const auto& chain =
      ancestry_.chain(record, snapshot_.byPID(), [&](std::int32_t pid) { return hostKind(pid); });
  row.parentChain.clear();
  row.parentChain.reserve(chain.size());
  // The chain runs nearest parent first; the row wants the outermost first, hence the reverse
  // walk.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) row.parentChain.push_back(it->name);
  row.hostPrefix.reset();
  for (const auto& entry : chain) {
    // Reaching the monitor's own process ends the search with no prefix, even if a host sits
    // further up.
    if (entry.identity.pid == snapshot_.selfPID()) return;
    if (ancestry_.isWrapper(entry.identity.key())) continue;
    std::optional<AgentKind> current = entry.kind;
    const ProcessRecord* live = snapshot_.recordByPID(entry.identity.pid);
    // The cached entry may outlive its process and the pid may be reused, so a current kind counts
    // only if the identity still matches. Otherwise the kind stored with the chain stands.
    if (live && live->identity() == entry.identity) {
      if (auto k = hostKind(entry.identity.pid)) current = k;
    }
    if (!current) continue;
    row.hostPrefix = std::string(toString(*current));
    return;
  }
}

std::string AgentRows::projectName(const std::optional<std::string>& path,
                                   const std::string& fallback) {
  if (path && !path->empty()) {
    // "/work/app//" is trimmed to "/work/app" and gives "app". "/" keeps its one character, leaves
    // an empty last part and so falls through to the fallback.
    std::string_view p = *path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (!last.empty() && last != "/") return std::string(last);
  }
  if (!fallback.empty()) return fallback;
  return "unknown";
}

AgentRow AgentRows::row(const AgentObservation& o, const ProcessRecord& r, const AgentExecution& e,
                        AgentState state) {
  AgentRow row;
  row.id = o.id;
  row.kind = o.kind;
  row.process = o.process;
  row.state = state;
  row.projectPath = o.projectPath ? o.projectPath : r.cwd;
  row.projectName = projectName(row.projectPath, r.name());
  row.title = o.title;
  row.startedAt = o.startedAt;
  chainAndHost(r, row);
  row.observedAncestry = observedAncestry(o.process);
  row.depth = o.depth;
  row.usage = o.usage;
  row.execution = e;
  row.observed = o.observed;
  row.codexRoot = o.codexRoot;
  return row;
}

AgentRow AgentRows::activityRow(const AgentObservation& o, const ProcessRecord& r, Instant start) {
  AgentExecution e;
  e.state = AgentExecutionState::running;
  e.startedAt = start;
  e.validatedAt = snapshot_.now();
  // `this->` is needed because the local variable hides the method of the same name.
  AgentRow row = this->row(o, r, e, AgentState::running);
  row.approximate = true;
  return row;
}

}  // namespace oskel::engine
