/*
 * Maps token usage, observed run facts and whole agent observations to JSON objects and back. Each
 * type has a writer and a reader that name the same keys, and an observation nests the other two
 * through their own functions. Members that always hold a value are written and required on
 * reading, while optional ones may be absent on both sides. A new member must be added to both
 * functions of its type, or it is lost on a round trip.
 */
#include "engine/core/model/agent_observation.h"

namespace oskel::engine {

// All three members are optional, so a usage with nothing known becomes an empty object and still
// reads back.
Json toJson(const TokenUsage& v) {
  return JsonObjectWriter()
      .optional("totalTokens", v.totalTokens)
      .optional("outputTokens", v.outputTokens)
      .optional("contextPercent", v.contextPercent)
      .take();
}

void fromJson(const Json& j, TokenUsage& out) {
  JsonObjectReader r(j, "a token usage");
  r.optional("totalTokens", out.totalTokens);
  r.optional("outputTokens", out.outputTokens);
  r.optional("contextPercent", out.contextPercent);
}

Json toJson(const ObservedRunFacts& v) {
  return JsonObjectWriter()
      .field("runKey", v.runKey)
      .field("runID", v.runID)
      .field("sourceRoot", v.sourceRoot)
      .optional("sessionID", v.sessionID)
      .optional("parentRunID", v.parentRunID)
      .field("sequence", v.sequence)
      .field("observedAt", v.observedAt)
      .optional("model", v.model)
      .optional("usage", v.usage)
      .field("usageComplete", v.usageComplete)
      .optional("lastEventAt", v.lastEventAt)
      .optional("operation", v.operation)
      .optional("activityAt", v.activityAt)
      .optional("processName", v.processName)
      .take();
}

// `usageComplete` is required although it defaults to false in the struct: a record that leaves it
// out fails instead of passing as incomplete. The same holds for `sequence` and `observedAt`,
// whose defaults never stand in for a missing key.
void fromJson(const Json& j, ObservedRunFacts& out) {
  JsonObjectReader r(j, "observed run facts");
  r.required("runKey", out.runKey);
  r.required("runID", out.runID);
  r.required("sourceRoot", out.sourceRoot);
  r.optional("sessionID", out.sessionID);
  r.optional("parentRunID", out.parentRunID);
  r.required("sequence", out.sequence);
  r.required("observedAt", out.observedAt);
  r.optional("model", out.model);
  r.optional("usage", out.usage);
  r.required("usageComplete", out.usageComplete);
  r.optional("lastEventAt", out.lastEventAt);
  r.optional("operation", out.operation);
  r.optional("activityAt", out.activityAt);
  r.optional("processName", out.processName);
}

Json toJson(const AgentObservation& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("kind", v.kind)
      .field("process", v.process)
      .optional("parentID", v.parentID)
      .optional("projectPath", v.projectPath)
      .optional("title", v.title)
      .field("startedAt", v.startedAt)
      .optional("lastActivityAt", v.lastActivityAt)
      .field("waitingForInput", v.waitingForInput)
      .field("depth", v.depth)
      .optional("usage", v.usage)
      .optional("execution", v.execution)
      .optional("observed", v.observed)
      .optional("codexRoot", v.codexRoot)
      .take();
}

// A failure in a nested value fails the whole observation, even under an optional key: an
// `execution` with an unknown state is an error, not an absent execution. The kind is the lenient
// exception, since a text it does not know reads as `unknown`.
void fromJson(const Json& j, AgentObservation& out) {
  JsonObjectReader r(j, "an agent observation");
  r.required("id", out.id);
  r.required("kind", out.kind);
  r.required("process", out.process);
  r.optional("parentID", out.parentID);
  r.optional("projectPath", out.projectPath);
  r.optional("title", out.title);
  r.required("startedAt", out.startedAt);
  r.optional("lastActivityAt", out.lastActivityAt);
  r.required("waitingForInput", out.waitingForInput);
  r.required("depth", out.depth);
  r.optional("usage", out.usage);
  r.optional("execution", out.execution);
  r.optional("observed", out.observed);
  r.optional("codexRoot", out.codexRoot);
}

}  // namespace oskel::engine
