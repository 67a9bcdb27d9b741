/*
 * Answers which names in a folder bind a thread id, from an entry checked against a fresh stat and
 * refilled by a listing when device, inode or mtime differ. Each entry also memoises the matches
 * per binding, and these go when the names are listed anew.
 */
#include "engine/sources/codex/rollout_dir_cache.h"

#include "engine/sources/codex/codex_rollout_execution.h"

namespace oskel::engine {

std::optional<RolloutDirCache::Listing> RolloutDirCache::rollouts(const std::string& in,
                                                                  const std::string& binding,
                                                                  const FileSystemFacade& fm) {
  WinStat st;
  // The stat comes before the listing, so the stored mtime is never newer than the names kept with
  // it.
  if (WinPosix::stat(in, true, st) != 0) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  Listing out;
  auto it = entries_.find(in);
  Entry entry;
  if (it != entries_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
      it->second.mtime == st.st_mtimespec) {
    // The move empties the stored entry until the assignment at the end puts it back; a return in
    // between would lose the names.
    entry = std::move(it->second);
  } else {
    auto names = fm.contentsOfDirectory(in, true);
    if (!names) {
      entries_.erase(in);
      return std::nullopt;
    }
    out.listed = static_cast<std::int64_t>(names->size());
    if (entries_.size() >= maxFolders) entries_.clear();
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.mtime = st.st_mtimespec;
    entry.names = std::move(*names);
  }
  auto match = entry.matches.find(binding);
  if (match == entry.matches.end()) {
    std::vector<std::string> bound;
    for (const auto& n : entry.names) {
      if (CodexRolloutExecution::rolloutName(n, binding)) bound.push_back(n);
    }
    match = entry.matches.emplace(binding, std::move(bound)).first;
  }
  out.names = match->second;
  entries_[in] = std::move(entry);
  return out;
}

std::size_t RolloutDirCache::folderCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

}  // namespace oskel::engine
