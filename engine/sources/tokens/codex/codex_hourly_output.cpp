// Output tokens of the Codex source per local day, model and hour, within
// the window of yesterday and today, with checkpoints naming the rollout
// states they were computed from.

#include <set>
#include <utility>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

// Acts only when moveHourlyWindow reports a move. Clocks of days outside the retained ones are
// withdrawn from the aggregates before the hourly output is rebuilt from the states.
void CodexTokenRecordSource::configureHourlyWindow(Instant, Instant dayStart) {
  const auto move = moveHourlyWindow(calendar_, dayStart, files.empty());
  if (!move) return;
  if (const auto& days = move->retainedDays) {
    for (auto& [path, state] : files) {
      if (!state.hourlyClocks) continue;
      const auto& deltas = state.deltas.rows();
      std::map<std::int64_t, CodexOutputClock> kept;
      for (auto& [index, clock] : *state.hourlyClocks) {
        // A clock is keyed by the position of its delta in the rows. A key outside them has no
        // delta to hand to withdrawClock, so it is just dropped.
        if (index < 0 || index >= static_cast<std::int64_t>(deltas.size())) continue;
        const CodexUsageDelta& delta = deltas[static_cast<std::size_t>(index)];
        const std::string day = delta.dayKey();
        if (day.empty() || days->contains(day))
          kept.emplace(index, std::move(clock));
        else
          aggregates.withdrawClock(path, delta, clock);
      }
      if (kept.empty())
        state.hourlyClocks.reset();
      else
        state.hourlyClocks = std::move(kept);
    }
  }
  hourlyWindowRebuilt(files.empty() ? std::nullopt : std::optional(hourlyBuilder(files, true)));
}

// Goes through the states in path order and counts a claim once, for the first delta that makes
// it. With `applied` the claim's owner comes from the merge record; without it, from the state's
// own session id and signature.
HourlyOutputBuilder CodexTokenRecordSource::hourlyBuilder(
    const std::map<std::string, CodexRolloutFileState>& states, bool applied) {
  const auto& retained = hourlyKnown().retainedDays();
  HourlyOutputBuilder builder(calendar_.timeZoneID(), retained);
  TokenSymbols& symbols = TokenSymbols::identifiers();
  std::set<TokenClaimHash> counted;
  const auto& metas = aggregates.mergeMeta();
  for (const auto& [path, state] : states) {
    const auto meta = metas.find(path);
    // The session key is held by the merge record, so a file without one is left out.
    if (meta == metas.end()) continue;
    std::optional<std::string> claimSession = state.sessionId;
    std::string fileIdentity = path;
    if (applied) {
      claimSession = meta->second.claimSessionID;
      fileIdentity = meta->second.fileIdentity;
    } else if (state.signature) {
      fileIdentity = "ino:" + std::to_string(state.signature->dev) + ":" +
                     std::to_string(state.signature->ino);
    }
    const auto& deltas = state.deltas.rows();
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      const CodexUsageDelta& delta = deltas[i];
      const std::string day = delta.dayKey();
      if (retained && !retained->contains(day)) continue;
      // Two files of one session that both hold a delta with the same turn, event index, day and
      // figures give the same hash: the first path counts it, the second skips it.
      if (!counted.insert(delta.claimHash(claimSession, fileIdentity)).second) continue;
      const TokenModelKey model{std::nullopt, delta.modelSymbol
                                                  ? std::optional(symbols.text(delta.modelSymbol))
                                                  : std::nullopt};
      std::optional<Instant> hour;
      std::optional<OutputTimestampBasis> basis;
      // Both stay empty for a delta without a clock; its output is still added.
      if (state.hourlyClocks)
        if (const auto clock = state.hourlyClocks->find(static_cast<std::int64_t>(i));
            clock != state.hourlyClocks->end()) {
          if (clock->second.at) hour = HourlyOutputBuilder::hourStart(*clock->second.at);
          basis = clock->second.basis;
        }
      // Under a window the days outside it were skipped above, so session sums would be partial;
      // they are gathered only without one.
      if (!retained)
        builder.sessionAccum(meta->second.sessionKey).add(delta.output, model, hour, basis);
      if (!day.empty()) builder.dayAccum(day, model).add(delta.output, model, hour, basis);
    }
  }
  return builder;
}

TokenHourlyOutput CodexTokenRecordSource::hourlyProjection() {
  if (hourlyMemo && hourlyMemo->first == analyticsVersion) return hourlyMemo->second;
  // Before the first scan there are only restored states to build from, hence `applied` is false.
  if (!hasScanned)
    adoptRestart(hourlyRestored, [&](const auto& states) { return hourlyBuilder(states, false); });
  return projectHourly(analyticsVersion, aggregates.dayModels(), aggregates.sessions(),
                       calendar_.timeZoneID());
}

void CodexTokenRecordSource::forgetHourly(const std::string& path) {
  if (hourlyEnabled) forgetHourlyFile(path);
}

}  // namespace oskel::engine
