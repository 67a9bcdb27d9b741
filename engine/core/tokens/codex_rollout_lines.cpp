/*
 * Converts the rollout line records to JSON and back, so that a buffered line can be restored to
 * the same value. Each record has a writer and a reader that must use identical key names, and
 * absent optional fields are left out of the output. `CodexFastLine` sits on top: its one key
 * names the kind of line, and three of the five kinds put their record under an extra "_0" key
 * through `boxed` and `unboxed`. Input of the wrong shape is refused by throwing.
 */
#include "engine/core/tokens/codex_rollout_lines.h"

namespace oskel::engine {

Json toJson(const CodexHistoryBase& v) {
  return JsonObjectWriter()
      .field("threadId", v.threadId)
      .optional("endOrdinalExclusive", v.endOrdinalExclusive)
      .optional("endByteOffset", v.endByteOffset)
      .take();
}

// A base without a thread id is refused, since both ends refer to positions in that thread's
// rollout; either end may be absent.
void fromJson(const Json& j, CodexHistoryBase& out) {
  JsonObjectReader r(j, "Codex history base");
  r.required("threadId", out.threadId);
  r.optional("endOrdinalExclusive", out.endOrdinalExclusive);
  r.optional("endByteOffset", out.endByteOffset);
}

Json toJson(const CodexSessionMetadata& v) {
  return JsonObjectWriter()
      .optional("sessionId", v.sessionId)
      .optional("forkedFromId", v.forkedFromId)
      .optional("forkTimestamp", v.forkTimestamp)
      .optional("projectPath", v.projectPath)
      .field("isSubagentThread", v.isSubagentThread)
      .optional("subagentHistoryStartOrdinal", v.subagentHistoryStartOrdinal)
      .optional("historyBase", v.historyBase)
      .take();
}

// Only the sub-agent flag is required, and the writer puts it out even when false. An object
// holding just that flag as false therefore decodes to a default record.
void fromJson(const Json& j, CodexSessionMetadata& out) {
  JsonObjectReader r(j, "Codex session metadata");
  r.optional("sessionId", out.sessionId);
  r.optional("forkedFromId", out.forkedFromId);
  r.optional("forkTimestamp", out.forkTimestamp);
  r.optional("projectPath", out.projectPath);
  r.required("isSubagentThread", out.isSubagentThread);
  r.optional("subagentHistoryStartOrdinal", out.subagentHistoryStartOrdinal);
  r.optional("historyBase", out.historyBase);
}

// With no field set this writes an empty object, which the reader accepts, as it requires none of
// the four keys.
Json toJson(const CodexTurnContextMetadata& v) {
  return JsonObjectWriter()
      .optional("timestamp", v.timestamp)
      .optional("model", v.model)
      .optional("cwd", v.cwd)
      .optional("title", v.title)
      .take();
}

void fromJson(const Json& j, CodexTurnContextMetadata& out) {
  JsonObjectReader r(j, "Codex turn context");
  r.optional("timestamp", out.timestamp);
  r.optional("model", out.model);
  r.optional("cwd", out.cwd);
  r.optional("title", out.title);
}

Json toJson(const CodexTokenCountRecord& v) {
  return JsonObjectWriter()
      .field("timestamp", v.timestamp)
      .optional("model", v.model)
      .optional("turnID", v.turnID)
      .optional("last", v.last)
      .optional("total", v.total)
      .take();
}

// The timestamp is the one required key: an object with only a model is refused, while one with
// only a timestamp is a valid count without usage.
void fromJson(const Json& j, CodexTokenCountRecord& out) {
  JsonObjectReader r(j, "a Codex token count");
  r.required("timestamp", out.timestamp);
  r.optional("model", out.model);
  r.optional("turnID", out.turnID);
  r.optional("last", out.last);
  r.optional("total", out.total);
}

namespace {

// Gives, for example, {"tokenCount": {"_0": {...}}}. The overload of `toJson` is picked by the
// record type, so a new boxed kind needs its own.
template <class Record>
Json boxed(const char* name, const Record& record) {
  Json o = Json::object();
  o[name] = Json{{"_0", toJson(record)}};
  return o;
}

// The reverse of the inner part of `boxed`: takes the value under the case name, not the whole
// line, and refuses it when "_0" is missing.
template <class Record>
Record unboxed(const Json& payload) {
  JsonObjectReader r(payload, "a line payload");
  return r.template required<Record>("_0");
}

}  // namespace

Json toJson(const CodexFastLine& v) {
  if (const auto* meta = std::get_if<CodexSessionMetadata>(&v.value))
    return boxed("sessionMeta", *meta);
  if (const auto* turn = std::get_if<CodexTurnContextMetadata>(&v.value))
    return boxed("turnContext", *turn);
  if (const auto* count = std::get_if<CodexTokenCountRecord>(&v.value))
    return boxed("tokenCount", *count);
  Json o = Json::object();
  if (const auto* message = std::get_if<CodexFastLine::InterAgentCommunication>(&v.value)) {
    o["interAgentCommunication"] =
        JsonObjectWriter().field("triggerTurn", message->triggerTurn).take();
  } else {
    // Task start is the one alternative left here. If the variant gains another kind without a
    // branch above, `std::get` throws for it.
    o["taskStarted"] = JsonObjectWriter()
                           .optional("turnID", std::get<CodexFastLine::TaskStarted>(v.value).turnID)
                           .take();
  }
  return o;
}

void fromJson(const Json& j, CodexFastLine& out) {
  if (!j.is_object()) base::throwWrongType("a Codex line", j);
  // This comes before the first key is read, because an empty object has no first member. Two keys
  // are refused too, as they would name two kinds at once.
  if (j.size() != 1) base::throwDecode("Invalid number of keys found, expected one.");
  const std::string& name = j.begin().key();
  const Json& payload = j.begin().value();
  if (name == "sessionMeta") {
    // The payload is decoded before the assignment, in this and the other branches, so a refused
    // payload leaves `out` as it was.
    out.value = unboxed<CodexSessionMetadata>(payload);
  } else if (name == "turnContext") {
    out.value = unboxed<CodexTurnContextMetadata>(payload);
  } else if (name == "tokenCount") {
    out.value = unboxed<CodexTokenCountRecord>(payload);
  } else if (name == "interAgentCommunication") {
    JsonObjectReader r(payload, "an inter-agent message");
    // The trigger has to be present, whereas the turn id of a task start below may be missing.
    out.value = CodexFastLine::InterAgentCommunication{r.required<bool>("triggerTurn")};
  } else if (name == "taskStarted") {
    JsonObjectReader r(payload, "a task start");
    CodexFastLine::TaskStarted started;
    r.optional("turnID", started.turnID);
    out.value = started;
  } else {
    base::throwDecode("\"" + name + "\" is not a Codex line");
  }
}

}  // namespace oskel::engine
