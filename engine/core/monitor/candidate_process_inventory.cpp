/*
 * Decides whether the empty process view is on: isAuthorized judges a given environment and
 * identifier, and enabled applies it once to the engine's own variables and keeps the answer.
 */
#include "engine/core/monitor/candidate_process_inventory.h"

#include <cstdlib>

#include "engine/core/registry/project_identity.h"

namespace oskel::engine {

bool CandidateProcessInventory::isAuthorized(const std::map<std::string, std::string>& environment,
                                             const std::optional<std::string>& bundleIdentifier) {
  if (environment.empty()) return false;
  auto sw = environment.find(environmentKey);
  if (sw == environment.end() || sw->second != "1") return false;
  // An absent identifier compares unequal to a present one, so it is refused without a check of
  // its own.
  if (bundleIdentifier != std::optional<std::string>(candidateBundleIdentifier)) return false;
  auto root = environment.find(stateRootKey);
  if (root == environment.end()) return false;
  // Reduced before the comparison, so that "/./" is refused like "/".
  const auto path = ProjectIdentity::lexicalPath(root->second);
  return path && *path != "/";
}

bool CandidateProcessInventory::enabled() {
  static const bool value = [] {
    std::map<std::string, std::string> environment;
    for (const char* key : {environmentKey, stateRootKey}) {
      // An unset variable stays out of the map and is then treated as missing.
      if (const char* v = std::getenv(key)) environment[key] = v;
    }
    return isAuthorized(environment, std::nullopt);
  }();
  return value;
}

}  // namespace oskel::engine
