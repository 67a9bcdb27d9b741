/*
 * Turns snapshots of a process's descriptors into answers about paths and file identities, either
 * directly or through a table kept for one scan. The table's queries share one cached snapshot per
 * pid, so they agree with each other even if the process changes meanwhile.
 */
#include "engine/core/access/open_file_inventory.h"

#include <chrono>

namespace oskel::engine {

std::optional<OpenFileInventory::FDSnapshot> OpenFileInventory::fdSnapshot(std::int32_t pid) {
  return snapshotWalk(pid, WalkOptions{});
}

OpenFileInventory::Result OpenFileInventory::vnodePaths(std::int32_t pid) {
  auto snapshot = fdSnapshot(pid);
  if (!snapshot || snapshot->paths.empty()) return Result::unavailable();
  return Result{std::move(snapshot->paths)};
}

std::optional<OpenFileInventory::FDSnapshot> ScanFDTable::snapshot(std::int32_t pid) {
  if (auto it = cache_.find(pid); it != cache_.end()) return it->second;
  std::optional<OpenFileInventory::FDSnapshot> answer;
  // The time is checked before a read, not during it, so one slow read can overrun the limit.
  if (spent_ < timeLimit_) {
    const auto before = std::chrono::steady_clock::now();
    answer = read_(pid);
    spent_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  }
  // Unknown answers are stored too, so a pid that failed is not tried again.
  cache_.emplace(pid, answer);
  return answer;
}

std::optional<bool> ScanFDTable::holdsVnode(std::uint32_t dev, std::uint64_t ino,
                                            std::int32_t pid) {
  auto s = snapshot(pid);
  if (!s) return std::nullopt;
  if (s->vnodes.contains({dev, ino})) return true;
  // A match proves the file is open even in a partial snapshot; a miss proves something only in a
  // complete one.
  if (s->complete) return false;
  return std::nullopt;
}

OpenFileInventory::Result ScanFDTable::vnodePaths(std::int32_t pid) {
  auto s = snapshot(pid);
  if (!s || s->paths.empty()) return OpenFileInventory::Result::unavailable();
  return OpenFileInventory::Result{s->paths};
}

}  // namespace oskel::engine
