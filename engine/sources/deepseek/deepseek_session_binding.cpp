/*
 * Decides which process owns which session folder and which log in that folder is current. Binding
 * works in two passes: the first collects locks that a candidate seems to hold, the second drops
 * those that another process might share or that a new look at the holder does not confirm.
 * Missing knowledge counts against a binding throughout. The log choice depends on file names
 * alone.
 */
#include "engine/sources/deepseek/deepseek_session_binding.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/core/access/file_lock_table.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine::DeepSeekSessionBinding {

std::vector<Bound> boundSessions(const std::vector<ProcessRecord>& candidates,
                                 const std::vector<ProcessRecord>& others, ScanFDTable& fdTable,
                                 const LockProbe& lockProbe, const FreshRead& freshRead,
                                 const Generation& generation) {
  struct Held {
    OpenFileInventory::VnodeIdentity vnode;
    // Points into `candidates`, which must stay unchanged during the call.
    const ProcessRecord* holder;
  };
  std::map<std::string, Held> held;  // ordered by lock path
  std::set<std::string> ambiguous;
  for (const auto& candidate : candidates) {
    const auto snapshot = fdTable.snapshot(candidate.identity().pid);
    if (!snapshot) continue;
    std::size_t locks = 0;
    for (const auto& path : snapshot->paths) {
      if (!path.ends_with(lockName)) continue;
      // Lock paths beyond kMaxLockPaths are ignored for this process, which bounds the number of
      // probes.
      if (++locks > kMaxLockPaths) break;
      if (ambiguous.contains(path)) continue;
      // A second candidate with the same path removes the first one's claim. The path is
      // remembered as ambiguous, since a third candidate would otherwise find it free and be
      // bound.
      if (held.erase(path) > 0) {
        ambiguous.insert(path);  // two holders: never bound
        continue;
      }
      const auto probe = lockProbe(path);
      // The path alone proves little, as the file there may have been replaced. The process must
      // have open the very file that the probe found locked.
      if (probe && probe->held && snapshot->vnodes.contains(probe->vnode))
        held.emplace(path, Held{probe->vnode, &candidate});
    }
  }
  if (held.empty()) return {};

  std::vector<const ProcessRecord*> everyone;
  for (const auto& p : candidates) everyone.push_back(&p);
  for (const auto& p : others) everyone.push_back(&p);
  std::map<std::int32_t, std::optional<OpenFileInventory::FDSnapshot>> fresh;
  std::vector<Bound> bound;
  for (const auto& [path, lock] : held) {
    const ProcessRecord& holder = *lock.holder;
    const std::int32_t pid = holder.identity().pid;
    bool alone = true;
    for (const auto* other : everyone) {
      if (other->identity().pid == pid) continue;
      const auto snapshot = fdTable.snapshot(other->identity().pid);
      // A process whose open files are unknown or only partly known might have the lock file open
      // too, so it blocks the binding just like a proven sharer.
      if (!snapshot || !snapshot->complete || snapshot->vnodes.contains(lock.vnode)) {
        alone = false;
        break;
      }
    }
    if (!alone) continue;
    auto memo = fresh.find(pid);
    // One new reading per process serves all its locks, and a failed reading is remembered as
    // well.
    if (memo == fresh.end()) memo = fresh.emplace(pid, freshRead(pid)).first;
    if (!memo->second || !memo->second->vnodes.contains(lock.vnode)) continue;
    // `generation` is the parameter here and hides the function of that name below. A different
    // start time means that the pid now belongs to another process.
    const auto live = generation(pid);
    if (!live || live->pid != pid || live->startTime != holder.identity().startTime) continue;
    bound.push_back(
        Bound{holder.identity(), path.substr(0, path.size() - lockName.size()), lock.vnode});
  }
  // The order follows the lock paths, not the process list.
  return bound;
}

std::optional<int> generation(std::string_view name) {
  if (name == "session.jsonl") return 0;
  constexpr std::string_view prefix = "session.v";
  constexpr std::string_view suffix = ".jsonl";
  // Requires at least one character between prefix and suffix, which also keeps the length below
  // from wrapping: session.v4.jsonl has 16 characters, 9 + 6 are fixed, and 1 is left.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Six digits give at most 999999, which fits an int. Refusing a leading zero leaves one spelling
  // per number, so session.v04.jsonl is no log.
  if (digits.empty() || digits.size() > 6 || digits.front() == '0') return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

LogChoice currentLog(const std::string& folder, const std::vector<std::string>& names) {
  bool plain = false;
  bool compressed = false;
  std::optional<std::pair<std::string, int>> best;
  bool bestCompressed = false;
  for (const auto& name : names) {
    const bool zstd = name.ends_with(".jsonl.zstd");
    // Cuts the 5 characters of ".zstd": session.v3.jsonl.zstd becomes session.v3.jsonl, generation
    // 3.
    const std::string_view base =
        zstd ? std::string_view(name).substr(0, name.size() - 5) : std::string_view(name);
    const auto g = generation(base);
    if (!g) continue;
    (zstd ? compressed : plain) = true;
    if (!best || *g > best->second) {
      best = std::pair{name, *g};
      bestCompressed = zstd;
    }
  }
  // Comes before the best name is used, so plain and compressed logs side by side give no choice,
  // whatever their generations.
  if (plain && compressed) return LogChoice{LogChoice::Kind::mixed, {}, {}, 0};
  if (!best) return LogChoice{};
  return LogChoice{LogChoice::Kind::log, folder + "/" + best->first,
                   bestCompressed ? DeepSeekSessionLogReader::Encoding::zstd
                                  : DeepSeekSessionLogReader::Encoding::raw,
                   best->second};
}

// Device and inode from a single stat serve both the lock lookup and the returned identity, so the
// two describe the same file. Nothing is returned when either step gives no answer, and
// boundSessions then treats the lock as not held.
std::optional<LockState> probeLockFile(const std::string& path) {
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  const auto holders = probeFileLock(st.st_dev, st.st_ino);
  if (!holders) return std::nullopt;
  return LockState{holders->held, OpenFileInventory::VnodeIdentity{
                                      static_cast<std::uint32_t>(st.st_dev), st.st_ino}};
}

}  // namespace oskel::engine::DeepSeekSessionBinding
