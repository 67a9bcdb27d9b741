#pragma once
// Running sums of token amounts over usage events in which any figure may be
// missing, with per-figure counts of the events that reported it and those
// that did not, so a consumer can tell a complete figure from a partial one.
// Sums wrap around on 64-bit overflow; nothing here fails.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_interval.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

struct TokenFieldTotals {
  using Amount = std::optional<std::int64_t>;

  Amount input;
  Amount output;
  Amount cacheRead;
  Amount cacheWrite;
  // Cache writes of only the events that reported both the amount and its
  // one-hour part, that part, and the number of those events.
  Amount cacheWriteKnownSplit;
  Amount cacheWrite1h;
  Amount cacheWriteSplitEventCount;
  Amount total;
  std::int64_t eventCount = 0;
  // Indexed by `TokenIntervalField`: events that reported the figure, and not.
  std::array<std::int64_t, 5> presentPerField{};
  std::array<std::int64_t, 5> absentPerField{};

  void add(Amount input, Amount output, Amount cacheRead, Amount cacheWrite, Amount cacheWrite1h,
           Amount total);
  // The exact inverse of `add` with the same arguments.
  void subtract(Amount input, Amount output, Amount cacheRead, Amount cacheWrite,
                Amount cacheWrite1h, Amount total);
  void add(const TokenFieldTotals& other);
  void subtract(const TokenFieldTotals& other);

  RecordedTokens recorded() const;
  // Some figure was reported by some events and missing from others.
  bool partialCoverage() const;
  // Figures no event failed to report (all five for empty totals).
  std::set<TokenIntervalField> fullyReportedFields() const;

  bool operator==(const TokenFieldTotals&) const = default;
};

// Absent figures are left out; "eventCount", "presentPerField" and
// "absentPerField" are required, and each array must hold five counts.
Json toJson(const TokenFieldTotals& v);
void fromJson(const Json& j, TokenFieldTotals& out);

struct TokenLogAggregation {
  TokenLogAggregation() = delete;

  // One record per model: models without an identifier first, then by
  // identifier and provider in text order.
  static std::vector<ModelTokenRecord> breakdown(
      const std::map<TokenModelKey, TokenFieldTotals>& buckets, bool complete);
};

}  // namespace oskel::engine
