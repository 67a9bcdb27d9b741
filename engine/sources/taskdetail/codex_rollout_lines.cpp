/*
 * Reads one Codex rollout line into the cursor: handleLine decodes it and notes its time, and
 * handlePayload acts on the payload's type. Token counts and turn starts are guarded by time, so
 * they hold in any reading order. Open calls, the pending approval and the active turn follow the
 * order of events and change only with stateUpdates on. Types that match no branch change nothing
 * but lastEventAt.
 */
#include "engine/sources/taskdetail/codex_rollout_lines.h"

#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/internet_date_time.h"
#include "base/lowercase.h"
#include "base/replace_all.h"
#include "engine/sources/tail/transcript_line.h"
#include "engine/sources/taskdetail/task_detail_operation_map.h"

namespace oskel::engine {

namespace {

// A JSON number as a 64-bit count; absent for anything else or out of range.
std::optional<std::int64_t> count(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  // Checked before the signed case because the JSON library counts unsigned numbers as integers
  // too, and a value above INT64_MAX would come out negative there.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = v->get<double>();
  // The bounds lie just inside the 64-bit range, since casting a double beyond it is undefined. A
  // fraction is cut off: 12.7 counts as 12.
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

bool typeIsOneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

// Notes a call in the strip and, in a forward read, among the open calls. The id pairs it with its
// output later, so a call without one is dropped.
void beginCall(const Json& payload, std::optional<base::Instant> ts,
               std::optional<base::Instant> floor, bool stateUpdates, base::Instant now,
               CodexTaskDetailCursor& cursor) {
  // `id` is used only when call_id is absent; an empty call_id drops the call.
  std::string id = recordText(payload, "call_id").value_or(recordText(payload, "id").value_or(""));
  if (id.empty()) return;
  const auto name = recordText(payload, "name");
  std::optional<std::string> ns = recordText(payload, "namespace");
  if (!ns) {
    // Without a namespace, the server named in the invocation takes its place, for the operation
    // as well as the detail.
    if (const Json* invocation = recordMember(payload, "invocation"))
      ns = recordText(*invocation, "server");
  }
  std::optional<std::string> status;
  if (auto s = recordText(payload, "status")) status = base::lowercased(*s);
  const auto operation = TaskDetailOperationMap::codex(name, ns);
  const auto detail = CodexRolloutLines::mcpDetail(name, ns);
  // Placed before the checks below, so backward reads, failed calls and calls of earlier turns
  // still reach the strip.
  if (ts) cursor.strip.record(ToolStart{id, *ts, operation, detail});
  if (!stateUpdates) return;
  // A new call shows that the session has moved on from any approval it was waiting for.
  cursor.pendingApproval = false;
  // The status is the model's, of the call as written in its response:
  // Codex writes every call "completed" before the tool starts, so only a
  // failed call is known never to run; the others stay open until their
  // output.
  if (status == "failed") {
    cursor.openCalls.erase(id);
    return;
  }
  if (ts && floor && *ts < *floor) return;  // a call of an earlier turn
  cursor.openCalls.put(OpenToolCall{id, ts.value_or(now), operation, detail});
}

}  // namespace

// Joins namespace and name into one label. "mcp__files__local" with "read" loses its prefix,
// becomes "files · local" and ends as "files · local · read". With only one of the two present
// that one stands alone, and with neither there is no detail.
std::optional<std::string> CodexRolloutLines::mcpDetail(
    const std::optional<std::string>& name, const std::optional<std::string>& toolNamespace) {
  std::vector<std::string> parts;
  if (toolNamespace && !toolNamespace->empty()) {
    std::string_view ns = *toolNamespace;
    if (ns.starts_with("mcp__")) ns.remove_prefix(5);
    parts.push_back(base::replaceAll(ns, "__", " \u00b7 "));
  }
  if (name && !name->empty()) parts.push_back(*name);
  if (parts.empty()) return std::nullopt;
  std::string joined = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) joined += " \u00b7 " + parts[i];
  return TaskDetailOperationMap::boundedDetail(joined);
}

void CodexRolloutLines::handlePayload(std::string_view type, const Json& payload,
                                      std::optional<base::Instant> ts,
                                      std::optional<base::Instant> taskFloor,
                                      const std::optional<std::string>& boundTaskID,
                                      bool stateUpdates, base::Instant now,
                                      CodexTaskDetailCursor& cursor) {
  // Used for tool calls only; the turn start below compares with taskFloor itself.
  const auto floor = taskFloor ? taskFloor : cursor.boundTaskStart;
  if (type == "token_count") {
    const Json* info = recordMember(payload, "info");
    if (!info || !info->is_object()) return;
    // An older count, as met in a backward read, must not replace a newer one.
    if (ts && cursor.contextAt && *ts < *cursor.contextAt) return;
    bool set = false;
    if (const Json* last = recordMember(*info, "last_token_usage")) {
      if (auto total = count(recordMember(*last, "total_tokens"))) {
        cursor.contextTokens = total;
        set = true;
      }
    }
    if (auto window = count(recordMember(*info, "model_context_window"))) {
      cursor.contextCapacity = window;
      set = true;
    }
    // Moves only when a figure was taken. A record without usable numbers would otherwise hold off
    // an older one that has them.
    if (set) cursor.contextAt = ts;
  } else if (type == "task_started") {
    if (const Json* started = recordMember(payload, "started_at");
        started && started->is_number()) {
      const double seconds = started->get<double>();
      // The start time in the payload, in Unix seconds, is preferred to the record's. `ts` is a
      // copy, so lastEventAt and the time handleLine returns stay those of the record.
      if (std::isfinite(seconds)) ts = base::Instant::fromUnixSeconds(seconds);
    }
    bool matches;
    const auto turn = recordText(payload, "turn_id");
    // Turn ids decide when both sides have one. Otherwise time does, and a start up to 5.0 before
    // taskFloor still matches, as the two times need not agree exactly. With no time to compare,
    // the turn is taken as the bound one.
    if (boundTaskID && turn)
      matches = *turn == *boundTaskID;
    else if (!taskFloor || !ts)
      matches = true;
    else
      matches = *ts >= *taskFloor - 5.0;
    if (ts && matches && (!cursor.boundTaskStart || *ts > *cursor.boundTaskStart))
      cursor.boundTaskStart = ts;
    // Any new turn ends the calls of the one before, but only the bound turn sets turnActive;
    // another turn's start clears it.
    if (stateUpdates) {
      cursor.openCalls.clear();
      cursor.pendingApproval = false;
      cursor.turnActive = matches;
    }
  } else if (typeIsOneOf(type, {"task_complete", "turn_aborted", "task_failed", "turn_failed"})) {
    // A backward read must not apply an old ending to the turn that is running now.
    if (stateUpdates) {
      cursor.openCalls.clear();
      cursor.pendingApproval = false;
      cursor.turnActive = false;
    }
  } else if (typeIsOneOf(type, {"function_call", "custom_tool_call", "mcp_tool_call_begin"})) {
    // Called even with stateUpdates off, because beginCall still has the strip to fill.
    beginCall(payload, ts, floor, stateUpdates, now, cursor);
  } else if (typeIsOneOf(type, {"function_call_output", "custom_tool_call_output",
                                "mcp_tool_call_end", "item_completed"})) {
    if (stateUpdates) {
      auto id = recordText(payload, "call_id");
      // Some records carry the call id inside `item` instead of at the top.
      if (!id) {
        if (const Json* item = recordMember(payload, "item")) id = recordText(*item, "call_id");
      }
      if (id) cursor.openCalls.erase(*id);
      cursor.pendingApproval = false;
    }
  } else if (typeIsOneOf(type, {"exec_command_begin", "exec_command_output", "exec_command_end",
                                "exec_command_output_delta", "apply_patch_begin", "apply_patch_end",
                                "patch_apply_begin", "patch_apply_end", "agent_reasoning",
                                "agent_reasoning_delta", "agent_message", "message", "reasoning",
                                "user_message", "item_started", "turn_diff"})) {
    // Activity of these kinds means that no approval is being waited for. Open calls stay, since
    // only an output or a turn change closes them.
    if (stateUpdates) cursor.pendingApproval = false;
  } else if (type.ends_with("approval_request") ||
             typeIsOneOf(
                 type, {"elicitation_request", "request_user_input", "tool_request_user_input"})) {
    // Stays set until a later call, output, activity or turn record clears it.
    if (stateUpdates) cursor.pendingApproval = true;
  }
}

// Returns the record's own time, or nothing when the line does not decode or has no time. A record
// without a payload object still moves lastEventAt.
std::optional<base::Instant> CodexRolloutLines::handleLine(
    std::string_view line, CodexTaskDetailCursor& cursor, std::optional<base::Instant> taskFloor,
    const std::optional<std::string>& boundTaskID, bool stateUpdates, base::Instant now) {
  const auto record = decodeTranscriptObject(line);
  if (!record) return std::nullopt;
  const std::optional<base::Instant> ts = recordTimestamp(*record);
  if (ts && (!cursor.lastEventAt || *ts > *cursor.lastEventAt)) cursor.lastEventAt = ts;
  const Json* payload = recordMember(*record, "payload");
  if (payload && payload->is_object()) {
    if (auto type = recordText(*payload, "type"))
      handlePayload(*type, *payload, ts, taskFloor, boundTaskID, stateUpdates, now, cursor);
  }
  return ts;
}

}  // namespace oskel::engine
