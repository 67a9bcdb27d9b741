/*
 * Sorts six hand-made buckets with the order under test and reads the result back through a number
 * that each bucket carries in its record count.
 */
#include "engine/core/tokens/token_bucket_order.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace oskel::engine {
namespace {

TokenAnalyticsBucket bucket(std::string root, std::string session, std::optional<std::string> day,
                            std::optional<std::string> model, std::int64_t tag) {
  TokenAnalyticsBucket b;
  b.key.session = TokenSessionKey{AgentKind::claude, std::move(root), std::move(session)};
  b.key.day = std::move(day);
  b.key.model.modelID = std::move(model);
  // The record count takes no part in the order, so it can name the bucket after sorting.
  b.recordCount = tag;
  return b;
}

TEST(TokenBucketOrder, RootSessionDayModel) {
  // Buckets 4 and 5 tie on the day, so model "a" puts 5 first; bucket 3, without a model, comes
  // before "z".
  std::vector<TokenAnalyticsBucket> buckets{
      bucket("/b", "s", "2024-05-01", "m", 1),          bucket("/a", "t", std::nullopt, "m", 2),
      bucket("/a", "s", "2024-05-02", std::nullopt, 3), bucket("/a", "s", "", "m", 4),
      bucket("/a", "s", std::nullopt, "a", 5),          bucket("/a", "s", "2024-05-02", "z", 6),
  };
  std::stable_sort(buckets.begin(), buckets.end(), tokenBucketOrder);
  std::vector<std::int64_t> order;
  for (const auto& b : buckets) order.push_back(*b.recordCount);
  // An absent and an empty day sort alike, then by model; ties keep their order.
  EXPECT_EQ(order, (std::vector<std::int64_t>{5, 4, 3, 6, 2, 1}));
}

}  // namespace
}  // namespace oskel::engine
