#include "engine/sources/claude/claude_session_registry.h"

#include <cmath>
#include <optional>
#include <set>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

ClaudeRegistrySnapshot ClaudeSessionRegistry::loadAllDetailed(const std::string& sessionsDirectory,
                                                              const FileSystemFacade& fileManager,
                                                              WatchedFileStatus* statuses) {
  ClaudeRegistrySnapshot snapshot;
  WinStat folder;
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  if (WinPosix::stat(sessionsDirectory, true, folder) != 0 ||
      (folder.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfdir) {
    return snapshot;
  }
  // The listing is judged by the stamp of the stat just taken.
  auto names =
      directories->names(sessionsDirectory, fileManager, base::now(), RuntimeFileStamp::of(folder));
  if (!names) return snapshot;

  std::vector<std::string> candidates;
  // The stamp of each candidate's plain file from its listing stat, which
  // the file cache then need not take again (none where the stat failed or
  // named a link: the cache stats those itself).
  std::vector<std::optional<RuntimeFileStamp>> stamps;
  snapshot.listedPaths.reserve(names->size());
  for (const std::string& name : *names) {
    const std::string path = joinPath(sessionsDirectory, name);
    snapshot.listedPaths.insert(path);
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    // Past the cap, one more candidate only says that the listing is cut:
    // the names after it are listed, never examined.
    if (candidates.size() > maxFiles) continue;
    WinStat entry;
    std::optional<RuntimeFileStamp> stamp;
    bool examined = false;
    if (statuses != nullptr) {
      if (const auto status = statuses->stat(path, false)) {
        entry = *status;
        examined = true;
      }
    } else {
      examined = WinPosix::stat(path, false, entry) == 0;
    }
    if (examined) {
      if ((entry.st_flags & WinPosix::kUfHidden) != 0) continue;
      // A registration is a plain file Claude Code writes in place; a link
      // would make the engine read whatever file it names.
      if ((entry.st_mode & WinPosix::kSIfmt) == WinPosix::kSIflnk) continue;
      // Larger than any registration Claude Code writes: not read, and said.
      if (entry.st_size > ClaudeSessionFileParse::maxBytes) {
        if (refusedLog != nullptr) {
          refusedLog->note("registration\n" + path,
                           "claude: registration " + path + " is larger than " +
                               std::to_string(ClaudeSessionFileParse::maxBytes) +
                               " bytes; ignored");
        }
        continue;
      }
      stamp = RuntimeFileStamp::of(entry);
    }
    candidates.push_back(path);
    stamps.push_back(stamp);
  }

  std::set<std::string> taken;
  for (std::size_t i = 0; i < candidates.size() && i < maxFiles; ++i) {
    const std::string& path = candidates[i];
    taken.insert(path);
    const auto load = [&] { return ClaudeSessionFileParse::load(path); };
    if (auto record = stamps[i] ? files->value(path, stamps[i], load) : files->value(path, load)) {
      snapshot.records.push_back(std::move(*record));
    }
  }
  files->retain(taken, sessionsDirectory);
  snapshot.readable = true;
  snapshot.truncated = candidates.size() > maxFiles;
  return snapshot;
}

bool ClaudeSessionMatcher::linked(const ClaudeSessionFile& record, const ProcessRecord& process,
                                  const PidDomain& domain) {
  if (!domain.isLocal(record.pidDomain)) return false;
  if (record.pid != process.identity().pid) return false;
  if (record.procStart) {
    switch (domain.compareStart(*record.procStart, record.pidDomain, process.identity())) {
      case PidDomain::Start::matches:
        return true;
      case PidDomain::Start::differs:
        return false;
      case PidDomain::Start::unreadable:
        break;  // as if it were not written
    }
  }
  if (record.startedAt) {
    // Times travel as doubles of seconds since 2001: allow for the rounding
    // of a microsecond so that a bound itself still matches.
    constexpr double slack = 1e-6;
    const double after = *record.startedAt - process.identity().startTime;
    return after >= -1.0 - slack && after <= 30.0 + slack;
  }
  return false;
}

}  // namespace oskel::engine
