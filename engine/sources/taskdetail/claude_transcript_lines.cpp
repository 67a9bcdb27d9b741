/*
 * Turns one transcript line at a time into changes of the cursor that the caller keeps between
 * calls. handleLine first offers the raw line to the helper records, then decodes it, moves the
 * event times and branches on the record type: titles, assistant records with model, usage and
 * tool calls, and user records with prompts and tool results. Lines may arrive out of time order,
 * so most values are compared with a stored time before they are replaced. Opening and closing
 * calls depends on reading order instead, and therefore happens only with stateUpdates on.
 */
#include "engine/sources/taskdetail/claude_transcript_lines.h"

#include <limits>

#include "base/internet_date_time.h"
#include "base/utf8.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/frames/display_format.h"
#include "engine/sources/claude/claude_transcript_execution.h"
#include "engine/sources/tail/transcript_line.h"
#include "engine/sources/taskdetail/task_detail_operation_map.h"

namespace oskel::engine {

namespace {

bool isTrue(const Json& object, const char* key) {
  const Json* v = recordMember(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The content list when every element is an object; absent otherwise.
const Json* objectList(const Json& message) {
  // One element that is not an object rejects the whole list, so callers can read members of every
  // block unchecked. The result points into `message` and is valid only as long as that is.
  const Json* content = recordMember(message, "content");
  if (!content || !content->is_array()) return nullptr;
  for (const auto& e : *content)
    if (!e.is_object()) return nullptr;
  return content;
}

std::optional<std::string> bounded(const std::optional<std::string>& text) {
  return TaskDetailOperationMap::boundedDetail(text);
}

// Keeps the newest line of text that reads like something the user typed. Records written by
// helpers or by the tool itself are dropped first, then texts known by how they begin, then older
// or less telling ones.
void notePrompt(const Json& record, const Json& message, std::optional<base::Instant> at,
                ClaudeTaskDetailCursor& cursor) {
  if (isTrue(record, "isSidechain") || isTrue(record, "isMeta") ||
      isTrue(record, "isCompactSummary"))
    return;
  if (const Json* origin = recordMember(record, "origin");
      origin && origin->is_object() && recordText(*origin, "kind") == "task-notification")
    return;
  std::optional<std::string> text;
  const Json* content = recordMember(message, "content");
  if (content && content->is_string()) {
    text = content->get<std::string>();
  } else if (const Json* list = objectList(message)) {
    // Only the first text block counts; later ones are not looked at even when the first yields no
    // line.
    for (const auto& block : *list) {
      if (recordText(block, "type") == "text") {
        text = recordText(block, "text");
        break;
      }
    }
  }
  const auto line = DisplayFormat::taskLine(text);
  if (!line) return;
  if (line->starts_with("<") || line->starts_with("[Request interrupted") ||
      line->starts_with("Caveat:"))
    return;
  // An untimed prompt passes this check and leaves promptAt as it was, so the last known time
  // still holds off older records.
  if (at && cursor.promptAt && *at < *cursor.promptAt) return;
  // A prompt under 10 graphemes does not displace one of 10 or more: "ok" (2) leaves "Refactor the
  // island layout code" in place. Between two short prompts the later one wins.
  if (cursor.prompt && base::graphemeCount(*line) < 10 && base::graphemeCount(*cursor.prompt) >= 10)
    return;
  cursor.prompt = *line;
  if (at) cursor.promptAt = at;
}

// Records a call in the strip and, during a forward read, in openCalls. The id is what a later
// tool_result names, so a call without one could never be closed and is skipped.
void startTool(const Json& block, std::optional<base::Instant> at,
               std::optional<base::Instant> taskFloor, bool stateUpdates, base::Instant now,
               ClaudeTaskDetailCursor& cursor) {
  const auto id = recordText(block, "id");
  if (!id || id->empty()) return;
  const auto name = recordText(block, "name");
  const auto operation = TaskDetailOperationMap::claude(name);
  const auto detail = ClaudeTranscriptLines::detail(name, recordMember(block, "input"));
  // Comes before the stateUpdates check so that a backward read still fills the strip. The strip
  // needs a time, so untimed calls are left out of it.
  if (at) cursor.strip.record(ToolStart{*id, *at, operation, detail});
  if (!stateUpdates) return;
  if (at) {
    // A call from before the task began must not show as running. The caller's floor takes
    // precedence, and the newest prompt seen stands in when there is none.
    const auto floor = taskFloor ? taskFloor : cursor.boundTaskStart;
    if (floor && *at < *floor) return;
  }
  // An untimed call counts as started at the refresh time.
  cursor.openCalls.put(OpenToolCall{*id, at.value_or(now), operation, detail});
}

}  // namespace

std::optional<base::Instant> ClaudeTranscriptLines::recordTime(const Json& record) {
  return recordTimestamp(record);
}

std::optional<base::Instant> ClaudeTranscriptLines::handleLine(
    std::string_view line, ClaudeTaskDetailCursor& cursor,
    const std::optional<std::string>& sessionID, std::optional<base::Instant> taskFloor,
    bool stateUpdates, base::Instant now) {
  // Runs before decoding, so the helper records get lines that the code below gives up on.
  if (sessionID && taskFloor && cursor.helpers)
    cursor.helpers->observe(line, *sessionID, *taskFloor, now);

  const auto decoded = decodeTranscriptObject(line);
  if (!decoded) return std::nullopt;
  const Json& record = *decoded;
  const auto at = recordTime(record);
  // Moves forward only, and for records of any type, even those without one.
  if (at && (!cursor.lastEventAt || *at > *cursor.lastEventAt)) cursor.lastEventAt = at;

  const auto recordSession = recordText(record, "sessionId");
  if (sessionID && cursor.helpers && recordSession == *sessionID &&
      !isTrue(record, "isSidechain") && at && ClaudeTranscriptExecution::isUserBoundary(record)) {
    if (!cursor.helperUserBoundary || *cursor.helperUserBoundary < *at)
      cursor.helperUserBoundary = at;
  }

  const auto type = recordText(record, "type");
  if (!type) return at;

  if (*type == "custom-title") {
    const auto title = recordText(record, "customTitle");
    if (sessionID && recordSession == *sessionID && title && !title->empty()) {
      // An equal time also replaces, so of two titles with the same stamp the one read last stays.
      if (!at || !cursor.titleAt || *at >= *cursor.titleAt) {
        cursor.title = title;
        cursor.titleAt = at;
      }
    }
  } else if (*type == "assistant") {
    const Json* message = recordMember(record, "message");
    if (!message || !message->is_object()) return at;
    if (auto model = recordText(*message, "model"); model && !model->empty()) {
      // The model has no time of its own and is judged by contextAt, the time of the last accepted
      // usage. A record with a model but no usage leaves that time alone.
      if (!(at && cursor.contextAt && *at < *cursor.contextAt)) cursor.modelID = model;
    }
    if (const Json* usage = recordMember(*message, "usage"); usage && usage->is_object()) {
      if (!at || !cursor.contextAt || *at >= *cursor.contextAt) {
        // Assigned even when absent: a newer usage without input tokens clears the old count
        // rather than leaving a stale one.
        cursor.contextTokens = contextTokens(*usage);
        cursor.contextAt = at;
      }
    }
    if (const Json* list = objectList(*message)) {
      for (const auto& block : *list)
        if (recordText(block, "type") == "tool_use")
          startTool(block, at, taskFloor, stateUpdates, now, cursor);
    }
  } else if (*type == "user") {
    const Json* message = recordMember(record, "message");
    if (!message || !message->is_object()) return at;
    const Json* content = recordMember(*message, "content");
    const Json* list = objectList(*message);
    const bool plainPrompt =
        content && content->is_string() && !content->get_ref<const std::string&>().empty();
    bool listPrompt = list && !list->empty();
    // Tool results come back as user records, so a single tool_result block means the list is no
    // prompt, even with text beside it.
    if (listPrompt) {
      for (const auto& block : *list)
        if (recordText(block, "type") == "tool_result") listPrompt = false;
    }
    const bool realPrompt = plainPrompt || listPrompt;
    if (realPrompt) {
      // The start only moves forward, so a prompt found by a backward read cannot pull it back.
      if (at && (!cursor.boundTaskStart || *cursor.boundTaskStart < *at))
        cursor.boundTaskStart = at;
      // The prompt text must belong to the bound session; with no session bound, only records that
      // name none are taken.
      if ((recordSession && sessionID && *recordSession == *sessionID) ||
          (!recordSession && !sessionID))
        notePrompt(record, *message, at, cursor);
    }
    if (stateUpdates) {
      if (list) {
        for (const auto& block : *list) {
          if (recordText(block, "type") != "tool_result") continue;
          if (auto id = recordText(block, "tool_use_id")) cursor.openCalls.erase(*id);
        }
      }
      // A new prompt ends every call still open, whether it came as a list
      // or as plain text: a call whose result never arrived would otherwise
      // show as the current operation for good.
      if (realPrompt) cursor.openCalls.clear();
    }
  }
  return at;
}

// Input that is not an object gives no detail, whatever the tool. Otherwise known tools get a
// short label with their target, and the rest show their bare name.
std::optional<std::string> ClaudeTranscriptLines::detail(const std::optional<std::string>& name,
                                                         const Json* input) {
  if (!input || !input->is_object()) return std::nullopt;
  if (!name) return std::nullopt;
  const std::string& n = *name;
  if (n == "WebSearch") return "Web search";
  if (n == "WebFetch") {
    if (auto url = recordText(*input, "url"))
      if (auto host = urlHost(*url)) return bounded("Fetch " + *host);
    return "Web fetch";
  }
  // Uses only the description, never the command itself, so a Bash call with just {"command":"ls"}
  // has no detail.
  if (n == "Bash") return bounded(recordText(*input, "description"));
  if (n == "Read" || n == "Edit" || n == "Write" || n == "MultiEdit" || n == "Glob" ||
      n == "Grep" || n == "LS") {
    const std::string label = n == "MultiEdit" ? "Edit" : n;
    // The next key is tried only when the one before is absent. An empty file_path therefore ends
    // the search and leaves the label alone, such as "Read".
    std::optional<std::string> target = recordText(*input, "file_path");
    if (!target) target = recordText(*input, "path");
    if (!target) target = recordText(*input, "pattern");
    if (target && !target->empty())
      return bounded(label + " " + lastPathComponentOfEitherSlash(*target));
    return label;
  }
  if (n == "NotebookRead" || n == "NotebookEdit") {
    auto path = recordText(*input, "notebook_path");
    if (path && !path->empty()) return bounded(n + " " + lastPathComponentOfEitherSlash(*path));
    return n;
  }
  return bounded(n);
}

std::optional<std::int64_t> ClaudeTranscriptLines::contextTokens(const Json& usage) {
  std::int64_t sum = 0;
  for (const char* key :
       {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
    const Json* v = recordMember(usage, key);
    if (!v || !v->is_number()) continue;
    std::int64_t n = 0;
    if (v->is_number_integer() || v->is_number_unsigned()) {
      // Unsigned values above the signed maximum are cut to it, since a plain cast would turn them
      // negative.
      n = v->is_number_unsigned()
              ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                    v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
              : v->get<std::int64_t>();
    } else {
      const double d = v->get<double>();
      // Casting a double outside the 64-bit range is undefined. The condition is negated so that
      // NaN, which fails both comparisons, is skipped as well.
      if (!(d > -9.0e18 && d < 9.0e18)) continue;
      n = static_cast<std::int64_t>(d);
    }
    // Saturate rather than overflow on hostile counts.
    if (n > 0 && sum > std::numeric_limits<std::int64_t>::max() - n) {
      sum = std::numeric_limits<std::int64_t>::max();
    } else if (n < 0 && sum < std::numeric_limits<std::int64_t>::min() - n) {
      sum = std::numeric_limits<std::int64_t>::min();
    } else {
      sum += n;
    }
  }
  if (sum <= 0) return std::nullopt;
  return sum;
}

}  // namespace oskel::engine
