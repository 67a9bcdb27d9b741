/*
 * Carries hourly token output from single hours up to a whole feed: hours form a partition, a
 * partition hangs under a session or a day, and `TokenHourlyOutput` gathers those lists with the
 * instance and revision they belong to. The coverage structs sum the same split up per client and
 * per day. The structs are plain values compared field by field. `SessionHourlyOutput`,
 * `HourlyDayKey` and `TokenHourlyOutput` get no JSON functions here, unlike the others.
 */
#pragma once
// Output tokens placed into the hours in which they were produced, and the
// statement of how much of a day's output could be placed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

// Declaration order matters: it is the iteration order of the `bases` map in `TokenOutputHour`.
enum class OutputTimestampBasis {
  assistantMessage,
  tokenCountEvent,
  bareUsageEvent,
  lastAcceptedTokenEventFallback,
  responseMetrics,
  nodeCreatedFallback,
  messageCreated,
  messageUpdatedFallback,
  messageCreatedColumnFallback,
  cachedEventBasisUnavailable,
};
std::string_view toString(OutputTimestampBasis v);
std::optional<OutputTimestampBasis> parseOutputTimestampBasis(std::string_view text);
Json toJson(OutputTimestampBasis v);
void fromJson(const Json& j, OutputTimestampBasis& out);

struct TokenOutputHour {
  Instant start;  // a whole multiple of 3600 s since 1970 (hours cut in universal time)
  TokenModelKey model;
  std::int64_t output = 0;
  // Share of the output per basis. Reading does not tie the shares to `output`: an hour with
  // output 1 and a single share of 9 is accepted, so code that fills the map keeps the two in
  // step.
  std::map<OutputTimestampBasis, std::int64_t> bases;
  bool operator==(const TokenOutputHour&) const = default;
};
Json toJson(const TokenOutputHour& v);
void fromJson(const Json& j, TokenOutputHour& out);

// With a total of 500 and hours of 120 and 80, 200 is attributed and 300 is not. A total of 0 is a
// known figure and yields 0 unattributed, while an absent total yields none.
struct TokenOutputPartition {
  std::optional<std::int64_t> total;
  std::vector<TokenOutputHour> hours;

  // Sum of the hours' output; wraps around instead of failing.
  std::int64_t attributed() const;
  // Absent without a total; wraps around instead of failing.
  std::optional<std::int64_t> unattributed() const;

  // Compares the hours in order, so the same hours listed in another order are unequal.
  bool operator==(const TokenOutputPartition&) const = default;
};
Json toJson(const TokenOutputPartition& v);
void fromJson(const Json& j, TokenOutputPartition& out);

struct SessionHourlyOutput {
  TokenSessionKey key;
  TokenOutputPartition partition;
  bool operator==(const SessionHourlyOutput&) const = default;
};

struct DayHourlyOutput {
  std::string day;  // yyyy-MM-dd in timeZoneID
  std::string timeZoneID;
  TokenModelKey model;
  TokenOutputPartition partition;
  bool operator==(const DayHourlyOutput&) const = default;
};
Json toJson(const DayHourlyOutput& v);
void fromJson(const Json& j, DayHourlyOutput& out);

// Orders by day, then time zone, then model, which is what lets `changedKeys` be a `std::set`.
struct HourlyDayKey {
  std::string day;
  std::string timeZoneID;
  TokenModelKey model;
  bool operator==(const HourlyDayKey&) const = default;
  auto operator<=>(const HourlyDayKey&) const = default;
};

struct TokenHourlyOutput {
  std::string instance;  // a UUID; a new value means earlier revisions no longer apply
  std::uint64_t revision = 0;
  std::string checkpoint;
  std::optional<std::string> restartCheckpoint;
  std::vector<DayHourlyOutput> restartDays;
  std::vector<SessionHourlyOutput> sessions;
  std::vector<DayHourlyOutput> days;
  // An absent set and an empty set are different values and compare unequal.
  std::optional<std::set<HourlyDayKey>> changedKeys;
  std::optional<TimeInterval> window;
  std::optional<std::string> reportingTimeZoneID;
  std::optional<std::string> cacheCheckpoint;
  bool operator==(const TokenHourlyOutput&) const = default;
};

// Holds its figures as stored values, where `TokenOutputPartition` computes them. Setting one does
// not update the others: 12 reported with 10 attributed needs 2 written as unattributed.
struct ClientHourlyCoverage {
  AgentKind client = AgentKind::unknown;
  bool attributionAvailable = false;
  std::optional<std::int64_t> reportedOutput;
  std::int64_t attributedOutput = 0;
  std::optional<std::int64_t> unattributedOutput;
  std::vector<OutputTimestampBasis> bases;
  bool operator==(const ClientHourlyCoverage&) const = default;
};
Json toJson(const ClientHourlyCoverage& v);
void fromJson(const Json& j, ClientHourlyCoverage& out);

struct DayHourlyCoverage {
  std::int64_t attributedOutput = 0;
  std::optional<std::int64_t> unattributedOutput;
  std::vector<ClientHourlyCoverage> clients;
  bool timeZoneRebucketExact = false;
  bool persisted = false;
  std::optional<Instant> observedThrough;
  bool operator==(const DayHourlyCoverage&) const = default;
};
Json toJson(const DayHourlyCoverage& v);
void fromJson(const Json& j, DayHourlyCoverage& out);

}  // namespace oskel::engine
