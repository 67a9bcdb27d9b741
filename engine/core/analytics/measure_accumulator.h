#pragma once
// Sums of analytics buckets that keep their gaps visible: per field, the
// buckets that did not report it, the values refused (negative, or an input
// that cannot be compared or summed), and whether the sum hit the 64-bit
// ceiling; per measure, the incomplete buckets and the bucket count. A
// negative value also raises the report's one `sawNegative` flag.

#include <cstdint>
#include <limits>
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

// One bucket's part in every measure it counts in, worked out once: per
// field, the value to add or the counter to raise instead.
struct MeasureShare {
  struct Part {
    enum Effect : std::uint8_t { add, missing, excluded, overflowing };
    std::int64_t value = 0;
    Effect effect = missing;
  };
  Part input, output, cacheRead, cacheWrite, total, records;
  bool partial = false;
  bool negative = false;  // some value was refused for being negative

  static MeasureShare of(const TokenAnalyticsBucket& bucket);
};

// The sums serve both the report's working accumulators and the measure
// sets of its lists, which have the same fields, so that a list entry can
// be summed in place. Inline: a report adds each bucket to several
// measures.
namespace measure_sums {

// `sum + amount`, held at the 64-bit ceiling; `overflowed` is set when it
// had to be.
inline std::int64_t saturatedSum(std::int64_t sum, std::int64_t amount, bool& overflowed) {
  std::int64_t result = 0;
  if (!__builtin_add_overflow(sum, amount, &result)) return result;
  overflowed = true;
  return std::numeric_limits<std::int64_t>::max();
}

template <class Field>
inline void addSaturating(Field& field, std::int64_t amount) {
  field.value = field.value ? saturatedSum(*field.value, amount, field.overflowed) : amount;
}

template <class Field>
inline void addPart(Field& field, const MeasureShare::Part& part) {
  using Part = MeasureShare::Part;
  if (part.effect == Part::add) {
    addSaturating(field, part.value);
    return;
  }
  ++(part.effect == Part::missing ? field.missing : field.excluded);
  if (part.effect == Part::overflowing) field.overflowed = true;
}

// Calls `f` on each of the six fields of `into` with the same field of
// `from` (a share, a measure set or an accumulator: they name them alike).
template <class Into, class From, class F>
inline void eachField(Into& into, const From& from, F f) {
  f(into.input, from.input);
  f(into.output, from.output);
  f(into.cacheRead, from.cacheRead);
  f(into.cacheWrite, from.cacheWrite);
  f(into.total, from.total);
  f(into.records, from.records);
}

template <class Set>
inline void addShare(Set& set, const MeasureShare& share, bool& sawNegative) {
  ++set.bucketCount;
  if (share.partial) ++set.partialBuckets;
  eachField(set, share, [](auto& field, const MeasureShare::Part& part) { addPart(field, part); });
  if (share.negative) sawNegative = true;
}

// Adds the sums of `from` to `into`. Accepted values are never negative, so
// sums merged this way come out as if every bucket had been added to `into`
// itself: the same value, held at the same ceiling, with the same counts.
template <class Field, class FromField>
inline void mergeField(Field& into, const FromField& from) {
  if (from.value) addSaturating(into, *from.value);
  into.missing += from.missing;
  into.excluded += from.excluded;
  if (from.overflowed) into.overflowed = true;
}

template <class Set, class FromSet>
inline void merge(Set& into, const FromSet& from) {
  into.bucketCount += from.bucketCount;
  into.partialBuckets += from.partialBuckets;
  eachField(into, from, [](auto& field, const auto& other) { mergeField(field, other); });
}

}  // namespace measure_sums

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
  void add(const MeasureShare& share, bool& sawNegative) {
    measure_sums::addShare(*this, share, sawNegative);
  }
  TokenMeasureSet measureSet() const;
};

// The same sums kept straight in a report's measure set (the fields of a
// `MeasureAcc` under their report names).
inline void accumulateMeasures(TokenMeasureSet& set, const MeasureShare& share, bool& sawNegative) {
  measure_sums::addShare(set, share, sawNegative);
}

}  // namespace oskel::engine
