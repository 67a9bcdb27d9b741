// The published picture of the limit policy: accounts joined over roots,
// decorated windows, the tightest window and the next self-made change.

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/limits/limit_policy.h"

namespace oskel::engine {
namespace {

constexpr double kShortWindowSeconds = 18000;
constexpr double kShortStaleSeconds = 1800;
constexpr double kLongestStaleSeconds = 21600;

// A window without a used share counts as oldest, so another root's window with a share wins the
// join.
Instant usedShareStamp(const LimitWindow& w) {
  return w.usedShare ? w.usedShare->evidence.observedAt : base::kDistantPast;
}

// A fully used window whose reset lies ahead has already run out, so `now` takes precedence over
// any projection. Without a known future reset, full use alone gives no run-out time here.
std::optional<Instant> runOut(const LimitWindow& w, Instant now) {
  if (w.resetsAt && w.resetsAt->value > now && w.usedShare && w.usedShare->value >= 1) return now;
  if (w.projection) return w.projection->runsOutAt;
  return std::nullopt;
}

// Whether `a` is closer to running out than `b`.
bool tighter(const LimitWindow& a, const LimitWindow& b, Instant now) {
  // The criteria apply in turn: earlier run-out, having a run-out at all, larger used share,
  // earlier reset, having a reset, then identifier text. Each step returns only on a difference,
  // and the identifier at the end keeps the order the same from call to call.
  const auto ra = runOut(a, now);
  const auto rb = runOut(b, now);
  if (ra && rb && *ra != *rb) return *ra < *rb;
  if (ra.has_value() != rb.has_value()) return ra.has_value();
  const double sa = a.usedShare ? a.usedShare->value : 0;
  const double sb = b.usedShare ? b.usedShare->value : 0;
  if (sa != sb) return sa > sb;
  if (a.resetsAt && b.resetsAt && a.resetsAt->value != b.resetsAt->value)
    return a.resetsAt->value < b.resetsAt->value;
  if (a.resetsAt.has_value() != b.resetsAt.has_value()) return a.resetsAt.has_value();
  return a.id.rawValue < b.id.rawValue;
}

}  // namespace

double LimitPolicy::staleInterval(std::optional<double> durationSeconds) {
  if (!durationSeconds || !std::isfinite(*durationSeconds) ||
      *durationSeconds <= kShortWindowSeconds)
    return kShortStaleSeconds;
  // A one-day window of 86400 seconds goes stale after 4320. A seven-day one would give 30240 and
  // is cut to 21600.
  return std::min(*durationSeconds / 20, kLongestStaleSeconds);
}

// An absent activity flag is not the same as a false one: false rules the window out at once,
// while absent still lets an unscoped window through. Windows limited to a model or surface need
// an explicit true.
bool LimitPolicy::applicable(const LimitWindow& w) {
  const bool active = w.isActive && w.isActive->value;
  if (w.isActive && !w.isActive->value) return false;
  if (w.kind == LimitKind::spend || w.kind == LimitKind::other) return false;
  if (w.kind == LimitKind::weeklyScoped || w.scope.modelID)
    return active && (w.scope.modelID || w.scope.surfaceID);
  return !w.scope.surfaceID || active;
}

LimitWindow LimitPolicy::decorate(LimitWindow w, AccountBinding binding, Instant now) const {
  // Clears both derived fields first, so a window never keeps values worked out for an earlier
  // `now`.
  w.projection.reset();
  w.staleAt.reset();
  if (w.usedShare)
    w.staleAt = w.usedShare->evidence.observedAt +
                staleInterval(w.durationSeconds ? std::optional<double>(w.durationSeconds->value)
                                                : std::nullopt);
  // A reset exactly at `now` is already due. This test comes first, so a due reset hides
  // staleness.
  if (w.resetsAt && !(w.resetsAt->value > now)) {
    w.freshness = LimitFreshness::resetDue;
  } else if (!(w.usedShare && *w.staleAt > now && !(w.usedShare->evidence.observedAt > now))) {
    // `staleAt` is set only when there is a used share, so the share must be tested before it is
    // dereferenced. Evidence dated after `now` also counts as stale.
    w.freshness = LimitFreshness::stale;
  } else {
    w.freshness = LimitFreshness::fresh;
    if (binding != AccountBinding::unresolved && applicable(w)) w.projection = project(w, now);
  }
  return w;
}

LimitPolicySnapshot LimitPolicy::snapshot(Instant now) {
  std::map<std::string, LimitAccount> accounts;
  for (const auto& [root, observation] : sources_) {  // roots in ascending order
    const LimitAccount& account = observation.account;
    const auto existingIt = accounts.find(account.id.rawValue);
    const LimitAccount* existing = existingIt == accounts.end() ? nullptr : &existingIt->second;
    std::map<std::string, LimitWindow> windows;
    if (existing)
      for (const auto& w : existing->windows) windows[w.id.rawValue] = w;
    for (const auto& w : account.windows) {
      const auto held = windows.find(w.id.rawValue);
      // On equal stamps the root later in path order wins. Windows taken from `existing` were
      // decorated when their own root was visited, so only the winner is decorated here.
      if (held == windows.end() || usedShareStamp(w) >= usedShareStamp(held->second))
        windows[w.id.rawValue] = decorate(w, account.binding, now);
    }
    // Fields not merged below come from the last root visited for this account.
    LimitAccount joined = account;
    joined.plan = newestObserved(account.plan, existing ? existing->plan : std::nullopt);
    joined.credits = mergeCredits(account.credits, existing ? existing->credits : std::nullopt);
    joined.windows.clear();
    for (auto& [id, w] : windows) joined.windows.push_back(std::move(w));
    accounts[account.id.rawValue] = std::move(joined);
  }

  LimitPolicySnapshot out;
  std::vector<const LimitWindow*> all;
  std::vector<const LimitWindow*> candidates;
  // Every account is moved in before the loop below takes window addresses. Adding accounts after
  // that could reallocate the vector and leave the pointers dangling.
  for (auto& [id, account] : accounts) out.accounts.push_back(std::move(account));
  for (const auto& account : out.accounts) {
    for (const auto& w : account.windows) {
      all.push_back(&w);
      if (account.binding != AccountBinding::unresolved && w.freshness == LimitFreshness::fresh &&
          applicable(w) && w.usedShare)
        candidates.push_back(&w);
    }
  }
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [&](const LimitWindow* a, const LimitWindow* b) { return tighter(*a, *b, now); });
  // With no candidate the earlier choice stays, so a window that has merely gone stale remains
  // named.
  if (!candidates.empty()) lastSelected_ = candidates.front()->id;
  // The remembered window is dropped once it has left the picture or no longer applies. Freshness
  // is not asked for here.
  if (lastSelected_ && std::none_of(all.begin(), all.end(), [&](const LimitWindow* w) {
        return w->id == *lastSelected_ && applicable(*w);
      }))
    lastSelected_.reset();
  out.tightestLimitID = lastSelected_;

  for (const LimitWindow* w : all) {
    for (const auto& t :
         {w->staleAt, w->resetsAt ? std::optional<Instant>(w->resetsAt->value) : std::nullopt,
          w->projection ? std::optional<Instant>(w->projection->runsOutAt) : std::nullopt}) {
      // Only times strictly after `now` count, so a caller waking at the deadline is not given the
      // same moment again. With stale times at 50 and 200, a reset at 120 and `now` at 100, the
      // result is 120.
      if (t && *t > now && (!out.nextDeadline || *t < *out.nextDeadline)) out.nextDeadline = t;
    }
  }
  return out;
}

}  // namespace oskel::engine
