#include "engine/sources/claude/claude_session_registry.h"

#include <cmath>

#include "engine/core/access/win_posix.h"

namespace oskel::engine {

ClaudeRegistrySnapshot ClaudeSessionRegistry::loadAllDetailed(const std::string& sessionsDirectory,
                                                              const FileSystemFacade& fileManager) {
  ClaudeRegistrySnapshot snapshot;
  WinStat folder;
  if (WinPosix::stat(sessionsDirectory, true, folder) != 0 || (folder.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfdir) {
    return snapshot;
  }
  auto names = directories->names(sessionsDirectory, fileManager, base::now());
  if (!names) return snapshot;

  std::vector<std::string> candidates;
  for (const std::string& name : *names) {
    const std::string path = joinPath(sessionsDirectory, name);
    snapshot.listedPaths.insert(path);
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    WinStat entry;
    if (WinPosix::stat(path, false, entry) == 0) {
      if ((entry.st_flags & WinPosix::kUfHidden) != 0) continue;
      // A registration is a plain file Claude Code writes in place; a link
      // would make the engine read whatever file it names.
      if ((entry.st_mode & WinPosix::kSIfmt) == WinPosix::kSIflnk) continue;
    }
    candidates.push_back(path);
  }

  std::set<std::string> taken;
  for (std::size_t i = 0; i < candidates.size() && i < maxFiles; ++i) {
    const std::string& path = candidates[i];
    taken.insert(path);
    if (auto record = files->value(path, [&] { return ClaudeSessionFileParse::load(path); })) {
      snapshot.records.push_back(std::move(*record));
    }
  }
  files->retain(taken, sessionsDirectory);
  snapshot.readable = true;
  snapshot.truncated = candidates.size() > maxFiles;
  return snapshot;
}

namespace {
// Times travel as doubles of seconds since 2001: allow for the rounding of
// a microsecond so that a bound itself still matches.
constexpr double kSlack = 1e-6;
}  // namespace

bool ClaudeSessionMatcher::localPidDomain(const std::optional<std::string>& pidDomain) {
  return !pidDomain || *pidDomain == "win32" || pidDomain->starts_with("win32:");
}

bool ClaudeSessionMatcher::linked(const ClaudeSessionFile& record, const ProcessRecord& process) {
  if (!localPidDomain(record.pidDomain)) return false;
  if (record.pid != process.identity().pid) return false;
  const base::Instant start = process.identity().startTime;
  if (record.procStart) return std::fabs(*record.procStart - start) <= 2.0 + kSlack;
  if (record.startedAt) {
    const double after = *record.startedAt - start;
    return after >= -1.0 - kSlack && after <= 30.0 + kSlack;
  }
  return false;
}

}  // namespace oskel::engine
