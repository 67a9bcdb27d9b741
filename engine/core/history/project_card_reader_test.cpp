/*
 * Checks the reader's answers against small SQLite files whose rows each test writes itself. A
 * fixture creates the file and its schema, adds projects and runs through short-lived writing
 * connections, and owns the reader under test. The tests pass the moment and the revision
 * explicitly, so nothing depends on the real clock, and they use the reader's count of file reads
 * to tell a cached answer from a new one.
 */
#include "engine/core/history/project_card_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "base/scratch_folder.h"
#include "engine/core/history/history_schema.h"
#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;
using B = ProjectLifetimeDateBasis;

// Noon leaves room for runs a few hours back to fall on the same UTC day.
const Instant kNow = Instant::fromUnixSeconds(1767268800);  // 2026-01-01 12:00 UTC

// Rounds instead of truncating, because the product can land just below the whole microsecond.
std::int64_t us(Instant t) {
  return static_cast<std::int64_t>(std::llround(t.unixSeconds() * 1e6));
}

// The observed end is not optional, because a row without one fails the whole read. The empty
// structural object holds no clock bits, so by default the times come from the columns.
struct StoredRun {
  std::string id;
  std::optional<Instant> start, end;
  Instant terminal;
  std::string reason = "finished";
  std::optional<std::string> figure;  // compat_display_json
  std::string structural = "{}";
  std::string client = "claude";
};

// A history file with the current schema, written directly so each test
// states exactly the rows it reads.
struct CardFile {
  // The writing connection closes at the end of the constructor, before the reader opens the file.
  CardFile() : file(folder / "history.sqlite") {
    HistoryDatabase db(file, false);
    HistorySchema::migrate(db);
  }

  ProjectCardIdentity project(const std::string& id, std::uint64_t ordinal,
                              Instant created = kNow - 86400 * 30) {
    HistoryDatabase db(file, false);
    db.execute(
        "INSERT INTO "
        "projects(project_id,canonical_key,alias,allocation_ordinal,character_seed,alias_catalog_"
        "version,"
        "alias_catalog_approved,created_us,created_precision) VALUES(?,?,?,?,?,1,1,?,'exact')",
        {V::text(id), V::text("key-" + id), V::text("alias-" + id),
         V::text(std::to_string(ordinal)), V::text("7"), V::integer(us(created))});
    ProjectCardIdentity identity;
    identity.id = ProjectID(id);
    identity.alias = "alias-" + id;
    identity.allocationOrdinal = ordinal;
    return identity;
  }

  void add(const std::string& project, const std::vector<StoredRun>& runs) {
    HistoryDatabase db(file, false);
    // One transaction for the whole list spares the tests with over a thousand runs a commit for
    // each row.
    db.transaction([&] {
      for (const auto& r : runs) {
        auto at = [](const std::optional<Instant>& t) {
          return t ? V::integer(us(*t)) : V::null();
        };
        // The first observation is the start, or the observed end for a run without one, so it
        // does not add an earlier date of its own.
        db.execute(
            "INSERT INTO "
            "invocations(run_id,project_id,client,started_us,ended_us,first_observed_us,"
            "terminal_observed_us,finish_reason,compat_display_json,structural_json) "
            "VALUES(?,?,?,?,?,?,?,?,?,?)",
            {V::text(r.id), V::text(project), V::text(r.client), at(r.start), at(r.end),
             V::integer(us(r.start.value_or(r.terminal))), V::integer(us(r.terminal)),
             V::text(r.reason), r.figure ? V::text(*r.figure) : V::null(), V::text(r.structural)});
      }
    });
  }

  // Must be declared before file, whose path is built from it; members are initialized in this
  // order.
  base::testing::ScratchFolder folder;
  std::string file;
  ProjectCardReader reader;
};

StoredRun ended(const std::string& id, Instant start, Instant end) {
  return StoredRun{id, start, end, end};
}

TEST(ProjectCardReaderTest, ProjectsWithoutRunsOrWithoutARow) {
  CardFile f;
  auto p = f.project("p1", 1, kNow - 3600);
  auto facts = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(facts);
  ProjectLifetimeFacts expected;
  expected.identity = p;
  expected.timeZoneID = "UTC";
  // Goes through microseconds as the stored column does, so the comparison is exact.
  expected.firstKnown = ProjectLifetimeDate{Instant::fromUnixMicros(us(kNow - 3600)), B::observed};
  // Comparing the whole value also shows that counts, days and output stay empty without runs.
  EXPECT_EQ(*facts, expected);
  // Created after now: no first date yet.
  auto future = f.project("p2", 2, kNow + 60);
  auto later = f.reader.lifetime(f.file, future, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->firstKnown);
  ProjectCardIdentity unknown;
  unknown.id = ProjectID("nope");
  EXPECT_FALSE(f.reader.lifetime(f.file, unknown, TokenCalendar::utc(), kNow, 0));
  // The new revision keeps the answer cached for p from being returned, since the path is not part
  // of the cache key.
  EXPECT_FALSE(f.reader.lifetime(f.file + ".missing", p, TokenCalendar::utc(), kNow, 1));
}

TEST(ProjectCardReaderTest, OutputModelsAndTimingFold) {
  CardFile f;
  auto p = f.project("p", 1);
  auto run = [&](const std::string& id, double startAgo, double length,
                 std::optional<std::string> figure) {
    StoredRun r = ended(id, kNow - startAgo, kNow - startAgo + length);
    r.figure = std::move(figure);
    return r;
  };
  f.add("p",
        {run("a", 7200, 600,
             R"({"model":"opus","usageIsLowerBound":false,"usageIsOutput":true,"usageValue":5})"),
         run("b", 6000, 60, R"({"model":"haiku","usageIsOutput":true,"usageValue":7})"),
         run("c", 5000, 30, std::nullopt),
         run("d", 4000, 30, R"({"model":"opus","usageIsOutput":false,"usageValue":99})")});
  auto facts = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(facts && facts->output);
  // 5 from a plus 7 from b. It is a lower bound because b does not say its number is exact, and c
  // and d give no output.
  EXPECT_EQ(facts->output->tokens, (Amount{12, MeasureQuality::lowerBound}));
  EXPECT_EQ(facts->output->contributingRuns, 2);
  EXPECT_EQ(facts->output->noncontributingRuns, 2);
  EXPECT_EQ(facts->output->lowerBoundRuns, 1);
  EXPECT_EQ(facts->output->totalNotOutputRuns, 1);
  EXPECT_EQ(facts->runsEnded, (Amount{4, MeasureQuality::lowerBound}));
  // 600 + 60 + 30 + 30 seconds.
  EXPECT_EQ(facts->agentSeconds, (Amount{720, MeasureQuality::lowerBound}));
  EXPECT_EQ(facts->longestRunSeconds, (Amount{600, MeasureQuality::lowerBound}));
  ASSERT_TRUE(facts->models);
  EXPECT_EQ(*facts->models,
            (std::vector<ProjectRecordedModel>{{"haiku", {1, MeasureQuality::lowerBound}},
                                               {"opus", {2, MeasureQuality::lowerBound}}}));
  // This is c; d counts for opus although its usage is not output.
  EXPECT_EQ(facts->runsWithoutModel, 1);
  EXPECT_EQ(facts->daysActive, (Amount{1, MeasureQuality::lowerBound}));
  ASSERT_TRUE(facts->lastActive);
  EXPECT_EQ(facts->lastActive->basis, B::recordedEnd);

  // Two figures whose sum leaves 64 bits: no token count, flagged.
  CardFile g;
  auto q = g.project("q", 1);
  // Each number fits in 64 bits, but twice 9223372036854775000 is above the maximum of
  // 9223372036854775807.
  std::string big =
      R"({"usageIsLowerBound":false,"usageIsOutput":true,"usageValue":9223372036854775000})";
  g.add("q", {run("x", 600, 10, big), run("y", 500, 10, big)});
  auto overflowed = g.reader.lifetime(g.file, q, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(overflowed && overflowed->output);
  EXPECT_TRUE(overflowed->output->overflowed);
  EXPECT_FALSE(overflowed->output->tokens);
  EXPECT_EQ(overflowed->output->contributingRuns, 2);
}

TEST(ProjectCardReaderTest, DaysFollowTheZoneAndIntervalsMustBeInOrder) {
  CardFile f;
  auto p = f.project("p", 1);
  // 23:30 to 00:30 UTC: two days in UTC, one day an hour east.
  Instant late = Instant::fromUnixSeconds(1767225600 - 1800);  // 2025-12-31 23:30 UTC
  f.add("p", {ended("a", late, late + 3600)});
  auto utc = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
  // The zone is part of the cache key, so the same revision does not return the UTC answer. The
  // run lies from 00:30 to 01:30 on 1 January in this zone.
  auto east = f.reader.lifetime(f.file, p, *TokenCalendar::fixedOffset(3600), kNow, 0);
  ASSERT_TRUE(utc && east);
  EXPECT_EQ(utc->daysActive->value, 2);
  EXPECT_EQ(east->daysActive->value, 1);

  // An end before its start: invalid, not started, still ended on its end's day.
  CardFile g;
  auto q = g.project("q", 1);
  g.add("q", {ended("bad", kNow - 60, kNow - 5 * 86400)});
  auto facts = g.reader.lifetime(g.file, q, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(facts && facts->timingCoverage);
  EXPECT_EQ(facts->timingCoverage->invalidIntervalRuns, 1);
  // The start lies before now but is not counted, because it comes after the end.
  EXPECT_FALSE(facts->runsStarted);
  EXPECT_EQ(facts->runsEnded->value, 1);
  EXPECT_EQ(facts->daysActive->value, 1);
  EXPECT_FALSE(facts->agentSeconds);
}

TEST(ProjectCardReaderTest, ClockBitsWinOverColumnsUnlessUnreadable) {
  CardFile f;
  auto p = f.project("p", 1);
  // A quarter second is exact in binary and makes the length 3600.25 seconds, which is rounded
  // down to 3600. The column's start would give 96400.
  Instant exact = kNow - 7200.25;
  StoredRun good = ended("good", kNow - 100000, kNow - 3600);
  // The bits are stored as the decimal text of the double's 64-bit pattern.
  good.structural = R"({"compatibilityClockBits":{"startedAt":")" +
                    std::to_string(std::bit_cast<std::uint64_t>(exact.sinceReference)) + "\"}}";
  f.add("p", {good});
  auto facts = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(facts && facts->agentSeconds);
  EXPECT_EQ(facts->agentSeconds->value, 3600);  // from the exact start, not the column's

  // The first text is no number; the second is the pattern of infinity, which is no date. Both
  // must give the column's 100 - 40 = 60 seconds.
  for (const std::string& bits :
       std::vector<std::string>{R"("nine")", R"(")" +
                                                 std::to_string(std::bit_cast<std::uint64_t>(
                                                     std::numeric_limits<double>::infinity())) +
                                                 "\""}) {
    CardFile g;
    auto q = g.project("q", 1);
    StoredRun r = ended("r", kNow - 100, kNow - 40);
    r.structural = R"({"compatibilityClockBits":{"startedAt":)" + bits + "}}";
    g.add("q", {r});
    auto back = g.reader.lifetime(g.file, q, TokenCalendar::utc(), kNow, 0);
    ASSERT_TRUE(back && back->agentSeconds) << bits;
    EXPECT_EQ(back->agentSeconds->value, 60) << bits;
  }
  // Bits that are not an object of texts fail the row, and so the read.
  CardFile h;
  auto z = h.project("z", 1);
  StoredRun broken = ended("r", kNow - 100, kNow - 40);
  // A number where a text is expected is an error, unlike a text that cannot be decoded.
  broken.structural = R"({"compatibilityClockBits":{"startedAt":12}})";
  h.add("z", {broken});
  EXPECT_FALSE(h.reader.lifetime(h.file, z, TokenCalendar::utc(), kNow, 0));
}

TEST(ProjectCardReaderTest, RunsArePagedWithNullStartsFirst) {
  // 512 fills one page exactly, 513 leaves one run for the second, and 1100 needs three pages of
  // 512, 512 and 76.
  for (int count : {512, 513, 1100}) {
    CardFile f;
    auto p = f.project("p", 1);
    std::vector<StoredRun> runs;
    for (int i = 0; i < count; ++i) {
      // Adding 100000 gives the ids the same length, so their text order is the order of i.
      StoredRun r = ended("r" + std::to_string(100000 + i), kNow - 90000 + i, kNow - 80000 + i);
      if (i % 3 == 0) r.start.reset();         // null starts are continued by run id
      // This comes second, so a multiple of 21 gets the equal start and not null.
      if (i % 7 == 0) r.start = kNow - 90000;  // equal starts are continued by run id
      runs.push_back(r);
    }
    f.add("p", runs);
    auto facts = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
    ASSERT_TRUE(facts) << count;
    EXPECT_EQ(facts->runsEnded->value, count);
    // Each run lands in exactly one of these two counts, so a skipped or repeated run would change
    // the sum.
    EXPECT_EQ(facts->timingCoverage->unknownStartRuns + facts->timingCoverage->contributingRuns,
              count);
  }
}

TEST(ProjectCardReaderTest, CachedUntilTheRevisionOrTheNextRecordedMoment) {
  CardFile f;
  auto p = f.project("p", 1);
  // The end 100 seconds ahead is the next recorded moment and so the limit for reuse.
  f.add("p", {ended("done", kNow - 600, kNow - 300), ended("running", kNow - 100, kNow + 100)});
  auto first = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 3);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->runsEnded->value, 1);
  EXPECT_EQ(first->runsStarted->value, 2);
  EXPECT_EQ(f.reader.fileReads(), 1u);
  EXPECT_EQ(f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow + 50, 3), first);
  EXPECT_EQ(f.reader.fileReads(), 1u);
  f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow + 50, 4);  // another revision
  EXPECT_EQ(f.reader.fileReads(), 2u);
  // The limit itself is excluded from reuse, and an end equal to now counts as ended.
  auto after = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow + 100,
                                 4);  // the run's end is reached
  EXPECT_EQ(f.reader.fileReads(), 3u);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->runsEnded->value, 2);
  f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 4);  // earlier than the cached moment
  EXPECT_EQ(f.reader.fileReads(), 4u);
}

TEST(ProjectCardReaderTest, LastActivePrefersARecordedEndAtTheSameMoment) {
  CardFile f;
  auto p = f.project("p", 1);
  // Its only end is an observed one at the same instant as b's recorded end. Its earlier start
  // makes it the first row read, so b must replace what it left.
  StoredRun observedOnly{"a", kNow - 600, std::nullopt, kNow - 100};
  f.add("p", {observedOnly, ended("b", kNow - 500, kNow - 100)});
  auto facts = f.reader.lifetime(f.file, p, TokenCalendar::utc(), kNow, 0);
  ASSERT_TRUE(facts && facts->lastActive);
  EXPECT_EQ(facts->lastActive->basis, B::recordedEnd);
  EXPECT_EQ(facts->timingCoverage->observationOnlyEndRuns, 1);
}

TEST(ProjectCardReaderTest, AlbumPagesOrderAndRefusals) {
  CardFile f;
  auto a = f.project("a", 1);
  auto b = f.project("b", 2);
  auto c = f.project("c", 10);
  f.add("a", {ended("a1", kNow - 900, kNow - 800)});
  // c1 was active at now - 500 and c2 at its start, now - 300, because its end is still ahead.
  // Both are later than a's end at now - 800.
  f.add("c", {StoredRun{"c1", kNow - 600, std::nullopt, kNow - 500},
              ended("c2", kNow - 300, kNow + 300)});
  std::vector<ProjectCardIdentity> all{a, b, c};

  auto first = f.reader.album(f.file, all, 2, std::nullopt, kNow, 5, "instance");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->entries.size(), 2u);
  EXPECT_EQ(first->entries[0].identity, c);  // latest activity: the start of c2
  EXPECT_EQ(first->entries[0].lastActive->basis, B::recordedStart);
  // Only c1 has ended.
  EXPECT_EQ(first->entries[0].runsEnded, (Amount{1, MeasureQuality::lowerBound}));
  EXPECT_EQ(first->entries[1].identity, a);
  EXPECT_EQ(first->entries[1].lastActive->basis, B::recordedEnd);
  ASSERT_TRUE(first->next);
  EXPECT_EQ(*first->next, (ProjectAlbumCursor{2, 5, "instance"}));
  auto second = f.reader.album(f.file, all, 2, first->next, kNow, 5, "instance");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->entries.size(), 1u);
  EXPECT_EQ(second->entries[0].identity, b);  // no runs: last
  EXPECT_FALSE(second->entries[0].lastActive);
  EXPECT_FALSE(second->next);
  // The next recorded moment (c2's end) ends the cached page.
  auto reads = f.reader.fileReads();
  f.reader.album(f.file, all, 2, std::nullopt, kNow + 1, 5, "instance");
  EXPECT_EQ(f.reader.fileReads(), reads);
  auto later = f.reader.album(f.file, all, 2, std::nullopt, kNow + 300, 5, "instance");
  EXPECT_EQ(f.reader.fileReads(), reads + 1);
  ASSERT_TRUE(later);
  // c2 has now ended, and its end at now + 300 replaces its start.
  EXPECT_EQ(later->entries[0].lastActive->basis, B::recordedEnd);

  // Limits clamp to 1..128.
  EXPECT_EQ(f.reader.album(f.file, all, 0, std::nullopt, kNow, 5, "i")->entries.size(), 1u);
  EXPECT_EQ(f.reader.album(f.file, all, 1000, std::nullopt, kNow, 5, "i")->entries.size(), 3u);
  // Offsets out of range read nothing.
  reads = f.reader.fileReads();
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(f.reader.album(f.file, all, 2, ProjectAlbumCursor{-1, 5, "i"}, kNow, 5, "i"));
  // This is the first offset refused at the top; one less still leaves room for a page of 128 and
  // the extra row.
  EXPECT_FALSE(f.reader.album(f.file, all, 2, ProjectAlbumCursor{top - 129, 5, "i"}, kNow, 5, "i"));
  // The refusal comes before the read is counted.
  EXPECT_EQ(f.reader.fileReads(), reads);
  auto edge = f.reader.album(f.file, all, 2, ProjectAlbumCursor{top - 130, 5, "i"}, kNow, 5, "i");
  ASSERT_TRUE(edge);
  EXPECT_TRUE(edge->entries.empty());
  // A project on the page missing from the identities: no page; one on another page does not
  // matter.
  EXPECT_FALSE(f.reader.album(f.file, {a, b}, 2, std::nullopt, kNow, 5, "i"));
  // b is only the extra row that reveals a next page, and it is not looked up.
  EXPECT_TRUE(f.reader.album(f.file, {c, a}, 2, std::nullopt, kNow, 5, "i"));
}

}  // namespace
}  // namespace oskel::engine
