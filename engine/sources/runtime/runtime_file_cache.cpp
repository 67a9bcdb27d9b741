/*
 * Decides whether pruning keeps a path; the added slash makes "/A" cover "/A/x" but not "/AB/v".
 */
#include "engine/sources/runtime/runtime_file_cache.h"

namespace oskel::engine {

bool runtimeCacheKeeps(const std::string& path, const std::set<std::string>& paths,
                       const std::optional<std::string>& under) {
  if (paths.contains(path)) return true;
  if (!under) return false;
  std::string prefix = *under;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return !path.starts_with(prefix);
}

}  // namespace oskel::engine
