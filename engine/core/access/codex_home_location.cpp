#include "engine/core/access/codex_home_location.h"

#include "engine/core/access/state_location.h"

namespace oskel::engine {

std::optional<std::string> CodexHomeLocation::resolve(const std::optional<std::string>& value,
                                                      const std::optional<std::string>& cwd) {
  if (!value || value->empty()) return std::nullopt;
  if (WindowsPaths::isAbsolute(*value)) return *value;
  if (cwd && WindowsPaths::isAbsolute(*cwd)) return appendPathComponent(*cwd, *value);
  return std::nullopt;
}

std::optional<std::optional<std::string>> CodexHomeLocation::probe(
    ZadivoDuredovIzira& table, const ProcessIdentity& identity) {
  auto env = table.selectedEnvironment(identity.pid, {environmentKey});
  if (!env) return std::nullopt;
  auto cwd = table.workingDirectory(identity.pid);
  // Checked after the reads: if the pid now names another process, what was
  // read may be that process's, so nothing is answered.
  auto entry = table.entryForPID(identity.pid);
  if (!entry || entry->isZombie || entry->startTime() != identity.startTime) return std::nullopt;
  std::optional<std::string> value;
  if (auto it = env->find(environmentKey); it != env->end()) value = it->second;
  return std::optional<std::optional<std::string>>(resolve(value, cwd));
}

std::optional<std::optional<std::string>> CodexHomeLocation::probe(
    const ProcessIdentity& identity) {
  return probe(ZadivoDuredovIzira::shared(), identity);
}

}  // namespace oskel::engine
