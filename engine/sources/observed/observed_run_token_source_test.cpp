#include "engine/sources/observed/observed_run_token_source.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;

// Midday of a local day, so that "yesterday" and "today" are clear.
const base::Instant kNow = base::startOfLocalDay(base::localDayOf(base::Instant::fromUnixSeconds(1'750'000'000))) + 13 * 3600;

class ObservedRunTokenSourceTest : public ::testing::Test {
 protected:
  base::Json run(const std::string& id, base::Instant started, std::optional<base::Json> usage) {
    base::Json j = record("pipeline", id, 1, kNow - 60);
    j["startedAt"] = rfc3339(started);
    if (usage) j["usage"] = *usage;
    return j;
  }
  TokenRecordSnapshot scan(std::vector<AgentRow> rows = {}) {
    return source.scan(TokenRecordScanContext{kNow, dir.path(), std::move(rows)});
  }
  base::testing::ScratchFolder dir;
  ObservedRunStore store;
  ObservedRunTokenSource source{store, dir.path()};
};

TEST_F(ObservedRunTokenSourceTest, TodayCountsOnlyRunsStartedToday) {
  dir.write("a.json", run("a", kNow - 3600, base::Json{{"output", 10}, {"cacheRead", 4}, {"isComplete", true}}).dump());
  dir.write("b.json", run("b", kNow - 1800, base::Json{{"output", 5}, {"isComplete", true}}).dump());
  dir.write("y.json", run("y", kNow - 86400, base::Json{{"output", 99}, {"isComplete", true}}).dump());
  dir.write("n.json", run("n", kNow - 600, std::nullopt).dump());
  base::Json opencode = record("opencode", "o", 1, kNow);
  dir.write("o.json", opencode.dump());
  const TokenRecordSnapshot s = scan();
  ASSERT_EQ(s.sessions.size(), 4u);  // the OpenCode record is not a pipeline run
  ASSERT_TRUE(s.today);
  EXPECT_EQ(s.today->tokens.output, 15);
  EXPECT_EQ(s.today->tokens.cacheRead, 4);   // reported by one run of two
  EXPECT_FALSE(s.today->isComplete);
  const auto n = std::find_if(s.sessions.begin(), s.sessions.end(), [](const auto& r) { return r.key.sessionID == "n"; });
  EXPECT_EQ(n->tokens, RecordedTokens{});
  EXPECT_FALSE(n->isComplete);
  EXPECT_FALSE(s.unavailableReason);
}

TEST_F(ObservedRunTokenSourceTest, EmptyDayIsCompleteZeroes) {
  const TokenRecordSnapshot s = scan();
  ASSERT_TRUE(s.today);
  EXPECT_EQ(s.today->tokens.output, 0);
  EXPECT_EQ(s.today->tokens.total, 0);
  EXPECT_TRUE(s.today->isComplete);
  EXPECT_TRUE(source.intervalComplete());
}

TEST_F(ObservedRunTokenSourceTest, ReasonsAndLiveRows) {
  for (int i = 0; i < 3; ++i) dir.write("bad" + std::to_string(i) + ".json", "{");
  dir.write("big1.json", std::string(262145, ' '));
  dir.write("big2.json", std::string(262145, ' '));
  dir.write("a.json", run("a", kNow - 60, std::nullopt).dump());
  AgentRow live;
  live.id = ObservedRunKey::rowID(AgentKind::pipeline, "abc", "a");
  AgentRow factsless = live;
  live.observed = ObservedRunFacts{};
  TokenRecordSnapshot s = scan({factsless});
  EXPECT_EQ(s.unavailableReason,
            "3 observed-run record(s) rejected; pipeline: 2 record(s) not read (over 256 KiB or unreadable)");
  EXPECT_FALSE(s.sessions[0].liveRowID);
  EXPECT_FALSE(source.intervalComplete());
  ObservedRunStore other;
  ObservedRunTokenSource second(other, dir.path());
  s = second.scan(TokenRecordScanContext{kNow + 1, dir.path(), {live}});
  EXPECT_EQ(s.sessions[0].liveRowID, live.id);

  UnlistableFolder unlistable;
  ObservedRunStore broken(unlistable);
  ObservedRunTokenSource third(broken, "/x");
  s = third.scan(TokenRecordScanContext{kNow, dir.path(), {}});
  EXPECT_FALSE(s.today);
  EXPECT_EQ(s.unavailableReason, "observed-runs directory unreadable");
}

}  // namespace
}  // namespace oskel::engine
