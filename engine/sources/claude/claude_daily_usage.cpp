/*
 * Adds up today's output tokens by walking project folders, their transcripts and the helper
 * transcripts of each session, and handing files changed today to the incremental reader. Listings
 * are cached by folder modification time, and the reader keeps its place between calls, so
 * repeated refreshes move towards a complete total. A total is returned only if no cap was hit and
 * each transcript read was exact; otherwise the result carries a reason. The caches and the reader
 * are changed without a lock, so calls must not overlap.
 */
#include "engine/sources/claude/claude_daily_usage.h"

#include <cstdio>

#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

struct Status {
  base::Instant mtime;
  bool directory = false;
};

std::optional<Status> statusOf(const std::string& path) {
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  // Whole seconds and nanoseconds become one number: 5 s and 500'000'000 ns give 5.5.
  return Status{base::Instant::fromUnixSeconds(static_cast<double>(st.st_mtimespec.tv_sec) +
                                               static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9),
                (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfdir};
}

bool hasJsonlExtension(const std::string& name) {
  // The extension is what follows the last "." of a name that does not
  // start with it.
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

}  // namespace

ClaudeDailyUsage::ClaudeDailyUsage(const FileSystemFacade& fileManager)
    : fileManager_(fileManager), reader_(fileManager) {
  // A daily total has to count whole files, so the cold read cap is lifted, while chunkCap keeps
  // the step at 1 MiB. Nothing here uses lineage or titles, so both are off.
  reader_.coldReadCap = UINT64_MAX;
  reader_.chunkCap = 1'048'576;
  reader_.trackLineage = false;
  reader_.trackTitle = false;
}

std::string ClaudeDailyUsage::dayKey(base::Instant at, const TokenCalendar& calendar) {
  auto fields = calendar.fields(at);
  // Three ints of at most 11 characters, two dashes and the ending null need 36 bytes, so the text
  // always fits.
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields ? static_cast<int>(fields->year) : 0,
                fields ? fields->month : 0, fields ? fields->day : 0);
  return text;
}

std::pair<std::vector<std::string>, bool> ClaudeDailyUsage::transcriptFiles(
    const std::string& dir, std::set<std::string>& aliveSubagentDirs) {
  const auto status = statusOf(dir);
  const base::Instant mtime = status ? status->mtime : base::kDistantPast;
  auto cached = dirListing_.find(dir);
  if (cached == dirListing_.end() || cached->second.mtime != mtime) {
    DirListing listing{mtime, {}, {}, false};
    if (auto names = fileManager_.contentsOfDirectory(dir, false)) {
      for (std::size_t index = 0; index < names->size(); ++index) {
        // The cap counts every name in the folder, whatever its kind. With a cap of 4, four names
        // are a full listing and a fifth sets capped.
        if (index == maxFilesPerDir) {
          listing.capped = true;
          break;
        }
        const std::string path = joinPath(dir, (*names)[index]);
        if (hasJsonlExtension((*names)[index])) {
          listing.files.push_back(path);
        } else if (fileManager_.isDirectory(path)) {
          listing.sessionDirs.push_back(path);
        }
      }
    }
    cached = dirListing_.insert_or_assign(dir, std::move(listing)).first;
  }
  const DirListing& listing = cached->second;
  // A copy, because helper transcripts are appended below and must not end up in the cached
  // listing.
  std::vector<std::string> result = listing.files;
  bool capped = listing.capped;
  // Checked even when the project listing is reused: a file added inside a subagents folder does
  // not change the project folder's own time.
  for (const std::string& sessionDir : listing.sessionDirs) {
    const std::string subagents = joinPath(sessionDir, "subagents");
    aliveSubagentDirs.insert(subagents);
    const auto subStatus = statusOf(subagents);
    // A missing folder is cached under kDistantPast, so it is not listed again until it appears
    // with a real time.
    const base::Instant subTime = subStatus ? subStatus->mtime : base::kDistantPast;
    auto known = subagentsListing_.find(subagents);
    if (known == subagentsListing_.end() || known->second.mtime != subTime) {
      SubagentsListing kept{subTime, {}, false};
      if (auto names = fileManager_.contentsOfDirectory(subagents, false)) {
        for (const std::string& name : *names) {
          if (!name.starts_with("agent-") || !hasJsonlExtension(name)) continue;
          // Only matching transcripts count towards this cap, since other names were skipped
          // above.
          if (kept.files.size() == maxFilesPerDir) {
            kept.capped = true;
            break;
          }
          kept.files.push_back(joinPath(subagents, name));
        }
      }
      known = subagentsListing_.insert_or_assign(subagents, std::move(kept)).first;
    }
    result.insert(result.end(), known->second.files.begin(), known->second.files.end());
    capped = capped || known->second.capped;
  }
  return {std::move(result), capped};
}

ClaudeDailyUsage::Result ClaudeDailyUsage::refreshDetailed(const std::string& home,
                                                           base::Instant now,
                                                           const TokenCalendar& calendar,
                                                           ClaudeScanBudget* budget) {
  reader_.calendar = calendar;
  const std::string projects = joinPath(joinPath(home, ".claude"), "projects");
  const auto status = statusOf(projects);
  if (!status || !status->directory) {
    // Returns before any cache is touched, so listings and reader progress survive a folder that
    // is unreadable for a while.
    return {std::nullopt, false, "claude: ~/.claude/projects unreadable; daily total unknown", 0};
  }
  if (!projectsListing_ || projectsListing_->mtime != status->mtime) {
    ProjectsListing listing{status->mtime, {}, false};
    if (auto names = fileManager_.contentsOfDirectory(projects, false)) {
      for (const std::string& name : *names) {
        if (listing.dirs.size() == maxProjectDirs) {
          listing.capped = true;
          break;
        }
        const std::string path = joinPath(projects, name);
        if (fileManager_.isDirectory(path)) listing.dirs.push_back(path);
      }
    }
    // Listings of projects that are gone are dropped here; those of their subagents folders go at
    // the end of the pass.
    const std::set<std::string> live(listing.dirs.begin(), listing.dirs.end());
    std::erase_if(dirListing_, [&](const auto& entry) { return !live.contains(entry.first); });
    projectsListing_ = std::move(listing);
  }

  const base::Instant dayStart = calendar.startOfDay(now).value_or(now);
  const std::string key = dayKey(now, calendar);
  std::int64_t total = 0;
  std::int64_t pending = 0;
  std::int64_t unreadable = 0;
  std::set<std::string> visited;
  std::set<std::string> aliveSubagentDirs;
  bool capped = projectsListing_->capped;

  for (const std::string& dir : projectsListing_->dirs) {
    auto [files, dirCapped] = transcriptFiles(dir, aliveSubagentDirs);
    capped = capped || dirCapped;
    for (const std::string& file : files) {
      const auto fileStatus = statusOf(file);
      // A transcript last written before today has nothing to add. One written exactly at the
      // start of the day is read.
      if (!fileStatus || fileStatus->mtime < dayStart) continue;
      visited.insert(file);
      auto state = reader_.update(file, budget);
      if (!state) continue;
      // An unfinished file adds its partial sum too, which does no harm: a pending or unreadable
      // file keeps total from being returned.
      if (auto sum = state->daySums.find(key); sum != state->daySums.end()) total += sum->second;
      if (!state->exact()) {
        if (state->openFailed) {
          ++unreadable;
        } else {
          ++pending;
        }
      } else if (state->mtime && now - *state->mtime > coldCompactIdleAge) {
        // Reached only for an exact transcript idle for more than coldCompactIdleAge: with 1800 s,
        // one written 31 minutes ago qualifies, one written 30 minutes ago does not.
        reader_.compactUsage(file);
      }
    }
  }
  reader_.prune(visited);
  // Has to wait until the loop has visited each project; with a half-filled set, listings still in
  // use would be erased.
  std::erase_if(subagentsListing_,
                [&](const auto& entry) { return !aliveSubagentDirs.contains(entry.first); });

  // The cap is reported first because further passes over the same folders cannot cure it, then
  // unreadable files, then pending ones. The pending count goes along each time: two unreadable
  // and three pending files give the unreadable text with pendingFiles 3.
  if (capped)
    return {std::nullopt, false,
            "claude: transcript corpus exceeds enumeration caps; daily total unknown", pending};
  if (unreadable > 0) {
    return {
        std::nullopt, false,
        "claude: " + std::to_string(unreadable) + " transcript(s) unreadable; daily total unknown",
        pending};
  }
  if (pending > 0) {
    return {
        std::nullopt, false,
        "claude: daily usage still converging (" + std::to_string(pending) + " file(s) pending)",
        pending};
  }
  return {total, true, std::nullopt, 0};
}

}  // namespace oskel::engine
