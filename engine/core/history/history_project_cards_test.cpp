// Project cards through the store: answers only while the file holds every
// run, cursors bound to one store and one history, and reads that a write
// outdated while they ran are dropped.

#include <gtest/gtest.h>

#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using testing::completionAt;
using testing::HistoryFixture;
using testing::onWorker;

TEST(HistoryProjectCardsTest, CardsWaitForEveryRunAndRefuseForeignCursors) {
  HistoryFixture f;
  const Instant now = base::now();
  auto utc = TokenCalendar::utc();
  onWorker([&] {
    auto first = completionAt("run-a", now - 30);
    first.startedAt = now - 90;
    first.endedAt = now - 30;
    f.store->record({first}, *f.registry, now, "live");  // the first change is written at once
    auto identities = f.registry->cardIdentities();
    ASSERT_EQ(identities.size(), 1u);
    auto facts = f.store->requestedProjectLifetime(identities[0], utc, now);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->runsEnded->value, 1);
    EXPECT_EQ(facts->agentSeconds->value, 60);

    // A second run waits to be written: the file would answer for less.
    f.store->record({completionAt("run-b", now - 20)}, *f.registry, now + 0.1, "live");
    EXPECT_FALSE(f.store->requestedProjectLifetime(identities[0], utc, now));
    EXPECT_FALSE(f.store->requestedProjectAlbum(identities, 10, std::nullopt, now));
    f.store->flushCompletions(*f.registry, now + 5);
    auto both = f.store->requestedProjectLifetime(identities[0], utc, now);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->runsEnded->value, 2);

    auto page = f.store->requestedProjectAlbum(identities, 1, std::nullopt, now);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entries.size(), 1u);
    EXPECT_FALSE(page->next);
    // A cursor made by another store, or before history changed, is refused.
    ProjectAlbumCursor foreign{0, page->historyRevision, "00000000-0000-4000-8000-000000000000"};
    EXPECT_FALSE(f.store->requestedProjectAlbum(identities, 1, foreign, now));
    ProjectAlbumCursor stale{0, page->historyRevision + 7, {}};
    EXPECT_FALSE(f.store->requestedProjectAlbum(identities, 1, stale, now));
  });
}

TEST(HistoryProjectCardsTest, AWriteDuringTheReadDropsOnlyAnswersItMayHaveOutdated) {
  HistoryFixture f;
  const Instant now = base::now();
  auto utc = TokenCalendar::utc();
  onWorker([&] {
    f.store->importCompletions({completionAt("app-1", now - 300, "/home/u/work/app"),
                                completionAt("web-1", now - 300, "/home/u/work/web")},
                               *f.registry, "live");
    f.store->flushCompletions(*f.registry, now);
    auto identities = f.registry->cardIdentities();
    ASSERT_EQ(identities.size(), 2u);
    auto byPath = f.registry->cardIdentities(
        std::vector<std::string>{"/home/u/work/app", "/home/u/work/web"});
    ASSERT_EQ(byPath.size(), 2u);
    const ProjectCardIdentity* app = &byPath.at("/home/u/work/app");
    const ProjectCardIdentity* web = &byPath.at("/home/u/work/web");
    ASSERT_NE(app->id, web->id);

    // The hook runs inside each read: it lands a write while the read is under way.
    std::string writeTo;
    int n = 0;
    f.store->setSummaryReadConfiguration([&](HistoryDatabase&) {
      if (writeTo.empty()) return;
      f.store->importCompletions({completionAt("late-" + std::to_string(++n), now - 10, writeTo)},
                                 *f.registry, "live");
    });
    writeTo = "/home/u/work/app";
    EXPECT_FALSE(f.store->requestedProjectLifetime(*app, utc, now));  // its own project moved
    writeTo = "/home/u/work/web";
    EXPECT_TRUE(f.store->requestedProjectLifetime(*app, utc, now));  // another project's write
    EXPECT_FALSE(f.store->requestedProjectAlbum(identities, 10, std::nullopt, now));  // any write
    writeTo.clear();
    EXPECT_TRUE(f.store->requestedProjectAlbum(identities, 10, std::nullopt, now));
  });
}

}  // namespace
}  // namespace oskel::engine
