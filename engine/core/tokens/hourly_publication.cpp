/*
 * Carries the publication state from window move to projection. A move records the new window and
 * narrows the known figures; the source then reports its rebuild, which forces the next projection
 * to refresh every day and drops the memo. Checkpoints follow the file states separately and are
 * stamped onto each projection.
 */
#include "engine/core/tokens/hourly_publication.h"

#include "base/crypto.h"

namespace oskel::engine {

HourlyOutputBuilder& HourlyPublication::knownHourly(const std::string& zone) {
  // The zone counts only when the builder is first made; later calls return the existing one
  // whatever zone they pass.
  if (!known_) known_.emplace(zone);
  return *known_;
}

std::optional<HourlyWindow::Move> HourlyPublication::moveHourlyWindow(const TokenCalendar& calendar,
                                                                      Instant dayStart,
                                                                      bool noStates) {
  const std::string zone = calendar.timeZoneID();
  const HourlyWindow::State current{hourlyAnchor, hourlyWindow, hourlyWindowChanged,
                                    hourlyDiagnosticPartitions};
  // This call also makes sure `known_` exists, which the dereferences below rely on.
  auto move = HourlyWindow::step(current, knownHourly(zone), calendar, dayStart);
  if (!move) return std::nullopt;
  hourlyAnchor = dayStart;
  hourlyWindow = move->window;
  // Must come before `retain`, since a fresh builder has no window. While states are held, the old
  // zone's builder stays until a rebuilt one is handed over.
  if (noStates && known_->timeZoneID() != zone) known_.emplace(zone);
  known_->retain(move->retainedDays);
  return move;
}

void HourlyPublication::hourlyWindowRebuilt(std::optional<HourlyOutputBuilder> rebuilt) {
  if (rebuilt) known_ = std::move(rebuilt);
  hourlyWindowChanged = true;
  // Otherwise an unchanged version would be answered with figures from before the move.
  hourlyMemo.reset();
}

bool HourlyPublication::adoptCacheCheckpoint() {
  if (!hourlyCacheDidPersist) return false;
  hourlyCacheCheckpoint = hourlyProof.value();
  hourlyCacheDidPersist = false;
  return true;
}

std::optional<TokenHourlyOutput> HourlyPublication::flushedHourly(bool hourlyEnabled) {
  // While hourly output is disabled the adoption is not even tried, so the pending write stays
  // noted for a later flush. The memo is changed in place and keeps its version and revision.
  if (hourlyEnabled && adoptCacheCheckpoint() && hourlyMemo)
    hourlyMemo->second = withCacheCheckpoint(hourlyMemo->second, hourlyCacheCheckpoint);
  if (!hourlyMemo) return std::nullopt;
  return hourlyMemo->second;
}

void HourlyPublication::forgetHourlyFile(const std::string& path) {
  hourlyCheckpointValid = false;
  hourlyProof.remove(path);
}

TokenHourlyOutput HourlyPublication::project(
    std::uint64_t version, const HourlyProjection::DayModels& dayModels,
    const std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>>& sessionTotals,
    const std::string& zone) {
  HourlyOutputBuilder& known = knownHourly(zone);
  // Read before the flag is cleared below; it decides both the full refresh and whether changed
  // keys are published.
  const bool all = hourlyWindowChanged || hourlyDiagnosticPartitions;
  std::set<HourlyDayKey> changed =
      HourlyProjection::updateDays(known, hourlyDays, dayModels, zone, all);
  std::vector<SessionHourlyOutput> sessions;
  if (hourlyDiagnosticPartitions) sessions = HourlyProjection::sessions(known, sessionTotals);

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
  // On an optional, `emplace` replaces the previous projection, so only the latest version is
  // remembered.
  hourlyMemo.emplace(version, output);
  ++diagnosticHourlyBuilds;
  return output;
}

}  // namespace oskel::engine
