/*
 * Checks that the index returns the records inside a time interval, that its edge keys and
 * revision follow changes to its contents, and that a time and its basis fit into one integer. The
 * fixture keeps each record's time in a map and gives the index callbacks that read it, so a time
 * must be in the map before the index is told of the record.
 */
#include "engine/core/tokens/usage_clock_index.h"

#include <gtest/gtest.h>

#include <map>

namespace oskel::engine {
namespace {

using Index = UsageClockIndex<std::uint32_t>;

Instant clockUtc(int y, int m, int d, int h = 0, int mi = 0) {
  return *TokenCalendar::utc().instant(y, m, d, h, mi);
}

struct ClockIndexFixture {
  Index index;
  std::map<std::uint32_t, std::optional<Instant>> clocks;
  // The callback captures this fixture and throws for a ref missing from the map, so the fixture
  // must outlive it.
  Index::Clock clock() {
    return [this](const std::uint32_t& r) { return clocks.at(r); };
  }
  Index::OwnerClock ownerClock() {
    return [this](const std::string&, const std::uint32_t& r) { return clocks.at(r); };
  }
  void add(std::uint32_t ref, std::optional<Instant> at, const std::string& day = "",
           const std::string& owner = "/f") {
    clocks[ref] = at;
    index.add(owner, "s", ref, at, day, clock());
  }
  std::vector<std::uint32_t> select(Instant start, Instant end) {
    std::vector<std::uint32_t> out;
    for (const auto& [owner, ref] :
         index.select(start, end, ownerClock(), dayOverlapRule(TokenCalendar::utc(), start, end)))
      out.push_back(ref);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string edge(Instant start, Instant end) {
    return index.edgeKey(start, end, ownerClock(),
                         dayOverlapRule(TokenCalendar::utc(), start, end));
  }
};

TEST(UsageClockIndex, SelectsHalfOpenIntervals) {
  ClockIndexFixture f;
  EXPECT_EQ(f.edge(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)), "");
  EXPECT_TRUE(f.select(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)).empty());
  EXPECT_EQ(f.index.visitedRecords(), 0);

  f.add(1, clockUtc(2024, 5, 1, 10));
  f.add(2, clockUtc(2024, 5, 1, 23, 45));
  f.add(3, clockUtc(2024, 5, 2, 0, 15));
  // With neither a time nor a readable day, 4 and 5 are expected in each selection below, since
  // nothing places them outside it.
  f.add(4, std::nullopt, "");
  f.add(5, std::nullopt, "not a day");
  f.add(6, std::nullopt, "2024-05-03");
  f.add(7, clockUtc(1969, 12, 31, 12));

  EXPECT_EQ(f.select(clockUtc(2024, 5, 1, 10), clockUtc(2024, 5, 1, 23, 45)),
            (std::vector<std::uint32_t>{1, 4, 5}));
  EXPECT_EQ(f.select(clockUtc(2024, 5, 1, 23, 30), clockUtc(2024, 5, 2, 0, 30)),
            (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(f.index.visitedRecords(), 4);
  // An empty interval at 05:00 still falls within May 3, so record 6, known only by its day,
  // counts as overlapping.
  EXPECT_EQ(f.select(clockUtc(2024, 5, 3, 5), clockUtc(2024, 5, 3, 5)),
            (std::vector<std::uint32_t>{4, 5, 6}));
  EXPECT_EQ(f.select(clockUtc(2024, 5, 3), clockUtc(2024, 5, 3)),
            (std::vector<std::uint32_t>{4, 5}));  // not after its first moment
  // Noon on 1969-12-31 is half a day before 1970 and must round down to day -1, not towards zero.
  EXPECT_NE(f.edge(clockUtc(1969, 12, 31), clockUtc(1970, 1, 1)).find("-1:"), std::string::npos);
}

TEST(UsageClockIndex, EdgeKeysTrackSelections) {
  ClockIndexFixture f;
  f.add(1, clockUtc(2024, 5, 1, 10));
  f.add(2, clockUtc(2024, 5, 1, 11));
  const std::string a = f.edge(clockUtc(2024, 5, 1, 9), clockUtc(2024, 5, 1, 12));
  // Both intervals hold the records at 10:00 and 11:00, so the key is the same; a start of 10:30
  // drops the first and changes it.
  EXPECT_EQ(a, f.edge(clockUtc(2024, 5, 1, 9, 30), clockUtc(2024, 5, 1, 11, 30)));
  EXPECT_NE(a, f.edge(clockUtc(2024, 5, 1, 10, 30), clockUtc(2024, 5, 1, 12)));

  f.add(3, clockUtc(2024, 5, 4, 1));
  const auto withDay = f.edge(clockUtc(2024, 5, 1), clockUtc(2024, 5, 5));
  f.index.remove("/f", "s", 3, clockUtc(2024, 5, 4, 1), "", f.clock());
  EXPECT_EQ(f.index.days().size(), 1u);
  EXPECT_NE(withDay, f.edge(clockUtc(2024, 5, 1), clockUtc(2024, 5, 5)));
  EXPECT_EQ(f.edge(clockUtc(2024, 5, 1), clockUtc(2024, 5, 5)),
            f.edge(clockUtc(2024, 5, 1), clockUtc(2024, 5, 5)));
}

TEST(UsageClockIndex, MutationsAndRevisions) {
  ClockIndexFixture f;
  f.add(1, clockUtc(2024, 5, 1, 10));
  // Adding the same record again files a second entry, and one matching remove takes both out.
  f.add(1, clockUtc(2024, 5, 1, 10));
  EXPECT_EQ(f.select(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)).size(), 2u);
  const auto before = f.index.revision();
  f.index.remove("/f", "s", 1, clockUtc(2024, 5, 2, 10), "",
                 f.clock());  // another day: nothing goes
  EXPECT_EQ(f.select(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)).size(), 2u);
  f.index.remove("/f", "s", 1, clockUtc(2024, 5, 1, 10), "", f.clock());
  EXPECT_TRUE(f.select(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)).empty());
  EXPECT_EQ(f.index.revision(), before + 2);

  f.add(2, clockUtc(2024, 5, 1, 10), "", "/a");
  f.add(3, std::nullopt, "2024-05-01", "/a");
  f.add(4, clockUtc(2024, 5, 1, 10), "", "/b");
  const auto symbols = TokenSymbols::identifiers().entryCount();
  // Looking up an unknown owner must not add its name to the symbol table.
  f.index.removeOwner("/never-filed");
  EXPECT_EQ(TokenSymbols::identifiers().entryCount(), symbols);
  const auto r = f.index.revision();
  f.index.replace(
      "/a", {}, f.clock(), [](const std::uint32_t&) { return std::string(); },
      [](const std::uint32_t&) { return std::string("s"); });
  EXPECT_EQ(f.index.revision(), r + 1);
  EXPECT_EQ(f.select(clockUtc(2024, 5, 1), clockUtc(2024, 5, 2)), (std::vector<std::uint32_t>{4}));

  // The times go in first because replace is given the clock that reads them; 5 is listed before 6
  // although it is later.
  f.clocks[5] = clockUtc(2024, 5, 1, 12);
  f.clocks[6] = clockUtc(2024, 5, 1, 8);
  f.clocks[7] = std::nullopt;
  f.index.replace(
      "/a", {5, 6, 7}, f.clock(), [](const std::uint32_t&) { return std::string("2024-05-01"); },
      [](const std::uint32_t&) { return std::string("s"); });
  // 6 at 08:00 is before the start; 7 has no time, but its day overlaps.
  EXPECT_EQ(f.select(clockUtc(2024, 5, 1, 9), clockUtc(2024, 5, 1, 13)),
            (std::vector<std::uint32_t>{4, 5, 7}));
}

TEST(UsageRecordClock, Pack) {
  // 1.5 s is 1500 ms, kept above a low byte that holds the basis: 1500 * 256 + 1 = 384001.
  const Instant t = Instant::fromUnixSeconds(1.5);
  EXPECT_EQ(UsageRecordClock::pack(t, OutputTimestampBasis::tokenCountEvent), (1500 << 8) | 1);
  EXPECT_EQ(UsageRecordClock::pack(t, std::nullopt), (1500 << 8) | 255);
  // With no time, the low byte is 254 and the basis moves above it.
  EXPECT_EQ(UsageRecordClock::pack(std::nullopt, OutputTimestampBasis::assistantMessage),
            (4 << 8) | 254);
  EXPECT_EQ(UsageRecordClock::pack(std::nullopt, std::nullopt), 0);
  // The epoch itself packs to 255, so it stays distinct from 0, the form with neither part
  // present.
  EXPECT_EQ(UsageRecordClock::pack(Instant::fromUnixSeconds(0), std::nullopt), 255);
  const auto before1970 =
      UsageRecordClock::pack(Instant::fromUnixSeconds(-2), OutputTimestampBasis::messageCreated);
  EXPECT_EQ(*UsageRecordClock::unpackedInstant(before1970), Instant::fromUnixSeconds(-2));
  // A time that cannot be held as milliseconds packs like an absent one.
  EXPECT_EQ(UsageRecordClock::pack(Instant{1e300}, std::nullopt), 0);
  EXPECT_EQ(UsageRecordClock::pack(Instant{std::nan("")}, std::nullopt), 0);
}

}  // namespace
}  // namespace oskel::engine
