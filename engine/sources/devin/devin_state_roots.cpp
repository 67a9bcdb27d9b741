/*
 * Works out which Devin state folders a scan should look at: the default one, then those found
 * through files that Devin processes hold open, then those remembered by a cache. An open path
 * counts only if what follows its "devin/cli" part looks like Devin's state. Limits bound the
 * processes inspected, the folders found and the length of the result.
 */
#include "engine/sources/devin/devin_state_roots.h"

#include <unordered_set>

#include "base/never_destroyed.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// `tail` is what follows "cli" in the path. A lock name needs at least six characters, so "s.lock"
// passes and a bare ".lock" does not. The prefix "sessions.db-" takes in SQLite's side files such
// as "sessions.db-wal".
bool stateShape(const std::vector<std::string_view>& tail) {
  if (tail.empty()) return false;
  if (tail[0] == "session_locks")
    return tail.size() == 2 && tail[1].size() >= 6 && tail[1].ends_with(".lock");
  if (tail[0] == "logs") return tail.size() == 2;
  return tail.size() == 1 && (tail[0] == "sessions.db" || tail[0].starts_with("sessions.db-"));
}

}  // namespace

DevinStateRootDiscovery::Cache& DevinStateRootDiscovery::sharedCache() {
  // Created on first use and never destroyed, so it can still be used while the program shuts
  // down.
  static base::NeverDestroyed<Cache> cache;
  return *cache;
}

std::optional<std::string> DevinStateRootDiscovery::cliDirectoryComponent(std::string_view ofPath) {
  auto parts = pathComponents(ofPath);
  // `i` counts the leading components up to and including "cli". The search runs from the end, so
  // the innermost matching pair wins: for a path ending in devin, cli, logs, a, it stops with the
  // tail {logs, a} and returns the part up to "cli".
  for (std::size_t i = parts.size(); i >= 2; --i) {
    if (parts[i - 2] != "devin" || parts[i - 1] != "cli") continue;
    if (!stateShape({parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end()})) continue;
    return leadingComponents(ofPath, parts, i);
  }
  return std::nullopt;
}

std::vector<std::string> DevinStateRootDiscovery::cliDirectories(
    const std::string& defaultDataDirectory, const std::vector<ProcessRecord>& processes,
    const std::function<bool(const ProcessRecord&)>& isDevinProcess, const OpenFiles& vnodePaths,
    const FileSystemFacade& fm, const Settings& settings, Cache& cache) {
  const std::string defaultRoot =
      standardizedPath(appendPathComponent(defaultDataDirectory, "cli"));
  // Negative settings become 0 before the cast, which would otherwise turn them into huge limits.
  const auto maxFound =
      static_cast<std::size_t>(std::max<std::int64_t>(settings.maxDirectories, 0));
  const auto maxCached =
      static_cast<std::size_t>(std::max<std::int64_t>(settings.maxCachedDirectories, 0));

  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  std::int64_t inspected = 0;
  bool stop = false;
  for (const auto& process : processes) {
    if (stop || found.size() >= maxFound || inspected >= settings.maxInspectedProcesses) break;
    if (!isDevinProcess(process)) continue;
    // Counted before the files are listed, so a process whose listing is unavailable uses up the
    // limit too.
    ++inspected;
    auto open = vnodePaths(process.identity().pid);
    if (open.isUnavailable()) continue;
    for (const auto& path : *open.paths) {
      if (found.size() >= maxFound) {
        stop = true;
        break;
      }
      auto root = cliDirectoryComponent(path);
      if (!root) continue;
      auto candidate = standardizedPath(*root);
      // Paths are standardized first, so two spellings of one folder count once. A folder that
      // turns out not to exist is remembered here as well and not looked up again in this call.
      if (!seen.insert(candidate).second) continue;
      if (fm.fileExists(candidate)) found.push_back(candidate);
    }
  }

  // The cache judges a folder by its session_locks directory, whereas a folder found just now only
  // has to exist.
  const auto stillValid = cache.refresh(
      found, [&](const std::string& p) { return fm.isDirectory(p + "/session_locks"); }, maxCached);

  // The default root is returned even if it doesn't exist or the limit is 0, since the limit is
  // tested only before adding more. A limit of 3 allows the default and two others.
  std::vector<std::string> result{defaultRoot};
  std::unordered_set<std::string> taken{defaultRoot};
  // Folders found now come before remembered ones, so a full result drops the remembered ones
  // first.
  for (const std::vector<std::string>* list :
       std::initializer_list<const std::vector<std::string>*>{&found, &stillValid}) {
    for (const auto& p : *list) {
      if (result.size() >= maxCached) return result;
      if (taken.insert(p).second) result.push_back(p);
    }
  }
  return result;
}

// Keeps the first of equal values and the order: {b, a, b} gives {b, a}.
std::vector<std::string> uniqued(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

}  // namespace oskel::engine
