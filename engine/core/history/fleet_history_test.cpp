/*
 * Checks how persistence states turn into health entries and how a stored project activity reaches
 * a snapshot. The second test follows the data all the way: completions are imported on a worker,
 * the project id is read from the database, the store derives the activity, and withProjectHistory
 * puts it on the matching project.
 */
#include "engine/core/history/fleet_history.h"

#include <gtest/gtest.h>

#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using testing::completionAt;
using testing::HistoryFixture;
using testing::onWorker;
using Persistence = EngineHistoryStore::Persistence;

TEST(FleetHistoryTest, PersistenceBecomesOneHealthEntry) {
  FleetSnapshot snapshot;
  snapshot.changedAt = Instant{42};
  EXPECT_EQ(withHistoryPersistence(snapshot, std::nullopt), snapshot);
  EXPECT_EQ(withHistoryPersistence(snapshot, Persistence::of(Persistence::Kind::disabled)),
            snapshot);
  struct Case {
    Persistence state;
    std::optional<Instant> verified;
    std::optional<std::string> reason;
  };
  // Only the persisted state carries a verified time, copied from changedAt; the others carry a
  // reason instead, never both.
  for (const auto& c :
       std::vector<Case>{{Persistence::of(Persistence::Kind::pending), std::nullopt,
                          "History persistence pending"},
                         {Persistence::of(Persistence::Kind::persisted), Instant{42}, std::nullopt},
                         {Persistence::unavailable("gone"), std::nullopt, "gone"},
                         {Persistence::notPersisted("failed"), std::nullopt, "failed"}}) {
    auto health = withHistoryPersistence(snapshot, c.state).health;
    ASSERT_EQ(health.size(), 1u);
    EXPECT_EQ(health[0].sourceID, "engine-history");
    EXPECT_EQ(health[0].lastVerifiedAt, c.verified);
    EXPECT_EQ(health[0].reason, c.reason);
  }
}

TEST(FleetHistoryTest, ProjectActivityPrefersRecordedEnds) {
  HistoryFixture f;
  Instant now = base::now();
  auto ended = completionAt("e", now - 500);
  // Recorded end at now-600, observation at now-500. The other run has no recorded end, so its
  // later now-100 must not win.
  ended.endedAt = now - 600;
  auto observedOnly = completionAt("o", now - 100);  // later, but only observed
  onWorker([&] { f.store->importCompletions({ended, observedOnly}, *f.registry, "live"); });
  // The project id is settled during the import, so it is looked up and not assumed.
  std::string projectID = *HistoryDatabase(f.file, true)
                               .query("SELECT project_id FROM invocations LIMIT 1")[0][0]
                               .asText();
  auto activity = onWorker([&] { return f.store->projectActivity(projectID, now); });
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->basis, ProjectActivityBasis::recordedEnd);
  // Stored times are whole microseconds, hence the tolerance.
  EXPECT_NEAR(activity->lastActiveAt->sinceReference, (now - 600).sinceReference, 1e-6);
  EXPECT_TRUE(activity->persisted);
  EXPECT_TRUE(activity->knownSince);
  // Both runs end after now-700, so there is an answer but no last activity or basis in it.
  auto earlier = onWorker([&] { return f.store->projectActivity(projectID, now - 700); });
  EXPECT_FALSE(earlier->lastActiveAt);
  EXPECT_FALSE(earlier->basis);

  FleetSnapshot snapshot;
  snapshot.projects.resize(2);
  snapshot.projects[0].id.rawValue = projectID;
  snapshot.projects[1].id.rawValue = "other";
  snapshot.projects[1].historyActivity = *activity;
  auto with = withProjectHistory(snapshot, {{projectID, *activity}});
  EXPECT_EQ(with.projects[0].historyActivity, activity);
  EXPECT_FALSE(with.projects[1].historyActivity);  // replaced by absence
}

}  // namespace
}  // namespace oskel::engine
