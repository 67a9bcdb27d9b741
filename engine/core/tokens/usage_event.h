#pragma once
// One message's token usage as the database token sources read it, the
// running sums they fold such events into, and the per-session fold that a
// session's token record is built from. The sums remember, per figure, how
// many events reported it, so that a total over events that reported a figure
// only sometimes can be told apart from a complete one.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/model/token_records.h"
#include "engine/core/tokens/output_activity.h"

namespace oskel::engine {

struct UsageEvent {
  std::string sessionID;
  // The producer's identity of this usage within its session: two events
  // with equal session and dedup key are the same usage.
  std::string dedupKey;
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> reasoning;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheWrite;
  std::optional<std::int64_t> total;
  std::optional<Instant> eventAt;
  TokenModelKey model;
  // Which of the message's times `eventAt` came from; not part of equality.
  std::optional<OutputTimestampBasis> hourlyBasis;

  bool operator==(const UsageEvent& o) const {
    return sessionID == o.sessionID && dedupKey == o.dedupKey && input == o.input &&
           output == o.output && reasoning == o.reasoning && cacheRead == o.cacheRead &&
           cacheWrite == o.cacheWrite && total == o.total && eventAt == o.eventAt &&
           model == o.model;
  }
};
Json toJson(const UsageEvent& v);
void fromJson(const Json& j, UsageEvent& out);

struct UsageTotals {
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheWrite;
  std::optional<std::int64_t> total;
  std::int64_t eventCount = 0;
  // Field index (0 input, 1 output, 2 cacheRead, 3 cacheWrite, 4 total) to
  // the number of added events that reported it.
  std::map<int, std::int64_t> reportedCounts;

  // Reasoning is not summed.
  void add(const UsageEvent& event);
  // One optional count into one sum; absent changes nothing. Sums wrap at
  // 64 bits rather than stop the counting.
  void fold(std::optional<std::int64_t>& field, std::optional<std::int64_t> value, int index);
  // Some figure was reported by some but not all of the events.
  bool partialCoverage() const;
  RecordedTokens recorded() const;

  bool operator==(const UsageTotals&) const = default;
};
Json toJson(const UsageTotals& v);
void fromJson(const Json& j, UsageTotals& out);

struct TokenModelEventOrder {
  TokenModelEventOrder() = delete;
  using Key = std::tuple<Instant, std::string, std::string>;
  // (time, provider or "", model or "").
  static Key key(Instant at, const TokenModelKey& model);
  // Time first, then the texts by the code points of their NFC forms.
  static bool less(const Key& a, const Key& b);
};

// The fold of one session's events during one scan; built and read by one
// thread.
struct SessionAccum {
  struct ModelEvent {
    Instant at;
    TokenModelKey model;
    bool operator==(const ModelEvent&) const = default;
  };

  TokenSessionKey key;
  std::optional<OutputActivityAccumulator> outputActivity;
  UsageTotals totals;
  std::map<TokenModelKey, UsageTotals> byModel;
  std::optional<Instant> lastEventAt;
  std::optional<ModelEvent> latestModelEvent;
  bool isComplete = false;

  SessionAccum() = default;
  explicit SessionAccum(TokenSessionKey key) : key(std::move(key)) {}

  void add(const UsageEvent& event, bool outputActivityEnabled);
  // Largest totals first (absent counts as -1), then provider and model
  // texts descending; absent when no model was seen.
  std::optional<std::vector<ModelTokenRecord>> modelRecords(bool parentComplete) const;
};

}  // namespace oskel::engine
