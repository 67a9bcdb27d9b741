#pragma once
// Projects of the fleet model, the groups that join them, who is present in
// each project, and the agent processes seen beside the runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"
#include "engine/core/model/project_history_activity.h"
#include "engine/core/model/workspace_identity.h"

namespace oskel::engine {

struct Project {
  ProjectID id;
  std::string canonicalKey;  // the identity key of the project's workspace
  std::string displayName;
  std::optional<std::string> alias;
  std::optional<std::uint64_t> characterSeed;
  std::optional<std::uint64_t> allocationOrdinal;
  std::optional<std::int64_t> aliasCatalogueVersion;
  std::optional<bool> identityPersisted;
  ProjectBasis basis = ProjectBasis::unknown;
  std::optional<std::string> workingFolder;
  std::optional<GroupID> groupID;
  std::optional<ProjectHistoryActivity> historyActivity;
  Evidence evidence;
  bool operator==(const Project&) const = default;
};
Json toJson(const Project& v);
void fromJson(const Json& j, Project& out);

struct ProjectGroup {
  GroupID id;
  ProjectID parentProjectID;
  std::string displayName;
  std::vector<ProjectID> memberProjectIDs;  // in order
  Evidence evidence;
  bool operator==(const ProjectGroup&) const = default;
};
Json toJson(const ProjectGroup& v);
void fromJson(const Json& j, ProjectGroup& out);

// Lists keep their order; they are not sets.
struct ProjectPresence {
  ProjectID projectID;
  std::vector<RunID> agentIDs;         // running, in the snapshot's agent order
  std::vector<RunID> waitingAgentIDs;  // waiting, same order
  std::vector<HelperID> helperIDs;     // each once, ascending by text
  std::optional<Instant> lastFinishedAt;
  std::optional<Instant> lastActivityAt;
  bool operator==(const ProjectPresence&) const = default;
};
Json toJson(const ProjectPresence& v);
void fromJson(const Json& j, ProjectPresence& out);

// One detected agent process, beside the runs.
struct ClientPresence {
  ClientKind client = ClientKind::claude;
  AgentRunMode mode = AgentRunMode::interactive;
  ProcessGeneration process;
  Instant firstSeenAt;
  std::optional<ProjectID> projectID;
  bool operator==(const ClientPresence&) const = default;
};
Json toJson(const ClientPresence& v);
void fromJson(const Json& j, ClientPresence& out);

}  // namespace oskel::engine
