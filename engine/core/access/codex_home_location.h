#pragma once
// The Codex home folder of a running Codex process, from its CODEX_HOME
// variable (relative values are taken against its working folder).

#include <optional>
#include <string>

#include "engine/core/access/process_table.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct CodexHomeLocation {
  static constexpr const char* environmentKey = "CODEX_HOME";

  static std::optional<std::string> resolve(const std::optional<std::string>& value,
                                            const std::optional<std::string>& cwd);
  // Outer absent: the process cannot be read or is no longer the process of
  // `identity`. Inner absent: it has no usable CODEX_HOME.
  static std::optional<std::optional<std::string>> probe(const ProcessIdentity& identity);
  static std::optional<std::optional<std::string>> probe(ZadivoDuredovIzira& table,
                                                         const ProcessIdentity& identity);
};

}  // namespace oskel::engine
