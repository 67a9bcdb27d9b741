// The custom configuration folders Claude Code processes used lately,
// remembered in "claude-config-roots-v1.json" so that their transcripts are
// still counted after the process ended and after a restart.

#include <algorithm>
#include <utility>

#include "base/file_io.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/stale_temporaries.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/token_log_state_cache.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

// Keeps a map from folder path to the time it was last seen, and gives the token source the
// folders still worth reading. A refresh loads the file once, merges newer sightings, drops stale
// or vanished folders, cuts the map to its size limit and then decides whether to write. Loading
// and writing share knownRootsPersistedAt_, which marks the load as done and also spaces out the
// writes. The span here is seven days: 7 * 86,400 seconds.
constexpr double kKeepSeconds = 604'800;
constexpr std::size_t kMaxKnownRoots = 64;
constexpr std::size_t kMaxLoadedRoots = 256;
constexpr double kRewriteSeconds = 3600;
constexpr std::size_t kMaxFileBytes = 1 << 20;

}  // namespace

void ClaudeTokenRecordSource::loadKnownCustomRoots() {
  // Set before any early return, so a missing or unreadable file also counts as loaded and is not
  // tried again on each refresh.
  knownRootsPersistedAt_ = kDistantPast;
  if (!knownRootsFile_) return;
  // Only our own regular file: a link put in its place is not followed.
  if (!TokenFileMeta::lstat(*knownRootsFile_)) return;
  const auto bytes = base::readFileLimited(*knownRootsFile_, kMaxFileBytes);
  if (!bytes) return;
  const auto parsed = base::parseJson(*bytes);
  if (!parsed || !parsed->is_object()) return;
  const auto roots = parsed->find("roots");
  if (roots == parsed->end() || !roots->is_array()) return;
  // One element that is no object rejects the whole file, whereas an object with missing or
  // mistyped fields is merely skipped below.
  if (!std::all_of(roots->begin(), roots->end(), [](const Json& e) { return e.is_object(); }))
    return;
  std::size_t visited = 0;
  for (const Json& entry : *roots) {
    // Skipped entries count too, so at most 256 are looked at however many are usable.
    if (visited++ == kMaxLoadedRoots) break;
    const auto path = entry.find("path");
    const auto lastSeen = entry.find("lastSeen");
    if (path == entry.end() || !path->is_string() || lastSeen == entry.end() ||
        !lastSeen->is_number())
      continue;
    const std::string text = path->get<std::string>();
    if (!WindowsPaths::isAbsolute(text)) continue;
    knownCustomRoots.insert_or_assign(text, Instant::fromUnixSeconds(lastSeen->get<double>()));
  }
}

void ClaudeTokenRecordSource::persistKnownCustomRoots(Instant now) {
  // Taken before the write and regardless of its result, so the hourly spacing runs from the last
  // attempt.
  knownRootsPersistedAt_ = now;
  if (!knownRootsFile_) return;
  Json roots = Json::array();
  for (const auto& [path, seen] : knownCustomRoots)
    roots.push_back(Json{{"lastSeen", seen.unixSeconds()}, {"path", path}});
  const Json file{{"roots", std::move(roots)}, {"version", 1}};
  const auto bytes = base::writeJson(file);
  if (!bytes) return;
  const auto slash = knownRootsFile_->rfind('/');
  if (slash != std::string::npos && slash > 0)
    (void)base::createDirectories(knownRootsFile_->substr(0, slash),
                                  TokenLogCacheFormat::kFolderMode);
  // A failed write keeps the old file; the next change writes the whole map.
  (void)base::replaceOwnFile(*knownRootsFile_, *bytes, TokenLogCacheFormat::kFileMode);
}

std::vector<std::string> ClaudeTokenRecordSource::refreshKnownCustomRoots(Instant now) {
  const Instant cutoff = now - kKeepSeconds;
  if (!knownRootsPersistedAt_) loadKnownCustomRoots();
  // Snapshot after loading but before merging, so a loaded folder that is dropped below also shows
  // up as a change.
  std::set<std::string> before;
  for (const auto& [path, seen] : knownCustomRoots) before.insert(path);

  bool moved = false;
  if (configRoots_) {
    for (const auto& seen : configRoots_->customDirectories(cutoff)) {
      const auto it = knownCustomRoots.find(seen.url);
      // Only a strictly newer sighting moves the time; an equal or older one causes no write.
      if (it != knownCustomRoots.end() && it->second >= seen.lastSeen) continue;
      knownCustomRoots.insert_or_assign(seen.url, seen.lastSeen);
      moved = true;
    }
  }
  // A sighting exactly at the cutoff is kept. A folder that no longer exists goes at once, however
  // recently it was seen.
  std::erase_if(knownCustomRoots, [&](const auto& entry) {
    return entry.second < cutoff || !WindowsPaths::isAbsolute(entry.first) ||
           !fm_->isDirectory(entry.first);
  });
  if (knownCustomRoots.size() > kMaxKnownRoots) {
    std::vector<std::pair<std::string, Instant>> byRecency(knownCustomRoots.begin(),
                                                           knownCustomRoots.end());
    // Newest first, and equal times keep the map's path order, so which folders survive the cut is
    // predictable.
    std::stable_sort(byRecency.begin(), byRecency.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    byRecency.resize(kMaxKnownRoots);
    knownCustomRoots = std::map<std::string, Instant>(byRecency.begin(), byRecency.end());
  }

  std::set<std::string> after;
  for (const auto& [path, seen] : knownCustomRoots) after.insert(path);
  // A changed set of folders is written at once, but newer times alone at most hourly: a sighting
  // 1,800 seconds after the last write stays in memory only.
  if (after != before ||
      (moved && now - knownRootsPersistedAt_.value_or(kDistantPast) >= kRewriteSeconds))
    persistKnownCustomRoots(now);
  return std::vector<std::string>(after.begin(), after.end());
}

}  // namespace oskel::engine
