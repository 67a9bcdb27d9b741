#pragma once
// The switch that runs a candidate build of the application with an empty
// view of the machine's processes. It takes three things together: the
// switch variable set to "1", the candidate application identifier, and a
// separate state root that is not the file-system root.

#include <map>
#include <optional>
#include <string>

namespace oskel::engine {

struct CandidateProcessInventory {
  static constexpr const char* environmentKey = "ORMLET_CANDIDATE_EMPTY_PROCESSES";
  static constexpr const char* candidateBundleIdentifier = "com.ormlet.Ormlet.candidate";
  static constexpr const char* stateRootKey = "ORMLET_STATE_ROOT";

  static bool isAuthorized(const std::map<std::string, std::string>& environment,
                           const std::optional<std::string>& bundleIdentifier);
  // Decided once, on first use, from the engine's own environment. A program
  // without an application identifier (every build on this platform) never
  // turns the switch on.
  static bool enabled();
};

}  // namespace oskel::engine
