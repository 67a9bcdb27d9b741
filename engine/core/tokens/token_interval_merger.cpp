/*
 * Combines the figures of several interval results by regrouping borrowed pointers and folding
 * them in one place. `merge` collects the amounts, unplaced amounts and bins of each result and
 * hands each group to `amounts`, which splits it into the total, the clients and the models and
 * calls `measure` for each. No measure is copied on the way in, so the inputs must stay alive and
 * unchanged until the call returns. An empty group is valid at each level and gives zero counts
 * and true flags.
 */
#include "engine/core/tokens/token_interval_merger.h"

#include <algorithm>
#include <set>

#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {
namespace {

// An absent value leaves the sum as it is, so a sum is absent only when no input had a value: 10
// and absent give 10, absent and absent stay absent.
void sumInto(std::optional<std::int64_t>& sum, const std::optional<std::int64_t>& value) {
  if (value) addWrapping(sum, *value);
}

}  // namespace

void sortLanesByClient(std::vector<TokenIntervalLaneCoverage>& lanes) {
  std::stable_sort(lanes.begin(), lanes.end(), [](const auto& a, const auto& b) {
    return toString(a.client) < toString(b.client);
  });
}

TokenIntervalMeasure TokenIntervalMerger::measure(
    const std::vector<const TokenIntervalMeasure*>& list) {
  TokenIntervalMeasure out;
  // These starting values are neutral for the folds below: 0 for a sum, true for an "and", and the
  // full field set for an intersection.
  out.recordCount = 0;
  out.fieldsComplete = true;
  out.reasoningIsComplete = true;
  out.fullyReportedFields =
      std::set<TokenIntervalField>(kAllTokenIntervalFields.begin(), kAllTokenIntervalFields.end());
  std::set<TokenInputSemantics> semantics;
  for (const auto* m : list) {
    const auto& t = m->tokens;
    sumInto(out.tokens.input, t.input);
    sumInto(out.tokens.output, t.output);
    sumInto(out.tokens.cacheRead, t.cacheRead);
    sumInto(out.tokens.cacheWrite, t.cacheWrite);
    sumInto(out.tokens.cacheWriteKnownSplit, t.cacheWriteKnownSplit);
    sumInto(out.tokens.cacheWrite1h, t.cacheWrite1h);
    sumInto(out.tokens.total, t.total);
    sumInto(out.reasoning, m->reasoning);
    semantics.insert(m->inputSemantics);
    // Unlike the token sums, one unknown count makes the whole count unknown for good: 5, absent,
    // 2 ends absent, because a reset count never passes this test again.
    if (out.recordCount && m->recordCount) {
      out.recordCount = wrappingAdd(*out.recordCount, *m->recordCount);
    } else {
      out.recordCount.reset();
    }
    out.sessionCount = wrappingAdd(out.sessionCount, m->sessionCount);
    out.fieldsComplete = out.fieldsComplete && m->fieldsComplete;
    out.reasoningIsComplete = out.reasoningIsComplete && m->reasoningIsComplete;
    // The set is intersected with that of each measure that has sessions. A measure with none has
    // nothing to report, and its possibly empty set would otherwise wipe out the result.
    if (m->sessionCount >= 1) {
      std::erase_if(out.fullyReportedFields,
                    [&](TokenIntervalField f) { return !m->fullyReportedFields.contains(f); });
    }
  }
  // One element means that all measures agree. An empty list, or two different values, gives
  // `unknown`.
  out.inputSemantics = semantics.size() == 1 ? *semantics.begin() : TokenInputSemantics::unknown;
  return out;
}

TokenIntervalAmounts TokenIntervalMerger::amounts(
    const std::vector<const TokenIntervalAmounts*>& list) {
  TokenIntervalAmounts out;
  std::vector<const TokenIntervalMeasure*> totals;
  // Kinds are gathered from the `clients` maps alone, so models are carried over only for a kind
  // that has a client measure in some input.
  std::set<AgentKind> kinds;
  for (const auto* a : list) {
    totals.push_back(&a->total);
    for (const auto& [kind, m] : a->clients) kinds.insert(kind);
  }
  // The total is folded from the input totals, not added up from the clients below.
  out.total = measure(totals);
  for (const AgentKind kind : kinds) {
    std::vector<const TokenIntervalMeasure*> clientMeasures;
    std::set<TokenModelKey> models;
    for (const auto* a : list) {
      // An input without this kind is left out of the list rather than added as an empty measure,
      // so it cannot turn the record count or the semantics unknown.
      if (auto it = a->clients.find(kind); it != a->clients.end())
        clientMeasures.push_back(&it->second);
      if (auto it = a->models.find(kind); it != a->models.end()) {
        for (const auto& [model, m] : it->second) models.insert(model);
      }
    }
    out.clients[kind] = measure(clientMeasures);
    for (const auto& model : models) {
      std::vector<const TokenIntervalMeasure*> modelMeasures;
      for (const auto* a : list) {
        auto it = a->models.find(kind);
        if (it == a->models.end()) continue;
        if (auto m = it->second.find(model); m != it->second.end())
          modelMeasures.push_back(&m->second);
      }
      out.models[kind][model] = measure(modelMeasures);
    }
  }
  return out;
}

TokenIntervalResult TokenIntervalMerger::merge(const TokenIntervalQuery& query,
                                               const std::vector<TokenIntervalResult>& results) {
  TokenIntervalResult out;
  out.query = query;
  std::vector<const TokenIntervalAmounts*> amountsList, unplacedList;
  out.everyRecordPlaced = true;
  out.deduplicationComplete = true;
  for (const auto& r : results) {
    amountsList.push_back(&r.amounts);
    unplacedList.push_back(&r.unplaced);
    out.everyRecordPlaced = out.everyRecordPlaced && r.everyRecordPlaced;
    out.deduplicationComplete = out.deduplicationComplete && r.deduplicationComplete;
    out.fallbackClockCount = wrappingAdd(out.fallbackClockCount, r.fallbackClockCount);
    out.unknownBasisClockCount = wrappingAdd(out.unknownBasisClockCount, r.unknownBasisClockCount);
    out.lanes.insert(out.lanes.end(), r.lanes.begin(), r.lanes.end());
  }
  out.amounts = amounts(amountsList);
  out.unplaced = amounts(unplacedList);
  // A result short of bins counts as empty amounts for the bins it lacks.
  for (std::size_t i = 0; i < query.bins.size(); ++i) {
    std::vector<const TokenIntervalAmounts*> binAmounts;
    for (const auto& r : results) {
      if (i < r.bins.size()) binAmounts.push_back(&r.bins[i].amounts);
    }
    // Bins are matched by position and the interval comes from the query, so the answer has
    // exactly one bin per query bin, and surplus bins of a result are ignored.
    out.bins.push_back(TokenIntervalBin{query.bins[i], amounts(binAmounts)});
  }
  sortLanesByClient(out.lanes);
  return out;
}

}  // namespace oskel::engine
