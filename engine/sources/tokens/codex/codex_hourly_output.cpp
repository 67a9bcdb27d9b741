// Output tokens of the Codex source per local day, model and hour, within
// the window of yesterday and today, with checkpoints naming the rollout
// states they were computed from.

#include <set>
#include <utility>

#include "base/crypto.h"
#include "engine/core/tokens/hourly_projection.h"
#include "engine/core/tokens/hourly_window.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

HourlyOutputBuilder& CodexTokenRecordSource::hourlyKnown() {
  if (!hourlyKnown_) hourlyKnown_.emplace(calendar_.timeZoneID());
  return *hourlyKnown_;
}

void CodexTokenRecordSource::configureHourlyWindow(Instant, Instant dayStart) {
  const HourlyWindow::State current{hourlyAnchor, hourlyWindow, hourlyWindowChanged, hourlyDiagnosticPartitions};
  const auto move = HourlyWindow::step(current, hourlyKnown(), calendar_, dayStart);
  if (!move) return;
  hourlyAnchor = dayStart;
  hourlyWindow = move->window;
  if (files.empty() && hourlyKnown().timeZoneID() != calendar_.timeZoneID()) hourlyKnown_.emplace(calendar_.timeZoneID());
  hourlyKnown().retain(move->retainedDays);
  if (const auto& days = move->retainedDays) {
    for (auto& [path, state] : files) {
      if (!state.hourlyClocks) continue;
      const auto& deltas = state.deltas.wrappedValue;
      std::map<std::int64_t, CodexOutputClock> kept;
      for (auto& [index, clock] : *state.hourlyClocks) {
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
  if (!files.empty()) hourlyKnown_ = hourlyBuilder(files, true);
  hourlyWindowChanged = true;
  hourlyMemo.reset();
}

HourlyOutputBuilder CodexTokenRecordSource::hourlyBuilder(const std::map<std::string, CodexRolloutFileState>& states,
                                                          bool applied) {
  const auto& retained = hourlyKnown().retainedDays();
  HourlyOutputBuilder builder(calendar_.timeZoneID(), retained);
  TokenSymbols& symbols = TokenSymbols::identifiers();
  std::set<TokenClaimHash> counted;
  const auto& metas = aggregates.mergeMeta();
  for (const auto& [path, state] : states) {
    const auto meta = metas.find(path);
    if (meta == metas.end()) continue;
    std::optional<std::string> claimSession = state.sessionId;
    std::string fileIdentity = path;
    if (applied) {
      claimSession = meta->second.claimSessionID;
      fileIdentity = meta->second.fileIdentity;
    } else if (state.signature) {
      fileIdentity = "ino:" + std::to_string(state.signature->dev) + ":" + std::to_string(state.signature->ino);
    }
    const auto& deltas = state.deltas.wrappedValue;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      const CodexUsageDelta& delta = deltas[i];
      const std::string day = delta.dayKey();
      if (retained && !retained->contains(day)) continue;
      if (!counted.insert(delta.claimHash(claimSession, fileIdentity)).second) continue;
      const TokenModelKey model{std::nullopt,
                                delta.modelSymbol ? std::optional(symbols.text(delta.modelSymbol)) : std::nullopt};
      std::optional<Instant> hour;
      std::optional<OutputTimestampBasis> basis;
      if (state.hourlyClocks)
        if (const auto clock = state.hourlyClocks->find(static_cast<std::int64_t>(i));
            clock != state.hourlyClocks->end()) {
          if (clock->second.at) hour = HourlyOutputBuilder::hourStart(*clock->second.at);
          basis = clock->second.basis;
        }
      if (!retained) builder.sessionAccum(meta->second.sessionKey).add(delta.output, model, hour, basis);
      if (!day.empty()) builder.dayAccum(day, model).add(delta.output, model, hour, basis);
    }
  }
  return builder;
}

TokenHourlyOutput CodexTokenRecordSource::hourlyProjection() {
  if (hourlyMemo && hourlyMemo->first == analyticsVersion) return hourlyMemo->second;
  if (!hasScanned) {
    if (!hourlyRestored.empty()) {
      hourlyRestartDays = hourlyBuilder(hourlyRestored, false).dayOutput();
      HourlyCheckpoint restored;
      for (const auto& [path, state] : hourlyRestored) restored.update(path, state, state.committedOffset);
      hourlyRestartCheckpoint = restored.value();
    }
    hourlyRestored.clear();
  }
  const std::string zone = calendar_.timeZoneID();
  HourlyOutputBuilder& known = hourlyKnown();
  const bool all = hourlyWindowChanged || hourlyDiagnosticPartitions;
  std::set<HourlyDayKey> changed = HourlyProjection::updateDays(known, hourlyDays, aggregates.dayModels(), zone, all);
  std::vector<SessionHourlyOutput> sessions;
  if (hourlyDiagnosticPartitions) {
    std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>> totals;
    for (const auto& [key, accum] : aggregates.sessions()) totals.emplace_back(key, accum.totals.output);
    sessions = HourlyProjection::sessions(known, totals);
  }

  ++hourlyRevision;
  if (!hourlyInstance) hourlyInstance = base::randomUuidString();
  TokenHourlyOutput output;
  output.instance = *hourlyInstance;
  output.revision = hourlyRevision;
  output.checkpoint = hourlyProof.value();
  if (hourlyCheckpointValid) output.restartCheckpoint = hourlyRestartCheckpoint;
  output.restartDays = hourlyRestartDays;
  output.sessions = std::move(sessions);
  output.days = hourlyDays;
  if (!all) output.changedKeys = std::move(changed);
  output.window = hourlyWindow;
  output.reportingTimeZoneID = zone;
  output.cacheCheckpoint = hourlyCacheCheckpoint;
  hourlyWindowChanged = false;
  hourlyMemo.emplace(analyticsVersion, output);
  ++diagnosticHourlyBuilds;
  return output;
}

void CodexTokenRecordSource::forgetHourly(const std::string& path) {
  if (!hourlyEnabled) return;
  hourlyCheckpointValid = false;
  hourlyProof.remove(path);
}

}  // namespace oskel::engine
