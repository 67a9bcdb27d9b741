/*
 * Checks how runs are matched to recorded tokens, with evidence and reading state built by hand.
 * The runs derive from one span on 2 May 2024, and a harness hands the same evidence to each
 * request while counting the requests. The tests cover early answers and shared requests, then the
 * reasons for refusing a run beside accepted counterparts, and finally the sums on their own.
 */
#include "engine/core/tokens/token_run_span_builder.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::evidenceItem;
using testing::utcTime;
using testing::withInterval;
using Absence = TokenRunSpanAbsence;

const Instant kSpanStart = utcTime(2024, 5, 2, 10);
const Instant kCertain = utcTime(2024, 5, 2, 11);
const Instant kObserved = utcTime(2024, 5, 2, 11, 0, 30);
const TokenRunSpanBuilder::Lane kReady{true, true, true, utcTime(2024, 5, 3), true};

// dayShift is added to the instants as seconds, so three days is 3 * 86400.
TokenRunSpanQuery run(std::string id, bool endProved = true, std::vector<Instant> shared = {},
                      std::optional<std::string> rootKey = std::nullopt, double dayShift = 0) {
  return TokenRunSpanQuery(std::move(id), AgentKind::claude, "s", std::move(rootKey),
                           kSpanStart + dayShift, kCertain + dayShift, kObserved + dayShift,
                           endProved, std::move(shared));
}

struct SpanHarness {
  std::vector<UsageIntervalEvidence> items;
  int calls = 0;
  std::map<std::string, TokenRunSpanOutcome> build(const std::vector<TokenRunSpanQuery>& queries,
                                                   TokenRunSpanBuilder::Lane lane = kReady) {
    // The provider ignores the window it is asked for and returns all items, so leaving out
    // records of other days is up to the builder. Each cluster adds one to calls.
    return TokenRunSpanBuilder::build(queries, lane, TokenCalendar::utc(),
                                      [&](const TokenIntervalQuery&) {
                                        ++calls;
                                        return items;
                                      });
  }
  TokenRunSpanOutcome one(TokenRunSpanQuery q = run("r")) { return build({q}).at(q.runID); }
};

TEST(TokenRunSpanBuilder, NotYetAndClusters) {
  SpanHarness h;
  h.items = {evidenceItem("s", kSpanStart + 60)};
  auto lane = kReady;
  // One unset flag is enough to hold back the whole batch, before evidence is requested.
  lane.complete = false;
  auto outcomes = h.build({run("a"), run("b")}, lane);
  EXPECT_TRUE(outcomes.at("a").isNotYet());
  EXPECT_EQ(h.calls, 0);

  lane = kReady;
  lane.capturedAt = utcTime(2024, 5, 10);
  auto late = run("late");
  // One second short of settled, so only this run is too early. Runs "a" and "b" share the 2 May
  // window and "c", three days on, needs its own: two requests.
  late.settleAt = lane.capturedAt + 1;
  outcomes =
      h.build({run("a"), run("b"), run("c", true, {}, std::nullopt, 3 * 86400.0), late}, lane);
  EXPECT_TRUE(outcomes.at("late").isNotYet());
  ASSERT_TRUE(outcomes.at("a").asPlaced());
  EXPECT_EQ(outcomes.at("a").asPlaced()->figures.output, 5);
  EXPECT_EQ(h.calls, 2);
}

TEST(TokenRunSpanBuilder, Absences) {
  auto fallback = evidenceItem("s", kSpanStart - 3600);  // outside the run, inside the day
  fallback.basis = OutputTimestampBasis::nodeCreatedFallback;
  auto incomplete = evidenceItem("s", kSpanStart + 1);
  incomplete.bucket.isComplete = false;
  auto otherRoot = evidenceItem("s", kSpanStart + 1);
  otherRoot.bucket.key.session.storageRoot = "/elsewhere";
  // The run goes from 10:00 to 11:00, observed until 11:00:30. Some cases come in pairs that
  // differ in the query alone: two roots are ambiguous until the query names one, and a record at
  // exactly 11:00 is refused or counted depending on whether the end is proved.
  struct Case {
    const char* name;
    std::vector<UsageIntervalEvidence> items;
    TokenRunSpanQuery query;
    std::optional<Absence> expected;  // none: placed
  } cases[] = {
      {"no records", {}, run("r"), Absence::noSessionRecords},
      {"two roots",
       {evidenceItem("s", kSpanStart + 1), otherRoot},
       run("r"),
       Absence::ambiguousSession},
      {"root chosen",
       {evidenceItem("s", kSpanStart + 1), otherRoot},
       run("r", true, {}, runRootKey(std::string("/root"))),
       std::nullopt},
      {"fallback clock",
       {fallback, evidenceItem("s", kSpanStart + 1)},
       run("r"),
       Absence::approximateClock},
      {"at certain end, end unproved",
       {evidenceItem("s", kCertain)},
       run("r", false),
       Absence::uncertainEnd},
      {"at certain end, end proved", {evidenceItem("s", kCertain)}, run("r", true), std::nullopt},
      {"shared instant",
       {evidenceItem("s", kSpanStart + 5)},
       run("r", true, {kSpanStart + 5}),
       Absence::ambiguousBoundary},
      {"span holds a shared instant",
       {withInterval(evidenceItem("s", std::nullopt), kSpanStart, 100)},
       run("r", true, {kSpanStart + 50}),
       Absence::ambiguousBoundary},
      {"span starts before the run",
       {withInterval(evidenceItem("s", std::nullopt), kSpanStart - 10, 100)},
       run("r"),
       Absence::unplacedRecords},
      {"no time at all",
       {evidenceItem("s", std::nullopt, "2024-05-02")},
       run("r"),
       Absence::unplacedRecords},
      {"all after the run", {evidenceItem("s", kObserved + 60)}, run("r"), Absence::nothingInSpan},
      {"incomplete", {incomplete}, run("r"), Absence::incompleteRecords},
  };
  for (const auto& c : cases) {
    SpanHarness h;
    h.items = c.items;
    auto outcome = h.one(c.query);
    if (c.expected) {
      EXPECT_EQ(outcome.absence(), c.expected) << c.name;
    } else {
      EXPECT_TRUE(outcome.asPlaced()) << c.name;
    }
  }
}

TEST(TokenRunSpanBuilder, Figures) {
  // Buckets a and b differ only in whitespace around the model name and in cache writes, so they
  // form one opus group. Output is 5 + 5 + 1 = 11 in all and 5 + 5 = 10 for opus; c has no model
  // and lands last.
  TokenAnalyticsBucket a;
  a.key.model.modelID = " opus ";
  a.tokens = RecordedTokens(10, 5, 2, std::nullopt);
  a.inputSemantics = TokenInputSemantics::excludesCache;
  TokenAnalyticsBucket b = a;
  b.key.model.modelID = "opus\n";
  // On its own b would come to 10 + 2 + 1 = 13 input, but a has no such sum, so the total stays
  // absent.
  b.tokens.cacheWrite = 1;
  TokenAnalyticsBucket c;
  c.tokens = RecordedTokens(7, 1, 0, 0);
  c.inputSemantics = TokenInputSemantics::includesCache;

  auto f = TokenRunSpanBuilder::figures({&a, &b, &c});
  EXPECT_FALSE(f.input);  // a has no cache writes to add
  EXPECT_EQ(f.output, 11);
  EXPECT_FALSE(f.cacheWrite);
  ASSERT_EQ(f.models->size(), 2u);
  EXPECT_EQ((*f.models)[0].model, "opus");
  EXPECT_EQ((*f.models)[0].output, 10);
  EXPECT_FALSE((*f.models)[1].model);
  EXPECT_EQ((*f.models)[1].input, 7);

  // Adding 1 to the largest 64-bit value overflows, and the negative cache read is refused. Each
  // figure fails alone: cache writes still add up to a present 0.
  TokenAnalyticsBucket huge = c;
  huge.tokens.output = std::numeric_limits<std::int64_t>::max();
  TokenAnalyticsBucket negative = c;
  negative.tokens.cacheRead = -1;
  auto g = TokenRunSpanBuilder::figures({&c, &huge, &negative});
  EXPECT_FALSE(g.output);
  EXPECT_FALSE(g.cacheRead);
  EXPECT_EQ(g.cacheWrite, 0);
}

}  // namespace
}  // namespace oskel::engine
