#pragma once
// How many tokens were used in a range of time, optionally cut into
// consecutive bins, with an honest statement of how complete the answer is.
// Also the small integer rules that token arithmetic shares.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

// The range [start, end), and either no bins or bins that tile it exactly.
struct TokenIntervalQuery {
  Instant start;
  Instant end;
  std::vector<TimeInterval> bins;

  // Builds a query, refusing one whose start is not before its end, or whose
  // bins do not run from start to end, each with a positive duration and
  // each ending exactly where the next begins.
  static base::Expected<TokenIntervalQuery> make(Instant start, Instant end,
                                                 std::vector<TimeInterval> bins = {});

  bool operator==(const TokenIntervalQuery&) const = default;
};

// A token figure; the raw values are fixed.
enum class TokenIntervalField : int {
  input = 0,
  output = 1,
  cacheRead = 2,
  cacheWrite = 3,
  total = 4
};
inline constexpr std::array<TokenIntervalField, 5> kAllTokenIntervalFields{
    TokenIntervalField::input, TokenIntervalField::output, TokenIntervalField::cacheRead,
    TokenIntervalField::cacheWrite, TokenIntervalField::total};
constexpr int rawValue(TokenIntervalField f) {
  return static_cast<int>(f);
}
// No field for a raw value outside 0..4.
std::optional<TokenIntervalField> tokenIntervalFieldFromRaw(int raw);

// Summed figures of a set of records.
struct TokenIntervalMeasure {
  RecordedTokens tokens;
  std::optional<std::int64_t> reasoning;  // absent when no record reported one
  bool reasoningIsComplete = false;
  TokenInputSemantics inputSemantics = TokenInputSemantics::unknown;
  std::optional<std::int64_t> recordCount;
  std::int64_t sessionCount = 0;
  bool fieldsComplete = false;
  std::set<TokenIntervalField> fullyReportedFields;

  TokenIntervalMeasure() = default;
  // Without `fullyReportedFields`: all five when `fieldsComplete`, else none.
  TokenIntervalMeasure(
      RecordedTokens tokens, std::optional<std::int64_t> reasoning,
      TokenInputSemantics inputSemantics, std::optional<std::int64_t> recordCount,
      std::int64_t sessionCount, bool fieldsComplete, bool reasoningIsComplete,
      std::optional<std::set<TokenIntervalField>> fullyReportedFields = std::nullopt);

  bool operator==(const TokenIntervalMeasure&) const = default;
};

struct TokenIntervalAmounts {
  TokenIntervalMeasure total;
  std::map<AgentKind, TokenIntervalMeasure> clients;
  std::map<AgentKind, std::map<TokenModelKey, TokenIntervalMeasure>> models;
  bool operator==(const TokenIntervalAmounts&) const = default;
};

// What one source lane contributed and how far it had read.
struct TokenIntervalLaneCoverage {
  AgentKind client = AgentKind::unknown;
  bool firstReadComplete = false;
  bool settled = false;
  bool sourcesCurrentThroughEnd = false;
  bool contributed = false;
  bool provenEmpty = false;
  Instant capturedAt;
  std::optional<std::string> reason;
  bool operator==(const TokenIntervalLaneCoverage&) const = default;
};

struct TokenIntervalBin {
  TimeInterval interval;
  TokenIntervalAmounts amounts;
  bool operator==(const TokenIntervalBin&) const = default;
};

struct [[nodiscard]] TokenIntervalResult {
  TokenIntervalQuery query;
  TokenIntervalAmounts amounts;
  std::vector<TokenIntervalBin> bins;  // one per query bin, in its order
  TokenIntervalAmounts unplaced;
  bool everyRecordPlaced = false;
  bool deduplicationComplete = false;
  std::int64_t fallbackClockCount = 0;
  std::int64_t unknownBasisClockCount = 0;
  std::vector<TokenIntervalLaneCoverage> lanes;

  // Every record of the range was placed by its own clock and no lane can
  // still add any. Never true without lanes.
  bool allocationExact() const;
  // `allocationExact`, and every record reported every summed figure.
  bool isExact() const;

  bool operator==(const TokenIntervalResult&) const = default;
};

// Integer rules of token arithmetic.
struct TokenInteger {
  TokenInteger() = delete;

  // Cuts the fraction toward zero; absent when not finite or outside [-2^63, 2^63).
  static std::optional<std::int64_t> truncating(double value);
  // Rounds down, a negative value counting as 0; absent when not finite or 2^63 or more.
  static std::optional<std::int64_t> whole(double value);

  struct Sum {
    std::int64_t value = 0;
    bool overflow = false;
    bool operator==(const Sum&) const = default;
  };
  // Sums in order, holding at the largest 64-bit value on overflow and going
  // on from there.
  static Sum sum(std::span<const std::int64_t> values);
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TokenIntervalQuery> {
  std::size_t operator()(const oskel::engine::TokenIntervalQuery& q) const noexcept {
    auto mix = [](std::size_t h, std::size_t v) { return h * 31 + v; };
    std::hash<double> d;
    std::size_t h = mix(d(q.start.sinceReference), d(q.end.sinceReference));
    h = mix(h, q.bins.size());
    for (const auto& bin : q.bins) h = mix(mix(h, d(bin.start.sinceReference)), d(bin.duration));
    return h;
  }
};
