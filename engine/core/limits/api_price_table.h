#pragma once
// What a day's token use would have cost at the model vendors' published
// pay-per-token API prices. A rate is US dollars per million tokens, which is
// micro-dollars per token, so rate × count sums to micro-dollars. Rates are
// kept as texts so that they keep their exact digits, and all money
// arithmetic is exact decimal: a price is exact, a lower bound, or unknown.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "engine/core/limits/exact_decimal.h"
#include "engine/core/model/amounts.h"
#include "engine/core/model/day_totals.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

struct APIModelPrices {
  std::optional<std::string> input;  // input not served from a cache
  std::optional<std::string> output;
  std::optional<std::string> cacheRead;
  std::optional<std::string> cacheWrite5m;
  std::optional<std::string> cacheWrite1h;
  std::optional<std::string> cacheWriteUnsplit;
  // The model's prices grow with the request's size: the table's rates only
  // give a lower bound.
  std::optional<bool> requestSizeTiered;
  bool operator==(const APIModelPrices&) const = default;
};
Json toJson(const APIModelPrices& v);
void fromJson(const Json& j, APIModelPrices& out);

struct APIPriceEvaluation {
  std::optional<ExactDecimal> microUSD;  // absent when the amounts cannot be priced
  MeasureQuality quality = MeasureQuality::lowerBound;
  static APIPriceEvaluation unknown() { return {}; }
  bool operator==(const APIPriceEvaluation&) const = default;
};

struct APIPriceLoadError {
  enum class Kind { invalidTable, unreadable, malformed };
  Kind kind = Kind::invalidTable;
  std::string message;
  bool operator==(const APIPriceLoadError&) const = default;
};

struct APIPriceTable {
  static constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;
  static constexpr std::string_view kResourceName = "APIPrices.json";

  std::int64_t schemaVersion = 1;
  std::string tableID;
  std::string source;
  std::string version;
  bool fixtureOnly = false;  // prices apply only to models named "fixture-..."
  std::string currency = "USD";
  std::map<std::string, APIModelPrices>
      models;  // by the model id the agents report, compared exactly
  std::optional<std::string> priceDate;
  bool operator==(const APIPriceTable&) const = default;

  // The table shipped in the resources folder beside the running program.
  [[nodiscard]] static base::Expected<APIPriceTable, APIPriceLoadError> bundled();
  [[nodiscard]] static base::Expected<APIPriceTable, APIPriceLoadError> load(
      const std::string& path);
  // The folder "resources" beside the running program.
  static std::optional<std::string> resourceFolder();

  APIPriceEvaluation evaluate(const std::optional<std::string>& model,
                              const TokenAmounts& tokens) const;
  // The value of one day of token records of all agents, in micro-dollars;
  // absent when nothing could be priced or the arithmetic left the range.
  std::optional<APIValue> dayValue(const std::vector<TokenRecordSnapshot>& snapshots,
                                   Instant dayStart) const;

  // Whether `text` is a rate: digits, optionally "." and digits, at most 64 bytes.
  static bool isValidRate(std::string_view text);
};
Json toJson(const APIPriceTable& v);
void fromJson(const Json& j, APIPriceTable& out);

}  // namespace oskel::engine
