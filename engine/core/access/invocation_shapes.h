#pragma once
// Two recognisers over a process's executable path or argument vector:
// command-line agents shipped inside desktop application bundles, and
// one-shot print runs of Devin. Paths use "/".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct QoderHostedIdentity {
  struct Candidate {
    AgentKind kind = AgentKind::unknown;
    std::string bundle;
    std::string identifier;
    bool operator==(const Candidate&) const = default;
  };
  static bool isInsideBundle(std::string_view path);
  static std::optional<Candidate> candidate(std::string_view path);
  static bool isCandidate(std::string_view path) { return candidate(path).has_value(); }
};

struct DevinInvocationShape {
  // `arguments` starts with the program.
  static bool isOneShotPrint(const std::vector<std::string>& arguments);
  static bool isOneShotPrint(const ProcessRecord& record) {
    return isOneShotPrint(record.arguments());
  }
};

}  // namespace oskel::engine
