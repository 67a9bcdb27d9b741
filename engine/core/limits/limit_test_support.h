/*
 * Builds readings from the inside out: evidence wraps a time, observed wraps a value, window
 * collects the values that are given, and reading packs windows into one observation.
 */
#pragma once
// Small builders of limit readings for the limit tests.

#include <string>

#include "engine/core/limits/limit_identity.h"
#include "engine/core/limits/limit_policy.h"

namespace oskel::engine::testing {

// A fixed present; tests place their times relative to it and need no wall clock.
inline constexpr Instant kNow{800000000.0};

inline Evidence evidenceAt(Instant at) {
  return Evidence{EvidenceKind::usageLog, "test", std::nullopt, at};
}

template <class T>
Observed<T> observed(T value, Instant at) {
  return Observed<T>{std::move(value), evidenceAt(at)};
}

// An omitted optional leaves its field unset. Those given share one evidence time, which may
// differ from the time of the reading around it.
inline LimitWindow window(std::string id, std::optional<double> share, Instant at,
                          std::optional<Instant> resetsAt = std::nullopt,
                          std::optional<double> duration = std::nullopt,
                          LimitKind kind = LimitKind::session) {
  LimitWindow w;
  w.id = WindowID(std::move(id));
  w.kind = kind;
  w.label = w.id.rawValue;
  w.scope.bucket = w.id.rawValue;
  if (share) w.usedShare = observed(*share, at);
  if (resetsAt) w.resetsAt = observed(*resetsAt, at);
  if (duration) w.durationSeconds = observed(*duration, at);
  return w;
}

// Readings are complete by default, so pass false where windows held earlier must survive.
inline PassiveLimitObservation reading(std::string root, std::string account,
                                       AccountBinding binding, std::vector<LimitWindow> windows,
                                       Instant at, bool complete = true) {
  PassiveLimitObservation o;
  o.sourceRoot = std::move(root);
  o.account.id = AccountID(std::move(account));
  o.account.client = ClientKind::codex;
  o.account.binding = binding;
  o.account.displayName = "Codex";
  o.account.windows = std::move(windows);
  o.observedAt = at;
  o.completeWindows = complete;
  return o;
}

}  // namespace oskel::engine::testing
