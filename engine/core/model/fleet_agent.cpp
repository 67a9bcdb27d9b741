/*
 * Converts the fleet model's agents and their parts to and from JSON, and four enums to and from
 * text. The functions of an enum share one table: toJson goes through toString, and fromJson looks
 * the text up in the same table. Structs are written by a chained writer that ends in take() and
 * read back under the same keys. Agent is the outermost type and carries parts such as its
 * operation, context and host, so a part that can't be read makes the whole agent unreadable.
 */
#include "engine/core/model/fleet_agent.h"

namespace oskel::engine {
namespace {
// There is no text for an ended run, so a state such as "ended" is refused on reading.
constexpr std::array<base::EnumText<RunState>, 2> kRunStateTexts{{
    {RunState::running, "running"},
    {RunState::waiting, "waiting"},
}};
constexpr std::array<base::EnumText<Verification>, 2> kVerificationTexts{{
    {Verification::current, "current"},
    {Verification::lastKnown, "lastKnown"},
}};
// The text "waiting" is also a run state. Separate typed tables keep the two apart: parseRunState
// yields a RunState for it and parseOperationKind an OperationKind.
constexpr std::array<base::EnumText<OperationKind>, 7> kOperationTexts{{
    {OperationKind::thinking, "thinking"},
    {OperationKind::reading, "reading"},
    {OperationKind::editing, "editing"},
    {OperationKind::command, "command"},
    {OperationKind::search, "search"},
    {OperationKind::fetch, "fetch"},
    {OperationKind::waiting, "waiting"},
}};
// The array's size is spelt out, so a new enumerator needs both an entry and a larger count; an
// extra entry alone does not compile.
constexpr std::array<base::EnumText<ModelAttribution>, 3> kAttributionTexts{{
    {ModelAttribution::response, "response"},
    {ModelAttribution::turnSelection, "turnSelection"},
    {ModelAttribution::requestedRoute, "requestedRoute"},
}};
}  // namespace

std::string_view toString(RunState v) {
  return base::enumToText(v, kRunStateTexts);
}
// Gives no value for a text outside the table, where the JSON reader fails instead. It suits
// callers for whom an unknown text is an ordinary case.
std::optional<RunState> parseRunState(std::string_view t) {
  return base::enumFromText(t, kRunStateTexts);
}
Json toJson(RunState v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, RunState& out) {
  out = base::enumFromJson(j, kRunStateTexts, "run state");
}

std::string_view toString(Verification v) {
  return base::enumToText(v, kVerificationTexts);
}
std::optional<Verification> parseVerification(std::string_view t) {
  return base::enumFromText(t, kVerificationTexts);
}
Json toJson(Verification v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, Verification& out) {
  out = base::enumFromJson(j, kVerificationTexts, "verification");
}

std::string_view toString(OperationKind v) {
  return base::enumToText(v, kOperationTexts);
}
std::optional<OperationKind> parseOperationKind(std::string_view t) {
  return base::enumFromText(t, kOperationTexts);
}
Json toJson(OperationKind v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, OperationKind& out) {
  out = base::enumFromJson(j, kOperationTexts, "operation kind");
}

std::string_view toString(ModelAttribution v) {
  return base::enumToText(v, kAttributionTexts);
}
std::optional<ModelAttribution> parseModelAttribution(std::string_view t) {
  return base::enumFromText(t, kAttributionTexts);
}
Json toJson(ModelAttribution v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, ModelAttribution& out) {
  out = base::enumFromJson(j, kAttributionTexts, "model attribution");
}

// Just kind is sure to be written. A thinking step with no tool, file, executable or start time
// known comes out as {"kind":"thinking"}.
Json toJson(const CurrentOperation& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .optional("toolName", v.toolName)
      .optional("fileName", v.fileName)
      .optional("executableName", v.executableName)
      .optional("startedAt", v.startedAt)
      .take();
}

void fromJson(const Json& j, CurrentOperation& out) {
  JsonObjectReader r(j, "a current operation");
  r.required("kind", out.kind);
  r.optional("toolName", out.toolName);
  r.optional("fileName", out.fileName);
  r.optional("executableName", out.executableName);
  r.optional("startedAt", out.startedAt);
}

Json toJson(const ContextUse& v) {
  return JsonObjectWriter()
      .optional("occupied", v.occupied)
      .optional("capacity", v.capacity)
      .take();
}

// The two figures are independent, so occupied may be known without capacity. Working out how full
// the context is needs a check of both.
void fromJson(const Json& j, ContextUse& out) {
  JsonObjectReader r(j, "a context use");
  r.optional("occupied", out.occupied);
  r.optional("capacity", out.capacity);
}

Json toJson(const ModelIdentity& v) {
  return JsonObjectWriter()
      .optional("vendor", v.vendor)
      .field("name", v.name)
      .field("attribution", v.attribution)
      .take();
}

void fromJson(const Json& j, ModelIdentity& out) {
  JsonObjectReader r(j, "a model identity");
  r.optional("vendor", out.vendor);
  r.required("name", out.name);
  // Required, so that a model name is not read without the basis on which it was attributed.
  r.required("attribution", out.attribution);
}

// With nothing known this writes {}. That differs from an agent without a host key, which has no
// host recorded at all.
Json toJson(const HostTarget& v) {
  return JsonObjectWriter()
      .optional("appBundleID", v.appBundleID)
      .optional("appName", v.appName)
      .optional("appProcess", v.appProcess)
      .optional("tty", v.tty)
      .optional("threadURL", v.threadURL)
      .take();
}

void fromJson(const Json& j, HostTarget& out) {
  JsonObjectReader r(j, "a host target");
  r.optional("appBundleID", out.appBundleID);
  r.optional("appName", out.appName);
  r.optional("appProcess", out.appProcess);
  r.optional("tty", out.tty);
  r.optional("threadURL", out.threadURL);
}

// Fields written with field here are read with required below, and those written with optional are
// read with optional. Keep the pairs together: a required key that was skipped when empty would
// give JSON that fromJson refuses.
Json toJson(const Agent& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .optional("sessionID", v.sessionID)
      .field("projectID", v.projectID)
      .field("workspace", v.workspace)
      .field("client", v.client)
      .field("process", v.process)
      .field("state", v.state)
      .field("verification", v.verification)
      .field("verifiedAt", v.verifiedAt)
      .optional("verificationExpiresAt", v.verificationExpiresAt)
      .optional("startedAt", v.startedAt)
      .optional("firstObservedAt", v.firstObservedAt)
      .optional("latestModel", v.latestModel)
      .optional("operation", v.operation)
      .optional("lastActivityAt", v.lastActivityAt)
      .optional("lastOutputAt", v.lastOutputAt)
      .optional("outputActivityQuality", v.outputActivityQuality)
      .optional("outputActivityBasis", v.outputActivityBasis)
      .optional("invocationTokens", v.invocationTokens)
      .optional("sessionTokens", v.sessionTokens)
      .optional("outputRate", v.outputRate)
      .optional("context", v.context)
      .field("helpers", v.helpers)
      .optional("host", v.host)
      .optional("approximate", v.approximate)
      .take();
}

// Nine keys make up the smallest agent that can be read. The session may be unknown while id may
// not, so an agent without a sessionID still reads.
void fromJson(const Json& j, Agent& out) {
  JsonObjectReader r(j, "an agent");
  r.required("id", out.id);
  r.optional("sessionID", out.sessionID);
  r.required("projectID", out.projectID);
  r.required("workspace", out.workspace);
  r.required("client", out.client);
  r.required("process", out.process);
  r.required("state", out.state);
  r.required("verification", out.verification);
  r.required("verifiedAt", out.verifiedAt);
  // The time of verification is required but its expiry is not, so code that compares against the
  // expiry has to handle an agent that has none.
  r.optional("verificationExpiresAt", out.verificationExpiresAt);
  r.optional("startedAt", out.startedAt);
  r.optional("firstObservedAt", out.firstObservedAt);
  r.optional("latestModel", out.latestModel);
  r.optional("operation", out.operation);
  r.optional("lastActivityAt", out.lastActivityAt);
  r.optional("lastOutputAt", out.lastOutputAt);
  r.optional("outputActivityQuality", out.outputActivityQuality);
  r.optional("outputActivityBasis", out.outputActivityBasis);
  // Either of the two token figures may be present without the other; neither is derived from the
  // other here.
  r.optional("invocationTokens", out.invocationTokens);
  r.optional("sessionTokens", out.sessionTokens);
  r.optional("outputRate", out.outputRate);
  r.optional("context", out.context);
  // Required even for an agent that has nothing to report here, so leaving the key out fails the
  // read.
  r.required("helpers", out.helpers);
  r.optional("host", out.host);
  r.optional("approximate", out.approximate);
}

}  // namespace oskel::engine
