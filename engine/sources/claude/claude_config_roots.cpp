/*
 * Looks up a process in a table of past answers, then in one of recent failures, and asks the
 * probe only when neither settles it. The lock is taken twice, once for the lookup and once to
 * store the result. Each custom answer, cached or fresh, also renews its folder's last-seen time,
 * by which customDirectories later filters.
 */
#include "engine/sources/claude/claude_config_roots.h"

#include <array>

#include "base/never_destroyed.h"

namespace oskel::engine {

ClaudeConfigRoots& ClaudeConfigRoots::shared() {
  static base::NeverDestroyed<ClaudeConfigRoots> instance;
  return *instance;
}

ClaudeConfigRoots::ClaudeConfigRoots(Probe probe) : probe_(std::move(probe)) {}

ClaudeConfigRoots::Probe ClaudeConfigRoots::defaultProbe() {
  return [](const ProcessIdentity& identity) { return ClaudeConfigLocation::probe(identity); };
}

// Runs with lock_ already held by location; taking it again here would deadlock.
void ClaudeConfigRoots::sawCustom(const ClaudeConfigLocation& location, base::Instant now) {
  if (location.kind() != ClaudeConfigLocation::Kind::custom) return;
  customSeen_.insert_or_assign(location.folder(), CustomDirectory{location.folder(), now});
}

std::optional<ClaudeConfigLocation> ClaudeConfigRoots::location(const ProcessIdentity& identity,
                                                                base::Instant now) {
  std::array<char, ProcessIdentity::kMaxKeyLength> text{};
  const std::string_view key(text.data(), identity.writeKey(text));
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto known = byIdentity_.find(key); known != byIdentity_.end()) {
      sawCustom(known->second, now);
      return known->second;
    }
    if (auto failed = failedAt_.find(key); failed != failedAt_.end()) {
      // A failure at t gives nothing at t + 29.9, while t + 30 probes again, as does t - 1 when
      // the clock has gone back.
      if (now >= failed->second && now - failed->second < failureRetrySeconds) return std::nullopt;
    }
  }
  std::optional<ClaudeConfigLocation> found = probe_(identity);
  std::lock_guard<std::mutex> guard(lock_);
  if (found) {
    if (auto failed = failedAt_.find(key); failed != failedAt_.end()) failedAt_.erase(failed);
    // Another caller may have stored this key while the lock was free, so the later answer
    // replaces it.
    byIdentity_.insert_or_assign(std::string(key), *found);
    sawCustom(*found, now);
  } else {
    failedAt_.insert_or_assign(std::string(key), now);
  }
  return found;
}

void ClaudeConfigRoots::retain(const base::TextSet& identityKeys) {
  std::lock_guard<std::mutex> guard(lock_);
  // customSeen_ is left alone, so the folder of an ended process stays listed until it ages out.
  std::erase_if(byIdentity_, [&](const auto& item) { return !identityKeys.contains(item.first); });
  std::erase_if(failedAt_, [&](const auto& item) { return !identityKeys.contains(item.first); });
}

std::vector<ClaudeConfigRoots::CustomDirectory> ClaudeConfigRoots::customDirectories(
    base::Instant seenSince) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(customSeen_, [&](const auto& item) { return item.second.lastSeen < seenSince; });
  std::vector<CustomDirectory> out;
  out.reserve(customSeen_.size());
  for (const auto& [path, seen] : customSeen_)
    out.push_back(seen);  // the map keeps them in path order
  return out;
}

}  // namespace oskel::engine
