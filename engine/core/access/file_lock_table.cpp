/*
 * Answers who holds a file's locks from a table of pids per file, freshly read for each probe.
 */
#include "engine/core/access/file_lock_table.h"

namespace oskel::engine {

FileLockHolders FileLockTable::holders(std::int32_t device, std::uint64_t inode) const {
  const auto it = files_.find(Key{device, inode});
  if (it == files_.end() || it->second.empty()) return FileLockHolders{};
  FileLockHolders answer{true, std::nullopt};
  // A lone 0 means held by an unnamed holder; two pids such as 20 and 21 also name nobody.
  if (it->second.size() == 1 && *it->second.begin() > 0) answer.holderPID = *it->second.begin();
  return answer;
}

std::optional<FileLockHolders> probeFileLock(std::int32_t device, std::uint64_t inode) {
  const auto table = FileLockTable::current();
  if (!table) return std::nullopt;
  return table->holders(device, inode);
}

}  // namespace oskel::engine
