#pragma once
// Combines the per-lane answers of an interval query (and the placeholders
// of clients no lane served) into one answer, field by field. It never
// deduplicates across lanes: each lane's figures are taken as they are.
// Sums wrap around on 64-bit overflow.

#include <vector>

#include "engine/core/model/token_interval.h"

namespace oskel::engine {

struct TokenIntervalMerger {
  TokenIntervalMerger() = delete;

  static TokenIntervalResult merge(const TokenIntervalQuery& query,
                                   const std::vector<TokenIntervalResult>& results);
  static TokenIntervalAmounts amounts(const std::vector<const TokenIntervalAmounts*>& list);
  static TokenIntervalMeasure measure(const std::vector<const TokenIntervalMeasure*>& list);
};

// Sorts lane coverages by the text of their client, keeping the order of
// coverages of one client.
void sortLanesByClient(std::vector<TokenIntervalLaneCoverage>& lanes);

}  // namespace oskel::engine
