/*
 * Converts the live details of a task, its activity minutes and two enums to and from text and
 * JSON. Each enum has one table that serves both writing and reading, so the two directions cannot
 * drift apart. In the objects, optional values that are absent are left out when written.
 */
#include "engine/core/model/task_details.h"

namespace oskel::engine {
namespace {

using Op = AgentOperationKind;

// The size is set by hand: one row too many does not compile, but one too few leaves a zeroed
// entry with empty text at the end. The texts are also the JSON form, so renaming one makes
// earlier JSON unreadable.
constexpr std::array<base::EnumText<AgentOperationKind>, 8> kAgentOperationTexts{{
    {Op::thinking, "thinking"},
    {Op::reading, "reading"},
    {Op::editing, "editing"},
    {Op::command, "command"},
    {Op::search, "search"},
    {Op::fetch, "fetch"},
    {Op::waiting, "waiting"},
    {Op::done, "done"},
}};

constexpr std::array<base::EnumText<ExecutionObservationQuality>, 2> kObservationQualityTexts{{
    {ExecutionObservationQuality::current, "current"},
    {ExecutionObservationQuality::lastKnown, "lastKnown"},
}};

}  // namespace

std::string_view toString(AgentOperationKind v) {
  return base::enumToText(v, kAgentOperationTexts);
}
std::optional<AgentOperationKind> parseAgentOperationKind(std::string_view text) {
  return base::enumFromText(text, kAgentOperationTexts);
}
Json toJson(AgentOperationKind v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, AgentOperationKind& out) {
  out = base::enumFromJson(j, kAgentOperationTexts, "operation kind");
}

std::string_view toString(ExecutionObservationQuality v) {
  return base::enumToText(v, kObservationQualityTexts);
}
std::optional<ExecutionObservationQuality> parseExecutionObservationQuality(std::string_view text) {
  return base::enumFromText(text, kObservationQualityTexts);
}
Json toJson(ExecutionObservationQuality v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, ExecutionObservationQuality& out) {
  out = base::enumFromJson(j, kObservationQualityTexts, "observation quality");
}

// toolCalls is optional so that a minute without a count stays different from a minute with 0
// calls.
Json toJson(const AgentActivityMinute& v) {
  return JsonObjectWriter()
      .field("minuteStart", v.minuteStart)
      .optional("toolCalls", v.toolCalls)
      .take();
}

void fromJson(const Json& j, AgentActivityMinute& out) {
  JsonObjectReader r(j, "an activity minute");
  r.required("minuteStart", out.minuteStart);
  r.optional("toolCalls", out.toolCalls);
}

// The member names here and in fromJson() must match one for one: a name changed on one side only
// would make an optional value read as absent without an error. Fields not listed here are lost in
// a round trip.
Json toJson(const AgentTaskDetails& v) {
  return JsonObjectWriter()
      .optional("sessionID", v.sessionID)
      .optional("title", v.title)
      .optional("modelID", v.modelID)
      .optional("operation", v.operation)
      .optional("activityDetail", v.activityDetail)
      .optional("activityAt", v.activityAt)
      .optional("contextTokens", v.contextTokens)
      .optional("contextCapacity", v.contextCapacity)
      .optional("tokens", v.tokens)
      .optional("activityMinutes", v.activityMinutes)
      .optional("logPath", v.logPath)
      .optional("sourceUpdatedAt", v.sourceUpdatedAt)
      .field("collectedAt", v.collectedAt)
      .optional("transcriptPath", v.transcriptPath)
      .take();
}

void fromJson(const Json& j, AgentTaskDetails& out) {
  JsonObjectReader r(j, "task details");
  // Has to come before the reads, which fill the cleared object. Without it, a reused object would
  // keep old values in the fields JSON does not carry. It also means the previous contents are
  // already gone if a later read fails.
  out = AgentTaskDetails{};  // the uncoded fields read as absent
  r.optional("sessionID", out.sessionID);
  r.optional("title", out.title);
  r.optional("modelID", out.modelID);
  r.optional("operation", out.operation);
  r.optional("activityDetail", out.activityDetail);
  r.optional("activityAt", out.activityAt);
  r.optional("contextTokens", out.contextTokens);
  r.optional("contextCapacity", out.contextCapacity);
  r.optional("tokens", out.tokens);
  r.optional("activityMinutes", out.activityMinutes);
  r.optional("logPath", out.logPath);
  r.optional("sourceUpdatedAt", out.sourceUpdatedAt);
  // The only member that must be present; an object holding nothing but collectedAt is a valid set
  // of details.
  r.required("collectedAt", out.collectedAt);
  r.optional("transcriptPath", out.transcriptPath);
}

}  // namespace oskel::engine
