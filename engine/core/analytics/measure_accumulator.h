#pragma once
// Sums of analytics buckets that keep their gaps visible: per field, the
// buckets that did not report it, the values refused (negative, or an input
// that cannot be compared or summed), and whether the sum hit the 64-bit
// ceiling; per measure, the incomplete buckets and the bucket count. A
// negative value also raises the report's one `sawNegative` flag.

#include <cstdint>
#include <optional>

#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_analytics_report.h"

namespace oskel::engine {

struct FieldAcc {
  std::optional<std::int64_t> value;
  std::int64_t missing = 0;
  std::int64_t excluded = 0;
  bool overflowed = false;

  void addRaw(std::optional<std::int64_t> raw, bool& sawNegative);
  // Adds a value known to be usable, holding the sum at the ceiling.
  void addSaturating(std::int64_t amount);
  TokenFieldMeasure measure() const {
    return TokenFieldMeasure{value, missing, excluded, overflowed};
  }
};

struct MeasureAcc {
  FieldAcc input;  // with the cache included
  FieldAcc output;
  FieldAcc cacheRead;
  FieldAcc cacheWrite;
  FieldAcc total;
  FieldAcc records;
  std::int64_t partialBuckets = 0;
  std::int64_t bucketCount = 0;

  void accumulate(const TokenAnalyticsBucket& bucket, bool& sawNegative);
  TokenMeasureSet measureSet() const;
};

}  // namespace oskel::engine
