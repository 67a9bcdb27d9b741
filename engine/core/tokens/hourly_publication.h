#pragma once
// What a log-based token source keeps to publish its hourly output: the
// window of retained days, the hour figures known between window moves, the
// published days, the checkpoints naming the file states they come from,
// and the last projection. The Claude Code and Codex sources keep the same
// fields and take the same steps; what each prunes and rebuilds when the
// window moves, and how it builds figures from its file states, stays its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/model/time_interval.h"
#include "engine/core/tokens/hourly_checkpoint.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/hourly_projection.h"
#include "engine/core/tokens/hourly_window.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct HourlyPublication {
  std::optional<std::string> hourlyInstance;
  std::optional<std::pair<std::uint64_t, TokenHourlyOutput>> hourlyMemo;
  std::uint64_t hourlyRevision = 0;
  std::optional<std::string> hourlyRestartCheckpoint;
  std::vector<DayHourlyOutput> hourlyRestartDays;
  bool hourlyCheckpointValid = true;
  bool hourlyDiagnosticPartitions = false;
  std::optional<Instant> hourlyAnchor;
  std::optional<TimeInterval> hourlyWindow;
  std::vector<DayHourlyOutput> hourlyDays;
  HourlyCheckpoint hourlyProof;
  std::optional<std::string> hourlyCacheCheckpoint;
  bool hourlyCacheDidPersist = false;
  bool hourlyWindowChanged = true;
  std::int64_t diagnosticHourlyBuilds = 0;

  // The figures fed between window moves, in `zone` until replaced.
  HourlyOutputBuilder& knownHourly(const std::string& zone);

  // The window's move to the day starting at `dayStart`, already recorded
  // as the current window and retained by the known figures, or nothing
  // when the window still holds. With no file state held, known figures of
  // another zone start afresh in the calendar's.
  std::optional<HourlyWindow::Move> moveHourlyWindow(const TokenCalendar& calendar,
                                                     Instant dayStart, bool noStates);
  // After the source rebuilt its figures for a moved window.
  void hourlyWindowRebuilt(std::optional<HourlyOutputBuilder> rebuilt);

  // A write of the cache names the states it holds: from now on published
  // as the cache checkpoint. False when no write happened since last asked.
  bool adoptCacheCheckpoint();
  // After a flush that wrote the cache: the last projection with the new
  // cache checkpoint, or nothing before the first projection.
  std::optional<TokenHourlyOutput> flushedHourly(bool hourlyEnabled);

  // A file state was dropped or replaced: the restart checkpoint no longer
  // holds.
  void forgetHourlyFile(const std::string& path);

  // Before the first scan: the day figures and checkpoint of the states
  // restored from the cache (built by `build`), published as the restart
  // figures; the restored states are let go either way.
  template <class States, class Build>
  void adoptRestart(States& restored, Build&& build) {
    if (!restored.empty()) {
      hourlyRestartDays = build(restored).dayOutput();
      HourlyCheckpoint checkpoint;
      for (const auto& [path, state] : restored)
        checkpoint.update(path, state, state.committedOffset);
      hourlyRestartCheckpoint = checkpoint.value();
    }
    restored.clear();
  }

  // The projection of analytics version `version`: the days changed since
  // the last one (all after a window move or in diagnostic mode), with the
  // sessions' partitions in diagnostic mode (`sessions` maps each session
  // to an accumulator with `totals.output`). The same version answers from
  // the memo.
  template <class Sessions>
  TokenHourlyOutput projectHourly(std::uint64_t version,
                                  const HourlyProjection::DayModels& dayModels,
                                  const Sessions& sessions, const std::string& zone) {
    if (hourlyMemo && hourlyMemo->first == version) return hourlyMemo->second;
    std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>> totals;
    if (hourlyDiagnosticPartitions) {
      totals.reserve(sessions.size());
      for (const auto& [key, accum] : sessions) totals.emplace_back(key, accum.totals.output);
    }
    return project(version, dayModels, totals, zone);
  }

 private:
  TokenHourlyOutput project(
      std::uint64_t version, const HourlyProjection::DayModels& dayModels,
      const std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>>& sessionTotals,
      const std::string& zone);
  std::optional<HourlyOutputBuilder> known_;
};

}  // namespace oskel::engine
