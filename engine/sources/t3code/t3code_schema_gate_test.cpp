/*
 * Checks the gate against real SQLite files built by the test support code, then changed by single
 * statements. The cases cover the text normalizer, accepted layouts, the version rule for 67
 * migrations, and the refusal reasons. Several of them differ just in the migration count, because
 * that count decides between Unreadable and Disabled for the same damage.
 */
#include "engine/sources/t3code/t3code_schema_gate.h"

#include <gtest/gtest.h>

#include "engine/core/access/read_only_database.h"
#include "engine/sources/t3code/t3code_test_support.h"

namespace oskel::engine {
namespace {

using G = T3CodeSchemaGate;

// Members are initialized in the order they are declared, and path_ is built from dir_, so dir_
// has to stay first. The database itself is not created here: each test calls makeT3CodeDatabase
// with the count it needs.
class Gate : public ::testing::Test {
 protected:
  // Opens the file anew for each verdict, so changes made through exec between two calls are seen.
  G::Verdict verdict(std::optional<std::string> version = std::nullopt) {
    auto db = ReadOnlyDatabase::open(path_, false);
    EXPECT_TRUE(db);
    return G::verdict(**db, version);
  }
  void exec(const std::string& sql) { testing::Writer(path_).exec(sql); }
  testing::ScratchFolder dir_{"oskel-t3code-gate-"};
  std::string path_ = dir_ / "statev2.sqlite";
};

TEST(T3CodeSchemaGate, NormalizedSQL) {
  EXPECT_EQ(
      G::normalizedSQL("CREATE INDEX orchestration_v2_projection_runs_recovery_idx\n"
                       "ON orchestration_v2_projection_runs(status, thread_id)\n"
                       "WHERE status IN ('queued', 'preparing', 'starting', 'running', 'waiting')"),
      "create index orchestration_v2_projection_runs_recovery_idx on "
      "orchestration_v2_projection_runs(status,"
      "thread_id)where status in('queued','preparing','starting','running','waiting')");
  // Covers the edges in one string: blanks at both ends vanish, those around "=" go, and the two
  // blanks and the capital inside the quotes stay.
  EXPECT_EQ(G::normalizedSQL("  WHERE  x =  'A  b'  "), "where x='A  b'");
}

TEST_F(Gate, KnownLayouts) {
  testing::makeT3CodeDatabase(path_, 69);  // one migration newer than we know
  EXPECT_EQ(verdict(), G::Verdict{G::Enabled{}});
  // The gate asks for its two indexes by name, so a third one must not alter the verdict.
  exec("CREATE INDEX extra_idx ON projection_projects(project_id)");
  EXPECT_EQ(verdict(), G::Verdict{G::Enabled{}});
}

TEST_F(Gate, SixtySevenMigrationsOnlyForVerifiedServers) {
  // Leaves out just the last manifest name, so the server version alone decides between the three
  // results below. Passing no version counts as unverified.
  testing::makeT3CodeDatabase(path_, 67);
  EXPECT_EQ(verdict("0.1.2"), G::Verdict{G::Enabled{}});
  EXPECT_EQ(verdict("0.1.3"), G::Verdict{G::Disabled{"migrations"}});
  EXPECT_EQ(verdict(), G::Verdict{G::Disabled{"migrations"}});
}

TEST_F(Gate, MissingColumnExactOrNewer) {
  // The `false` leaves run_id out of the nodes table. With 68 migrations the layout is exact and
  // the gap is Unreadable; with 70 the same gap becomes Disabled with "columns".
  testing::makeT3CodeDatabase(path_, 68, false);
  EXPECT_EQ(verdict(), G::Verdict{G::Unreadable{}});
  // A second folder is needed because makeT3CodeDatabase creates its tables and so expects a fresh
  // file.
  testing::ScratchFolder other("oskel-t3code-gate-newer-");
  testing::makeT3CodeDatabase(other / "statev2.sqlite", 70, false);
  auto db = ReadOnlyDatabase::open(other / "statev2.sqlite", false);
  ASSERT_TRUE(db);
  EXPECT_EQ(G::verdict(**db, std::nullopt), G::Verdict{G::Disabled{"columns"}});
}

TEST_F(Gate, Refusals) {
  struct Case {
    const char* change;
    G::Verdict expected;
  };
  // Each statement breaks one step of the verdict. Moving id 3 to 4 leaves 1, 2, 4, 4, so the
  // third row fails the count; the added metadata row makes two where exactly one is allowed.
  const Case cases[] = {
      {"DROP TABLE effect_sql_migrations", G::Disabled{"migrations"}},
      {"UPDATE effect_sql_migrations SET migration_id = 4 WHERE migration_id = 3",
       G::Disabled{"migrations"}},
      {"UPDATE effect_sql_migrations SET name = 'Other' WHERE migration_id = 5",
       G::Disabled{"migrations"}},
      {"INSERT INTO orchestration_v2_projection_metadata VALUES ('thread-projections', '2')",
       G::Disabled{"projectionSchema"}},
      {"UPDATE orchestration_v2_projection_metadata SET schema_version = '3'",
       G::Disabled{"projectionSchema"}},
      {"DROP TABLE orchestration_v2_projection_metadata", G::Unreadable{}},  // exact: cannot tell
      {"DROP INDEX orchestration_v2_projection_requests_recovery_idx", G::Disabled{"vocabulary"}},
  };
  // Every case starts from its own undamaged database, so no change carries over to the next, and
  // the statement is printed when a case fails.
  for (const auto& c : cases) {
    testing::ScratchFolder dir("oskel-t3code-gate-case-");
    const std::string path = dir / "statev2.sqlite";
    testing::makeT3CodeDatabase(path);
    testing::Writer(path).exec(c.change);
    auto db = ReadOnlyDatabase::open(path, false);
    ASSERT_TRUE(db);
    EXPECT_EQ(G::verdict(**db, std::nullopt), c.expected) << c.change;
  }
  // An index written with other spacing and case still matches; a quoted
  // value in another case does not.
  testing::ScratchFolder dir("oskel-t3code-gate-index-");
  const std::string path = dir / "statev2.sqlite";
  testing::makeT3CodeDatabase(path);
  testing::Writer w(path);
  // The index must be dropped first, as its name has to stay the same. SQLite keeps the definition
  // after the name as it was typed, so the odd spacing reaches normalizedSQL.
  w.exec("DROP INDEX orchestration_v2_projection_runs_recovery_idx");
  w.exec(
      "create   index orchestration_v2_projection_runs_recovery_idx on "
      "orchestration_v2_projection_runs ( status ,"
      "thread_id ) where status in ( 'queued','preparing','starting','running','waiting' )");
  auto db = ReadOnlyDatabase::open(path, false);
  ASSERT_TRUE(db);
  EXPECT_EQ(G::verdict(**db, std::nullopt), G::Verdict{G::Enabled{}});
  w.exec("DROP INDEX orchestration_v2_projection_runs_recovery_idx");
  // Differs from the expected text in the capital of 'Queued' alone, which normalizedSQL leaves as
  // it is.
  w.exec(
      "CREATE INDEX orchestration_v2_projection_runs_recovery_idx ON "
      "orchestration_v2_projection_runs(status, "
      "thread_id) WHERE status IN ('Queued', 'preparing', 'starting', 'running', 'waiting')");
  auto again = ReadOnlyDatabase::open(path, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(G::verdict(**again, std::nullopt), G::Verdict{G::Disabled{"vocabulary"}});
}

}  // namespace
}  // namespace oskel::engine
