/*
 * Builds small snapshots by hand, runs them through TokenAnalyticsEngine::report and checks the
 * totals, slices, row order and coverage lines that come back. The helpers query, bucket and
 * snapshot make plain, complete inputs, and a test then changes the fields it is about. Most tests
 * state their expected figures directly; the seeded one draws 400 buckets per kind, turns each
 * report into text with printed and compares a hash of that text with a stored number. The same
 * snapshots then go through the overload that writes into a kept report, which must equal a fresh
 * report after each query. Tests share no data, so they can run in any order.
 */
#include "engine/core/analytics/token_analytics_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/hash.h"
#include "engine/core/tokens/token_test_support.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

using testing::utcTime;
using Preset = TokenAnalyticsQuery::Preset;

// Leaves the kind and model filters and the custom days at their defaults; a test that needs them
// sets them on the result. The staleness limit of 3600 seconds is what the ages in ScreeningLines
// are chosen around.
TokenAnalyticsQuery query(Preset preset, Instant asOf, std::string zone = "UTC") {
  TokenAnalyticsQuery q;
  q.preset = preset;
  q.asOf = asOf;
  q.timeZone = std::move(zone);
  q.staleAfter = 3600;
  return q;
}

// The kind goes into the session key, not into the snapshot. A bucket meant for a snapshot of
// another kind must name that kind here, or it stays a devin bucket wherever it is put.
TokenAnalyticsBucket bucket(std::string session, std::optional<std::string> day, std::int64_t total,
                            std::string root = "/r", AgentKind kind = AgentKind::devin,
                            TokenModelKey model = {"p", "m"}) {
  TokenAnalyticsBucket b;
  b.key.session = TokenSessionKey{kind, std::move(root), std::move(session)};
  b.key.day = std::move(day);
  b.key.model = std::move(model);
  // Only the last count varies. It is not the sum of the others (1 + 1 + 0 + 0), so a test that
  // expects a total of 5 also shows that the recorded total is used as given.
  b.tokens = RecordedTokens(1, 1, 0, 0, total);
  b.inputSemantics = TokenInputSemantics::excludesCache;
  b.recordCount = 1;
  b.isComplete = true;
  return b;
}

// The kind given here is not copied into the buckets and need not match theirs;
// OneSessionHoweverItsBucketsCome relies on that. The zone is the one the buckets' days were
// counted in, and a test sets it to something other than UTC to get a snapshot that doesn't fit
// the query.
TokenAnalyticsSnapshot snapshot(AgentKind kind, std::vector<TokenAnalyticsBucket> buckets,
                                Instant capturedAt, std::string zone = "UTC") {
  TokenAnalyticsSnapshot s;
  s.kind = kind;
  s.buckets = std::move(buckets);
  s.capturedAt = capturedAt;
  s.timeZoneIdentifier = std::move(zone);
  s.isComplete = true;
  return s;
}

TEST(TokenAnalyticsEngine, Ranges) {
  const Instant asOf = utcTime(2024, 3, 5, 12);
  // A missing bound becomes "-", so an unexpected open range fails the comparison with readable
  // text instead of reading an empty optional.
  const auto range = [&](Preset p, std::string zone = "UTC") {
    const auto r = TokenAnalyticsEngine::report({}, query(p, asOf, zone));
    return std::make_pair(r.rangeStartDay.value_or("-"), r.rangeEndDay.value_or("-"));
  };
  // Both ends count: 28 and 29 February plus 1 to 5 March make seven days. The leap day is inside
  // the range, so plain month arithmetic that forgot it would start a day early.
  EXPECT_EQ(range(Preset::last7Days),
            std::make_pair(std::string("2024-02-28"), std::string("2024-03-05")));
  // Also inclusive: 25 days from 5 to 29 February and 5 in March make 30.
  EXPECT_EQ(range(Preset::last30Days),
            std::make_pair(std::string("2024-02-05"), std::string("2024-03-05")));
  const auto today = TokenAnalyticsEngine::report({}, query(Preset::today, asOf));
  EXPECT_EQ(today.rangeStartDay, "2024-03-05");
  EXPECT_TRUE(today.coverage.empty());
  EXPECT_EQ(today.sourcesTotal, 0);
  EXPECT_FALSE(today.lastCollectedAt);
  // Kiritimati is 14 hours ahead of UTC, so noon on 5 March there is already 02:00 on 6 March.
  // "Today" must come from the query's zone, not from the UTC date.
  EXPECT_EQ(range(Preset::today, "Pacific/Kiritimati").first, "2024-03-06");

  const struct {
    std::optional<std::string> start, end;
    const char* line;
  } invalid[] = {
      {"2024-05-10", "2024-05-01", "(2024-05-10..2024-05-01)"},
      {"2024-5-1", "2024-05-01", "(2024-5-1..2024-05-01)"},
      {"2024-02-30", "2024-03-01", "(2024-02-30..2024-03-01)"},
      {std::nullopt, "2024-03-01", "(nil..2024-03-01)"},
  };
  // The four cases are days in the wrong order, a month and day without leading zeros, a day that
  // doesn't exist, and a missing start, which the line prints as nil. The snapshot holds a bucket
  // on 2024-03-01, so a range that was wrongly accepted or treated as unbounded could show up as a
  // count.
  for (const auto& c : invalid) {
    auto q = query(Preset::custom, asOf);
    q.customStartDay = c.start;
    q.customEndDay = c.end;
    const auto r = TokenAnalyticsEngine::report(
        {snapshot(AgentKind::devin, {bucket("s", "2024-03-01", 5)}, asOf)}, q);
    // Exactly one line: an invalid range is reported alone, with no lines about the snapshots
    // beside it. The ASSERT also guards the index into coverage below.
    ASSERT_EQ(r.coverage.size(), 1u);
    EXPECT_EQ(r.coverage[0], std::string("report: custom range invalid ") + c.line +
                                 " \xE2\x80\x94 expected yyyy-MM-dd, start \xE2\x89\xA4 end");
    EXPECT_EQ(r.measures.bucketCount, 0);
    EXPECT_EQ(r.sourcesReporting, 0);
  }
}

TEST(TokenAnalyticsEngine, ScreeningLines) {
  const Instant asOf = utcTime(2024, 3, 5, 12);
  // Three conditions on one source: unavailable, incomplete and 7200 seconds old against a limit
  // of 3600. Each gets its own line, so none of them hides the others.
  auto unavailable = snapshot(AgentKind::opencode, {}, asOf - 7200);
  unavailable.unavailableReason = "gone";
  unavailable.isComplete = false;
  // The first devin snapshot is exactly 3600 seconds old and gets no stale line, so the age has to
  // exceed the limit. The second devin snapshot is newer but is still the one ignored: position in
  // the input decides, not capture time.
  const auto r = TokenAnalyticsEngine::report(
      {snapshot(AgentKind::devin, {bucket("s", "2024-03-05", 5), bucket("s", "2024-03-05", 9)},
                asOf - 3600),
       snapshot(AgentKind::devin, {bucket("t", "2024-03-05", 5)}, asOf), unavailable,
       snapshot(AgentKind::claude, {bucket("c", "2024-03-05", 5, "/c", AgentKind::claude)}, asOf,
                "Nowhere/Else")},
      query(Preset::today, asOf));
  // Order matters here. The lines about whole snapshots follow the input order, and the line about
  // a duplicate bucket comes after them, although its snapshot was first.
  const std::vector<std::string> expected{
      "devin: second snapshot for the same provider ignored \xE2\x80\x94 conflicting sources",
      "opencode: unavailable \xE2\x80\x94 gone",
      "opencode: collection incomplete \xE2\x80\x94 figures are partial",
      "opencode: last collected 7200s ago \xE2\x80\x94 may be stale",
      "claude: collected in Nowhere/Else; excluded from this UTC view",
      "devin: duplicate bucket s/2024-03-05/p/m \xE2\x80\x94 first kept, later dropped",
  };
  EXPECT_EQ(r.coverage, expected);
  // Only the first devin bucket counts. The 9 is a duplicate of its session, day and model, the 5
  // of session t is in the ignored snapshot, and claude's 5 was counted in another zone.
  EXPECT_EQ(r.measures.total.value, 5);
  EXPECT_EQ(r.sourcesReporting, 2);
  EXPECT_EQ(r.sourcesTotal, 4);
  // The first devin snapshot is an hour older than asOf, so this time can only come from a
  // snapshot whose buckets were left out of the totals. The collection time is therefore not
  // limited to sources that added figures.
  EXPECT_EQ(r.lastCollectedAt, asOf);
}

TEST(TokenAnalyticsEngine, UndatedBucketsAndFilters) {
  const Instant asOf = utcTime(2024, 3, 5, 12);
  // One bucket is both undated and incomplete, so the two coverage lines below each count 1 for
  // the same bucket.
  auto partial = bucket("u", std::nullopt, 7);
  partial.isComplete = false;
  const std::vector<TokenAnalyticsSnapshot> snaps{
      snapshot(AgentKind::devin, {partial, bucket("s", "2024-03-05", 5)}, asOf)};
  const auto all = TokenAnalyticsEngine::report(snaps, query(Preset::all, asOf));
  // With no date limit the undated 7 joins the dated 5, and it is also shown apart in undated. The
  // two figures overlap, so adding undated to measures would count the 7 twice.
  EXPECT_EQ(all.measures.total.value, 12);
  EXPECT_EQ(all.undated.total.value, 7);
  // An undated bucket has no day to be drawn on, so the trend has a single point while the details
  // have two rows, the undated one last.
  EXPECT_EQ(all.trend.size(), 1u);
  EXPECT_EQ(all.details.size(), 2u);
  EXPECT_FALSE(all.details[1].day);
  EXPECT_EQ(all.coverage,
            (std::vector<std::string>{
                "report: 1 undated bucket(s) included once (no date attribution)",
                "report: 1 bucket(s) incomplete \xE2\x80\x94 counts may still grow"}));
  const auto today = TokenAnalyticsEngine::report(snaps, query(Preset::today, asOf));
  // A date filter can't place the undated bucket, so it drops out of the total and a line says so,
  // rather than its being guessed into today.
  EXPECT_EQ(today.measures.total.value, 5);
  EXPECT_EQ(today.coverage[0],
            "report: 1 undated bucket(s) excluded from date-filtered totals \xE2\x80\x94 disclosed "
            "under `undated`");

  auto none = query(Preset::all, asOf);
  // A set that is present but empty admits no kind, unlike a filter that was never set, which
  // admits them all. Treating the two alike would turn "nothing chosen" into "everything".
  none.kinds = std::set<AgentKind>{};
  const auto empty = TokenAnalyticsEngine::report(snaps, none);
  EXPECT_EQ(empty.measures.bucketCount, 0);
  // The source still counts as reporting although the filter removed its buckets; this figure is
  // about the snapshot, not about what the query let through.
  EXPECT_EQ(empty.sourcesReporting, 1);
}

TEST(TokenAnalyticsEngine, SlicesAndLabels) {
  const Instant asOf = utcTime(2024, 5, 3, 12);
  const auto r = TokenAnalyticsEngine::report(
      {snapshot(AgentKind::devin,
                {bucket("s1", "2024-05-02", 10, "/a"), bucket("s1", "2024-05-01", 10, "/b"),
                 bucket("s2", std::nullopt, 3, "/a", AgentKind::devin, {"  ", "x"})},
                asOf)},
      query(Preset::all, asOf));
  // The ID s1 under roots /a and /b is two sessions, so with s2 there are three rows. Root and ID
  // together tell them apart.
  ASSERT_EQ(r.sessions.size(), 3u);
  const std::string tagA(tokenSourceTag("/a"));
  EXPECT_EQ(tokenSourceTag(""), "cbf29ce484222325");
  for (const auto& s : r.sessions) {
    // Because s1 occurs under two roots, its label gets a middle dot and the source tag; s2 occurs
    // once and keeps its bare ID. Both s1 rows are checked through their own tag, whatever order
    // the sessions have.
    if (s.sessionID == "s1") {
      EXPECT_EQ(s.label, "s1\xC2\xB7" + std::string(s.sourceTag));
    }
    if (s.sessionID == "s2") {
      EXPECT_EQ(s.label, "s2");
      EXPECT_FALSE(s.firstDay);
    }
  }
  ASSERT_EQ(r.details.size(), 3u);
  // The input gave 2 May first, so this order comes from the report: days rise and the undated row
  // closes the list.
  EXPECT_EQ(r.details[0].day, "2024-05-01");
  EXPECT_EQ(r.details[1].day, "2024-05-02");
  EXPECT_EQ(r.details[1].sessionLabel, "s1\xC2\xB7" + tagA);
  EXPECT_FALSE(r.details[2].day);
  // The provider is only spaces, so the label leaves it out and shows the model alone, without a
  // leading slash.
  EXPECT_EQ(r.details[2].modelLabel, "x");
  // A session's details share its row's texts; rows of one model share its label.
  for (const auto& d : r.details) {
    for (const auto& s : r.sessions) {
      if (s.sessionID != d.sessionID || s.sourceTag != d.sourceTag) continue;
      // Equal text would not be enough here: sharesWith checks that the detail row refers to the
      // same text as the session row, so a change that copies the strings fails even if they read
      // the same.
      EXPECT_TRUE(d.sessionID.sharesWith(s.sessionID));
      EXPECT_TRUE(d.sessionLabel.sharesWith(s.label));
    }
  }
  EXPECT_TRUE(r.details[0].modelLabel.sharesWith(r.details[1].modelLabel));
  ASSERT_EQ(r.kinds.size(), 1u);
  EXPECT_EQ(r.kinds[0].sessionCount, 3);
  ASSERT_EQ(r.models.size(), 2u);
  EXPECT_EQ(r.models[0].label, "p/m");
  // The two s1 sessions both use p/m and count separately, even though their IDs are equal.
  EXPECT_EQ(r.models[0].sessionCount, 2);
}

// The report builds its lists in shown order directly; a mixed set (two
// kinds, an unsorted snapshot, identifiers shared across roots, two model
// keys with one label, undated buckets, equal ranks) comes out exactly as
// sorting the finished lists would leave it, with per-kind and per-model
// session counts.
TEST(TokenAnalyticsEngine, ListsComeOutInShownOrder) {
  const Instant asOf = utcTime(2024, 5, 3, 12);
  const TokenModelKey m{"p", "m"};
  // The label drops the leading space but the key keeps it, so the two models look the same in the
  // report and must still stay separate rows with separate counts.
  const TokenModelKey spaced{"p", " m"};  // also labelled "p/m"
  const TokenModelKey other{"q", "z"};
  auto devin = snapshot(AgentKind::devin,
                        {bucket("s2", "2024-05-02", 7, "/b", AgentKind::devin, m),
                         bucket("s1", "2024-05-02", 7, "/a", AgentKind::devin, spaced),
                         bucket("s1", "2024-05-01", 7, "/a", AgentKind::devin, m),
                         bucket("s1", "2024-05-01", 4, "/b", AgentKind::devin, other),
                         bucket("s3", std::nullopt, 9, "/a", AgentKind::devin, other),
                         bucket("s2", "2024-04-30", 1, "/b", AgentKind::devin, spaced)},
                        asOf);
  auto opencode = snapshot(AgentKind::opencode,
                           {bucket("s1", "2024-05-02", 7, "/a", AgentKind::opencode, m),
                            bucket("s9", "2024-05-03", 2, "/c", AgentKind::opencode, other)},
                           asOf);
  // The seven days run from 27 April to 3 May and take in the dated buckets of both snapshots. The
  // only difference between the two presets is the undated s3 bucket.
  for (const Preset preset : {Preset::all, Preset::last7Days}) {
    const auto r = TokenAnalyticsEngine::report({devin, opencode}, query(preset, asOf));
    // Sorting a copy must change nothing. Comparing whole reports also covers the order among rows
    // of equal rank, of which the repeated total of 7 gives several.
    auto sorted = r;
    orderReportLists(sorted);
    EXPECT_EQ(sorted, r);
    ASSERT_EQ(r.kinds.size(), 2u);
    // Devin has s1 under /a, s1 and s2 under /b, and the undated s3, so 4, or 3 once a date range
    // drops s3. Opencode has s1 and s9 in both cases.
    for (const auto& k : r.kinds)
      EXPECT_EQ(k.sessionCount, k.kind == AgentKind::devin ? (preset == Preset::all ? 4 : 3) : 2);
    for (const auto& model : r.models) {
      if (model.model == m) {
        // These are s2 under /b and s1 under /a for devin, and s1 under /a for opencode. The last
        // two share root and ID, so the kind must be part of what makes a session.
        EXPECT_EQ(model.sessionCount, 3);
      }
      if (model.model == spaced) {
        EXPECT_EQ(model.sessionCount, 2);
      }
    }
    EXPECT_EQ(r.details.size(), preset == Preset::all ? 8u : 7u);
  }
}

// A session's buckets counted as one session however they come: split by
// a bucket the model filter drops, by a bucket of another kind, after keys
// stop rising, or held partly by another kind's snapshot, in either order.
TEST(TokenAnalyticsEngine, OneSessionHoweverItsBucketsCome) {
  const Instant asOf = utcTime(2024, 5, 3, 12);
  const TokenModelKey m{"p", "m"}, other{"q", "z"};
  using K = AgentKind;
  const auto devinBucket = [&](std::string id, std::string day, TokenModelKey model = {"p", "m"}) {
    return bucket(std::move(id), std::move(day), 5, "/r", K::devin, std::move(model));
  };
  // The expected figures are for devin only. In the second case the opencode bucket has the same
  // root and ID but is not among devin's 2 buckets; in the last one a devin bucket held by the
  // opencode snapshot is, because the bucket's own kind decides.
  struct Case {
    const char* name;
    std::vector<std::vector<TokenAnalyticsBucket>> snapshots;  // of devin, then of opencode
    bool onlyModelM;
    std::int64_t devinSessions;
    std::int64_t devinBuckets;
  };
  const Case cases[] = {
      {"filtered between",
       {{devinBucket("a", "2024-05-01"), devinBucket("a", "2024-05-01", other),
         devinBucket("a", "2024-05-02"), devinBucket("b", "2024-05-01")}},
       true,
       2,
       3},
      {"foreign kind between",
       {{devinBucket("a", "2024-05-01"), bucket("a", "2024-05-01", 5, "/r", K::opencode),
         devinBucket("a", "2024-05-02")}},
       false,
       1,
       2},
      {"keys stop rising",
       {{devinBucket("a", "2024-05-01"), devinBucket("b", "2024-05-01"),
         devinBucket("a", "2024-05-02")}},
       false,
       2,
       3},
      {"also in another kind's snapshot",
       {{devinBucket("a", "2024-05-01")}, {bucket("a", "2024-05-02", 5, "/r", K::devin)}},
       false,
       1,
       2},
  };
  for (const Case& c : cases) {
    std::vector<TokenAnalyticsSnapshot> snaps;
    snaps.push_back(snapshot(K::devin, c.snapshots[0], asOf));
    if (c.snapshots.size() > 1) snaps.push_back(snapshot(K::opencode, c.snapshots[1], asOf));
    auto q = query(Preset::all, asOf);
    if (c.onlyModelM) q.models = std::set<TokenModelKey>{m};
    // The second pass reverses the same vector in place, so the given order has to run first. With
    // one snapshot it simply repeats the check.
    for (bool reversed : {false, true}) {
      if (reversed) std::reverse(snaps.begin(), snaps.end());
      const auto r = TokenAnalyticsEngine::report(snaps, q);
      const auto devin = std::find_if(r.kinds.begin(), r.kinds.end(),
                                      [](const auto& k) { return k.kind == K::devin; });
      // The ASSERT stops the test when there is no devin row, since the lines below dereference
      // the iterator.
      ASSERT_NE(devin, r.kinds.end()) << c.name;
      EXPECT_EQ(devin->sessionCount, c.devinSessions) << c.name << (reversed ? ", reversed" : "");
      EXPECT_EQ(devin->measures.bucketCount, c.devinBuckets) << c.name;
      // Counts the devin session rows as well as the number in the kind slice, so a session split
      // into two rows is caught even if the slice's count is right.
      std::int64_t rows = 0;
      for (const auto& session : r.sessions) rows += session.kind == K::devin;
      EXPECT_EQ(rows, c.devinSessions) << c.name;
    }
  }
}

// Every field of a report as text, so two reports that print alike are equal.
std::string printed(const TokenAnalyticsReport& r) {
  // The stored fingerprints hash exactly this text. Changing the order, a separator or a field
  // here changes them without any change in the report, and a report field that isn't printed here
  // is not covered by them.
  std::string out;
  // An absent number prints as "-", so it differs from a zero, which prints as "0". Booleans
  // passed in, such as undatedIncluded, print as 0 or 1.
  const auto num = [&](const std::optional<std::int64_t>& v) {
    out += v ? std::to_string(*v) : "-";
    out += ',';
  };
  // Takes a view and copies it at once, so callers may pass a temporary std::string; it lives
  // until the call has ended.
  const auto text = [&](std::optional<std::string_view> v) {
    out += v.value_or("-");
    out += ',';
  };
  const auto field = [&](const TokenFieldMeasure& f) {
    num(f.value);
    num(f.missing);
    num(f.excluded);
    num(f.overflowed);
  };
  const auto measures = [&](const TokenMeasureSet& m) {
    for (const auto* f : {&m.input, &m.output, &m.cacheRead, &m.cacheWrite, &m.total, &m.records})
      field(*f);
    num(m.partialBuckets);
    num(m.bucketCount);
    out += '\n';
  };
  const auto model = [&](const TokenModelKey& k) {
    text(k.providerID);
    text(k.modelID);
  };
  text(std::string(toString(r.preset)));
  text(r.timeZoneIdentifier);
  text(r.rangeStartDay);
  text(r.rangeEndDay);
  measures(r.measures);
  measures(r.undated);
  num(r.undatedIncluded);
  for (const auto& p : r.trend) {
    text(p.day);
    measures(p.measures);
  }
  for (const auto& k : r.kinds) {
    text(std::string(toString(k.kind)));
    num(k.sessionCount);
    measures(k.measures);
  }
  for (const auto& m : r.models) {
    model(m.model);
    text(m.label);
    for (AgentKind k : m.kinds) text(std::string(toString(k)));
    num(m.sessionCount);
    measures(m.measures);
  }
  for (const auto& s : r.sessions) {
    // The list needs a single element type, so the views and shared texts are turned into
    // std::string first.
    for (const auto& t : {std::string(toString(s.kind)), s.sessionID.str(),
                          std::string(s.sourceTag), s.label.str()})
      text(t);
    text(s.firstDay);
    text(s.lastDay);
    text(s.rankBasis);
    measures(s.measures);
  }
  for (const auto& d : r.details) {
    text(d.day);
    for (const auto& t : {std::string(toString(d.kind)), d.sessionID.str(),
                          std::string(d.sourceTag), d.sessionLabel.str(), d.modelLabel.str()})
      text(t);
    model(d.model);
    for (const auto* v :
         {&d.tokens.input, &d.tokens.output, &d.tokens.cacheRead, &d.tokens.cacheWrite,
          &d.tokens.cacheWriteKnownSplit, &d.tokens.cacheWrite1h, &d.tokens.total,
          &d.normalizedInput, &d.recordCount})
      num(*v);
    text(std::string(toString(d.inputSemantics)));
    num(d.isComplete);
    out += '\n';
  }
  for (const auto& line : r.coverage) text(line);
  num(r.sourcesReporting);
  num(r.sourcesTotal);
  return out;
}

// A seeded mix of what sources hand over: sorted and unsorted snapshots, a
// duplicate, identifiers shared across roots and kinds, undated buckets,
// absent, negative and huge counts, the three input semantics, a foreign
// zone. The fingerprints pin the report built from it, list order included.
TEST(TokenAnalyticsEngine, SeededReportsKeepTheirExactOutput) {
  // The fixed seed gives the same sequence of draws on each run. The draws all come from this one
  // generator, so adding or removing one shifts the buckets after it and with them the
  // fingerprints.
  std::mt19937_64 random(11);
  const Instant asOf = utcTime(2024, 3, 12, 12);
  const AgentKind kinds[] = {AgentKind::devin, AgentKind::opencode, AgentKind::claude};
  const TokenModelKey models[] = {{"p", "a"}, {"p", " a"}, {"q", "b"}, {std::nullopt, "c"}, {}};
  const TokenInputSemantics semantics[] = {TokenInputSemantics::excludesCache,
                                           TokenInputSemantics::includesCache,
                                           TokenInputSemantics::unknown};
  std::vector<TokenAnalyticsSnapshot> snaps;
  for (AgentKind kind : kinds) {
    std::vector<TokenAnalyticsBucket> buckets;
    for (int i = 0; i < 400; ++i) {
      // Days reach back at most 19, to 22 February. The 30-day range starts on 12 February and so
      // holds every dated bucket, while the 7-day range starts on 6 March and cuts some off.
      const auto day = static_cast<int>(random() % 20);
      auto b = bucket("s" + std::to_string(random() % 40),
                      random() % 25 == 0 ? std::nullopt
                                         : std::optional(TokenUsageTimestamp::dayKey(
                                               asOf - 86400.0 * day, TokenCalendar::utc())),
                      0, "/root/" + std::to_string(random() % 3), kind, models[random() % 5]);
      // Of 40 rolls, one gives an absent count, one a negative and one a value just under the
      // 64-bit limit; the rest lie between 0 and 999. Adding 6 or more to the huge value passes
      // the limit, so sums meet the overflow case that TokenFieldMeasure counts.
      const auto count = [&]() -> std::optional<std::int64_t> {
        const auto roll = random() % 40;
        if (roll == 0) return std::nullopt;
        if (roll == 1) return -3;
        if (roll == 2) return INT64_MAX - 5;
        return static_cast<std::int64_t>(random() % 1000);
      };
      // The total is drawn apart from its parts and is absent about a third of the time, so it
      // often disagrees with them or is missing while they are present.
      b.tokens =
          RecordedTokens(count(), count(), count(), count(), random() % 3 ? count() : std::nullopt);
      b.inputSemantics = semantics[random() % 3];
      b.recordCount = count();
      b.isComplete = random() % 7 != 0;
      buckets.push_back(std::move(b));
    }
    // Devin and claude come sorted and without repeated keys; opencode keeps its drawn order and
    // any repeats, so both forms of input are covered.
    if (kind != AgentKind::opencode) {
      // The kind is left out of the comparison because one snapshot's buckets all share it here.
      // An absent day sorts before any present one, so a session's undated buckets come first.
      std::sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) {
        return std::tie(a.key.session.storageRoot, a.key.session.sessionID, a.key.day,
                        a.key.model) <
               std::tie(b.key.session.storageRoot, b.key.session.sessionID, b.key.day, b.key.model);
      });
      // std::unique removes only neighbours that are equal, so it depends on the sort just above.
      buckets.erase(std::unique(buckets.begin(), buckets.end(),
                                [](const auto& a, const auto& b) { return a.key == b.key; }),
                    buckets.end());
    }
    // An age of 100 seconds is well under the limit of 3600, so staleness adds no lines to these
    // reports.
    snaps.push_back(snapshot(kind, std::move(buckets), asOf - 100,
                             kind == AgentKind::claude ? "Europe/Berlin" : "UTC"));
  }
  auto q = [&](Preset preset) { return query(preset, asOf); };
  auto custom = q(Preset::custom);
  custom.customStartDay = "2024-03-01";
  custom.customEndDay = "2024-03-09";
  auto filtered = q(Preset::all);
  filtered.kinds = std::set<AgentKind>{AgentKind::devin, AgentKind::claude};
  // Picks {"p", "a"} and the "c" model without a provider. The key {"p", " a"} is not in the set,
  // though it differs only by a space.
  filtered.models = std::set<TokenModelKey>{models[0], models[3]};
  const struct {
    TokenAnalyticsQuery query;
    std::uint64_t fingerprint;
  } cases[] = {
      {q(Preset::today), 17411554306121444422u},
      {q(Preset::last7Days), 4648699275063352389u},
      {q(Preset::last30Days), 6653451516384174809u},
      {q(Preset::all), 378050218626290082u},
      {custom, 17173358924340122461u},
      {filtered, 16695237367172817138u},
  };
  for (const auto& c : cases) {
    const auto r = TokenAnalyticsEngine::report(snaps, c.query);
    // A mismatch tells only that something in the text changed. The message names the preset, and
    // the fourth and the filtered case share one, so tell those two apart by the expected number.
    EXPECT_EQ(base::fnv1a64(printed(r)), c.fingerprint) << toString(c.query.preset);
  }

  // A report kept between calls and written over, from larger answers to
  // smaller ones, through an invalid range and back, leaves nothing of the
  // earlier answers behind.
  auto invalid = q(Preset::custom);
  invalid.customStartDay = "2024-03-09";
  invalid.customEndDay = "2024-03-01";
  std::vector<TokenAnalyticsQuery> sequence;
  for (const auto& c : cases) sequence.push_back(c.query);
  sequence.push_back(invalid);
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) sequence.push_back(it->query);
  // Declared outside the loop on purpose: each query must meet the rows and texts the one before
  // it left. A new object per query would test nothing about reuse.
  TokenAnalyticsReport kept;
  for (const auto& query : sequence) {
    TokenAnalyticsEngine::report(snaps, query, kept);
    // Runs 13 queries: the six cases, the invalid range, then the six in reverse. A row, day or
    // coverage line left over from the query before makes the kept report differ from the fresh
    // one.
    EXPECT_EQ(kept, TokenAnalyticsEngine::report(snaps, query)) << toString(query.preset);
  }
}

}  // namespace
}  // namespace oskel::engine
