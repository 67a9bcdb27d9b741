#include "engine/probe/kept_process_files_linux.h"

#include <sys/resource.h>

#include <algorithm>
#include <unordered_set>

namespace oskel::engine::probe {

namespace {

// The same spread for a pid on every run, from 0 up to 1.
double spreadOf(std::int32_t pid) {
  std::uint64_t z =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / 9007199254740992.0;
}

}  // namespace

std::size_t KeptProcessFiles::defaultMaxProcesses() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
  return static_cast<std::size_t>(std::min<rlim_t>(soft / 8, 2048));
}

std::shared_ptr<const KeptProcessFiles::Kept> KeptProcessFiles::find(std::int32_t pid, double now) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = kept_.find(pid);
  if (it == kept_.end()) return nullptr;
  if (!(now < it->second->reopenAt)) {
    kept_.erase(it);
    return nullptr;
  }
  return it->second;
}

bool KeptProcessFiles::hasRoom() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_.size() < options_.maxProcesses;
}

bool KeptProcessFiles::keep(std::int32_t pid, base::OwnedFd folder, base::OwnedFd stat,
                            std::int64_t startTicks, std::uint32_t owner, double now) {
  auto kept = std::make_shared<Kept>();
  kept->folder = std::move(folder);
  kept->stat = std::move(stat);
  kept->startTicks = startTicks;
  kept->owner = owner;
  kept->reopenAt = now + options_.reopenSeconds * (0.75 + 0.5 * spreadOf(pid));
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
  std::lock_guard<std::mutex> guard(lock_);
  if (kept_.empty()) return;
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
