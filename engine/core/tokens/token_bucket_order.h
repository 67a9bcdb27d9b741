#pragma once
// The one order of analytics buckets that the log-based token sources
// publish: storage root, session id, day (an absent and an empty day sort
// alike), then model id (absent as empty). Used with a stable sort.

#include "engine/core/model/token_analytics.h"

namespace oskel::engine {

bool tokenBucketOrder(const TokenAnalyticsBucket& a, const TokenAnalyticsBucket& b);

}  // namespace oskel::engine
