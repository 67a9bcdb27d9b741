/*
 * Remembers the folders this process must delete at normal exit, and clears away same-prefix
 * folders whose process is gone. Preparing a folder records it, hooks the exit once and then, if
 * the base folder or program name allows it, starts a sweep that reads a process id from each name
 * in the base. The record and the hook flag sit in one process-wide state under a mutex, which is
 * released before any disk work begins.
 */
#include "engine/core/access/private_snapshot_directories.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/never_destroyed.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

struct State {
  std::mutex lock;
  std::set<std::string> owned;
  bool registeredExit = false;
};

State& state() {
  static base::NeverDestroyed<State> s;  // outlives every exit handler
  return *s;
}

// Works on the text alone: the disk is not consulted and links are not resolved.
// "/state/./root/tmp" becomes "/state/root/tmp".
std::string standardized(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().generic_string();
}

std::string folderLeafName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void PrivateSnapshotDirectories::prepare(const std::string& folder, const std::string& base,
                                         const std::string& prefix) {
  {
    std::lock_guard guard(state().lock);
    state().owned.insert(folder);
    if (!state().registeredExit) {
      state().registeredExit = true;
      std::atexit([] { removeOwned(); });
    }
  }
  std::optional<std::string> stateRoot;
  if (const char* v = std::getenv("OSKEL_STATE_ROOT")) stateRoot = v;
  if (!shouldSweep(base, stateRoot, PrivateFolder::currentProcessName())) return;
  sweep(folder, base, prefix, processIsAlive);
}

bool PrivateSnapshotDirectories::shouldSweep(const std::string& base,
                                             const std::optional<std::string>& stateRoot,
                                             const std::string& processName) {
  if (stateRoot) {
    std::string root = standardized(*stateRoot);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string b = standardized(base);
    // The added slash makes the match end at a whole path component, so "/state/rootless" is not
    // taken to lie under "/state/root".
    return b.rfind(root + "/", 0) == 0;
  }
  return lowercase(processName).rfind("oskel-engine", 0) == 0;
}

std::optional<std::int32_t> PrivateSnapshotDirectories::leftoverProcessId(
    const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  std::int32_t pid = 0;
  auto [ptr, ec] = std::from_chars(first, last, pid);
  // from_chars reads a minus sign, so a negative number gets this far and is stopped by the sign
  // check. Overflow shows in ec, and ptr short of last means characters follow the digits.
  if (ec != std::errc() || ptr != last || pid <= 0) return std::nullopt;
  return pid;
}

void PrivateSnapshotDirectories::sweep(const std::string& folder, const std::string& base,
                                       const std::string& prefix,
                                       const std::function<bool(std::int32_t)>& alive) {
  auto names = PrivateFolder::list(base);
  if (!names) return;
  const std::string own = folderLeafName(folder);
  for (const auto& name : *names) {
    if (name == own) continue;
    auto pid = leftoverProcessId(name, prefix);
    if (!pid) continue;
    WinStat st;
    if (WinPosix::stat(base + "/" + name, false, st) != 0) continue;
    // The type is checked before the process is probed, so alive is asked only about real folders.
    if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfdir) continue;  // links are kept
    if (alive(*pid)) continue;
    // Removal never follows links, also inside the leftover folder.
    PrivateFolder::removeTreeAt(base + "/" + name);
  }
}

bool PrivateSnapshotDirectories::processIsAlive(std::int32_t pid) {
  // Signal 0 delivers nothing and only tests whether the process can be signalled.
  if (WinPosix::kill(pid, 0) == 0) return true;
  return errno == WinPosix::kEPerm;  // another user's process: alive
}

void PrivateSnapshotDirectories::removeOwned() {
  std::set<std::string> taken;
  {
    std::lock_guard guard(state().lock);
    // Emptying the set under the lock lets the slow deletion run without it, and a second call
    // finds nothing left to delete twice.
    taken.swap(state().owned);
  }
  for (const auto& folder : taken) PrivateFolder::removeTreeAt(folder);
}

std::size_t PrivateSnapshotDirectories::ownedCount() {
  std::lock_guard guard(state().lock);
  return state().owned.size();
}

bool PrivateSnapshotDirectories::exitHookRegistered() {
  std::lock_guard guard(state().lock);
  return state().registeredExit;
}

}  // namespace oskel::engine
