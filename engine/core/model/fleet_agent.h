#pragma once
// The fleet model's record of one agent run, and the small records it is
// built from: what the run does now, its model, context window and host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/amounts.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/helper_records.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"
#include "engine/core/model/workspace_identity.h"

namespace oskel::engine {

// There is no value for an ended run.
enum class RunState { running, waiting };
std::string_view toString(RunState v);
std::optional<RunState> parseRunState(std::string_view text);
Json toJson(RunState v);
void fromJson(const Json& j, RunState& out);

// `current`: confirmed by the scan that made the snapshot; `lastKnown`:
// carried over from an earlier confirmation.
enum class Verification { current, lastKnown };
std::string_view toString(Verification v);
std::optional<Verification> parseVerification(std::string_view text);
Json toJson(Verification v);
void fromJson(const Json& j, Verification& out);

// Unlike the task-level operation kind, there is no "done".
enum class OperationKind { thinking, reading, editing, command, search, fetch, waiting };
std::string_view toString(OperationKind v);
std::optional<OperationKind> parseOperationKind(std::string_view text);
Json toJson(OperationKind v);
void fromJson(const Json& j, OperationKind& out);

enum class ModelAttribution { response, turnSelection, requestedRoute };
std::string_view toString(ModelAttribution v);
std::optional<ModelAttribution> parseModelAttribution(std::string_view text);
Json toJson(ModelAttribution v);
void fromJson(const Json& j, ModelAttribution& out);

struct CurrentOperation {
  OperationKind kind = OperationKind::thinking;
  std::optional<std::string> toolName;
  std::optional<std::string> fileName;
  std::optional<std::string> executableName;
  std::optional<Instant> startedAt;
  bool operator==(const CurrentOperation&) const = default;
};
Json toJson(const CurrentOperation& v);
void fromJson(const Json& j, CurrentOperation& out);

// Both absent is written as {}.
struct ContextUse {
  std::optional<std::int64_t> occupied;
  std::optional<std::int64_t> capacity;
  bool operator==(const ContextUse&) const = default;
};
Json toJson(const ContextUse& v);
void fromJson(const Json& j, ContextUse& out);

struct ModelIdentity {
  std::optional<std::string> vendor;
  std::string name;
  ModelAttribution attribution = ModelAttribution::response;
  bool operator==(const ModelIdentity&) const = default;
};
Json toJson(const ModelIdentity& v);
void fromJson(const Json& j, ModelIdentity& out);

// The application that hosts a run.
struct HostTarget {
  std::optional<std::string> appBundleID;
  std::optional<std::string> appName;
  std::optional<ProcessGeneration> appProcess;
  std::optional<std::string> tty;
  std::optional<std::string> threadURL;  // web address, kept as its text
  bool operator==(const HostTarget&) const = default;
};
Json toJson(const HostTarget& v);
void fromJson(const Json& j, HostTarget& out);

struct Agent {
  RunID id;
  std::optional<SessionID> sessionID;
  ProjectID projectID;
  WorkspaceIdentity workspace;
  ClientKind client = ClientKind::claude;
  ProcessGeneration process;
  RunState state = RunState::running;
  Verification verification = Verification::current;
  Instant verifiedAt;
  std::optional<Instant> verificationExpiresAt;
  std::optional<Observed<Instant>> startedAt;
  std::optional<Instant> firstObservedAt;
  std::optional<Observed<ModelIdentity>> latestModel;
  std::optional<Observed<CurrentOperation>> operation;
  std::optional<Observed<Instant>> lastActivityAt;
  std::optional<Observed<Instant>> lastOutputAt;
  std::optional<MeasureQuality> outputActivityQuality;
  std::optional<OutputTimestampBasis> outputActivityBasis;
  std::optional<Observed<TokenAmounts>> invocationTokens;
  std::optional<Observed<TokenAmounts>> sessionTokens;
  std::optional<TokenRate> outputRate;
  std::optional<Observed<ContextUse>> context;
  HelperSummary helpers;  // never absent: no helpers is an empty summary
  std::optional<Observed<HostTarget>> host;
  std::optional<bool> approximate;
  bool operator==(const Agent&) const = default;
};
Json toJson(const Agent& v);
void fromJson(const Json& j, Agent& out);

}  // namespace oskel::engine
