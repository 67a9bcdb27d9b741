/*
 * Builds the task and run keys from panel rows and observed facts, converts them to and from JSON,
 * and hashes them for use in unordered containers. A key copies its values, so a later change to
 * the row does not alter a key already stored. Equality, declared in the header, compares all
 * fields, and the hashes cover the same fields.
 */
#include "engine/core/model/task_binding.h"

namespace oskel::engine {
namespace {

// Mixes h into seed in place. The result depends on the order of the calls, so equal texts in
// different fields do not cancel out. The unsigned arithmetic may wrap, which is well defined.
void combine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Inside the parentheses each name means the parameter, not the member of the same name. The
// parameters are moved from, so a constructor body must not read them.
AgentRunBinding::AgentRunBinding(std::string runKey, std::string runID, std::string sourceRoot,
                                 std::optional<std::string> sessionID)
    : runKey(std::move(runKey)),
      runID(std::move(runID)),
      sourceRoot(std::move(sourceRoot)),
      sessionID(std::move(sessionID)) {}

// Takes just these four facts. Others, such as the sequence, change while a run goes on and must
// not produce a new key.
AgentRunBinding::AgentRunBinding(const ObservedRunFacts& facts)
    : AgentRunBinding(facts.runKey, facts.runID, facts.sourceRoot, facts.sessionID) {}

Json toJson(const AgentRunBinding& v) {
  return JsonObjectWriter()
      .field("runKey", v.runKey)
      .field("runID", v.runID)
      .field("sourceRoot", v.sourceRoot)
      .optional("sessionID", v.sessionID)
      .take();
}

void fromJson(const Json& j, AgentRunBinding& out) {
  JsonObjectReader r(j, "a run binding");
  r.required("runKey", out.runKey);
  r.required("runID", out.runID);
  r.required("sourceRoot", out.sourceRoot);
  r.optional("sessionID", out.sessionID);
}

AgentTaskBinding::AgentTaskBinding(std::string rowID, ProcessIdentity process,
                                   std::optional<std::string> taskID,
                                   std::optional<Instant> startedAt,
                                   std::optional<AgentRunBinding> run,
                                   std::optional<std::string> codexRoot)
    : rowID(std::move(rowID)),
      process(process),
      taskID(std::move(taskID)),
      startedAt(startedAt),
      run(std::move(run)),
      codexRoot(std::move(codexRoot)) {}

// A row without an execution leaves taskID and startedAt empty, and one without observed facts
// leaves run empty. When either appears later, the row gives a different key.
AgentTaskBinding::AgentTaskBinding(const AgentRow& row)
    : rowID(row.id), process(row.process), codexRoot(row.codexRoot) {
  if (row.execution) {
    taskID = row.execution->taskID;
    startedAt = row.execution->startedAt;
  }
  if (row.observed) run = AgentRunBinding(*row.observed);
}

// Absent optional fields are left out of the object instead of being written as null.
Json toJson(const AgentTaskBinding& v) {
  return JsonObjectWriter()
      .field("rowID", v.rowID)
      .field("process", v.process)
      .optional("taskID", v.taskID)
      .optional("startedAt", v.startedAt)
      .optional("run", v.run)
      .optional("codexRoot", v.codexRoot)
      .take();
}

void fromJson(const Json& j, AgentTaskBinding& out) {
  JsonObjectReader r(j, "a task binding");
  r.required("rowID", out.rowID);
  r.required("process", out.process);
  r.optional("taskID", out.taskID);
  r.optional("startedAt", out.startedAt);
  r.optional("run", out.run);
  r.optional("codexRoot", out.codexRoot);
}

}  // namespace oskel::engine

// Any field added to the struct joins the defaulted equality by itself but must be added here by
// hand. Hash nothing that equality ignores, or equal keys could land in different buckets.
std::size_t std::hash<oskel::engine::AgentRunBinding>::operator()(
    const oskel::engine::AgentRunBinding& v) const noexcept {
  std::size_t h = std::hash<std::string>{}(v.runKey);
  oskel::engine::combine(h, std::hash<std::string>{}(v.runID));
  oskel::engine::combine(h, std::hash<std::string>{}(v.sourceRoot));
  oskel::engine::combine(h, std::hash<std::optional<std::string>>{}(v.sessionID));
  return h;
}

std::size_t std::hash<oskel::engine::AgentTaskBinding>::operator()(
    const oskel::engine::AgentTaskBinding& v) const noexcept {
  std::size_t h = std::hash<std::string>{}(v.rowID);
  oskel::engine::combine(h, std::hash<oskel::engine::ProcessIdentity>{}(v.process));
  oskel::engine::combine(h, std::hash<std::optional<std::string>>{}(v.taskID));
  // The + 1 keeps a present value whose hash is 0 apart from an absent one, which mixes in 0. The
  // run below is treated the same way.
  oskel::engine::combine(h, v.startedAt ? std::hash<double>{}(v.startedAt->sinceReference) + 1 : 0);
  oskel::engine::combine(h, v.run ? std::hash<oskel::engine::AgentRunBinding>{}(*v.run) + 1 : 0);
  oskel::engine::combine(h, std::hash<std::optional<std::string>>{}(v.codexRoot));
  return h;
}
