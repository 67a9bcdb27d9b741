/*
 * Keeps sums of token figures beside counts of the events that reported them, and lets events or
 * whole totals be added and taken out again. The counts, not the sums, decide when a figure turns
 * absent: once its last reporting event is subtracted it is cleared instead of left at zero. The
 * state can be written to JSON and read back, or turned into one sorted record per model whose
 * completeness draws on those counts.
 */
#include "engine/core/tokens/token_field_totals.h"

#include <algorithm>

#include "base/utf8.h"
#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {
namespace {

using Amount = TokenFieldTotals::Amount;

// The positions here pair with presentPerField and absentPerField and with the raw values of
// TokenIntervalField; moving an entry would credit a sum to another figure's counters. The
// pointers reach into t, so they are good only while t lives.
std::array<Amount*, 5> measured(TokenFieldTotals& t) {
  return {&t.input, &t.output, &t.cacheRead, &t.cacheWrite, &t.total};
}
std::array<const Amount*, 5> measured(const TokenFieldTotals& t) {
  return {&t.input, &t.output, &t.cacheRead, &t.cacheWrite, &t.total};
}

// Texts in order of Unicode scalar values after canonical normalisation.
bool textBefore(std::string_view a, std::string_view b) {
  return base::compareNfcCodePoints(a, b) < 0;
}

}  // namespace

void TokenFieldTotals::add(Amount inputAmount, Amount outputAmount, Amount cacheReadAmount,
                           Amount cacheWriteAmount, Amount cacheWrite1hAmount, Amount totalAmount) {
  ++eventCount;
  // Only an event with both numbers enters the split. Adding 40 cache writes with a one-hour part
  // of 15 gives 40, 15 and a count of 1, while 40 without that part raises cacheWrite alone.
  if (cacheWriteAmount && cacheWrite1hAmount) {
    addWrapping(cacheWriteKnownSplit, *cacheWriteAmount);
    addWrapping(cacheWrite1h, *cacheWrite1hAmount);
    cacheWriteSplitEventCount = cacheWriteSplitEventCount.value_or(0) + 1;
  }
  const std::array<Amount, 5> args{inputAmount, outputAmount, cacheReadAmount, cacheWriteAmount,
                                   totalAmount};
  auto fields = measured(*this);
  for (std::size_t i = 0; i < 5; ++i) {
    // A reported 0 takes this branch too, so the sum becomes 0 instead of staying absent and the
    // event counts as present.
    if (args[i]) {
      addWrapping(*fields[i], *args[i]);
      ++presentPerField[i];
    } else {
      ++absentPerField[i];
    }
  }
}

// Expects an event that was added earlier with the same arguments, as the counters go down
// unchecked.
void TokenFieldTotals::subtract(Amount inputAmount, Amount outputAmount, Amount cacheReadAmount,
                                Amount cacheWriteAmount, Amount cacheWrite1hAmount,
                                Amount totalAmount) {
  --eventCount;
  if (cacheWriteAmount && cacheWrite1hAmount) {
    cacheWriteKnownSplit = wrappingSubtract(cacheWriteKnownSplit.value_or(0), *cacheWriteAmount);
    cacheWrite1h = wrappingSubtract(cacheWrite1h.value_or(0), *cacheWrite1hAmount);
    cacheWriteSplitEventCount = cacheWriteSplitEventCount.value_or(0) - 1;
    // Clearing all three together makes the result equal to totals that never saw a split, which
    // the memberwise comparison would deny if zeros stayed.
    if (*cacheWriteSplitEventCount == 0) {
      cacheWriteKnownSplit.reset();
      cacheWrite1h.reset();
      cacheWriteSplitEventCount.reset();
    }
  }
  const std::array<Amount, 5> args{inputAmount, outputAmount, cacheReadAmount, cacheWriteAmount,
                                   totalAmount};
  auto fields = measured(*this);
  for (std::size_t i = 0; i < 5; ++i) {
    if (args[i]) {
      *fields[i] = wrappingSubtract(fields[i]->value_or(0), *args[i]);
      // The sum cannot serve as the test, since 0 may be the sum of reported zeros. With two
      // reporting events the count goes from 2 to 1 and the figure stays; at 0 it becomes absent.
      if (--presentPerField[i] == 0) fields[i]->reset();
    } else {
      --absentPerField[i];
    }
  }
}

void TokenFieldTotals::add(const TokenFieldTotals& other) {
  eventCount += other.eventCount;
  if (other.cacheWriteKnownSplit && other.cacheWrite1h) {
    addWrapping(cacheWriteKnownSplit, *other.cacheWriteKnownSplit);
    addWrapping(cacheWrite1h, *other.cacheWrite1h);
    cacheWriteSplitEventCount =
        cacheWriteSplitEventCount.value_or(0) + other.cacheWriteSplitEventCount.value_or(0);
  }
  for (std::size_t i = 0; i < 5; ++i) {
    presentPerField[i] += other.presentPerField[i];
    absentPerField[i] += other.absentPerField[i];
  }
  auto fields = measured(*this);
  auto theirs = measured(other);
  for (std::size_t i = 0; i < 5; ++i) {
    if (*theirs[i]) addWrapping(*fields[i], **theirs[i]);
  }
}

void TokenFieldTotals::subtract(const TokenFieldTotals& other) {
  eventCount -= other.eventCount;
  if (other.cacheWriteKnownSplit && other.cacheWrite1h) {
    cacheWriteKnownSplit =
        wrappingSubtract(cacheWriteKnownSplit.value_or(0), *other.cacheWriteKnownSplit);
    cacheWrite1h = wrappingSubtract(cacheWrite1h.value_or(0), *other.cacheWrite1h);
    const std::int64_t count =
        cacheWriteSplitEventCount.value_or(0) - other.cacheWriteSplitEventCount.value_or(0);
    if (count == 0) {
      cacheWriteKnownSplit.reset();
      cacheWrite1h.reset();
      cacheWriteSplitEventCount.reset();
    } else {
      cacheWriteSplitEventCount = count;
    }
  }
  // The counters go down first because the loop below clears a figure by its new count, not its
  // old one.
  for (std::size_t i = 0; i < 5; ++i) {
    presentPerField[i] -= other.presentPerField[i];
    absentPerField[i] -= other.absentPerField[i];
  }
  auto fields = measured(*this);
  auto theirs = measured(other);
  for (std::size_t i = 0; i < 5; ++i) {
    if (!*theirs[i]) continue;
    *fields[i] = wrappingSubtract(fields[i]->value_or(0), **theirs[i]);
    if (presentPerField[i] == 0) fields[i]->reset();
  }
}

RecordedTokens TokenFieldTotals::recorded() const {
  RecordedTokens r;
  r.input = input;
  r.output = output;
  r.cacheRead = cacheRead;
  r.cacheWrite = cacheWrite;
  r.cacheWriteKnownSplit = cacheWriteKnownSplit;
  r.cacheWrite1h = cacheWrite1h;
  r.total = total;
  return r;
}

bool TokenFieldTotals::partialCoverage() const {
  for (std::size_t i = 0; i < 5; ++i) {
    // A figure that no event reported does not count as partial. Two events of which one gave
    // input leave 1 and 1 here, hence true; without input from either they leave 0 and 2.
    if (presentPerField[i] > 0 && absentPerField[i] > 0) return true;
  }
  return false;
}

std::set<TokenIntervalField> TokenFieldTotals::fullyReportedFields() const {
  std::set<TokenIntervalField> out;
  for (auto field : kAllTokenIntervalFields) {
    if (absentPerField[static_cast<std::size_t>(rawValue(field))] == 0) out.insert(field);
  }
  return out;
}

Json toJson(const TokenFieldTotals& v) {
  return JsonObjectWriter()
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .optional("cacheWriteKnownSplit", v.cacheWriteKnownSplit)
      .optional("cacheWrite1h", v.cacheWrite1h)
      .optional("cacheWriteSplitEventCount", v.cacheWriteSplitEventCount)
      .optional("total", v.total)
      .field("eventCount", v.eventCount)
      .raw("presentPerField", Json(v.presentPerField))
      .raw("absentPerField", Json(v.absentPerField))
      .take();
}

namespace {

std::array<std::int64_t, 5> readFiveCounts(const Json& j) {
  std::vector<std::int64_t> counts;
  fromJson(j, counts);
  // Checked before indexing, so that a shorter or longer array is refused instead of being read
  // past its end or cut.
  if (counts.size() != 5) base::throwDecode("expected exactly five counts");
  return {counts[0], counts[1], counts[2], counts[3], counts[4]};
}

}  // namespace

void fromJson(const Json& j, TokenFieldTotals& out) {
  JsonObjectReader r(j, "token field totals");
  // Filled apart and assigned last, so a decoding error raised on the way leaves out as it was.
  TokenFieldTotals t;
  r.optional("input", t.input);
  r.optional("output", t.output);
  r.optional("cacheRead", t.cacheRead);
  r.optional("cacheWrite", t.cacheWrite);
  r.optional("cacheWriteKnownSplit", t.cacheWriteKnownSplit);
  r.optional("cacheWrite1h", t.cacheWrite1h);
  r.optional("cacheWriteSplitEventCount", t.cacheWriteSplitEventCount);
  r.optional("total", t.total);
  r.required("eventCount", t.eventCount);
  t.presentPerField = r.requiredWith("presentPerField", readFiveCounts);
  t.absentPerField = r.requiredWith("absentPerField", readFiveCounts);
  out = t;
}

std::vector<ModelTokenRecord> TokenLogAggregation::breakdown(
    const std::map<TokenModelKey, TokenFieldTotals>& buckets, bool complete) {
  std::vector<ModelTokenRecord> records;
  records.reserve(buckets.size());
  for (const auto& [model, totals] : buckets) {
    // Both conditions must hold: a model with partial coverage is incomplete even when the caller
    // passes true.
    records.push_back(
        ModelTokenRecord{model, totals.recorded(), complete && !totals.partialCoverage()});
  }
  // Stable, so keys whose texts compare equal after normalisation keep the map's order.
  std::stable_sort(
      records.begin(), records.end(), [](const ModelTokenRecord& a, const ModelTokenRecord& b) {
        const auto& am = a.model.modelID;
        const auto& bm = b.model.modelID;
        if (am.has_value() != bm.has_value()) return !am.has_value();
        // Two absent identifiers skip this and, like two equal ones, leave the decision to the
        // provider.
        if (am) {
          if (int c = base::compareNfcCodePoints(*am, *bm); c != 0) return c < 0;
        }
        return textBefore(a.model.providerID.value_or(""), b.model.providerID.value_or(""));
      });
  return records;
}

}  // namespace oskel::engine
