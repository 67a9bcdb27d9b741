/*
 * Derives the state of the current turn from transcript lines: when it began, which kind of tool
 * was used last, and the newest notification and assistant record. The walk in interpret goes from
 * the newest line to the oldest and ends at the first user prompt, using the record tests above it
 * to classify each line. If no prompt turns up, the state handed in as seed fills the gaps, and
 * results are merged by file position. Byte-level checks at the end judge lines without decoding
 * them. Nothing here reads files; the caller supplies the bytes and the line views into them.
 */
#include "base/internet_date_time.h"
#include "engine/sources/claude/claude_transcript_execution.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {
namespace {

// The type test has to come first, since get_ref throws when the value is not a string.
bool isText(const Json* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

std::optional<std::string> textOf(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Looks only at the origin and not at the record type; both callers test for "user" themselves.
bool isTaskNotification(const Json& record) {
  const Json* origin = recordMember(record, "origin");
  return origin != nullptr && origin->is_object() &&
         isText(recordMember(*origin, "kind"), "task-notification");
}

}  // namespace

// Decides whether a record is a prompt that opens a turn. Tool results also arrive as user
// records, so an array counts only if some element is not a tool_result: [tool_result, text] opens
// a turn, [tool_result] alone does not.
bool ClaudeTranscriptExecution::isUserBoundary(const Json& record) {
  if (!isText(recordMember(record, "type"), "user")) return false;
  if (isTaskNotification(record)) return false;
  const Json* message = recordMember(record, "message");
  if (message == nullptr || !message->is_object()) return false;
  const Json* content = recordMember(*message, "content");
  if (content == nullptr) return false;
  // Even an empty string counts as a prompt.
  if (content->is_string()) return true;
  if (!content->is_array()) return false;
  bool anyNotToolResult = false;
  for (const auto& element : *content) {
    // One element that is not an object voids the whole record, which is why the loop does not
    // return as soon as it has seen a prompt element.
    if (!element.is_object()) return false;
    if (!isText(recordMember(element, "type"), "tool_result")) anyNotToolResult = true;
  }
  // Still false for an empty array, which therefore opens no turn.
  return anyNotToolResult;
}

bool ClaudeTranscriptExecution::isAssistantLine(const Json& record) {
  return isText(recordMember(record, "type"), "assistant");
}

std::optional<std::string> ClaudeTranscriptExecution::lastToolName(const Json& record) {
  if (!isAssistantLine(record)) return std::nullopt;
  const Json* message = recordMember(record, "message");
  if (message == nullptr || !message->is_object()) return std::nullopt;
  const Json* content = recordMember(*message, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  // Checks all elements before searching, so a malformed element voids the record even when a
  // valid tool_use comes after it.
  for (const auto& element : *content) {
    if (!element.is_object()) return std::nullopt;
  }
  for (auto it = content->rbegin(); it != content->rend(); ++it) {
    // The last tool_use decides alone: if its name is missing or not a string, earlier ones are
    // not tried.
    if (isText(recordMember(*it, "type"), "tool_use")) return textOf(recordMember(*it, "name"));
  }
  return std::nullopt;
}

std::optional<AgentActivityKind> ClaudeTranscriptExecution::activityKind(
    const std::optional<std::string>& toolName) {
  if (!toolName) return std::nullopt;
  const std::string& n = *toolName;
  if (n == "Bash" || n == "PowerShell") return AgentActivityKind::command;
  if (n == "Read" || n == "Glob" || n == "Grep" || n == "LS" || n == "NotebookRead")
    return AgentActivityKind::reading;
  if (n == "Edit" || n == "Write" || n == "MultiEdit" || n == "NotebookEdit")
    return AgentActivityKind::editing;
  // An unknown tool gives no kind, so interpret goes on looking in older records.
  return std::nullopt;
}

// Takes over the notification and assistant groups wherever the other side holds the later file
// position; on a tie this side stays. Each group moves as a whole, so a stop reason never ends up
// beside another record's time. The turn start and activity are always this side's.
ClaudeTranscriptExecution::Result ClaudeTranscriptExecution::Result::mergingNotification(
    const std::optional<Result>& other) const {
  Result out = *this;
  if (!other) return out;
  if (other->notificationPosition &&
      (!out.notificationPosition || *out.notificationPosition < *other->notificationPosition)) {
    out.notificationStart = other->notificationStart;
    out.notificationPosition = other->notificationPosition;
  }
  if (other->assistantPosition &&
      (!out.assistantPosition || *out.assistantPosition < *other->assistantPosition)) {
    out.assistantStopReason = other->assistantStopReason;
    out.assistantPosition = other->assistantPosition;
    out.assistantAt = other->assistantAt;
  }
  return out;
}

// Every entry of lines must be a view into bytes, because positions are computed from where the
// view lies; base is added to make them file positions.
ClaudeTranscriptExecution::Interpretation ClaudeTranscriptExecution::interpret(
    std::string_view bytes, const std::vector<std::string_view>& lines,
    const std::optional<Result>& seed, const std::optional<std::string>& sessionId,
    std::uint64_t base, ExecutionBudget& budget) {
  Result acc;
  std::optional<AgentActivityKind> toolActivity;
  bool sawAssistant = false;
  bool wantNotification = true;
  bool wantAssistant = true;
  std::size_t visited = 0;
  std::optional<std::size_t> oldestVisitedStart;
  bool stoppedEarly = false;

  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // The line cap is tested first, so reaching it charges no parse to the budget. Lines that turn
    // out to be undecodable have been charged all the same.
    if (visited >= maxLinesPerFile || !budget.chargeParse()) {
      stoppedEarly = true;
      break;
    }
    ++visited;
    const std::size_t start = LogTail::offsetIn(bytes, *it);
    // Recorded before decoding, so skipped lines count as looked at and are not owed again.
    oldestVisitedStart = start;
    auto record = decodeTranscriptObject(*it);
    if (!record) continue;
    const Json* sidechain = recordMember(*record, "isSidechain");
    if (sidechain != nullptr && sidechain->is_boolean() && sidechain->get<bool>()) continue;
    if (sessionId) {
      const Json* sid = recordMember(*record, "sessionId");
      // Only a differing id excludes a record; one without a sessionId is accepted.
      if (sid != nullptr && sid->is_string() && sid->get_ref<const std::string&>() != *sessionId)
        continue;
    }
    if (isText(recordMember(*record, "type"), "user") && isTaskNotification(*record)) {
      // The walk runs backwards, so the first notification met is the newest and later ones must
      // not overwrite it.
      if (wantNotification) {
        acc.notificationPosition = base + start;
        acc.notificationStart = recordTimestamp(*record);
        wantNotification = false;
      }
      continue;
    }
    if (isUserBoundary(*record)) {
      Result r;
      r.turnStart = recordTimestamp(*record);
      // Assistant records without a recognized tool mean thinking; with no assistant record after
      // the prompt there is no activity.
      r.activity = toolActivity
                       ? toolActivity
                       : (sawAssistant ? std::optional(AgentActivityKind::thinking) : std::nullopt);
      Interpretation out;
      // The seed is left out here: it describes an earlier state, and this prompt starts the turn
      // anew.
      out.result = r.mergingNotification(acc);
      out.foundBoundary = true;
      // The end excludes the newline: a prompt line of 80 characters at offset 0 ends at 80, and
      // the next line starts at 81.
      out.boundaryEnd = static_cast<std::int64_t>(start + it->size());
      return out;
    }
    if (isAssistantLine(*record)) {
      if (wantAssistant) {
        acc.assistantPosition = base + start;
        const Json* message = recordMember(*record, "message");
        acc.assistantStopReason =
            message != nullptr ? textOf(recordMember(*message, "stop_reason")) : std::nullopt;
        acc.assistantAt = recordTimestamp(*record);
        wantAssistant = false;
      }
      if (!toolActivity) toolActivity = activityKind(lastToolName(*record));
      sawAssistant = true;
    }
  }

  Interpretation out;
  Result r;
  // Without a prompt in these lines the seed's turn goes on, and its activity holds until a newer
  // recognized tool replaces it.
  r.turnStart = seed ? seed->turnStart : std::nullopt;
  r.activity = toolActivity ? toolActivity : (seed ? seed->activity : std::nullopt);
  out.result = r.mergingNotification(acc).mergingNotification(seed);
  if (stoppedEarly) {
    if (oldestVisitedStart) {
      // Everything before the oldest visited line is still owed. With 9000 equal lines and a cap
      // of 8192, that is the length of the first 808.
      out.unevaluatedEnd = static_cast<std::int64_t>(*oldestVisitedStart);
    } else if (!lines.empty()) {
      const auto& newest = lines.back();
      // Not even the newest line was visited, so all of them are owed, including the newline after
      // the last one.
      out.unevaluatedEnd =
          static_cast<std::int64_t>(LogTail::offsetIn(bytes, newest) + newest.size() + 1);
    }
  }
  return out;
}

// Tells whether some line could be a user record. A backslash counts too, because JSON may spell a
// letter as an escape, and then the plain text "user" would not appear in the bytes.
bool ClaudeTranscriptExecution::anyMarker(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    if (bytesContain(line, "\"user\"") || line.find('\\') != std::string_view::npos) return true;
  }
  return false;
}

bool ClaudeTranscriptExecution::chunkHoldsUserRecord(std::string_view chunk) {
  auto nl = chunk.find('\n');
  // A chunk may begin in the middle of a line, so the part up to the first newline is dropped;
  // without a newline no line start is known.
  if (nl == std::string_view::npos) return false;
  auto lines = LogTail::splitLines(chunk.substr(nl + 1), true);
  std::size_t examined = 0;
  // Examines the 64 newest lines at most, so false does not rule out a user record further up.
  for (auto it = lines.rbegin(); it != lines.rend() && examined < 64; ++it, ++examined) {
    if (bytesContain(*it, "\"type\":\"user\"") || bytesContain(*it, "\"type\": \"user\""))
      return true;
  }
  return false;
}

// While part of the range is still owed, a newer prompt may lie in it, so the turn start and the
// positions are withheld and only the activity is passed on.
ClaudeTranscriptExecution::Result ClaudeTranscriptExecution::Cursor::settledResult() const {
  if (rangeEmpty()) return result;
  Result r;
  r.activity = result.activity;
  return r;
}

}  // namespace oskel::engine
