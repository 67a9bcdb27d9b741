#pragma once
// Everything a database token source read from one data root: the usage
// events of its messages and the sessions known only by their sums, with
// what the producer could not vouch for. A root counts as complete only when
// it has no malformed rows and is neither truncated nor unverified.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/tokens/usage_event.h"

namespace oskel::engine {

struct RootExtraction {
  struct AggregateSession {
    std::string sessionID;
    RecordedTokens totals;
    std::optional<std::int64_t> reasoning;
    std::optional<Instant> lastEventAt;
    // Set by the producer for a session active within its time window.
    std::optional<Instant> touchedDuringWindow;
    bool operator==(const AggregateSession&) const = default;
  };

  std::vector<UsageEvent> events;
  std::vector<AggregateSession> aggregateSessions;
  std::int64_t malformedRows = 0;
  bool truncated = false;
  bool aggregateActiveDuringToday = false;
  bool unverified = false;

  bool isComplete() const { return malformedRows <= 0 && !truncated && !unverified; }
  bool operator==(const RootExtraction&) const = default;
};
Json toJson(const RootExtraction::AggregateSession& v);
void fromJson(const Json& j, RootExtraction::AggregateSession& out);
Json toJson(const RootExtraction& v);
void fromJson(const Json& j, RootExtraction& out);

// What scanning one root gave: an extraction, a reason it is unavailable,
// or nothing there.
struct RootScanOutcome {
  struct Extracted {
    RootExtraction extraction;
    bool operator==(const Extracted&) const = default;
  };
  struct Unavailable {
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };
  struct Absent {
    bool operator==(const Absent&) const = default;
  };
  std::variant<Extracted, Unavailable, Absent> value = Absent{};
  bool operator==(const RootScanOutcome&) const = default;
};

}  // namespace oskel::engine
