#pragma once
// Turns each panel snapshot into the next display frame, or into nothing when
// no frame is due. It is the engine's memory between scans for everything the
// island sees: team and member identities, when a team arrived, when a project
// was first seen, which identity a new run took over from a vanished one, and
// which finishes were already shown.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/frames/display_frame.h"
#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/store/fleet_calendar.h"

namespace oskel::engine {

class DisplayFrameBuilder {
 public:
  // A project becomes a team once it has been seen with current agents this long.
  static constexpr double admissionDelay = 3.0;
  // A frame is written at least this often even when nothing changed.
  static constexpr double heartbeat = 10.0;

  // `calendar` decides what "today" is for the finished-today count.
  DisplayFrameBuilder(std::shared_ptr<ProjectRegistry> registry,
                      ProjectIdentityEnvironment environment,
                      const FleetCalendar& calendar = FleetCalendar::current());
  DisplayFrameBuilder(const DisplayFrameBuilder&) = delete;
  DisplayFrameBuilder& operator=(const DisplayFrameBuilder&) = delete;

  // Runs a full build pass (so the builder's memory moves on even when no
  // frame is written) and returns the frame when one is due.
  std::optional<DisplayFrame> next(const PanelSnapshot& from);

  // The day's finished count a frame carries for the history's count of
  // completed runs: held to 0 through `DisplayFrameCodec::kMaxCount`, as the
  // island reads its counts in 32 bits and refuses a whole line past them.
  static std::int64_t finishedCount(std::int64_t completedRuns);

 private:
  struct ShownTeam {
    DisplayTeam team;
    std::map<std::string, std::string> runs;  // member id -> run id
    std::map<std::string, std::vector<ProcessGeneration>>
        processes;  // member id -> own process, then ancestors
  };

  // Memo of the opaque identifiers, kept for what the last build used, so
  // that an unchanged picture hashes nothing. What `get` returns stays in
  // place until `endBuild`.
  class OpaqueCache {
   public:
    const std::string& get(std::string_view prefix, std::string_view value);
    // Forgets what the ending build did not use.
    void endBuild();

   private:
    struct Entry {
      std::string id;
      bool used = true;
    };
    std::unordered_map<std::string, Entry> ids_;  // by prefix and value
    std::string key_;
  };

  // Task lines by their source text, kept for what the last build used.
  class TitleCache {
   public:
    const std::optional<std::string>& taskLine(const std::optional<std::string>& text);
    // Forgets what the ending build did not use.
    void endBuild();

   private:
    struct Entry {
      std::optional<std::string> line;
      bool used = true;
    };
    std::unordered_map<std::string, Entry> lines_;
  };

  // The part of the last panel that builds read: its rows, needs-you rows
  // and finished tasks. A scan stamps every row it confirms with its own
  // time (and the Claude source with its read count, a collection the
  // details with its time) even when nothing else changed, and no build
  // reads those stamps, so they are taken from the newer panel before the
  // two are compared.
  class PanelCopy {
   public:
    // Makes the copy the panel's; true when only scan stamps changed.
    bool update(const PanelSnapshot& panel);

   private:
    bool filled_ = false;
    std::vector<AgentRow> rows_;
    std::optional<std::vector<AgentRow>> needsYou_;
    std::optional<std::vector<CompletedAgentTask>> finishedToday_;
  };

  // What lets the last build stand for the next one while the panel and the
  // registry's projection stay the same: the build is its own fixed point
  // (it showed no departures, which are shown once; and, to keep the case
  // simple, it handed over no identity), and no transition bound to the
  // clock falls due.
  struct SteadyBuild {
    bool fixedPoint = false;
    Instant at;
    TimeInterval today;
    std::optional<Instant> earliestHeldBack;  // first sighting of a project still held back
    std::optional<Instant> nextHelperEvent;   // the earliest helper start or end still ahead
    std::vector<const DisplayTeam*> teams;    // into `shown_`
    DisplayCounts counts;
  };

  struct Build;
  // What the build reads of the agent of one live run.
  using Agent = FleetFrameFacts::Run;

  // A current agent and its native member id.
  struct LiveRun {
    const Agent* agent;
    const std::string* nativeID;
  };

  // Brings `projection_` up to date; true when it changed.
  bool admitProjects(const PanelSnapshot& snapshot, bool samePanel);
  bool steadyHolds(Instant at) const;
  // Fills `steady_` from the build just made of `snapshot`, which gave `teams` and `counts`.
  void noteSteadiness(const PanelSnapshot& snapshot, const std::vector<const DisplayTeam*>& teams,
                      const DisplayCounts& counts, bool handedOver,
                      std::optional<Instant> earliestHeldBack);
  // The teams come out in display order, pointing into `shown_`.
  void build(const PanelSnapshot& snapshot, std::vector<const DisplayTeam*>& teams,
             DisplayCounts& counts);
  // Builds the members of a team into `into`'s members, runs and processes.
  void members(Build& b, std::vector<LiveRun>& agents, ShownTeam& into);
  const std::optional<std::string>& title(const AgentRow* row);
  // `runs` tells which run ids the fleet view has.
  std::vector<DisplayHelper> helpers(const Agent& agent, const Build& runs, Instant at);
  std::vector<DisplayHelper> departedHelpers(const DisplayMember& member,
                                             const DisplayMember* before, const Agent* agent);
  // True when some newcomer took over an identity.
  bool handOver(std::vector<DisplayMember>& members, std::map<std::string, std::string>& runs,
                std::map<std::string, std::vector<ProcessGeneration>>& processes,
                const ShownTeam& from, const std::set<std::string>& finished);
  static std::optional<std::string> generic(std::string_view canonicalKey);

  std::shared_ptr<ProjectRegistry> registry_;
  ProjectIdentityEnvironment environment_;
  const FleetCalendar& calendar_;
  std::uint64_t seq_ = 0;
  std::map<std::string, Instant> observed_;  // project id -> first seen with current agents
  std::map<std::string, ShownTeam> shown_;   // team id -> the team of the previous build
  // The teams of the build before the previous one, kept only so that the next
  // build can write its teams over their storage instead of allocating anew.
  std::map<std::string, ShownTeam> spare_;
  std::optional<std::vector<DisplayTeam>> lastContent_;
  std::optional<DisplayCounts> lastCounts_;
  std::optional<Instant> lastWritten_;
  std::map<std::string, std::string> inherited_;  // run id -> member id taken over
  std::set<std::string> consumedFinishes_;        // run ids already shown finished
  OpaqueCache opaque_;
  TitleCache titles_;
  FleetRowMemo rows_;
  PanelCopy panel_;
  std::vector<ProjectAdmissionRequest> requests_;  // of the panel in `panel_`
  // Shared with the registry: the builder keeps no copy of its own.
  std::shared_ptr<const ProjectRegistryProjection> projection_;
  std::optional<std::uint64_t> projectionRevision_;
  SteadyBuild steady_;
};

}  // namespace oskel::engine
