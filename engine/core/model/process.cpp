#include "engine/core/model/process.h"

namespace oskel::engine {

std::string ProcessIdentity::key() const {
  auto micros = base::unixMicrosKey(startTime);
  return std::to_string(pid) + ":" + (micros ? std::to_string(*micros) : std::string("invalid"));
}

Json toJson(const ProcessIdentity& v) {
  return JsonObjectWriter().field("pid", v.pid).field("startTime", v.startTime).take();
}

void fromJson(const Json& j, ProcessIdentity& out) {
  JsonObjectReader r(j, "a process identity");
  r.required("pid", out.pid);
  r.required("startTime", out.startTime);
}

ProcessRecord::ProcessRecord(ProcessIdentity identity, std::int32_t parentPID, std::string name,
                             std::string executable, std::vector<std::string> arguments,
                             std::optional<std::string> cwd, double cpuTime)
    : parentPID(parentPID),
      cwd(std::move(cwd)),
      cpuTime(cpuTime),
      identity_(identity),
      name_(std::move(name)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)) {}

Json toJson(const ProcessRecord& v) {
  return JsonObjectWriter()
      .field("identity", v.identity())
      .field("parentPID", v.parentPID)
      .field("name", v.name())
      .field("executable", v.executable())
      .optional("cwd", v.cwd)
      .field("cpuTime", v.cpuTime)
      .take();
}

void fromJson(const Json& j, ProcessRecord& out) {
  JsonObjectReader r(j, "a process record");
  out = ProcessRecord(r.required<ProcessIdentity>("identity"), r.required<std::int32_t>("parentPID"),
                      r.required<std::string>("name"), r.required<std::string>("executable"), {},
                      std::nullopt, r.required<double>("cpuTime"));
  r.optional("cwd", out.cwd);
}

ScanContext::ScanContext(Instant now, std::vector<ProcessRecord> processes, std::string homeDirectory,
                         std::optional<std::unordered_map<std::int32_t, ProcessRecord>> byPID,
                         std::optional<std::unordered_map<std::string, ProcessRecord>> byKey)
    : now(now), processes(std::move(processes)), homeDirectory(std::move(homeDirectory)) {
  if (byPID) {
    processesByPID = std::move(*byPID);
  } else {
    for (const auto& p : this->processes) processesByPID.try_emplace(p.identity().pid, p);
  }
  if (byKey) {
    processesByKey = std::move(*byKey);
  } else {
    for (const auto& p : this->processes) processesByKey.try_emplace(p.identity().key(), p);
  }
}

Json toJson(const ProcessGeneration& v) {
  return JsonObjectWriter().field("pid", v.pid).field("startedAt", v.startedAt).take();
}

void fromJson(const Json& j, ProcessGeneration& out) {
  JsonObjectReader r(j, "a process generation");
  r.required("pid", out.pid);
  r.required("startedAt", out.startedAt);
}

Json toJson(const ObservedProcessAncestry& v) {
  return JsonObjectWriter().field("generations", v.generations).field("observedAt", v.observedAt).take();
}

void fromJson(const Json& j, ObservedProcessAncestry& out) {
  JsonObjectReader r(j, "an observed ancestry");
  r.required("generations", out.generations);
  r.required("observedAt", out.observedAt);
}

}  // namespace oskel::engine
