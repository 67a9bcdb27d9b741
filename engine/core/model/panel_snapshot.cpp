/*
 * Turns panel rows, completed tasks and whole snapshots into JSON and back, and picks the end
 * reason to display. Nested values go through their own overloads, so a snapshot reaches the row
 * code for `rows`, `needsYou` and the rows inside finished tasks. Writer and reader of a type must
 * agree on each field's name and on whether it is required, since nothing but the round-trip tests
 * links them.
 */
#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {
namespace {

// Serves `toString`, the parser and the JSON reader alike. A new enumerator needs an entry and a
// larger array size here, and changing a text makes JSON written with the former text unreadable.
constexpr std::array<base::EnumText<AgentCompletionReason>, 4> kCompletionTexts{{
    {AgentCompletionReason::finished, "finished"},
    {AgentCompletionReason::cancelled, "cancelled"},
    {AgentCompletionReason::failed, "failed"},
    {AgentCompletionReason::processExited, "processExited"},
}};

}  // namespace

// Absent optionals are left out, not written as null. `approximate` set to false is therefore
// written, and stays distinct from a row that never had it.
Json toJson(const AgentRow& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("kind", v.kind)
      .field("process", v.process)
      .field("state", v.state)
      .optional("projectPath", v.projectPath)
      .field("projectName", v.projectName)
      .optional("title", v.title)
      .field("startedAt", v.startedAt)
      .field("parentChain", v.parentChain)
      .optional("observedAncestry", v.observedAncestry)
      .optional("hostPrefix", v.hostPrefix)
      .field("depth", v.depth)
      .optional("usage", v.usage)
      .optional("execution", v.execution)
      .optional("details", v.details)
      .optional("observed", v.observed)
      .optional("codexRoot", v.codexRoot)
      .optional("approximate", v.approximate)
      .take();
}

void fromJson(const Json& j, AgentRow& out) {
  JsonObjectReader r(j, "an agent row");
  r.required("id", out.id);
  // An unrecognised kind text is read as `AgentKind::unknown`, whereas an unrecognised `state`
  // fails the row.
  r.required("kind", out.kind);
  r.required("process", out.process);
  r.required("state", out.state);
  r.optional("projectPath", out.projectPath);
  r.required("projectName", out.projectName);
  r.optional("title", out.title);
  r.required("startedAt", out.startedAt);
  r.required("parentChain", out.parentChain);
  r.optional("observedAncestry", out.observedAncestry);
  r.optional("hostPrefix", out.hostPrefix);
  r.required("depth", out.depth);
  r.optional("usage", out.usage);
  r.optional("execution", out.execution);
  r.optional("details", out.details);
  r.optional("observed", out.observed);
  r.optional("codexRoot", out.codexRoot);
  r.optional("approximate", out.approximate);
}

std::string_view toString(AgentCompletionReason v) {
  return base::enumToText(v, kCompletionTexts);
}
std::optional<AgentCompletionReason> parseAgentCompletionReason(std::string_view text) {
  return base::enumFromText(text, kCompletionTexts);
}
Json toJson(AgentCompletionReason v) {
  return Json(std::string(toString(v)));
}
// Fails the read on an unknown text, where `parseAgentCompletionReason` returns an empty optional
// for it.
void fromJson(const Json& j, AgentCompletionReason& out) {
  out = base::enumFromJson(j, kCompletionTexts, "completion reason");
}

RunEndReason CompletedAgentTask::displayEndReason() const {
  // Evidence decides alone, and `reason` is not consulted: a task with `processExited`, evidence
  // and an end reason of `cancelled` shows `cancelled`. Evidence without an end reason shows
  // `unknown`.
  if (endEvidence) return endReason.value_or(RunEndReason::unknown);
  // A stored `endReason` is passed over here because no evidence backs it. A task with reason
  // `failed` and no evidence shows `unknown`, not a failure.
  return reason == AgentCompletionReason::processExited ? RunEndReason::processExited
                                                        : RunEndReason::unknown;
}

Json toJson(const CompletedAgentTask& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("row", v.row)
      .optional("endedAt", v.endedAt)
      .field("observedAt", v.observedAt)
      .field("reason", v.reason)
      .optional("firstObservedAt", v.firstObservedAt)
      .optional("knownThrough", v.knownThrough)
      .optional("endReason", v.endReason)
      .optional("endEvidence", v.endEvidence)
      .take();
}

void fromJson(const Json& j, CompletedAgentTask& out) {
  JsonObjectReader r(j, "a completed task");
  r.required("id", out.id);
  r.required("row", out.row);
  // The end time may be unknown, but the moment the engine noticed the end is required.
  r.optional("endedAt", out.endedAt);
  r.required("observedAt", out.observedAt);
  r.required("reason", out.reason);
  r.optional("firstObservedAt", out.firstObservedAt);
  r.optional("knownThrough", out.knownThrough);
  r.optional("endReason", out.endReason);
  r.optional("endEvidence", out.endEvidence);
}

Json toJson(const PanelSnapshot& v) {
  return JsonObjectWriter()
      .field("rows", v.rows)
      .field("degradation", v.degradation)
      .optional("dailyClaudeTokens", v.dailyClaudeTokens)
      .optional("dailyCodexTokens", v.dailyCodexTokens)
      .field("capturedAt", v.capturedAt)
      .optional("needsYou", v.needsYou)
      .optional("finishedToday", v.finishedToday)
      .optional("clientPresence", v.clientPresence)
      .take();
}

void fromJson(const Json& j, PanelSnapshot& out) {
  JsonObjectReader r(j, "a panel snapshot");
  r.required("rows", out.rows);
  // Required although it is often empty: `observationSuccessful()` takes an empty list for
  // success, so a text lacking the list must not pass for a complete snapshot.
  r.required("degradation", out.degradation);
  r.optional("dailyClaudeTokens", out.dailyClaudeTokens);
  r.optional("dailyCodexTokens", out.dailyCodexTokens);
  r.required("capturedAt", out.capturedAt);
  // For these lists absent and empty are separate values, and both survive the trip through JSON.
  r.optional("needsYou", out.needsYou);
  r.optional("finishedToday", out.finishedToday);
  r.optional("clientPresence", out.clientPresence);
}

}  // namespace oskel::engine
