#include "engine/core/analytics/measure_accumulator.h"

namespace oskel::engine {

namespace {

using Part = MeasureShare::Part;

Part partOf(std::optional<std::int64_t> raw, bool& negative) {
  if (!raw) return {0, Part::missing};
  if (*raw < 0) {
    negative = true;
    return {0, Part::excluded};
  }
  return {*raw, Part::add};
}

}  // namespace

void FieldAcc::addSaturating(std::int64_t amount) {
  measure_sums::addSaturating(*this, amount);
}

void FieldAcc::addRaw(std::optional<std::int64_t> raw, bool& sawNegative) {
  measure_sums::addPart(*this, partOf(raw, sawNegative));
}

MeasureShare MeasureShare::of(const TokenAnalyticsBucket& bucket) {
  MeasureShare share;
  share.partial = !bucket.isComplete;
  const RecordedTokens& t = bucket.tokens;
  switch (bucket.inputSemantics) {
    case TokenInputSemantics::includesCache:
      share.input = partOf(t.input, share.negative);
      break;
    case TokenInputSemantics::unknown:
      share.input = {0, Part::excluded};
      break;
    case TokenInputSemantics::excludesCache:
      if (!t.input || !t.cacheRead || !t.cacheWrite) {
        share.input = {0, Part::missing};
      } else if (*t.input < 0 || *t.cacheRead < 0 || *t.cacheWrite < 0) {
        share.input = {0, Part::excluded};
        share.negative = true;
      } else if (const auto n = normalizedInput(t, bucket.inputSemantics)) {
        share.input = {*n, Part::add};
      } else {
        share.input = {0, Part::overflowing};
      }
      break;
  }
  share.output = partOf(t.output, share.negative);
  share.cacheRead = partOf(t.cacheRead, share.negative);
  share.cacheWrite = partOf(t.cacheWrite, share.negative);
  share.total = partOf(t.total, share.negative);
  share.records = partOf(bucket.recordCount, share.negative);
  return share;
}

void MeasureAcc::accumulate(const TokenAnalyticsBucket& bucket, bool& sawNegative) {
  add(MeasureShare::of(bucket), sawNegative);
}

TokenMeasureSet MeasureAcc::measureSet() const {
  return TokenMeasureSet{input.measure(),      output.measure(), cacheRead.measure(),
                         cacheWrite.measure(), total.measure(),  records.measure(),
                         partialBuckets,       bucketCount};
}

}  // namespace oskel::engine
