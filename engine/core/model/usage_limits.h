#pragma once
// Usage-limit accounts of subscription agents: their windows, credits, and
// the fields the limit policy derives (freshness, staleness, projection).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/day_totals.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class LimitKind { session, weeklyAll, weeklyScoped, rate, spend, other };
std::string_view toString(LimitKind v);
std::optional<LimitKind> parseLimitKind(std::string_view text);
Json toJson(LimitKind v);
void fromJson(const Json& j, LimitKind& out);

enum class LimitFreshness { fresh, stale, resetDue };
std::string_view toString(LimitFreshness v);
std::optional<LimitFreshness> parseLimitFreshness(std::string_view text);
Json toJson(LimitFreshness v);
void fromJson(const Json& j, LimitFreshness& out);

enum class AccountBinding { verifiedAccount, localRootEpoch, unresolved };
std::string_view toString(AccountBinding v);
std::optional<AccountBinding> parseAccountBinding(std::string_view text);
Json toJson(AccountBinding v);
void fromJson(const Json& j, AccountBinding& out);

struct LimitScope {
  std::string bucket;  // the source's own name of the window
  std::optional<std::string> modelID;
  std::optional<std::string> surfaceID;
  bool operator==(const LimitScope&) const = default;
};
Json toJson(const LimitScope& v);
void fromJson(const Json& j, LimitScope& out);

// When a window runs out at the present pace.
struct LimitProjection {
  Instant runsOutAt;
  Instant basisStart;
  Instant basisEnd;
  std::int64_t observations = 0;
  double usedSharePerSecond = 0;
  bool operator==(const LimitProjection&) const = default;
};
Json toJson(const LimitProjection& v);
void fromJson(const Json& j, LimitProjection& out);

// Every observed figure is optional: absent means the source did not report it.
struct LimitWindow {
  WindowID id;
  LimitKind kind = LimitKind::other;
  std::string label;
  LimitScope scope;
  std::optional<Observed<double>> usedShare;  // fraction; 1.0 is all of it
  std::optional<Observed<Instant>> resetsAt;
  std::optional<Observed<double>> durationSeconds;
  std::optional<Observed<Instant>> cycleStart;
  std::optional<Observed<Money>> spendUsed;
  std::optional<Observed<Money>> spendCap;
  std::optional<Observed<bool>> isActive;
  LimitFreshness freshness = LimitFreshness::stale;
  std::optional<Instant> staleAt;  // absent when there is no used share
  std::optional<LimitProjection> projection;
  bool operator==(const LimitWindow&) const = default;
};
Json toJson(const LimitWindow& v);
void fromJson(const Json& j, LimitWindow& out);

struct Credits {
  std::optional<Observed<std::string>> balance;  // as the source writes it, not parsed
  std::optional<Observed<bool>> unlimited;
  std::optional<Observed<std::int64_t>> resetsAvailable;
  std::optional<Observed<Instant>> nextExpiry;
  bool operator==(const Credits&) const = default;
};
Json toJson(const Credits& v);
void fromJson(const Json& j, Credits& out);

struct LimitAccount {
  AccountID id;
  ClientKind client = ClientKind::claude;
  AccountBinding binding = AccountBinding::unresolved;
  std::string displayName;
  std::optional<Observed<std::string>> plan;
  std::vector<LimitWindow> windows;
  std::optional<Credits> credits;
  bool operator==(const LimitAccount&) const = default;
};
Json toJson(const LimitAccount& v);
void fromJson(const Json& j, LimitAccount& out);

}  // namespace oskel::engine
