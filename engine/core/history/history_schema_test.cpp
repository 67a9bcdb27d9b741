/*
 * Runs the schema migration on database files in scratch folders and checks the result through
 * object counts, metadata rows and the stored version. The cases cover a new file, files built by
 * hand at versions 1 and 2, a version-3 file with a table dropped, a newer file, a failing hook
 * and the column checks. Adding a table, index or metadata row to the schema changes the expected
 * counts here.
 */
#include "engine/core/history/history_schema.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

std::int64_t count(HistoryDatabase& db, const std::string& sql) {
  return *db.query(sql)[0][0].asInteger();
}

// Leaves out names beginning with "sqlite_", such as the automatic indexes behind UNIQUE columns
// and the sequence table that AUTOINCREMENT creates.
std::int64_t objects(HistoryDatabase& db, const std::string& type) {
  return *db.query("SELECT count(*) FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%'",
                   {V::text(type)})[0][0]
              .asInteger();
}

struct SchemaFile {
  base::testing::ScratchFolder folder;
  // Declared after the folder so that it is destroyed first: the database closes before its folder
  // goes.
  HistoryDatabase db{folder / "history.sqlite", false};
};

TEST(HistorySchemaTest, NewFileReachesVersionThreeWithEveryObject) {
  SchemaFile f;
  HistorySchema::migrate(f.db);
  EXPECT_EQ(HistorySchema::version(f.db), 3);
  EXPECT_EQ(objects(f.db, "table"), 9);
  EXPECT_EQ(objects(f.db, "index"), 9);  // the format's eight and the spans' end
  auto rows = f.db.query("SELECT key, value FROM metadata ORDER BY key");
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[4][0], V::text("hourly_version"));
  EXPECT_EQ(rows[4][1], V::text("legacy-output-event-hour-v1"));
  HistorySchema::migrate(f.db);  // again: nothing changes
  EXPECT_EQ(count(f.db, "SELECT count(*) FROM metadata"), 8);
}

TEST(HistorySchemaTest, OlderVersionsMigrateKeepingTheirRows) {
  for (int from : {1, 2}) {
    SchemaFile f;
    f.db.transaction([&] {
      for (const auto& s : HistorySchema::statements()) f.db.execute(s);
      for (const auto& [k, v] : HistorySchema::metadata())
        f.db.execute("INSERT INTO metadata VALUES (?,?)", {V::text(k), V::text(v)});
      // A version-2 file already has the hourly table, so the migration would throw here if it
      // tried to create it again.
      if (from == 2) {
        f.db.execute(
            "CREATE TABLE hourly_output(client TEXT NOT NULL, day TEXT NOT NULL, zone TEXT NOT "
            "NULL, "
            "model_key TEXT NOT NULL, hour_us INTEGER NOT NULL, output INTEGER NOT NULL, "
            "bases_json TEXT NOT NULL, total_output INTEGER, PRIMARY "
            "KEY(client,day,zone,model_key,hour_us)) STRICT");
        f.db.execute(
            "INSERT INTO metadata VALUES ('hourly_version','legacy-output-event-hour-v1')");
      }
      f.db.execute("INSERT INTO metadata VALUES ('mine','kept')");
      f.db.execute("PRAGMA user_version=" + std::to_string(from));
    });
    HistorySchema::migrate(f.db);
    EXPECT_EQ(HistorySchema::version(f.db), 3) << from;
    // Seven base rows, the hourly_version row and the test's own row make nine.
    EXPECT_EQ(count(f.db, "SELECT count(*) FROM metadata"), 9) << from;
    EXPECT_EQ(objects(f.db, "table"), 9) << from;
  }
}

TEST(HistorySchemaTest, VersionThreeGainsMissingTablesWithoutTheHook) {
  SchemaFile f;
  HistorySchema::migrate(f.db);
  f.db.execute("DROP TABLE run_model_figures");
  bool hooked = false;
  HistorySchema::migrate(f.db, [&] { hooked = true; });
  EXPECT_FALSE(hooked);
  EXPECT_EQ(objects(f.db, "table"), 9);
}

TEST(HistorySchemaTest, NewerFilesAndFailingHooksLeaveTheFileAsItWas) {
  SchemaFile f;
  f.db.execute("PRAGMA user_version=4");
  try {
    HistorySchema::migrate(f.db);
    FAIL();
  } catch (const HistoryDatabaseError& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.operation(), "unsupported schema 4");
  }
  EXPECT_EQ(objects(f.db, "table"), 0);
  f.db.execute("PRAGMA user_version=0");
  // The hook throws after all tables exist and the version is set, so finding version 0 and no
  // tables proves the rollback.
  EXPECT_THROW(HistorySchema::migrate(f.db, [] { throw HistoryDatabaseError(1, "hook"); }),
               HistoryDatabaseError);
  EXPECT_EQ(HistorySchema::version(f.db), 0);
  EXPECT_EQ(objects(f.db, "table"), 0);
}

TEST(HistorySchemaTest, ProjectDecimalsAreCanonical) {
  SchemaFile f;
  HistorySchema::migrate(f.db);
  int n = 0;
  auto insert = [&](const std::string& ordinal, const std::string& seed) {
    // Counts failed inserts too, so no key repeats and a refusal can come from the decimal check
    // alone.
    ++n;
    f.db.execute("INSERT INTO projects VALUES (?,?,?,?,?,1,0,0,'s')",
                 {V::text("p" + std::to_string(n)), V::text("k" + std::to_string(n)),
                  V::text("a" + std::to_string(n)), V::text(ordinal), V::text(seed)});
  };
  for (std::string bad : {"007", "", "18446744073709551616", "1e3", "\xd9\xa3"}) {
    EXPECT_THROW(insert(bad, "1"), HistoryDatabaseError) << bad;
    // The ordinal here is valid and unused, for example "11" when n is 1, which leaves the seed as
    // the sole fault.
    EXPECT_THROW(insert("1" + std::to_string(n), bad), HistoryDatabaseError) << bad;
  }
  EXPECT_NO_THROW(insert("0", "18446744073709551615"));
  EXPECT_NO_THROW(insert("18446744073709551615", "0"));
  EXPECT_THROW(f.db.execute("INSERT INTO observation_spans VALUES ('k',5,4,'c','{}','0','0')"),
               HistoryDatabaseError);
}

}  // namespace
}  // namespace oskel::engine
