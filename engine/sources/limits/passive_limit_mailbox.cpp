/*
 * Buffers decoded limit readings by source root and bucket, and keeps a short list of the newest
 * rollout files of each root. Limits are enforced on the way in: a new root or bucket beyond its
 * bound is refused, while a full list gives up its oldest entry. Draining empties the readings and
 * so frees their root and bucket places, but the rollout files stay until newer ones displace
 * them. One mutex guards both maps.
 */
#include "engine/sources/limits/passive_limit_mailbox.h"

#include <algorithm>
#include <set>

#include "engine/sources/limits/passive_limit_decoder.h"

namespace oskel::engine {
namespace {

// The same reading, whatever the mailbox later marked on it.
bool sameReading(PassiveLimitObservation a, const PassiveLimitObservation& b) {
  // The first argument is a copy, so the held reading keeps its own mark.
  a.breaksProjectionSeries = b.breaksProjectionSeries;
  return a == b;
}

}  // namespace

std::string PassiveLimitMailbox::bucketKey(const PassiveLimitObservation& reading) {
  return reading.account.windows.empty() ? "account-metadata"
                                         : reading.account.windows.front().scope.bucket;
}

void PassiveLimitMailbox::acceptCodexLine(std::string_view line, const std::string& root,
                                          Instant now) {
  const auto decoded = PassiveLimitDecoder::codexLine(line, root, now);
  // Malformed lines and lines without limits are dropped alike, and the caller is not told.
  if (!decoded || !*decoded) return;
  const PassiveLimitObservation& reading = **decoded;
  std::lock_guard guard(lock_);
  const auto rootIt = pending_.find(root);
  // Only a new root is refused here; known roots go on taking readings when all 64 places are
  // used.
  if (rootIt == pending_.end() && pending_.size() >= kMaxRoots) return;
  const std::string key = bucketKey(reading);
  // The bucket bound counts across all roots together. Both bounds must be checked before the
  // operator[] below, which would create the entry.
  if (rootIt == pending_.end() || !rootIt->second.count(key)) {
    std::size_t buckets = 0;
    for (const auto& [r, byKey] : pending_) buckets += byKey.size();
    if (buckets >= kMaxBuckets) return;
  }
  auto& list = pending_[root][key];
  // A reading met again after the bound marked a kept one is still a repeat.
  if (std::none_of(list.begin(), list.end(),
                   [&](const auto& held) { return sameReading(held, reading); }))
    list.push_back(reading);
  // Lines may arrive out of time order, so the list is sorted before the front is treated as the
  // oldest.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.observedAt < b.observedAt; });
  // A call adds at most one reading, so dropping one restores the bound. If the new reading is
  // itself the oldest, it is the one dropped.
  if (list.size() > kMaxReadingsPerBucket) {
    list.erase(list.begin());
    list.front().breaksProjectionSeries = true;  // the window's series restarts here
  }
}

void PassiveLimitMailbox::offerRollouts(const std::vector<LimitRolloutLocator>& offered) {
  std::lock_guard guard(lock_);
  // The root bound counts the roots already held, so they keep their places ahead of newly offered
  // ones.
  std::set<std::string> roots;
  for (const auto& [path, locator] : locators_) roots.insert(locator.sourceRoot);
  for (const auto& locator : offered) {
    if (!roots.count(locator.sourceRoot) && roots.size() >= kMaxRoots) continue;
    roots.insert(locator.sourceRoot);
    // The path is the key, so a file offered again replaces its earlier entry and its modification
    // time.
    locators_[locator.file] = locator;
  }
  std::map<std::string, std::vector<LimitRolloutLocator>> byRoot;
  for (const auto& [path, locator] : locators_) byRoot[locator.sourceRoot].push_back(locator);
  locators_.clear();
  for (auto& [root, group] : byRoot) {
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a.modifiedAt > b.modifiedAt; });
    // At least one file of each root remains, so this trimming never gives up a root's place.
    if (group.size() > kMaxFilesPerRoot) group.resize(kMaxFilesPerRoot);
    for (auto& locator : group) locators_[locator.file] = std::move(locator);
  }
}

std::vector<LimitRolloutLocator> PassiveLimitMailbox::rolloutFiles() const {
  std::lock_guard guard(lock_);
  std::vector<LimitRolloutLocator> out;
  for (const auto& [path, locator] : locators_) out.push_back(locator);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.modifiedAt > b.modifiedAt; });
  return out;
}

std::vector<PassiveLimitObservation> PassiveLimitMailbox::drain() {
  std::lock_guard guard(lock_);
  std::vector<PassiveLimitObservation> out;
  for (auto& [root, byKey] : pending_)
    for (auto& [key, list] : byKey)
      for (auto& reading : list) out.push_back(std::move(reading));
  pending_.clear();
  // Readings with equal times stay in the order of root, then bucket, because the maps were walked
  // in that order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.observedAt < b.observedAt; });
  return out;
}

}  // namespace oskel::engine
