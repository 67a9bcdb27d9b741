/*
 * Drives the snapshot cache against database files in a scratch folder: makeDatabase rewrites a
 * one-row table and title reads it back through whichever store the cache hands out. One test
 * follows a single path through a repeat request and a content change, the other follows a failed
 * open and an eviction. Both judge the cache from outside, by pointer identity, open count and
 * stored paths.
 */
#include "engine/sources/runtime/runtime_session_database_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/access/access_test_support.h"

namespace oskel::engine {
namespace {

using testing::ScratchFolder;
using testing::Writer;

// Can run again on the same path: the table stays and its rows are replaced. value is spliced into
// the SQL text, so it must not contain a single quote.
void makeDatabase(const std::string& path, const std::string& value) {
  Writer w(path);
  w.exec(
      "CREATE TABLE IF NOT EXISTS threads(id TEXT, title TEXT); DELETE FROM threads;"
      "INSERT INTO threads VALUES ('t1', '" +
      value + "');");
}

std::string title(SessionDatabaseReading& store, const std::string& id) {
  auto rows = store.query("SELECT title FROM threads WHERE id = ?", {id});
  if (!rows.ok() || rows->size() != 1) return "<none>";
  return (*rows)[0]["title"];
}

TEST(RuntimeSessionDatabaseCache, ReusesTheSnapshotAndItsMemoUntilTheDatabaseChanges) {
  ScratchFolder dir;
  const std::string path = dir / "state_5.sqlite";
  makeDatabase(path, "first");
  RuntimeSessionDatabaseCache cache;
  auto a = cache.store(path);
  ASSERT_TRUE(a.ok()) << a.error().description();
  EXPECT_EQ(title(**a, "t1"), "first");
  EXPECT_EQ((*a)->helperSnapshotIdentity(), std::nullopt);
  auto b = cache.store(path);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(cache.opens(), 1);
  // A hostile parameter is bound, never spliced.
  EXPECT_EQ(title(**b, "t1' OR '1'='1"), "<none>");

  makeDatabase(path, "second");
  auto c = cache.store(path);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(cache.opens(), 2);
  EXPECT_EQ(title(**c, "t1"), "second");  // a new snapshot, a new memo
}

TEST(RuntimeSessionDatabaseCache, FailuresAreNotKeptAndTheNinthDatabaseEvictsTheSmallestPath) {
  ScratchFolder dir;
  RuntimeSessionDatabaseCache cache;
  const std::string late = dir / "late.sqlite";
  EXPECT_FALSE(cache.store(late).ok());
  EXPECT_TRUE(cache.storedPaths().empty());
  makeDatabase(late, "now");
  ASSERT_TRUE(cache.store(late).ok());

  // Were late still stored, db8 would evict db1 and db9 would evict db2, leaving db3 at the front.
  cache.remove(late);
  for (int i = 1; i <= 9; ++i) {
    const std::string p = dir / ("db" + std::to_string(i) + ".sqlite");
    makeDatabase(p, "v");
    ASSERT_TRUE(cache.store(p).ok());
  }
  auto paths = cache.storedPaths();
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths.front(), dir / "db2.sqlite");  // db1 was the smallest of the eight
}

}  // namespace
}  // namespace oskel::engine
