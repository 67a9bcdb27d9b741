// The token record service's panel enrichment: token figures of fresh
// snapshots joined to the panel's agent rows and daily figures.

#include <cmath>
#include <unordered_map>

#include "engine/core/tokens/token_record_service.h"

namespace oskel::engine {

PanelSnapshot TokenRecordService::enrich(const PanelSnapshot& panel) {
  const Instant now = clock_();
  std::vector<TokenRecordSnapshot> fresh;
  {
    // The lock covers only the copying; the join below works on these copies and does not hold up
    // other users of `snapshots_`.
    std::lock_guard guard(lock_);
    for (const auto& [index, cached] : snapshots_) {
      // `now` was read before the lock was taken, so a snapshot that arrived in between has a
      // negative age and counts as fresh.
      const double age = now - cached.receivedAt;
      if (!std::isnan(age) && age <= freshnessWindow_) fresh.push_back(cached.snapshot);
    }
  }

  // The pointers lead into `fresh`, which must therefore stay unchanged until the rows are done.
  std::unordered_map<std::string, std::vector<const SessionTokenRecord*>> candidates;
  std::map<AgentKind, std::int64_t> daily;
  const auto today = calendar_.startOfDay(now);
  for (const auto& snapshot : fresh) {
    for (const auto& session : snapshot.sessions) {
      if (session.isComplete && session.key.kind == snapshot.kind && session.liveRowID &&
          session.process)
        candidates[*session.liveRowID].push_back(&session);
    }
    // The first snapshot that yields a figure for a kind wins; one without a usable figure leaves
    // the place to the next.
    if (daily.contains(snapshot.kind) || !snapshot.today || !snapshot.today->isComplete) continue;
    // Just after midnight a fresh snapshot can still describe yesterday, so its day is compared
    // too.
    if (!today || calendar_.startOfDay(snapshot.today->dayStart) != today) continue;
    const auto& tokens = snapshot.today->tokens;
    const auto figure = snapshot.kind == AgentKind::claude
                            ? tokens.output
                            : (tokens.total ? tokens.total : tokens.output);
    if (figure) daily[snapshot.kind] = *figure;
  }

  PanelSnapshot out = panel;
  for (auto& row : out.rows) {
    auto it = candidates.find(row.id);
    if (it == candidates.end()) continue;
    std::vector<const SessionTokenRecord*> kept;
    for (const auto* c : it->second) {
      // A matching row id is not enough: the process and kind must agree as well.
      if (*c->process == row.process && c->key.kind == row.kind) kept.push_back(c);
    }
    if (kept.empty()) continue;
    const bool oneSession = std::all_of(kept.begin(), kept.end(),
                                        [&](const auto* c) { return c->key == kept.front()->key; });
    if (!oneSession) continue;  // two sessions claim the row: no guess
    const auto& tokens = kept.front()->tokens;
    TokenUsage usage;
    if (row.kind == AgentKind::claude) {
      if (!tokens.output) continue;
      usage.outputTokens = tokens.output;
    } else if (tokens.total) {
      usage.totalTokens = tokens.total;
    } else if (tokens.output) {
      usage.outputTokens = tokens.output;
    } else {
      continue;
    }
    // The usage is replaced as a whole, so `{1, 1, 50.0}` with a session output of 7 keeps only
    // the 7.
    row.usage = usage;
  }
  if (auto it = daily.find(AgentKind::claude); it != daily.end())
    out.dailyClaudeTokens = it->second;
  if (auto it = daily.find(AgentKind::codex); it != daily.end()) out.dailyCodexTokens = it->second;
  return out;
}

}  // namespace oskel::engine
