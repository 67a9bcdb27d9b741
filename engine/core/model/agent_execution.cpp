/*
 * Converts the execution types to and from text and JSON. Each enum has one table that serves both
 * directions, so writing and parsing cannot drift apart; the structs are written and read key by
 * key, and their enum fields go through the enum overloads. A key or text changed here no longer
 * matches JSON written before the change.
 */
#include "engine/core/model/agent_execution.h"

namespace oskel::engine {
namespace {

// The count is part of the type, so a new entry must raise it. A count above the number of entries
// would still compile and pad the table with default ones.
constexpr std::array<base::EnumText<AgentExecutionState>, 4> kStateTexts{{
    {AgentExecutionState::running, "running"},
    {AgentExecutionState::waiting, "waiting"},
    {AgentExecutionState::idle, "idle"},
    {AgentExecutionState::finished, "finished"},
}};

constexpr std::array<base::EnumText<AgentActivityKind>, 4> kActivityTexts{{
    {AgentActivityKind::thinking, "thinking"},
    {AgentActivityKind::reading, "reading"},
    {AgentActivityKind::editing, "editing"},
    {AgentActivityKind::command, "command"},
}};

constexpr std::array<base::EnumText<InvocationStartSource>, 3> kStartTexts{{
    {InvocationStartSource::userBoundary, "userBoundary"},
    {InvocationStartSource::taskNotification, "taskNotification"},
    {InvocationStartSource::none, "none"},
}};

}  // namespace

std::string_view toString(AgentExecutionState v) {
  return base::enumToText(v, kStateTexts);
}
std::optional<AgentExecutionState> parseAgentExecutionState(std::string_view text) {
  return base::enumFromText(text, kStateTexts);
}
Json toJson(AgentExecutionState v) {
  // The view is copied into a string, so the JSON value owns its text.
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, AgentExecutionState& out) {
  // The last argument names the kind of value being read and is no part of the JSON text.
  out = base::enumFromJson(j, kStateTexts, "execution state");
}

std::string_view toString(AgentActivityKind v) {
  return base::enumToText(v, kActivityTexts);
}
// Only four operations show as an activity; the others give no value. Because of the default
// branch, the compiler will not warn when a new operation is added, so decide here whether it
// needs a case.
std::optional<AgentActivityKind> activityOf(AgentOperationKind operation) {
  switch (operation) {
    case AgentOperationKind::thinking:
      return AgentActivityKind::thinking;
    case AgentOperationKind::reading:
      return AgentActivityKind::reading;
    case AgentOperationKind::editing:
      return AgentActivityKind::editing;
    case AgentOperationKind::command:
      return AgentActivityKind::command;
    default:
      return std::nullopt;
  }
}

std::optional<AgentActivityKind> parseAgentActivityKind(std::string_view text) {
  return base::enumFromText(text, kActivityTexts);
}
Json toJson(AgentActivityKind v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, AgentActivityKind& out) {
  out = base::enumFromJson(j, kActivityTexts, "activity kind");
}

std::string_view toString(InvocationStartSource v) {
  return base::enumToText(v, kStartTexts);
}
std::optional<InvocationStartSource> parseInvocationStartSource(std::string_view text) {
  return base::enumFromText(text, kStartTexts);
}
Json toJson(InvocationStartSource v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, InvocationStartSource& out) {
  out = base::enumFromJson(j, kStartTexts, "invocation start source");
}

// The three plain fields are written in every receipt, the optional ones through a separate call.
// Their split must stay the same as in fromJson: a key that is required there but optional here
// could be left out and make the receipt unreadable.
Json toJson(const ClaudeInvocationReceipt& v) {
  return JsonObjectWriter()
      .field("binding", v.binding)
      .field("epoch", v.epoch)
      .field("readSequence", v.readSequence)
      .optional("statusClock", v.statusClock)
      .optional("previousIdleRead", v.previousIdleRead)
      .optional("previousIdleClock", v.previousIdleClock)
      .take();
}

// Fills the receipt in place, field by field, so a read that stops at a bad key leaves the earlier
// fields already set.
void fromJson(const Json& j, ClaudeInvocationReceipt& out) {
  JsonObjectReader r(j, "an invocation receipt");
  r.required("binding", out.binding);
  r.required("epoch", out.epoch);
  r.required("readSequence", out.readSequence);
  r.optional("statusClock", out.statusClock);
  r.optional("previousIdleRead", out.previousIdleRead);
  r.optional("previousIdleClock", out.previousIdleClock);
}

// Only the state and the time of validation are plain fields. A new member has to be added both
// here and in fromJson, or it is lost on a round trip.
Json toJson(const AgentExecution& v) {
  return JsonObjectWriter()
      .field("state", v.state)
      .optional("taskID", v.taskID)
      .optional("startedAt", v.startedAt)
      .optional("activity", v.activity)
      .optional("title", v.title)
      .field("validatedAt", v.validatedAt)
      .optional("endedAt", v.endedAt)
      .optional("waitingReason", v.waitingReason)
      .optional("observationQuality", v.observationQuality)
      .optional("claudeInvocation", v.claudeInvocation)
      .optional("startSource", v.startSource)
      .optional("endReason", v.endReason)
      .optional("endEvidence", v.endEvidence)
      .take();
}

// Each key is read on its own, and no field is compared with another: an end time is taken as it
// stands whatever the state says.
void fromJson(const Json& j, AgentExecution& out) {
  JsonObjectReader r(j, "an agent execution");
  r.required("state", out.state);
  r.optional("taskID", out.taskID);
  r.optional("startedAt", out.startedAt);
  r.optional("activity", out.activity);
  r.optional("title", out.title);
  r.required("validatedAt", out.validatedAt);
  r.optional("endedAt", out.endedAt);
  r.optional("waitingReason", out.waitingReason);
  r.optional("observationQuality", out.observationQuality);
  r.optional("claudeInvocation", out.claudeInvocation);
  r.optional("startSource", out.startSource);
  r.optional("endReason", out.endReason);
  r.optional("endEvidence", out.endEvidence);
}

}  // namespace oskel::engine
