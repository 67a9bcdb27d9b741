/*
 * Checks the Claude source's contribution bookkeeping by calling it directly, with no transcript
 * read and no merge run. The helpers file a claim by hand in the file's state, the root's claim
 * table and the file's merge record, then have addContrib or subtractContrib move the event in or
 * out. The tests read the session, day and contributor aggregates that result. Each test builds
 * its own source, so no counts carry over between them.
 */
#include <gtest/gtest.h>

#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {
namespace {

using Source = ClaudeTokenRecordSource;
const TokenCalendar kClaimUtc = TokenCalendar::utc();
const std::string kRoot = "root";
const Instant kTen = *kClaimUtc.instant(2024, 5, 2, 10);

// The day is fixed whatever time is given, so a time passed here should fall on 2 May 2024 UTC for
// the event to be consistent.
ClaudeCompactEvent event(int output, Instant at, const std::string& model = "opus",
                         const std::string& session = "s") {
  ClaudeUsageEvent e;
  e.dayKey = "2024-05-02";
  e.timestamp = at;
  e.sessionId = session;
  e.model = model;
  e.input = 1;
  e.output = output;
  return ClaudeCompactEvent(e, session);
}

Source::MergeMeta meta(bool exact = true) {
  Source::MergeMeta m;
  m.canonicalRoot = kRoot;
  m.exact = exact;
  return m;
}

// Events land here when they keep the default session and their record has kRoot as its root.
const TokenSessionKey kSession{AgentKind::claude, kRoot, "s"};

std::int64_t output(const TokenFieldTotals& t) {
  return t.output.value_or(0);
}

// A keyed reply that `path` wins, counted as the merge step counts it.
void addOwned(Source& source, const std::string& path, const TokenClaimHash& hash,
              const ClaudeCompactEvent& e, bool exact = true) {
  // An existing record is kept, so `exact` has effect only on the first claim added for a path.
  auto& m = source.mergeMeta.try_emplace(path, meta(exact)).first->second;
  m.claimHashes.insert(hash);
  source.files[path].keyedClaims[hash] = e;
  source.keyedClaims[kRoot].insert_or_assign(hash,
                                             Source::ClaudeClaimRecord(path, std::nullopt, e));
  source.addContrib(e, path, m, hash);
}

void subtractOwned(Source& source, const std::string& path, const TokenClaimHash& hash) {
  // A copy, because the subtraction needs the winning event and the table's own record is erased
  // just after. The file's state keeps its claim; only the table and the merge record lose it.
  const auto record = source.keyedClaims[kRoot].at(hash);
  source.subtractContrib(record.winnerEvent, path, source.mergeMeta.at(path), hash);
  source.keyedClaims[kRoot].erase(hash);
  source.mergeMeta.at(path).claimHashes.erase(hash);
}

TEST(ClaudeClaimContributions, AddAndSubtractAreInverse) {
  Source source(kClaimUtc);
  const auto early = event(10, kTen, "opus"), late = event(20, kTen + 3600, "sonnet");
  addOwned(source, "a", {1, 0}, early);
  addOwned(source, "a", {2, 0}, late);
  ASSERT_TRUE(source.mergeSessions.contains(kSession));
  auto& accum = source.mergeSessions.at(kSession);
  EXPECT_EQ(output(accum.totals), 30);
  EXPECT_EQ(accum.lastEventAt, kTen + 3600);
  EXPECT_EQ(accum.latestModelEvent->model.modelID, "sonnet");
  // Contributors are counted in events, not files: two claims from one file make 2.
  EXPECT_EQ(source.mergeContributors.at(kSession).at("a"), 2);

  // Taking the latest event out falls back to the remaining one.
  subtractOwned(source, "a", {2, 0});
  EXPECT_EQ(output(source.mergeSessions.at(kSession).totals), 10);
  // A latest time cannot be undone by arithmetic as a total can (30 - 20 = 10), so it has to come
  // from the events that remain.
  EXPECT_EQ(source.mergeSessions.at(kSession).lastEventAt, kTen);
  EXPECT_EQ(source.mergeSessions.at(kSession).latestModelEvent->model.modelID, "opus");
  EXPECT_FALSE(source.mergeSessions.at(kSession).modelBuckets.contains(
      TokenModelKey{std::nullopt, "sonnet"}));
  EXPECT_EQ(output(source.mergeDayTotals.at("2024-05-02")), 10);

  // The last one takes the session, the day and its models with it.
  subtractOwned(source, "a", {1, 0});
  EXPECT_FALSE(source.mergeSessions.contains(kSession));
  EXPECT_FALSE(source.mergeContributors.contains(kSession));
  EXPECT_FALSE(source.contributedSessions.contains("a"));
  EXPECT_TRUE(source.mergeDayTotals.empty());
  EXPECT_TRUE(source.mergeDayModels.empty());
  EXPECT_TRUE(source.dirtySessionPublications.contains(kSession));
}

TEST(ClaudeClaimContributions, UndatedEvents) {
  Source source(kClaimUtc);
  ClaudeUsageEvent undated;
  undated.sessionId = "s";
  undated.output = 3;
  const ClaudeCompactEvent e(undated, "s");
  addOwned(source, "a", {1, 0}, e);
  EXPECT_EQ(source.mergeSessions.at(kSession).lastEventAt, kDistantPast);
  EXPECT_EQ(output(source.mergeDayTotals.at("")), 3);
  addOwned(source, "a", {2, 0}, event(1, kTen));
  // An undated event added after a dated one must not pull the session's latest time back.
  addOwned(source, "a", {3, 0}, e);
  EXPECT_EQ(source.mergeSessions.at(kSession).lastEventAt, kTen);
  subtractOwned(source, "a", {2, 0});  // only undated events remain
  EXPECT_EQ(source.mergeSessions.at(kSession).lastEventAt, kDistantPast);
}

TEST(ClaudeClaimContributions, BucketsCountTheirEvents) {
  Source source(kClaimUtc);
  addOwned(source, "a", {1, 0}, event(1, kTen));
  addOwned(source, "a", {2, 0}, event(1, kTen));
  const ClaudeUnkeyedBucketKey key{"s", "2024-05-02", "opus"};
  ClaudeUnkeyedBucket bucket;
  // One minute before the keyed events, so the bucket raises the counts without becoming the
  // session's latest event.
  for (int i = 0; i < 3; ++i) bucket.add(event(4, kTen - 60));
  auto& m = source.mergeMeta.at("a");
  m.mergedUnkeyedBuckets[key] = bucket;
  source.addBucketContrib(key, bucket, "a", m);
  // A bucket weighs as many events as it holds: 2 keyed + 3 bucketed = 5, with output 2 * 1 + 3 *
  // 4 = 14.
  EXPECT_EQ(source.mergeContributors.at(kSession).at("a"), 5);
  EXPECT_EQ(output(source.mergeSessions.at(kSession).totals), 14);

  // The local copy stays valid for the subtraction, while the record no longer offers the bucket
  // to anything rebuilt from it.
  m.mergedUnkeyedBuckets.erase(key);
  source.subtractBucketContrib(key, bucket, "a", m);
  EXPECT_EQ(source.mergeContributors.at(kSession).at("a"), 2);
  EXPECT_EQ(output(source.mergeSessions.at(kSession).totals), 2);
  EXPECT_EQ(source.mergeSessions.at(kSession).lastEventAt, kTen);  // not the bucket's earlier time
}

TEST(ClaudeClaimContributions, CompletenessFollowsTheContributors) {
  Source source(kClaimUtc);
  addOwned(source, "exact", {1, 0}, event(1, kTen));
  EXPECT_TRUE(source.mergeSessions.at(kSession).complete);
  addOwned(source, "partial", {2, 0}, event(1, kTen), false);
  EXPECT_FALSE(source.mergeSessions.at(kSession).complete);
  subtractOwned(source, "partial", {2, 0});
  // The record of "partial" still exists and is still inexact, but with no event left in the
  // session it no longer counts against completeness.
  EXPECT_TRUE(source.mergeSessions.at(kSession).complete);
}

// Unkeyed lines merged one by one enter the output activity with their
// times; withdrawing their bucket must take those times out, not only lower
// the count of outputs without a time.
TEST(ClaudeClaimContributions, WithdrawnBucketLeavesNoTimedOutput) {
  Source source(kClaimUtc, true);
  addOwned(source, "keyed", {1, 0}, event(5, kTen));

  const ClaudeUnkeyedBucketKey key{"s", "2024-05-02", "opus"};
  auto& m = source.mergeMeta.try_emplace("lines", meta()).first->second;
  // The bucket key has no hour, so the events at 11:00 and 12:00 share one bucket while each
  // enters the activity with its own time.
  for (int hour : {1, 2}) {
    const auto e = event(7, kTen + hour * 3600.0);
    m.mergedUnkeyedBuckets[key].add(e);
    source.addContrib(e, "lines", m, std::nullopt);
  }
  auto activity = source.mergeSessions.at(kSession).outputActivity;
  ASSERT_TRUE(activity && activity->activity(true));
  EXPECT_EQ(activity->activity(true)->at, kTen + 7200);

  const auto bucket = m.mergedUnkeyedBuckets.at(key);
  source.subtractBucketContrib(key, bucket, "lines", m);
  activity = source.mergeSessions.at(kSession).outputActivity;
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->unknown(), 0);
  ASSERT_TRUE(activity->activity(true));
  EXPECT_EQ(activity->activity(true)->at, kTen);
  // 5 + 7 + 7 = 19 before the withdrawal, and the bucket takes its 14 back out.
  EXPECT_EQ(output(source.mergeSessions.at(kSession).totals), 5);
}

}  // namespace
}  // namespace oskel::engine
