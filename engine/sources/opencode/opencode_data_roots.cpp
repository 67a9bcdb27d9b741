#include "engine/sources/opencode/opencode_data_roots.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "base/never_destroyed.h"
#include "base/replace_all.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

bool isChannelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string folderPath(const std::string& path) {
  if (WindowsPaths::isAbsolute(path)) return standardizedPath(path);
  return standardizedPath(appendPathComponent(KnownFolders::currentDirectory(), path));
}

// A root reached only through "log/<name>" must show some other sign of
// OpenCode: a database or the storage tree.
bool looksLikeDataRoot(const std::string& root, const FileSystemFacade& fm) {
  if (fm.isDirectory(joinPath(root, "storage")) || fm.fileExists(joinPath(root, "opencode.db")))
    return true;
  auto names = fm.contentsOfDirectory(root, false);
  return names && std::any_of(names->begin(), names->end(), [](const std::string& n) {
           return OpenCodeDataRootDiscovery::isDatabaseName(n);
         });
}

}  // namespace

OpenCodeDataRootDiscovery::Cache& OpenCodeDataRootDiscovery::sharedCache() {
  static base::NeverDestroyed<Cache> cache;
  return *cache;
}

bool OpenCodeDataRootDiscovery::isDatabaseName(std::string_view name) {
  if (name == "opencode.db") return true;
  if (!name.starts_with("opencode-") || !name.ends_with(".db")) return false;
  auto channel = name.substr(9, name.size() - 9 - 3);
  return !channel.empty() && std::all_of(channel.begin(), channel.end(), isChannelChar);
}

bool OpenCodeDataRootDiscovery::stateShape(const std::vector<std::string_view>& c) {
  if (c.empty() || std::any_of(c.begin(), c.end(), [](std::string_view s) { return s.empty(); }))
    return false;
  if (c.size() == 1) {
    std::string name = base::replaceAll(
        base::replaceAll(base::replaceAll(c[0], ".db-wal", ".db"), ".db-shm", ".db"), ".db-journal",
        ".db");
    return isDatabaseName(name);
  }
  if (c.size() == 2 && c[0] == "log") return true;
  if (c.size() >= 2 && c.size() <= 4 && c[0] == "storage") {
    static constexpr std::string_view kinds[] = {
        "message", "session", "part", "session_diff", "project", "migration", "tool-output"};
    return std::find(std::begin(kinds), std::end(kinds), c[1]) != std::end(kinds);
  }
  return false;
}

namespace {

struct FoundRoot {
  std::string root;
  bool throughLog = false;  // the path under the root is "log/<name>"
};

std::optional<FoundRoot> findRoot(std::string_view path) {
  auto parts = pathComponents(path);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!OpenCodeDataRootDiscovery::stateShape(
            {parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end()}))
      continue;
    FoundRoot found{leadingComponents(path, parts, i)};
    found.throughLog = parts.size() - i == 2 && parts[i] == "log";
    return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OpenCodeDataRootDiscovery::dataRootComponent(std::string_view ofPath) {
  auto found = findRoot(ofPath);
  if (!found) return std::nullopt;
  return std::move(found->root);
}

std::vector<std::string> OpenCodeDataRootDiscovery::defaultConfiguredDirectories(
    const std::string& home) {
  return defaultConfiguredDirectories(home, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

std::vector<std::string> OpenCodeDataRootDiscovery::defaultConfiguredDirectories(
    const std::string& home, const Environment& environment) {
  if (auto dirs = environment("OPENCODE_DATA_DIR"); dirs && !dirs->empty()) {
    std::vector<std::string> folders;
    std::size_t i = 0;
    while (i <= dirs->size()) {
      auto j = dirs->find(',', i);
      if (j == std::string::npos) j = dirs->size();
      auto piece = trimBlanks(std::string_view(*dirs).substr(i, j - i));
      if (!piece.empty()) folders.push_back(folderPath(piece));
      i = j + 1;
    }
    if (!folders.empty()) return folders;
  }
  std::string base;
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && WindowsPaths::isAbsolute(*xdg)) {
    base = standardizedPath(*xdg);
  } else {
    base = appendPathComponent(standardizedPath(home), ".local/share");
  }
  return {appendPathComponent(base, "opencode")};
}

std::vector<std::string> OpenCodeDataRootDiscovery::dataDirectories(
    const std::vector<std::string>& configuredDirectories,
    const std::vector<ProcessRecord>& processes, const IsOpenCodeProcess& isOpenCodeProcess,
    const OpenFiles& vnodePaths, const FileSystemFacade& fm, Cache& cache) {
  std::vector<std::string> discovered;
  std::unordered_set<std::string> considered;
  std::size_t inspected = 0;
  bool full = false;
  for (const auto& process : processes) {
    if (full || discovered.size() >= kMaxNewRoots || inspected >= kMaxInspectedProcesses) break;
    if (!isOpenCodeProcess(process)) continue;
    ++inspected;
    auto open = vnodePaths(process.identity().pid);
    if (open.isUnavailable()) continue;
    for (const auto& path : *open.paths) {
      if (discovered.size() >= kMaxNewRoots) {
        full = true;
        break;
      }
      if (!OutsidePath::isAbsolute(path)) continue;
      auto found = findRoot(path);
      if (!found) continue;
      auto candidate = standardizedPath(found->root);
      if (!considered.insert(candidate).second) continue;
      if (!fm.fileExists(candidate)) continue;
      if (found->throughLog && !looksLikeDataRoot(candidate, fm)) {
        considered.erase(candidate);  // a database path may still show it is one
        continue;
      }
      discovered.push_back(candidate);
    }
  }

  const auto kept = cache.refresh(
      discovered, [&](const std::string& p) { return fm.isDirectory(p); }, kMaxDirectories);

  std::vector<std::string> result;
  std::unordered_set<std::string> added;
  for (const auto& folder : configuredDirectories) {
    auto p = folderPath(folder);
    if (added.insert(p).second) result.push_back(std::move(p));
  }
  for (const std::vector<std::string>* list :
       std::initializer_list<const std::vector<std::string>*>{&discovered, &kept}) {
    for (const auto& p : *list) {
      if (result.size() >= kMaxDirectories) return result;
      if (added.insert(p).second) result.push_back(p);
    }
  }
  return result;
}

}  // namespace oskel::engine
