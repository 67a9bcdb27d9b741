#pragma once
// The limit policy turns a stream of passive rate-limit readings into one
// consistent picture of the user's limit accounts. Per source root (the agent
// data location a reading came from) it keeps the account epoch the root is
// in and the latest accepted reading; per window a short series of usage
// samples of the current reset cycle, from which it projects when the window
// runs out. Accounts that are not proven get identifiers per root and epoch,
// so a new account behind a root never inherits an older one's series or
// selection. Everything is bounded; unusable readings are dropped silently.
// A plain value without locks: its owner calls it from one serial queue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/usage_limits.h"

namespace oskel::engine {

// One reading of one source root about one account.
struct PassiveLimitObservation {
  std::string sourceRoot;
  LimitAccount account;  // `id` as read: a verified identity or the root's provisional one
  Instant observedAt;
  bool completeWindows = false;         // windows missing from the reading no longer exist
  bool invalidatesAccount = false;      // the account behind the root is gone
  bool breaksProjectionSeries = false;  // the windows' usage history is not comparable any more
  bool operator==(const PassiveLimitObservation&) const = default;
};

// One usage sample of a window within one reset cycle.
struct LimitCycleSample {
  WindowID windowID;
  std::string cycleKey;  // equal for all samples of one series
  Instant observedAt;    // the evidence time of the used share
  double usedShare = 0;
  Instant resetsAt;
  std::optional<double> durationSeconds;
  LimitKind kind = LimitKind::other;
  bool operator==(const LimitCycleSample&) const = default;
};

struct LimitPolicySnapshot {
  std::vector<LimitAccount> accounts;  // by identifier text, ascending
  std::optional<WindowID> tightestLimitID;
  std::optional<Instant> nextDeadline;  // when the picture next changes by itself
  bool operator==(const LimitPolicySnapshot&) const = default;
};

class LimitPolicy {
 public:
  static constexpr std::size_t kMaxSources = 64;
  static constexpr std::size_t kMaxWindows = 512;
  static constexpr std::size_t kMaxSamplesPerWindow = 128;

  struct RootEpoch {
    std::string rawAccountID;  // as read, before normalisation
    std::uint64_t generation = 0;
    bool invalidated = false;
    std::uint64_t lastSeen = 0;  // ingestion order of the root's last accepted reading
    bool operator==(const RootEpoch&) const = default;
  };

  void ingest(const PassiveLimitObservation& observation, Instant now);
  // Joins the roots' readings per account, decorates every window with its
  // freshness, staleness time and projection, and names the tightest window
  // (remembered, so that it stays named while no window qualifies).
  LimitPolicySnapshot snapshot(Instant now);
  // Seconds after which a reading of a window of that length is stale: half
  // an hour for windows up to 5 hours long (or of unknown length), else a
  // twentieth of the length, at most 6 hours.
  static double staleInterval(std::optional<double> durationSeconds);
  std::vector<LimitCycleSample> samples(const WindowID& window) const;

  const std::map<std::string, RootEpoch>& rootEpochs() const { return rootEpochs_; }
  // The last accepted reading of each root, normalised and merged.
  const std::map<std::string, PassiveLimitObservation>& sources() const { return sources_; }
  std::size_t seriesCount() const { return series_.size(); }
  const std::optional<WindowID>& lastSelected() const { return lastSelected_; }

 private:
  static PassiveLimitObservation normalized(const PassiveLimitObservation& observation,
                                            std::uint64_t generation);
  // The sample series of one window: `append` may add the window's reading;
  // `project` fits a line through the cycle's first and last sample.
  void append(const LimitWindow& window);
  std::optional<LimitProjection> project(const LimitWindow& window, Instant now) const;
  // Makes room for a new root by forgetting the least recently seen root
  // that holds no reading; false when every root holds one.
  bool evictIdleRoot();
  LimitWindow decorate(LimitWindow window, AccountBinding binding, Instant now) const;
  static bool applicable(const LimitWindow& window);
  std::uint64_t firstGenerationOfNewRoot() const;

  std::map<std::string, RootEpoch> rootEpochs_;
  std::map<std::string, PassiveLimitObservation> sources_;
  std::unordered_map<WindowID, std::vector<LimitCycleSample>> series_;
  std::optional<WindowID> lastSelected_;
  std::uint64_t ingestions_ = 0;
  // After a root was forgotten, new roots start above every generation
  // issued, so a returning root never reuses the ids of an earlier epoch.
  std::optional<std::uint64_t> highestGeneration_;
  bool forgotAnyRoot_ = false;
};

// The later of two observed values by evidence time; a tie keeps `held`.
template <class T>
std::optional<Observed<T>> newestObserved(const std::optional<Observed<T>>& newer,
                                          const std::optional<Observed<T>>& held) {
  if (!newer) return held;
  if (!held) return newer;
  return newer->evidence.observedAt > held->evidence.observedAt ? newer : held;
}
std::optional<Credits> mergeCredits(const std::optional<Credits>& newer,
                                    const std::optional<Credits>& held);

}  // namespace oskel::engine
