#include "engine/core/access/open_file_inventory.h"

namespace oskel::engine {

std::optional<OpenFileInventory::FDSnapshot> OpenFileInventory::fdSnapshot(std::int32_t) { return std::nullopt; }

OpenFileInventory::Result OpenFileInventory::vnodePaths(std::int32_t) { return Result::unavailable(); }

std::optional<OpenFileInventory::FDSnapshot> ScanFDTable::snapshot(std::int32_t pid) {
  if (auto it = cache_.find(pid); it != cache_.end()) return it->second;
  auto answer = read_(pid);
  cache_.emplace(pid, answer);
  return answer;
}

std::optional<bool> ScanFDTable::holdsVnode(std::uint32_t dev, std::uint64_t ino, std::int32_t pid) {
  auto s = snapshot(pid);
  if (!s) return std::nullopt;
  if (s->vnodes.contains({dev, ino})) return true;
  if (s->complete) return false;
  return std::nullopt;
}

OpenFileInventory::Result ScanFDTable::vnodePaths(std::int32_t pid) {
  auto s = snapshot(pid);
  if (!s || s->paths.empty()) return OpenFileInventory::Result::unavailable();
  return OpenFileInventory::Result{s->paths};
}

}  // namespace oskel::engine
