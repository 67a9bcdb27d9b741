#pragma once
// Reading one Codex rollout line into the task detail cursor of a task: the
// turn state (running, open tool calls, waiting for approval), the context
// window use, the task's start and the activity strip. Lines read backwards
// (state updates off) add history but never change the turn state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/json_coding.h"
#include "engine/sources/taskdetail/transcript_follower.h"

namespace oskel::engine {

struct CodexTaskDetailCursor : FollowedFile {
  OpenToolCalls openCalls;
  bool pendingApproval = false;
  std::optional<base::Instant> boundTaskStart;
  bool turnActive = false;
  std::optional<std::int64_t> contextTokens;
  std::optional<std::int64_t> contextCapacity;
  std::optional<base::Instant> contextAt;
  std::optional<base::Instant> lastEventAt;
  bool operator==(const CodexTaskDetailCursor&) const = default;
};

struct CodexRolloutLines {
  // The task floor is the binding's start; the bound task id its turn id.
  static std::optional<base::Instant> handleLine(std::string_view line,
                                                 CodexTaskDetailCursor& cursor,
                                                 std::optional<base::Instant> taskFloor,
                                                 const std::optional<std::string>& boundTaskID,
                                                 bool stateUpdates, base::Instant now);
  static void handlePayload(std::string_view type, const Json& payload,
                            std::optional<base::Instant> ts, std::optional<base::Instant> taskFloor,
                            const std::optional<std::string>& boundTaskID, bool stateUpdates,
                            base::Instant now, CodexTaskDetailCursor& cursor);
  // "server · group · tool" from an MCP namespace and a tool name.
  static std::optional<std::string> mcpDetail(const std::optional<std::string>& name,
                                              const std::optional<std::string>& toolNamespace);
};

}  // namespace oskel::engine
