/*
 * Shows that one object can offer the record source, its refinements and change reporting
 * together, and can be used through each of them. The refinements inherit the record source
 * virtually, so FullSource has a single such base and converts to it without ambiguity. A scan
 * through that base updates the state that change reporting reads back, while the remaining calls
 * return fixed or echoed results.
 */
#include "engine/core/model/token_sources.h"

#include <gtest/gtest.h>

#include <memory>

namespace oskel::engine {
namespace {

// A source offering every interface, as the fullest real sources do.
class FullSource final : public TokenAnalyticsSource,
                         public TokenIntervalSource,
                         public TokenActivitySource,
                         public TokenRunSpanSource,
                         public TokenLogCacheFlushing,
                         public TokenRecordChangeReporting {
 public:
  // One override answers for all the refinements, because they share the virtual base.
  AgentKind kind() const override { return AgentKind::codex; }

  // Updates both members that change reporting reads. A home directory of "/home/u" gives the
  // single root "/home/u/.codex/sessions".
  TokenRecordSnapshot scan(const TokenRecordScanContext& context) override {
    ++scans_;
    roots_ = std::vector<std::string>{context.homeDirectory + "/.codex/sessions"};
    return TokenRecordSnapshot(kind(), {}, std::nullopt, context.now);
  }

  TokenAnalyticsSnapshot analyticsSnapshot() override {
    return {kind(), {}, Instant{1}, "UTC", false, "not yet collected"};
  }

  TokenIntervalResult intervalSnapshot(const TokenIntervalQuery& query) override {
    TokenIntervalResult r;
    r.query = query;
    return r;
  }

  TokenActivityResult activitySnapshot(const TokenActivityQuery& query) override {
    return {query, {}, {}, false};
  }

  std::map<std::string, TokenRunSpanOutcome> runSpans(
      const std::vector<TokenRunSpanQuery>& queries) override {
    std::map<std::string, TokenRunSpanOutcome> out;
    // Assigning by run identifier leaves one entry if an identifier is repeated; no queries give
    // an empty map.
    for (const auto& q : queries)
      out[q.runID] = TokenRunSpanOutcome::absent(TokenRunSpanAbsence::noSessionRecords);
    return out;
  }

  std::optional<TokenHourlyOutput> flushTokenCache() override { return std::nullopt; }

  std::optional<std::vector<std::string>> lastScanRoots() const override { return roots_; }
  // False until scan has run once.
  bool lastScanSettled() const override { return scans_ > 0; }

 private:
  int scans_ = 0;
  // Stays absent until the first scan, which keeps "not scanned" distinct from an empty list of
  // roots.
  std::optional<std::vector<std::string>> roots_;
};

TEST(TokenSources, OneSourceServesEveryInterface) {
  auto source = std::make_unique<FullSource>();
  TokenRecordSource& records = *source;  // one shared record source, not one per refinement
  TokenRecordChangeReporting& changes = *source;
  // Has to come before the scan below, which fills in the roots.
  EXPECT_FALSE(changes.lastScanRoots().has_value());

  TokenRecordScanContext context;
  context.now = Instant{50};
  context.homeDirectory = "/home/u";
  auto snapshot = records.scan(context);
  EXPECT_EQ(snapshot.kind, AgentKind::codex);
  EXPECT_EQ(snapshot.capturedAt, Instant{50});
  EXPECT_EQ(changes.lastScanRoots(), (std::vector<std::string>{"/home/u/.codex/sessions"}));
  EXPECT_TRUE(changes.lastScanSettled());

  // A static_cast can't go down from a virtual base, so code that holds just the record source
  // needs dynamic_cast to find a refinement. It must reach the same subobject as the direct
  // conversion from FullSource.
  EXPECT_EQ(dynamic_cast<TokenRunSpanSource*>(&records),
            static_cast<TokenRunSpanSource*>(source.get()));
  auto query = TokenRunSpanQuery("r1", AgentKind::codex, "s", std::nullopt, Instant{0}, Instant{1},
                                 Instant{1}, std::nullopt, {});
  auto outcomes = static_cast<TokenRunSpanSource&>(*source).runSpans({query});
  // Stops the test here if the key is missing, since at() below would throw.
  ASSERT_EQ(outcomes.count("r1"), 1u);
  EXPECT_EQ(outcomes.at("r1").absence(), TokenRunSpanAbsence::noSessionRecords);
  auto interval = *TokenIntervalQuery::make(Instant{0}, Instant{10});
  EXPECT_EQ(static_cast<TokenIntervalSource&>(*source).intervalSnapshot(interval).query, interval);
  EXPECT_FALSE(static_cast<TokenLogCacheFlushing&>(*source).flushTokenCache().has_value());
}

}  // namespace
}  // namespace oskel::engine
