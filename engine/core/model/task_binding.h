#pragma once
// The names under which the task detail service keeps state per task: the
// task of one panel row, and the observed run inside it. Any change of a field
// makes a new key, so a new task id or start time starts fresh state.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/model/agent_observation.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct AgentRunBinding {
  std::string runKey;
  std::string runID;
  std::string sourceRoot;
  std::optional<std::string> sessionID;

  AgentRunBinding() = default;
  AgentRunBinding(std::string runKey, std::string runID, std::string sourceRoot,
                  std::optional<std::string> sessionID = std::nullopt);
  explicit AgentRunBinding(const ObservedRunFacts& facts);

  bool operator==(const AgentRunBinding&) const = default;
};
Json toJson(const AgentRunBinding& v);
void fromJson(const Json& j, AgentRunBinding& out);

struct AgentTaskBinding {
  std::string rowID;
  ProcessIdentity process;
  std::optional<std::string> taskID;   // the row's execution's task id
  std::optional<Instant> startedAt;    // the row's execution's start
  std::optional<AgentRunBinding> run;  // the row's observed run
  std::optional<std::string> codexRoot;

  AgentTaskBinding() = default;
  AgentTaskBinding(std::string rowID, ProcessIdentity process,
                   std::optional<std::string> taskID = std::nullopt,
                   std::optional<Instant> startedAt = std::nullopt,
                   std::optional<AgentRunBinding> run = std::nullopt,
                   std::optional<std::string> codexRoot = std::nullopt);
  explicit AgentTaskBinding(const AgentRow& row);

  bool operator==(const AgentTaskBinding&) const = default;
};
Json toJson(const AgentTaskBinding& v);
void fromJson(const Json& j, AgentTaskBinding& out);

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::AgentRunBinding> {
  std::size_t operator()(const oskel::engine::AgentRunBinding& v) const noexcept;
};

template <>
struct std::hash<oskel::engine::AgentTaskBinding> {
  std::size_t operator()(const oskel::engine::AgentTaskBinding& v) const noexcept;
};
