#pragma once
// Tool names to the operation a task is doing, one map per agent family
// (each names its tools its own way), and the one-line description of a
// tool call. Pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/task_details.h"

namespace oskel::engine {

struct TaskDetailOperationMap {
  static constexpr std::size_t kDetailLimit = 160;

  // Names compared exactly, case included; "mcp__" tools by their name.
  static std::optional<AgentOperationKind> claude(const std::optional<std::string>& toolName);
  // Name and namespace compared lower-cased; "mcp__" tools by their name.
  static std::optional<AgentOperationKind> codex(const std::optional<std::string>& toolName,
                                                 const std::optional<std::string>& toolNamespace);
  // The step's kind when present, else the tool name, lower-cased.
  static std::optional<AgentOperationKind> devin(const std::optional<std::string>& kind,
                                                 const std::optional<std::string>& toolName);
  // The text's non-empty lines joined by one space, trimmed of blanks and
  // tabs at both ends; longer than `limit` characters: its first `limit` - 1
  // and "…". Absent when nothing is left.
  static std::optional<std::string> boundedDetail(const std::optional<std::string>& text,
                                                  std::size_t limit = kDetailLimit);
};

}  // namespace oskel::engine
