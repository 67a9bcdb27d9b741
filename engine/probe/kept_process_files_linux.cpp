#include "engine/probe/kept_process_files_linux.h"

#include <sys/resource.h>

#include <algorithm>
#include <unordered_set>

#include "engine/probe/process_listing_cache.h"

namespace oskel::engine::probe {

std::size_t KeptProcessFiles::defaultMaxProcesses() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
  return static_cast<std::size_t>(std::min<rlim_t>(soft / 20, 2048));
}

std::shared_ptr<const KeptProcessFiles::Kept> KeptProcessFiles::find(std::int32_t pid, double now,
                                                                     StillHolds stillHolds) {
  std::shared_ptr<const Kept> due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = kept_.find(pid);
    if (it == kept_.end()) return nullptr;
    if (now < it->second->reopenAt) return it->second;
    due = it->second;
    if (stillHolds == nullptr) {
      kept_.erase(it);
      return nullptr;
    }
  }
  const bool holds = stillHolds(pid, *due);
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = kept_.find(pid);
  if (it == kept_.end() || it->second != due) return it == kept_.end() ? nullptr : it->second;
  if (!holds) {
    kept_.erase(it);
    return nullptr;
  }
  due->reopenAt = reopenTime(pid, now);
  return due;
}

double KeptProcessFiles::reopenTime(std::int32_t pid, double now) const {
  return now + options_.reopenSeconds * (0.75 + 0.5 * ProcessListingCache::spreadOf(pid));
}

bool KeptProcessFiles::hasRoom() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_.size() < options_.maxProcesses;
}

void KeptProcessFiles::Kept::remember(LastRead read) const {
  std::lock_guard<std::mutex> guard(lastLock_);
  last_ = std::move(read);
}

std::optional<KeptProcessFiles::Kept::LastRead> KeptProcessFiles::Kept::lastRead() const {
  std::lock_guard<std::mutex> guard(lastLock_);
  return last_;
}

void KeptProcessFiles::Kept::rememberCwd(CwdRead read) const {
  std::lock_guard<std::mutex> guard(lastLock_);
  lastCwd_ = std::move(read);
}

std::optional<KeptProcessFiles::Kept::CwdRead> KeptProcessFiles::Kept::lastCwd() const {
  std::lock_guard<std::mutex> guard(lastLock_);
  return lastCwd_;
}

std::shared_ptr<const KeptProcessFiles::Folder> KeptProcessFiles::folder(std::uint64_t device,
                                                                         std::uint64_t inode,
                                                                         base::OwnedFd fd) {
  std::lock_guard<std::mutex> guard(foldersLock_);
  auto& slot = foldersByFile_[{device, inode}];
  if (auto kept = slot.lock()) return kept;
  auto made = std::make_shared<Folder>();
  made->fd = std::move(fd);
  made->id = ++lastFolderId_;
  slot = made;
  foldersById_[made->id] = made;
  return made;
}

std::shared_ptr<const KeptProcessFiles::Folder> KeptProcessFiles::folder(std::uint64_t id) const {
  std::lock_guard<std::mutex> guard(foldersLock_);
  const auto it = foldersById_.find(id);
  return it == foldersById_.end() ? nullptr : it->second.lock();
}

std::size_t KeptProcessFiles::folders() const {
  std::lock_guard<std::mutex> guard(foldersLock_);
  return static_cast<std::size_t>(
      std::count_if(foldersById_.begin(), foldersById_.end(),
                    [](const auto& entry) { return !entry.second.expired(); }));
}

bool KeptProcessFiles::keep(std::int32_t pid, base::OwnedFd cwd, base::OwnedFd stat,
                            std::int64_t startTicks, std::uint32_t owner, double now) {
  auto kept = std::make_shared<Kept>();
  kept->cwd = std::move(cwd);
  kept->stat = std::move(stat);
  kept->startTicks = startTicks;
  kept->owner = owner;
  return keep(pid, std::move(kept), now);
}

bool KeptProcessFiles::keep(std::int32_t pid, std::shared_ptr<Kept> kept, double now) {
  kept->reopenAt = reopenTime(pid, now);
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = kept_.find(pid);
  if (it != kept_.end()) {
    it->second = std::move(kept);
    return true;
  }
  if (kept_.size() >= options_.maxProcesses) return false;
  kept_.emplace(pid, std::move(kept));
  return true;
}

void KeptProcessFiles::drop(std::int32_t pid, const Kept* which) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = kept_.find(pid);
  if (it != kept_.end() && it->second.get() == which) kept_.erase(it);
}

void KeptProcessFiles::retain(const std::vector<std::pair<std::int32_t, std::uint64_t>>& listed) {
  {
    // Folders no kept process holds any more are forgotten.
    std::lock_guard<std::mutex> guard(foldersLock_);
    std::erase_if(foldersByFile_, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(foldersById_, [](const auto& entry) { return entry.second.expired(); });
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (kept_.empty()) return;
  const auto byPid = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(listed.begin(), listed.end(), byPid)) {
    std::erase_if(kept_, [&](const auto& entry) {
      return !std::binary_search(listed.begin(), listed.end(),
                                 std::pair<std::int32_t, std::uint64_t>{entry.first, 0}, byPid);
    });
    return;
  }
  std::unordered_set<std::int32_t> pids;
  pids.reserve(listed.size());
  for (const auto& [pid, token] : listed) pids.insert(pid);
  std::erase_if(kept_, [&](const auto& entry) { return !pids.contains(entry.first); });
}

std::size_t KeptProcessFiles::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_.size();
}

}  // namespace oskel::engine::probe
