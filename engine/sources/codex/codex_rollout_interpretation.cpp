#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "base/internet_date_time.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;

constexpr std::array<std::string_view, 4> kEndTypes = {"task_complete", "turn_aborted",
                                                       "task_failed", "turn_failed"};
constexpr std::array<std::string_view, 6> kBlockedTypes = {
    "exec_approval_request", "apply_patch_approval_request", "elicitation_request",
    "request_user_input",    "tool_request_user_input",      "patch_apply_approval_request"};
constexpr std::array<std::string_view, 23> kResumeTypes = {"exec_command_begin",
                                                           "exec_command_end",
                                                           "exec_command_output_delta",
                                                           "exec_command_output",
                                                           "apply_patch_begin",
                                                           "apply_patch_end",
                                                           "patch_apply_begin",
                                                           "patch_apply_end",
                                                           "function_call",
                                                           "function_call_output",
                                                           "custom_tool_call",
                                                           "custom_tool_call_output",
                                                           "mcp_tool_call_begin",
                                                           "mcp_tool_call_end",
                                                           "agent_reasoning",
                                                           "agent_reasoning_delta",
                                                           "agent_message",
                                                           "reasoning",
                                                           "message",
                                                           "user_message",
                                                           "item_started",
                                                           "item_completed",
                                                           "turn_diff"};
constexpr std::array<std::string_view, 4> kGateExtras = {"task_started", "approval_request",
                                                         "elicitation", "request_user_input"};
constexpr std::array<std::string_view, 8> kDecisiveMarkers = {
    "\"task_started\"", "\"task_complete\"", "\"turn_aborted\"", "\"task_failed\"",
    "\"turn_failed\"",  "approval_request",  "elicitation",      "request_user_input"};

template <std::size_t N>
bool containsAny(std::string_view line, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return bytesContain(line, m); });
}

template <std::size_t N>
bool member(std::string_view v, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<base::Instant> unixSeconds(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double s = v->get<double>();
  if (!std::isfinite(s)) return std::nullopt;
  return base::Instant::fromUnixSeconds(s);
}

struct Blocker {
  std::optional<std::string> turnID;
  std::string type;
  std::optional<base::Instant> timestamp;
  bool resumed = false;
};

std::string reasonOf(const Blocker& b) {
  return b.type.size() >= 16 && b.type.ends_with("approval_request") ? "approval" : "input";
}

}  // namespace

bool CodexRolloutExecution::isBlockingType(std::string_view type) {
  return member(type, kBlockedTypes) || type.ends_with("approval_request");
}
bool CodexRolloutExecution::isEndType(std::string_view type) {
  return member(type, kEndTypes);
}
bool CodexRolloutExecution::isResumeType(std::string_view type) {
  return member(type, kResumeTypes);
}

bool CodexRolloutExecution::passesGate(std::string_view line) {
  return line.find('\\') != std::string_view::npos || containsAny(line, kResumeTypes) ||
         containsAny(line, kEndTypes) || containsAny(line, kGateExtras);
}

bool CodexRolloutExecution::holdsDecisiveMarker(std::string_view line) {
  return containsAny(line, kDecisiveMarkers);
}
bool CodexRolloutExecution::holdsResumeMarker(std::string_view line) {
  return containsAny(line, kResumeTypes);
}

bool CodexRolloutExecution::chunkHoldsDecisiveLine(std::string_view chunk) {
  auto nl = chunk.find('\n');
  if (nl == std::string_view::npos) return false;
  auto lines = LogTail::splitLines(chunk.substr(nl + 1), true);
  std::size_t examined = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && examined < stopLines; ++it, ++examined) {
    if (holdsDecisiveMarker(*it)) return true;
  }
  return false;
}

std::optional<CRE::Line> CodexRolloutExecution::parseLine(std::string_view bytes) {
  auto object = decodeTranscriptObject(bytes);
  if (!object) return std::nullopt;
  Line line;
  if (auto ts = text(field(*object, "timestamp")))
    line.timestamp = base::parseInternetDateTimeEither(*ts);
  const Json* payload = field(*object, "payload");
  if (payload == nullptr || !payload->is_object()) return line;
  line.payloadType = text(field(*payload, "type"));
  line.turnID = text(field(*payload, "turn_id"));
  line.startedAt = unixSeconds(field(*payload, "started_at"));
  line.completedAt = unixSeconds(field(*payload, "completed_at"));
  line.toolName = text(field(*payload, "name"));
  if (!line.toolName) line.toolName = text(field(*payload, "tool_name"));
  return line;
}

std::optional<AgentActivityKind> CodexRolloutExecution::activityKind(
    const std::optional<std::string>& payloadType, const std::optional<std::string>& toolName) {
  if (!payloadType) return std::nullopt;
  const std::string& t = *payloadType;
  if (t == "exec_command_begin") return AgentActivityKind::command;
  if (t == "agent_reasoning" || t == "reasoning" || t == "agent_message" || t == "message") {
    return AgentActivityKind::thinking;
  }
  if (t != "function_call" && t != "custom_tool_call") return std::nullopt;
  if (!toolName) return std::nullopt;
  std::string name = *toolName;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view part : {"patch", "edit", "write"}) {
    if (bytesContain(name, part)) return AgentActivityKind::editing;
  }
  for (std::string_view part : {"read", "grep", "search", "list", "view"}) {
    if (bytesContain(name, part)) return AgentActivityKind::reading;
  }
  for (std::string_view part : {"shell", "exec", "command", "run", "terminal"}) {
    if (bytesContain(name, part)) return AgentActivityKind::command;
  }
  return std::nullopt;
}

std::string CodexRolloutExecution::terminalToken(std::string_view endType) {
  if (endType == "turn_aborted") return "cancelled";
  if (endType == "task_failed" || endType == "turn_failed") return "failed";
  return "finished";
}

CRE::SliceScan CodexRolloutExecution::interpret(std::string_view bytes,
                                                const std::vector<std::string_view>& lines,
                                                bool reachedStart,
                                                const std::optional<Result>& seed, bool priorWork,
                                                base::Instant ownerStart, ExecutionBudget& budget) {
  SliceScan scan;
  scan.sawWork = priorWork;
  bool workSeen = priorWork;
  std::optional<Blocker> blocker;
  const base::Instant threshold = ownerStart - 1.0;
  std::size_t examined = 0;
  std::optional<std::size_t> oldestStart;

  auto seedStartApplies = [&](const Blocker& b) {
    return seed && (!b.turnID || seed->taskID == b.turnID);
  };
  auto stale = [&](const Blocker& b) { return b.timestamp && *b.timestamp < threshold; };

  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (examined >= maxLinesPerFile || !budget.chargeParse()) {
      scan.res = seed;
      scan.boundary = false;
      scan.boundaryEnd.reset();
      if (oldestStart) {
        scan.unevaluatedEnd = static_cast<std::int64_t>(*oldestStart);
      } else {
        scan.unevaluatedEnd = static_cast<std::int64_t>(LogTail::offsetIn(bytes, lines.back()) +
                                                        lines.back().size() + 1);
      }
      return scan;
    }
    ++examined;
    const std::size_t start = LogTail::offsetIn(bytes, *it);
    const auto end = static_cast<std::int64_t>(start + it->size());
    oldestStart = start;
    if (!passesGate(*it)) continue;
    auto line = parseLine(*it);
    if (!line || !line->payloadType) continue;
    const std::string& type = *line->payloadType;

    if (type == "task_started") {
      const auto s = line->startedAt ? line->startedAt : line->timestamp;
      Result r;
      if (!blocker || blocker->resumed) {
        if (!s) {
          scan.res = seed;
          return scan;
        }
        if (!blocker) {
          if (*s < threshold) {
            r.state = AgentExecutionState::idle;
            r.taskID = line->turnID;
          } else {
            r.state = AgentExecutionState::running;
            r.taskID = line->turnID;
            r.startedAt = s;
            r.activity = scan.activity.value_or(AgentActivityKind::thinking);
          }
        } else {
          r.state = AgentExecutionState::running;
          r.taskID = line->turnID ? line->turnID : blocker->turnID;
          if (!(*s < threshold)) r.startedAt = s;
          r.activity = scan.activity.value_or(AgentActivityKind::thinking);
        }
      } else {
        r.state = AgentExecutionState::waiting;
        r.waitingReason = reasonOf(*blocker);
        if (!blocker->turnID) {
          r.taskID = line->turnID;
          r.startedAt = s;
        } else {
          r.taskID = blocker->turnID;
          if (line->turnID == blocker->turnID) r.startedAt = s;
        }
      }
      scan.res = r;
      scan.boundary = true;
      scan.boundaryEnd = end;
      return scan;
    }

    if (isEndType(type)) {
      Result r;
      if (!blocker) {
        r.state = AgentExecutionState::idle;
        r.taskID = line->turnID;
        r.endedAt = line->completedAt ? line->completedAt : line->timestamp;
        r.waitingReason = terminalToken(type);
      } else if (stale(*blocker)) {
        r.state = AgentExecutionState::idle;
        r.taskID = blocker->turnID;
      } else if (!blocker->resumed) {
        r.state = AgentExecutionState::waiting;
        r.taskID = blocker->turnID;
        r.waitingReason = reasonOf(*blocker);
      } else {
        r.state = AgentExecutionState::running;
        r.taskID = blocker->turnID ? blocker->turnID : line->turnID;
        if (seedStartApplies(*blocker)) r.startedAt = seed->startedAt;
        r.activity = scan.activity ? scan.activity : (seed ? seed->activity : std::nullopt);
      }
      scan.res = r;
      scan.boundary = true;
      scan.boundaryEnd = end;
      return scan;
    }

    if (!blocker && isBlockingType(type)) {
      blocker = Blocker{line->turnID, type, line->timestamp, workSeen};
      continue;
    }

    if (isResumeType(type)) {
      if (!scan.newestWorkEnd) scan.newestWorkEnd = end;
      scan.sawWork = true;
      if (!blocker) workSeen = true;
    }
    if (!scan.activity) scan.activity = activityKind(line->payloadType, line->toolName);
  }

  // No decisive line in the slice.
  if (!blocker) {
    if (seed) {
      Result r = *seed;
      if (seed->state == AgentExecutionState::waiting && workSeen) {
        r.state = AgentExecutionState::running;
        r.activity = scan.activity ? scan.activity
                                   : (seed->activity ? seed->activity
                                                     : std::optional(AgentActivityKind::thinking));
        r.waitingReason.reset();
      } else if (seed->state == AgentExecutionState::running && scan.activity) {
        r.activity = scan.activity;
      }
      scan.res = r;
    } else if (reachedStart) {
      scan.res = Result{};
    }
    return scan;
  }
  Result r;
  if (stale(*blocker)) {
    r.state = AgentExecutionState::idle;
    r.taskID = blocker->turnID;
  } else if (!blocker->resumed) {
    r.state = AgentExecutionState::waiting;
    r.taskID = blocker->turnID ? blocker->turnID : (seed ? seed->taskID : std::nullopt);
    if (seedStartApplies(*blocker)) r.startedAt = seed->startedAt;
    r.waitingReason = reasonOf(*blocker);
  } else {
    r.state = AgentExecutionState::running;
    r.taskID = blocker->turnID ? blocker->turnID : (seed ? seed->taskID : std::nullopt);
    if (seedStartApplies(*blocker)) r.startedAt = seed->startedAt;
    r.activity = scan.activity ? scan.activity : (seed ? seed->activity : std::nullopt);
  }
  scan.res = r;
  scan.boundary = true;
  return scan;
}

std::optional<CRE::Result> CodexRolloutExecution::resumedResult(
    const std::optional<Result>& result) {
  if (!result || result->state != AgentExecutionState::waiting) return result;
  Result r = *result;
  r.state = AgentExecutionState::running;
  if (!r.activity) r.activity = AgentActivityKind::thinking;
  r.waitingReason.reset();
  return r;
}

CRE::Result CodexRolloutExecution::adopted(const Result& result, const Cursor& from) {
  if (result.state != AgentExecutionState::running) return result;
  Result r = result;
  if (from.result && from.result->activity) {
    r.activity = from.result->activity;
  } else if (from.sawActivity) {
    r.activity = from.sawActivity;
  }
  return r;
}

}  // namespace oskel::engine
