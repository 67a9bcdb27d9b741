/*
 * Exercises HistoryDatabase against real SQLite files in scratch folders: value conversion, error
 * reporting, transactions and opening. Expected errors are given as SQLite result codes plus the
 * name of the failing step, so a change in how the wrapper numbers or words them shows up here.
 * Several tests run further statements after a failure on the same connection, because a failed
 * call must not leave it stuck. A second connection and symbolic links create the states that one
 * plain file cannot.
 */
#include "engine/core/history/history_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

TEST(HistoryDatabaseTest, ValuesComeBackTypedPerValueWithBadTextMended) {
  base::testing::ScratchFolder folder;
  HistoryDatabase db(folder / "h.sqlite", false);
  db.execute("CREATE TABLE t(a)");
  // One INSERT with four value groups makes four rows, and a statement that yields no rows returns
  // an empty result. The column has no declared type, so SQLite keeps each value as it was bound.
  EXPECT_TRUE(db.query("INSERT INTO t VALUES (?),(?),(?),(?)",
                       {V::integer(7), V::real(2.5), V::text("x/y"), V::null()})
                  .empty());
  // Two more rows make six: a blob, and text whose middle byte 0xff is not valid UTF-8.
  db.execute("INSERT INTO t VALUES (x'00ff'), (CAST(x'61ff62' AS TEXT))");
  auto rows = db.query("SELECT a FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], V::integer(7));
  EXPECT_EQ(rows[1][0], V::real(2.5));
  EXPECT_EQ(rows[2][0], V::text("x/y"));
  EXPECT_TRUE(rows[3][0].isNull());
  EXPECT_TRUE(rows[4][0].isNull());  // a blob
  // The bad byte comes back as U+FFFD, which is EF BF BD in UTF-8. The literal is split because a
  // hex escape takes every hex digit that follows, so an adjoining "b" would become part of \xBD.
  EXPECT_EQ(rows[5][0], V::text("a\xEF\xBF\xBD"
                                "b"));
  EXPECT_TRUE(db.query("SELECT a FROM t WHERE a = 99").empty());
  // Equality of reals follows floating point, so a NaN value is unequal even to another NaN.
  EXPECT_FALSE(V::real(NAN) == V::real(NAN));
}

TEST(HistoryDatabaseTest, InstantsAreRoundedMicrosecondsOrNull) {
  auto epoch = base::Instant::fromUnixSeconds(0);
  EXPECT_EQ(V::instant(epoch), V::integer(0));
  // 2.5 s becomes 2500000 µs; the line below shows that instants before the epoch turn negative.
  EXPECT_EQ(V::instant(epoch + 2.5), V::integer(2500000));
  EXPECT_EQ(V::instant(epoch - 1), V::integer(-1000000));
  EXPECT_TRUE(V::instant(std::nullopt).isNull());
  EXPECT_TRUE(V::instant(base::Instant{INFINITY}).isNull());
  // 1e13 s would be 1e19 µs, beyond the 64-bit maximum of about 9.2e18, so it becomes null like
  // the infinite instant.
  EXPECT_TRUE(V::instant(base::Instant{1e13}).isNull());
}

TEST(HistoryDatabaseTest, FailuresNameTheirStepAndLeaveTheConnectionUsable) {
  base::testing::ScratchFolder folder;
  HistoryDatabase db(folder / "h.sqlite", false);
  db.execute("CREATE TABLE t(a INTEGER PRIMARY KEY)");
  std::vector<std::tuple<std::string, std::int64_t>> seen;
  // Installed after CREATE TABLE, so that statement is not among those seen.
  db.setQueryMeasurement([&](const std::string& sql, const std::vector<V>&, double,
                             std::int64_t rows) { seen.emplace_back(sql, rows); });
  // Reduces a call to its error code and step; a code of 0 with "none" means that nothing was
  // thrown.
  auto failure = [&](const std::string& sql, std::vector<V> params) {
    try {
      db.execute(sql, params);
    } catch (const HistoryDatabaseError& e) {
      return std::make_pair(e.code(), e.operation());
    }
    return std::make_pair(0, std::string("none"));
  };
  auto before = db.statementCount();
  EXPECT_EQ(failure("SELEC nonsense", {}), std::make_pair(1, std::string("prepare")));
  // Two values for one placeholder: the second has no slot, which SQLite reports as 25
  // (SQLITE_RANGE).
  EXPECT_EQ(failure("SELECT ?", {V::integer(1), V::integer(2)}),
            std::make_pair(25, std::string("bind")));
  db.execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(failure("INSERT INTO t VALUES (1)", {}), std::make_pair(19, std::string("step")));
  // Failed statements count too: the bad prepare, the bad bind, the good insert and the duplicate
  // insert make four, and the measurement hook saw the same four.
  EXPECT_EQ(db.statementCount(), before + 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<1>(seen[3]), 0);
  EXPECT_EQ(HistoryDatabaseError(19, "step").description(), "History SQLite step failed (19)");
  EXPECT_EQ(db.query("SELECT count(*) FROM t")[0][0], V::integer(1));
}

TEST(HistoryDatabaseTest, FailuresSayWhatHappenedBesideTheCode) {
  base::testing::ScratchFolder folder;
  const std::string file = folder / "h.sqlite";
  HistoryDatabase db(file, false);
  db.execute("CREATE TABLE t(a INTEGER PRIMARY KEY)");
  HistoryDatabase other(file, false);
  // The exclusive transaction stays open while the cases run, which makes the insert through db
  // fail with 5 (SQLITE_BUSY).
  other.execute("BEGIN EXCLUSIVE");
  other.execute("INSERT INTO t VALUES (2)");
  const auto description = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const HistoryDatabaseError& e) {
      return e.description();
    }
    return std::string("no failure");
  };
  // The work is stored as a callable, so nothing runs until the loop below, while the other
  // connection still holds its lock. The cases fail at four different steps: step, prepare, open
  // and the check for a regular file.
  struct Case {
    std::function<void()> work;
    std::string description;
  } cases[] = {
      {[&] { db.execute("INSERT INTO t VALUES (1)"); },
       "History SQLite step failed (5): database is locked"},
      {[&] { db.execute("SELECT * FROM nowhere"); },
       "History SQLite prepare failed (1): no such table: nowhere"},
      {[&] { HistoryDatabase missing(folder / "none/h.sqlite", false); },
       "History SQLite open failed (14): unable to open database file (No such file or "
       "directory)"},
      {[&] { HistoryDatabase folderInstead(folder.path(), true); },
       "History SQLite not a regular file failed (14): " + folder.path() + " is a folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(description(c.work), c.description);
  other.execute("ROLLBACK");
}

TEST(HistoryDatabaseTest, TransactionsCommitOrRollBackWhole) {
  base::testing::ScratchFolder folder;
  HistoryDatabase db(folder / "h.sqlite", false);
  db.execute("CREATE TABLE t(a INTEGER PRIMARY KEY)");
  // The value returned by the body is handed on by transaction() once the commit is done.
  EXPECT_EQ(db.transaction([&] {
    db.execute("INSERT INTO t VALUES (1)");
    return 5;
  }),
            5);
  // The body's own exception type must come through unchanged, and the row with 2 must be gone
  // afterwards.
  EXPECT_THROW(db.transaction([&] {
    db.execute("INSERT INTO t VALUES (2)");
    throw std::runtime_error("body");
  }),
               std::runtime_error);
  // A deferred foreign key makes COMMIT itself fail; nothing stays open.
  db.execute("PRAGMA foreign_keys=ON");
  // Being deferred, the check for a parent row 42 waits until COMMIT, so the insert inside the
  // body succeeds.
  db.execute("CREATE TABLE c(p INTEGER REFERENCES t(a) DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_THROW(db.transaction([&] { db.execute("INSERT INTO c VALUES (42)"); }),
               HistoryDatabaseError);
  // SQLite refuses BEGIN inside an open transaction, so this line passes only if the failed commit
  // was rolled back.
  db.execute("BEGIN IMMEDIATE");
  db.execute("ROLLBACK");
  EXPECT_EQ(db.query("SELECT count(*) FROM t")[0][0], V::integer(1));
  EXPECT_EQ(db.query("SELECT count(*) FROM c")[0][0], V::integer(0));
}

TEST(HistoryDatabaseTest, OpeningAndCompanionLinks) {
  base::testing::ScratchFolder folder;
  try {
    // With true as the second argument a missing file is an error; with false, as below, it is
    // created.
    HistoryDatabase missing(folder / "missing.sqlite", true);
    FAIL();
  } catch (const HistoryDatabaseError& e) {
    EXPECT_EQ(e.operation(), "open");
  }
  HistoryDatabase db(folder / "h.sqlite", false);
  EXPECT_TRUE(std::filesystem::exists(folder / "h.sqlite"));
  EXPECT_NO_THROW(db.secureFiles());
  if (base::testing::symbolicLinksWork()) {
    // The link takes the name of SQLite's shared-memory companion file, and its target does not
    // exist. secureFiles() must refuse it by name with code 3 (SQLITE_PERM).
    ASSERT_TRUE(base::testing::createSymbolicLink(folder / "elsewhere", folder / "h.sqlite-shm"));
    try {
      db.secureFiles();
      FAIL();
    } catch (const HistoryDatabaseError& e) {
      EXPECT_EQ(e.code(), 3);
      EXPECT_EQ(e.operation(), "sidecar symlink");
    }
    ASSERT_TRUE(base::testing::createSymbolicLink(folder / "h.sqlite", folder / "link.sqlite"));
    EXPECT_THROW(HistoryDatabase(folder / "link.sqlite", false), HistoryDatabaseError);
  }
  // SQLite packs its version as major*1000000 + minor*1000 + patch, so this asks for at least
  // 3.37.0.
  EXPECT_GE(HistoryDatabase::linkedVersionNumber(), 3037000);
}

}  // namespace
}  // namespace oskel::engine
