#pragma once
// Turns one panel snapshot of the agent monitor into the fleet model: the
// projects agents work in, the batch groups, one agent per live run with the
// evidence of every fact, presence per project and per agent process, the
// day's totals and the health of the sources. Pure: every table lives for one
// call, so equal arguments give equal snapshots.

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/store/fleet_calendar.h"

namespace oskel::engine {

using TokenSnapshots = std::optional<std::vector<TokenRecordSnapshot>>;

// The run id and the admission request (without token snapshots) of rows,
// kept from one frame to the next by a caller that adapts a panel every few
// seconds. Both are long keys built from a handful of the row's fields, so a
// row whose fields did not change gets them back instead of having them
// built again. What a frame did not ask for is dropped at its end.
class FleetRowMemo {
 public:
  struct Derived {
    RunID runID;
    // The request `FleetAdapter::projectRequest` gives without token
    // snapshots; the fleet adapter asks the same of every live row.
    ProjectAdmissionRequest request;
    // Whether the row's project path is lexical: its request is then the
    // same with token snapshots as without.
    bool lexicalPath = false;
  };

  const Derived& of(const AgentRow& row);
  // Ends a frame: forgets what it did not use.
  void endFrame();

 private:
  // The fields of a row that the run id and the request are made from.
  struct Basis {
    AgentKind kind = AgentKind::unknown;
    ProcessIdentity process;
    bool hasExecution = false;
    std::optional<std::string> taskID;
    std::optional<Instant> startedAt;
    bool hasObserved = false;
    std::string runKey;
    std::string sourceRoot;
    std::optional<std::string> projectPath;

    explicit Basis(const AgentRow& row);
    bool matches(const AgentRow& row) const;
  };
  struct Entry {
    Basis basis;
    Derived derived;
    bool used = true;
  };

  // By row id; rows that share an id (a live row and a finished task's copy
  // of an older run, say) each keep an entry. A list, so that what `of`
  // returned stays in place while the frame adds entries.
  std::unordered_map<std::string, std::list<Entry>> byRowID_;
};

// What the frame builder reads of a frame view, without the records it never
// looks at: the same projects as `FleetAdapter::frameView`, one entry per live
// run with the fields the frame builder reads of its agent, and today's
// completed runs. The entries point into the panel and the memo given; they
// are valid while both are unchanged.
struct FleetFrameFacts {
  struct Run {
    const AgentRow* row = nullptr;  // the run's first live row
    const RunID* id = nullptr;
    const ProjectID* projectID = nullptr;
    ClientKind client = ClientKind::claude;
    Verification verification = Verification::current;
    std::optional<Instant> startedAt;
    bool approximate = false;
    std::optional<OperationKind> operation;
    HelperSummary helpers;
  };

  std::vector<Project> projects;  // finished, ascending by id
  std::vector<Run> runs;          // in the order of each run's first live row
  std::unordered_map<std::string_view, const Run*> runsByID;  // the runs by run id
  std::int64_t completedRuns = 0;
  // The project ids of the runs, by admission request key.
  std::unordered_map<std::string, ProjectID> projectIDs;
};

class FleetAdapter {
 public:
  static constexpr std::int64_t schemaVersion = 1;
  // Token snapshots older than this before the panel pair with no row.
  static constexpr double tokenFreshness = 15.0;

  static FleetSnapshot snapshot(const PanelSnapshot& from, const TokenSnapshots& tokens,
                                const FleetCalendar& calendar,
                                const ProjectIdentityEnvironment& projectEnvironment,
                                const ProjectPathFacts& pathFacts,
                                const std::optional<ProjectRegistryProjection>& registry,
                                bool outputActivityEnabled = outputActivityDefault());

  // The snapshot the frame builder reads: no token snapshots, no path facts,
  // no output activity, and without a copy of the panel in `legacyPanel`,
  // which the builder never reads. Every other field is as `snapshot` gives.
  static FleetSnapshot frameView(const PanelSnapshot& from, const FleetCalendar& calendar,
                                 const ProjectIdentityEnvironment& projectEnvironment,
                                 const std::optional<ProjectRegistryProjection>& registry);

  // The facts of `frameView` that the frame builder reads, with run ids and
  // requests taken from `memo` (which the call does not end).
  static FleetFrameFacts frameFacts(const PanelSnapshot& from, const FleetCalendar& calendar,
                                    const ProjectIdentityEnvironment& projectEnvironment,
                                    const std::optional<ProjectRegistryProjection>& registry,
                                    FleetRowMemo& memo);
  // The same for a registry projection the caller shares (none: nullptr).
  static FleetFrameFacts frameFacts(const PanelSnapshot& from, const FleetCalendar& calendar,
                                    const ProjectIdentityEnvironment& projectEnvironment,
                                    const ProjectRegistryProjection* registry, FleetRowMemo& memo);

  // True when ORMLET_ENGINE_STORE is "1".
  static bool outputActivityDefault();

  // The run a row stands for; the same run gets the same id in every scan and
  // across engine restarts.
  static RunID runID(const AgentRow& row);
  static ProjectAdmissionRequest projectRequest(const AgentRow& row, const TokenSnapshots& tokens,
                                                Instant at);
  // The requests of the rows, needs-you rows and finished tasks, each key once.
  static std::vector<ProjectAdmissionRequest> projectRequests(const PanelSnapshot& panel,
                                                              const TokenSnapshots& tokens);
  // The same without token snapshots, with each row's request from `memo`.
  static std::vector<ProjectAdmissionRequest> projectRequests(const PanelSnapshot& panel,
                                                              FleetRowMemo& memo);
  // The same as with token snapshots alone, with the request of each row
  // whose project path is lexical from `memo` (which the call does not end).
  static std::vector<ProjectAdmissionRequest> projectRequests(const PanelSnapshot& panel,
                                                              const TokenSnapshots& tokens,
                                                              FleetRowMemo& memo);
  static SessionID sessionID(const TokenSessionKey& key);
};

}  // namespace oskel::engine
