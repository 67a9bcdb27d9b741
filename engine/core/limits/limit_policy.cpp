/*
 * Takes in readings and decides what the policy remembers about each source root. `ingest` works
 * out the root's generation, rewrites unproven identifiers with it through `normalized`, merges
 * partial readings into the held one and checks the bounds before it stores. The generation is
 * part of the rewritten account identifier, and that is part of each window identifier, so a new
 * epoch starts with window identifiers that match no older series. The sample series are trimmed
 * last, against the windows still held by the roots.
 */
#include "engine/core/limits/limit_policy.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/limits/limit_identity.h"

namespace oskel::engine {
namespace {

// The label goes into the account identifier, so a root whose binding changes gets a new
// identifier even within one generation. Verified accounts do not reach this function.
std::string_view bindingLabel(AccountBinding binding) {
  return binding == AccountBinding::unresolved ? "unresolved" : "localRootEpoch";
}

// A window's stamp for merging: its used share's evidence time.
Instant shareStamp(const LimitWindow& w, Instant fallback) {
  return w.usedShare ? w.usedShare->evidence.observedAt : fallback;
}

// Gives stored windows an order that does not depend on the order in the reading.
void sortWindows(std::vector<LimitWindow>& windows) {
  std::stable_sort(windows.begin(), windows.end(), [](const LimitWindow& a, const LimitWindow& b) {
    return a.id.rawValue < b.id.rawValue;
  });
}

}  // namespace

// Chooses field by field, so the result can mix a balance from one reading with an expiry from the
// other. When only one side exists it is returned whole.
std::optional<Credits> mergeCredits(const std::optional<Credits>& newer,
                                    const std::optional<Credits>& held) {
  if (!newer) return held;
  if (!held) return newer;
  Credits c;
  c.balance = newestObserved(newer->balance, held->balance);
  c.unlimited = newestObserved(newer->unlimited, held->unlimited);
  c.resetsAvailable = newestObserved(newer->resetsAvailable, held->resetsAvailable);
  c.nextExpiry = newestObserved(newer->nextExpiry, held->nextExpiry);
  return c;
}

PassiveLimitObservation LimitPolicy::normalized(const PassiveLimitObservation& observation,
                                                std::uint64_t generation) {
  // A verified identity holds across roots, so it stays as read and the same account can be joined
  // over several roots later.
  if (observation.account.binding == AccountBinding::verifiedAccount) return observation;
  PassiveLimitObservation out = observation;
  out.account.id = AccountID(LimitIdentity::opaque(
      {observation.sourceRoot, observation.account.id.rawValue, std::to_string(generation),
       std::string(bindingLabel(observation.account.binding))}));
  for (auto& w : out.account.windows) {
    // Must follow the account rewrite above, since it uses the new account identifier.
    w.id = WindowID(LimitIdentity::opaque({out.account.id.rawValue, w.id.rawValue}));
    w.projection.reset();
  }
  return out;
}

// A root without a reading is one whose account was invalidated. `lastSeen` grows with every
// accepted reading, so the smallest value marks the root heard from longest ago.
bool LimitPolicy::evictIdleRoot() {
  auto victim = rootEpochs_.end();
  for (auto it = rootEpochs_.begin(); it != rootEpochs_.end(); ++it) {
    if (sources_.count(it->first)) continue;
    if (victim == rootEpochs_.end() || it->second.lastSeen < victim->second.lastSeen) victim = it;
  }
  if (victim == rootEpochs_.end()) return false;
  rootEpochs_.erase(victim);
  forgotAnyRoot_ = true;
  return true;
}

// Starts at 0 until a root has been forgotten. After that, with 7 as the highest generation
// issued, a new root starts at 8, whether or not it is the forgotten one coming back.
std::uint64_t LimitPolicy::firstGenerationOfNewRoot() const {
  if (!forgotAnyRoot_ || !highestGeneration_) return 0;
  return *highestGeneration_ + 1;  // a wrap after 2^64 generations is beyond any real use
}

void LimitPolicy::ingest(const PassiveLimitObservation& observation, Instant now) {
  // 1-3: time, size and root bounds.
  if (!std::isfinite(observation.observedAt.sinceReference) || observation.observedAt > now) return;
  if (observation.account.windows.size() > kMaxWindows) return;
  const std::string& root = observation.sourceRoot;
  const auto priorIt = rootEpochs_.find(root);
  if (priorIt == rootEpochs_.end() && rootEpochs_.size() >= kMaxSources && !evictIdleRoot()) return;

  // 4: epoch and generation.
  const std::string& raw = observation.account.id.rawValue;
  // Worked out in a local copy and stored by `commitEpoch` only on acceptance. For account `a` at
  // generation 3, an invalidation gives 4, a repeated one stays at 4, and a later valid reading of
  // `a` also stays at 4. A different account then gives 5.
  RootEpoch epoch{raw, 0, observation.invalidatesAccount, 0};
  if (const auto prior = rootEpochs_.find(root); prior != rootEpochs_.end()) {
    const RootEpoch& p = prior->second;
    if (p.rawAccountID == raw) {
      if (observation.invalidatesAccount && !p.invalidated) {
        epoch.generation = p.generation + 1;
        epoch.invalidated = true;
      } else {
        epoch.generation = p.generation;
      }
    } else {
      epoch.generation = p.generation + 1;
    }
  } else {
    epoch.generation = firstGenerationOfNewRoot();
  }

  // 5-6: normalise, and compare with the root's held reading.
  PassiveLimitObservation next = normalized(observation, epoch.generation);
  const auto previousIt = sources_.find(root);
  const PassiveLimitObservation* previous =
      previousIt == sources_.end() ? nullptr : &previousIt->second;
  if (previous) {
    const bool sameAccount = previous->account.id == next.account.id;
    // Only complete readings are dropped whole for age. An older partial one goes on to the merge,
    // where each window is judged by its own stamp.
    if (sameAccount && next.completeWindows && !next.invalidatesAccount &&
        next.observedAt < previous->observedAt)
      return;  // an older complete reading never replaces a newer one
    if (!sameAccount || next.invalidatesAccount) {
      // The invalidation path returns before the trimming at the end, so the old series have to go
      // here.
      for (const auto& w : previous->account.windows) series_.erase(w.id);
    }
  } else if (sources_.size() >= kMaxSources) {
    return;
  }

  const auto commitEpoch = [&] {
    epoch.lastSeen = ++ingestions_;
    highestGeneration_ = std::max(highestGeneration_.value_or(0), epoch.generation);
    rootEpochs_[root] = epoch;
  };

  // 7: an invalidated account leaves the root without a reading.
  if (next.invalidatesAccount) {
    commitEpoch();
    sources_.erase(root);
    return;
  }

  // 8: merge a partial reading into the held one of the same account.
  PassiveLimitObservation merged = next;
  if (!next.completeWindows && previous && previous->account.id == next.account.id) {
    std::map<std::string, LimitWindow> windows;
    for (const auto& w : previous->account.windows) windows[w.id.rawValue] = w;
    for (const auto& w : next.account.windows) {
      const auto held = windows.find(w.id.rawValue);
      const Instant heldStamp =
          held == windows.end() ? base::kDistantPast : shareStamp(held->second, base::kDistantPast);
      // A tie goes to the incoming window. If the held share was seen at 100 and a partial reading
      // from 90 has no share, its stamp is 90 and the held window stays.
      if (shareStamp(w, next.observedAt) >= heldStamp) windows[w.id.rawValue] = w;
    }
    merged.account.windows.clear();
    for (auto& [id, w] : windows) merged.account.windows.push_back(std::move(w));
    merged.account.plan = newestObserved(next.account.plan, previous->account.plan);
    merged.account.credits = mergeCredits(next.account.credits, previous->account.credits);
    merged.sourceRoot = root;
    // An older partial reading may still add windows, but it must not move the reading's time
    // backwards.
    merged.observedAt = std::max(previous->observedAt, next.observedAt);
    merged.completeWindows = false;
    merged.invalidatesAccount = false;
    merged.breaksProjectionSeries = false;
  }
  sortWindows(merged.account.windows);

  // 9: the bound on distinct windows over all roots.
  std::set<std::string> distinct;
  // A set, because roots on the same verified account can hold the same window, which then counts
  // once.
  for (const auto& [otherRoot, held] : sources_) {
    if (otherRoot == root) continue;
    for (const auto& w : held.account.windows) distinct.insert(w.id.rawValue);
  }
  for (const auto& w : merged.account.windows) distinct.insert(w.id.rawValue);
  if (distinct.size() > kMaxWindows) return;

  // 10-12: store, sample, prune.
  commitEpoch();
  // `previous` points into `sources_`, so it must not be used for the old reading after this line.
  sources_[root] = std::move(merged);
  // Walks the incoming reading, not the merged one: windows carried over were offered to `append`
  // when they arrived. On a break the erase comes first, so the new sample opens a fresh series.
  for (const auto& w : next.account.windows) {
    if (next.breaksProjectionSeries) series_.erase(w.id);
    append(w);
  }
  std::set<WindowID> held;
  for (const auto& [r, o] : sources_)
    for (const auto& w : o.account.windows) held.insert(w.id);
  // Removes the series of windows that no root holds any more, such as one missing from a newer
  // complete reading.
  std::erase_if(series_, [&](const auto& entry) { return !held.count(entry.first); });
}

}  // namespace oskel::engine
