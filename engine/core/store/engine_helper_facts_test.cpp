/*
 * Drives the helper-start facts through series of ingests with explicit times, all offsets from
 * New Year. `helper` and `agent` build the smallest records that `ingest` reads. Most cases begin
 * with a first ingest, often an empty one, because that call fixes the receipt time and reports
 * nothing. The later calls then test bursts, held-back starts, the table limits and forgetting,
 * and a last case covers the JSON form.
 */
#include "engine/core/store/engine_helper_facts.h"

#include <gtest/gtest.h>

#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;

// Without an offset the helper has no start, and `ingest` would pass it over.
HelperRecord helper(const std::string& id, const std::string& parent,
                    std::optional<double> startedAfterNewYear) {
  HelperRecord r;
  r.id = HelperID(id);
  r.parentRunID = RunID(parent);
  if (startedAfterNewYear) r.startedAt = kNewYear + *startedAfterNewYear;
  r.evidence.sourceID = "src-" + id;
  return r;
}

// By default the agent is running and currently verified, which is what reporting requires.
Agent agent(const std::string& id, std::vector<HelperRecord> helpers,
            RunState state = RunState::running, Verification verification = Verification::current) {
  Agent a;
  a.id = RunID(id);
  a.projectID = ProjectID("proj");
  a.state = state;
  a.verification = verification;
  a.helpers.records = std::move(helpers);
  return a;
}

std::vector<std::string> idsOf(const EngineHelpersStartedFact& f) {
  std::vector<std::string> out;
  for (const auto& id : f.helperIDs) out.push_back(id.rawValue);
  return out;
}

TEST(EngineHelperFactsTest, FirstIngestOnlyFillsSeenSetsAndBurstsAreAnchored) {
  EngineHelperFacts facts;
  facts.ingest({agent("p", {helper("old", "p", -5)})}, kNewYear);
  EXPECT_TRUE(facts.recent().empty());

  // Starts at 0, 1.5 and 3.0 s after a point: two bursts; 2.0 s apart stays one.
  facts.ingest({agent("p", {helper("old", "p", -5), helper("c", "p", 13), helper("a", "p", 10),
                            helper("b", "p", 11.5), helper("d", "p", 20), helper("e", "p", 22),
                            helper("early", "p", -1), helper("other", "q", 10)})},
               kNewYear + 30);
  ASSERT_EQ(facts.recent().size(), 3u);
  // Only five helpers are reportable: "old" was already seen, "early" started before the first
  // receipt, and "other" names a different parent.
  EXPECT_EQ(idsOf(facts.recent()[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(facts.recent()[0].recordedAt, kNewYear + 10);
  EXPECT_EQ(facts.recent()[0].lastRecordedAt, kNewYear + 11.5);
  EXPECT_EQ(facts.recent()[0].observedAt, kNewYear + 30);
  EXPECT_EQ(facts.recent()[0].evidence[1].sourceID, "src-b");
  EXPECT_EQ(idsOf(facts.recent()[1]), (std::vector<std::string>{"c"}));
  // The starts at 20 and 22 are exactly 2.0 seconds apart, and the window includes its limit.
  EXPECT_EQ(idsOf(facts.recent()[2]), (std::vector<std::string>{"d", "e"}));

  // Seen helpers are never reported again.
  facts.ingest({agent("p", {helper("a", "p", 10)})}, kNewYear + 40);
  EXPECT_EQ(facts.recent().size(), 3u);
}

TEST(EngineHelperFactsTest, FutureStartsWaitAndQuietAgentsSwallowTheirHelpers) {
  EngineHelperFacts facts;
  facts.ingest({}, kNewYear);
  // At 10 seconds "later" has yet to start and stays unmarked. The other two are marked as seen
  // without a fact, since one agent is waiting and the other only last-known.
  facts.ingest(
      {agent("p", {helper("later", "p", 50)}), agent("w", {helper("h", "w", 5)}, RunState::waiting),
       agent("k", {helper("h2", "k", 5)}, RunState::running, Verification::lastKnown)},
      kNewYear + 10);
  EXPECT_TRUE(facts.recent().empty());
  // All three agents are now reportable, but just "later" is still unseen, so there is one fact.
  facts.ingest({agent("p", {helper("later", "p", 50)}), agent("w", {helper("h", "w", 5)}),
                agent("k", {helper("h2", "k", 5)})},
               kNewYear + 60);
  ASSERT_EQ(facts.recent().size(), 1u);
  EXPECT_EQ(facts.recent()[0].parentRunID.rawValue, "p");
}

TEST(EngineHelperFactsTest, BoundsOnRecordsSeenHelpersParentsAndFacts) {
  EngineHelperFacts facts;
  facts.ingest({}, kNewYear);
  // Only the first 64 records are looked at: the 65th never counts.
  std::vector<HelperRecord> many;
  // Starts 3 seconds apart exceed the 2-second window, so each examined helper makes a fact of its
  // own.
  for (int i = 0; i < 65; ++i)
    many.push_back(helper("h" + std::to_string(100 + i), "p", 10 + 3 * i));
  facts.ingest({agent("p", many)}, kNewYear + 1000);
  EXPECT_EQ(facts.recent().size(), 64u);
  // The parent has seen 64 helpers: a new one is ignored.
  many.push_back(helper("zz", "p", 500));
  // The added helper comes after the first 64 records, so it is not examined, and the parent's
  // seen set is full as well.
  facts.ingest({agent("p", many)}, kNewYear + 1001);
  EXPECT_EQ(facts.recent().size(), 64u);

  // 512 parents all in the batch: a 513th is skipped; with one absent, the absent one is evicted.
  std::vector<Agent> batch;
  for (int i = 0; i < 512; ++i) batch.push_back(agent("r" + std::to_string(1000 + i), {}));
  EngineHelperFacts table;
  table.ingest(batch, kNewYear);
  batch.push_back(agent("new", {helper("n", "new", 5)}));
  // The new parent comes last, when the table is full of listed parents, so none can be evicted
  // for it.
  table.ingest(batch, kNewYear + 10);
  EXPECT_EQ(table.parentCount(), 512u);
  EXPECT_TRUE(table.recent().empty());
  batch.erase(batch.begin());
  // The removed agent is the one parent not listed, so it gives up its place. The helper started
  // at 5, after the receipt at 0, and was never marked, so it is reported now.
  table.ingest(batch, kNewYear + 20);
  EXPECT_EQ(table.parentCount(), 512u);
  ASSERT_EQ(table.recent().size(), 1u);
  EXPECT_EQ(table.recent()[0].parentRunID.rawValue, "new");

  // A day away forgets the parent: its helpers count as unseen again.
  EngineHelperFacts forget;
  forget.ingest({}, kNewYear);
  forget.ingest({agent("p", {helper("a", "p", 5)})}, kNewYear + 10);
  // The parent was last seen at 10 seconds, exactly one retention period earlier, which is enough
  // to drop it.
  forget.ingest({}, kNewYear + 10 + 86400);
  forget.ingest({agent("p", {helper("a", "p", 5)})}, kNewYear + 20 + 86400);
  // The same helper gives a second fact, because its start at 5 still lies after the receipt time,
  // which is never reset.
  EXPECT_EQ(forget.recent().size(), 2u);

  // The 257th fact pushes out the oldest.
  EngineHelperFacts cap;
  cap.ingest({}, kNewYear);
  // Each round brings a different parent with one helper, so it adds one fact. The 257 parents
  // stay below the limit of 512.
  for (int i = 0; i < 257; ++i) {
    cap.ingest({agent("p" + std::to_string(i), {helper("x", "p" + std::to_string(i), 5)})},
               kNewYear + 10);
  }
  ASSERT_EQ(cap.recent().size(), 256u);
  EXPECT_EQ(cap.recent().front().parentRunID.rawValue, "p1");
}

TEST(EngineHelperFactsTest, CodingRequiresEveryKey) {
  EngineHelpersStartedFact fact{RunID("r"),   ProjectID("p"), {HelperID("h")}, kNewYear,
                                kNewYear + 1, kNewYear + 2,   {Evidence{}}};
  Json j = toJson(fact);
  EngineHelpersStartedFact back;
  fromJson(j, back);
  EXPECT_EQ(back, fact);
  EXPECT_EQ(back.count(), 1u);
  // With one key gone, reading must throw rather than fall back to a default.
  j.erase("evidence");
  EXPECT_THROW(fromJson(j, back), base::JsonDecodeError);
}

}  // namespace
}  // namespace oskel::engine
