#include "engine/core/analytics/measure_accumulator.h"

#include <limits>

namespace oskel::engine {

void FieldAcc::addSaturating(std::int64_t amount) {
  std::int64_t sum = 0;
  if (!value) {
    value = amount;
  } else if (__builtin_add_overflow(*value, amount, &sum)) {
    value = std::numeric_limits<std::int64_t>::max();
    overflowed = true;
  } else {
    value = sum;
  }
}

void FieldAcc::addRaw(std::optional<std::int64_t> raw, bool& sawNegative) {
  if (!raw) {
    ++missing;
  } else if (*raw < 0) {
    ++excluded;
    sawNegative = true;
  } else {
    addSaturating(*raw);
  }
}

void MeasureAcc::accumulate(const TokenAnalyticsBucket& bucket, bool& sawNegative) {
  ++bucketCount;
  if (!bucket.isComplete) ++partialBuckets;
  const RecordedTokens& t = bucket.tokens;
  switch (bucket.inputSemantics) {
    case TokenInputSemantics::includesCache:
      input.addRaw(t.input, sawNegative);
      break;
    case TokenInputSemantics::unknown:
      ++input.excluded;
      break;
    case TokenInputSemantics::excludesCache:
      if (!t.input || !t.cacheRead || !t.cacheWrite) {
        ++input.missing;
      } else if (*t.input < 0 || *t.cacheRead < 0 || *t.cacheWrite < 0) {
        ++input.excluded;
        sawNegative = true;
      } else if (const auto n = normalizedInput(t, bucket.inputSemantics)) {
        input.addSaturating(*n);
      } else {
        ++input.excluded;
        input.overflowed = true;
      }
      break;
  }
  output.addRaw(t.output, sawNegative);
  cacheRead.addRaw(t.cacheRead, sawNegative);
  cacheWrite.addRaw(t.cacheWrite, sawNegative);
  total.addRaw(t.total, sawNegative);
  records.addRaw(bucket.recordCount, sawNegative);
}

TokenMeasureSet MeasureAcc::measureSet() const {
  return TokenMeasureSet{input.measure(),      output.measure(), cacheRead.measure(),
                         cacheWrite.measure(), total.measure(),  records.measure(),
                         partialBuckets,       bucketCount};
}

}  // namespace oskel::engine
