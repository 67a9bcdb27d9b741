#pragma once
// The engine reducer: the pure state machine at the heart of the engine
// store. Handed one service output per tick, it answers a new fleet snapshot
// when the fleet changed and nothing when it did not; between ticks its owner
// can move its clock forward so that rates, freshness and the day boundary
// are derived again without new input. It holds no locks, starts no tasks and
// reads no clock: every instant comes from its input or its caller, and a
// copy of a reducer is an independent reducer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/frames/engine_rate_samples.h"
#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/store/engine_helper_facts.h"
#include "engine/core/store/engine_service_output.h"
#include "engine/core/store/fleet_calendar.h"

namespace oskel::engine {

// One run seen finishing.
struct EngineFinishedFact {
  RunID runID;
  ProjectID projectID;
  std::optional<std::string> sessionID;
  AgentCompletionReason reason = AgentCompletionReason::finished;
  std::optional<Instant> startedAt;
  std::optional<Instant> endedAt;
  Instant observedAt;
  std::optional<double> durationSeconds;  // only when the end is not before the start
  std::optional<RunEndReason> endReason;
  std::optional<RunEndEvidence> endEvidence;
  // The completed task's id, to match the fact with stored history. Not coded.
  std::optional<std::string> historyID;

  // Only a reason backed by evidence is shown; without evidence a run whose
  // process exited shows that, any other `unknown`.
  RunEndReason displayEndReason() const;
  bool operator==(const EngineFinishedFact&) const = default;
};
Json toJson(const EngineFinishedFact& v);
void fromJson(const Json& j, EngineFinishedFact& out);

class EngineReducer {
 public:
  static constexpr std::size_t keptFinishedFacts = 256;
  static constexpr std::size_t completionWindow = 300;
  // A run id is forgotten this long after its task left the finished list.
  static constexpr double finishedIDRetention = 86400;

  EngineReducer(ProjectIdentityEnvironment environment,
                std::shared_ptr<const FleetCalendar> calendar, bool helpersEnabled);

  // Answers the new snapshot (valid until the next call) or nullptr when the
  // fleet did not change or the sequence is not above the last accepted one.
  const FleetSnapshot* ingest(const EngineServiceOutput& output);
  // Re-reduces the last input as if captured at `to`.
  const FleetSnapshot* advance(Instant to);
  // Days follow the new calendar's zone from the next reduction on.
  void setReportingTimeZone(std::shared_ptr<const FleetCalendar> calendar);

  const std::optional<FleetSnapshot>& snapshot() const { return snapshot_; }
  std::uint64_t derivationCount() const { return derivationCount_; }
  const std::vector<EngineFinishedFact>& recentFinished() const { return recentFinished_; }
  std::optional<Instant> nextDeadline() const { return nextDeadline_; }
  std::vector<EngineHelpersStartedFact> recentHelpersStarted() const;
  const FleetCalendar& calendar() const { return *calendar_; }
  std::size_t finishedIDCount() const { return finishedIDs_.size(); }

 private:
  using FigureMap = std::map<std::string, EngineRowFigures>;

  const FleetSnapshot* reduce(const EngineServiceOutput& output, bool serviceTick);
  // Records this tick's compatibility sample of every running row, read from
  // `figures`; `samePanel`: the panel is the one of the last call.
  void recordCompatibilitySamples(const FigureMap& figures, const PanelSnapshot& panel, Instant now,
                                  bool samePanel);
  std::optional<std::int64_t> compatibilityRate(const std::string& figureKey, Instant now) const;
  // Sets the rate of every live entry from the recorded samples.
  void applyCompatibilityRates(FigureMap& figures, Instant now) const;
  // Whether every live entry already carries the rate the samples give.
  bool compatibilityRatesHold(const FigureMap& figures, Instant now) const;
  void scheduleDeadline(const EngineServiceOutput& output, Instant now);
  void compose(const EngineServiceOutput& output, Instant now, FleetSnapshot fleet,
               FigureMap figures);
  std::optional<TokenRate> outputRate(const Agent& agent, const AgentRow* row,
                                      const FigureMap& figures, Instant now) const;
  void recordFinished(const EngineServiceOutput& output, Instant now, bool firstDerivation);

  std::optional<FleetSnapshot> snapshot_;
  std::uint64_t derivationCount_ = 0;
  std::vector<EngineFinishedFact> recentFinished_;
  std::optional<Instant> nextDeadline_;
  ProjectIdentityEnvironment environment_;
  std::shared_ptr<const FleetCalendar> calendar_;
  std::optional<std::uint64_t> lastSequence_;
  std::optional<EngineServiceOutput> input_;
  std::optional<PanelSnapshot> signature_;
  std::optional<std::vector<TokenRecordSnapshot>> tokenSignature_;
  ProjectPathFacts pathSignature_;
  std::optional<ProjectRegistryProjection> registrySignature_;
  std::optional<Instant> day_;
  std::optional<std::string> timeZoneID_;
  FigureMap retained_;
  std::set<std::string> frozenCompletions_;
  EngineRateSampleStore compatibilityRates_;
  // The binding keys of the panel the compatibility samples were last taken
  // from: each running row's (with whether it is sampled and its kind), and
  // the alive and suspended ones.
  struct CompatibilityKeys {
    std::vector<std::tuple<std::string, bool, AgentKind>> running;
    std::set<std::string> alive;
    std::set<std::string> suspended;
  };
  std::optional<CompatibilityKeys> compatibilityKeys_;
  EngineRateSampleStore outputRates_;
  std::map<std::string, std::int64_t> outputFigures_;
  std::map<RunID, Instant> firstObserved_;
  // Run ids met among finished tasks, with the time their task was first
  // found missing from the list (absent while it is listed): an id is
  // forgotten a day after its task left instead of being kept for ever.
  std::map<RunID, std::optional<Instant>> finishedIDs_;
  std::optional<EngineHelperFacts> helperFacts_;
  std::optional<Instant> lastTime_;
  std::optional<Instant> lastServiceTime_;
};

}  // namespace oskel::engine
