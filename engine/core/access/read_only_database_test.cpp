#include "engine/core/access/read_only_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Kind = ReadOnlyDatabaseError::Kind;
using testing::readBytes;
using testing::ScratchFolder;
using testing::writeBytes;
using testing::Writer;

std::shared_ptr<ReadOnlyDatabase> openOk(const std::string& path) {
  auto db = ReadOnlyDatabase::open(path);
  EXPECT_TRUE(db.ok()) << path << ": " << (db.ok() ? "" : db.error().description());
  return db.ok() ? *db : nullptr;
}

Kind openError(const std::string& path) {
  auto db = ReadOnlyDatabase::open(path);
  EXPECT_FALSE(db.ok()) << path;
  return db.ok() ? Kind::ioError : db.error().kind;
}

std::string one(ReadOnlyDatabase& db, const std::string& sql, const std::string& column) {
  auto rows = db.query(sql, {});
  EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error().description());
  if (!rows.ok() || rows->size() != 1) return "<none>";
  return (*rows)[0][column];
}

TEST(ReadOnlyDatabase, RowsAreTextMapsWithoutNulls) {
  ScratchFolder dir;
  const std::string path = dir / "state.db";
  {
    Writer w(path);
    w.exec(
        "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, e BLOB, n TEXT);"
        "INSERT INTO t VALUES (42, 2.5, 'x', X'0aff', X'', NULL), (7, 0, 'y', NULL, NULL, NULL);");
  }
  auto db = openOk(path);
  ASSERT_TRUE(db);
  auto rows = db->query("select i, r, s, b, e, n from t where s = ?", {"x"});
  ASSERT_TRUE(rows.ok()) << rows.error().description();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (ReadOnlyDatabase::Row{
                            {"i", "42"}, {"r", "2.5"}, {"s", "x"}, {"b", "0x0aff"}, {"e", ""}}));

  // Parameters are bound, never spliced into the text.
  auto injected = db->query("SELECT i FROM t WHERE s = ?", {"x' OR '1'='1"});
  ASSERT_TRUE(injected.ok());
  EXPECT_TRUE(injected->empty());

  EXPECT_EQ(one(*db, "SELECT 1 AS a, 2 AS a", "a"), "2");  // a later column of the same name wins
  EXPECT_EQ(one(*db, "PRAGMA table_info(t)", "name"), "<none>");  // six rows, not one
  auto info = db->query("PRAGMA main.table_info('t');", {});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size(), 6u);
}

TEST(ReadOnlyDatabase, RefusesStatementsThatCouldWriteOrDoNotFit) {
  ScratchFolder dir;
  const std::string path = dir / "state.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('keep');");
  }
  auto db = openOk(path);
  ASSERT_TRUE(db);
  struct Case {
    const char* sql;
    std::vector<std::string> parameters;
  };
  const Case refused[] = {
      {"WITH x AS (SELECT 1) DELETE FROM t", {}},
      {"SELECT 1; SELECT 2", {}},
      {"SELECT ?, ?", {"only one"}},
      {"SELECT 1", {"one too many"}},
      {"INSERT INTO t VALUES ('no')", {}},
      {"PRAGMA user_version", {}},
      {"PRAGMA table_info(t) junk", {}},
      {"", {}},
  };
  for (const auto& c : refused) {
    auto rows = db->query(c.sql, c.parameters);
    ASSERT_FALSE(rows.ok()) << c.sql;
    EXPECT_EQ(rows.error().kind, Kind::invalidStatement) << c.sql;
  }
  // A closing semicolon and trailing comments are not a second statement.
  EXPECT_TRUE(db->query("SELECT * FROM t; -- done\n/* really */", {}).ok());
  auto missing = db->query("SELECT * FROM nosuch", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::sqliteError);
  EXPECT_NE(missing.error().message.find("no such table"), std::string::npos)
      << missing.error().message;
  EXPECT_NE(missing.error().message.find("(rc=1)"), std::string::npos);
  // A failed query leaves the handle usable, and nothing was written.
  EXPECT_EQ(one(*db, "SELECT count(*) AS n FROM t", "n"), "1");
}

TEST(ReadOnlyDatabase, RowLimitAndWorkBudget) {
  ScratchFolder dir;
  const std::string path = dir / "big.db";
  {
    Writer w(path);
    // Stored as text, so that reading a row costs SQLite no conversion.
    w.exec(
        "CREATE TABLE big(v TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100001) "
        "INSERT INTO big SELECT CAST(x AS TEXT) FROM c;");
  }
  auto db = openOk(path);
  ASSERT_TRUE(db);
  // The 300 ms budget is wall time, which a loaded machine (or the
  // sanitizers) can use up before 100,000 rows are read; the row limit is
  // checked with a wider clock and the same work budget.
  db->setQueryWallLimitForTesting(60'000'000'000ULL);
  auto [all, stopped] = ScanWork::capture([&] { return db->query("SELECT v FROM big", {}); });
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().kind, Kind::resultLimitExceeded) << all.error().description();
  EXPECT_EQ(stopped.rows, 100001);  // every row stepped, the one over the limit included
  auto [limited, whole] =
      ScanWork::capture([&] { return db->query("SELECT v FROM big LIMIT 100000", {}); });
  ASSERT_TRUE(limited.ok()) << limited.error().description();
  EXPECT_EQ(whole.rows, 100000);
  EXPECT_EQ(limited->size(), 100000u);
  EXPECT_EQ(limited->back().at("v"), "100000");

  // An endless query ends only because the wall budget interrupts it.
  db->setQueryWallLimitForTesting(ReadOnlyDatabase::kQueryWallNs);
  auto endless = db->query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", {});
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().kind, Kind::sqliteError);
  EXPECT_NE(endless.error().message.find("interrupt"), std::string::npos)
      << endless.error().message;
  EXPECT_NE(endless.error().message.find("(rc=9)"), std::string::npos) << endless.error().message;
  EXPECT_EQ(one(*db, "SELECT count(*) AS n FROM big", "n"), "100001");  // the budget is per query
  EXPECT_EQ(one(*db, "SELECT max(CAST(v AS INTEGER)) AS n FROM big", "n"), "100001");
}

TEST(ReadOnlyDatabase, UnchangedSourceSharesOneGeneration) {
  ScratchFolder dir;
  const std::string path = dir / "sessions.db";
  Writer w(path);
  w.exec("PRAGMA journal_mode=WAL; CREATE TABLE s(v TEXT); INSERT INTO s VALUES ('first');");

  auto [first, built] = ScanWork::capture([&] { return openOk(path); });
  ASSERT_TRUE(first);
  EXPECT_EQ(built.snapshotCopies, 1);
  auto [second, reused] = ScanWork::capture([&] { return openOk(path); });
  ASSERT_TRUE(second);
  EXPECT_EQ(reused.snapshotCopies, 0);
  EXPECT_EQ(reused.databaseOpens, 1);
  EXPECT_EQ(first->snapshotIdentity(), second->snapshotIdentity());
  EXPECT_EQ(first->snapshotIdentity().rfind("g-", 0), 0u);
  const SessionDatabaseReading& reader = *first;  // as the session readers hold it
  EXPECT_EQ(reader.helperSnapshotIdentity(), first->snapshotIdentity());
  EXPECT_TRUE(first->isCurrentSource(path));
  // As a file URL ("file:///C:/..." for a Windows drive path).
  EXPECT_TRUE(
      first->canReuseSnapshot("file://" + std::string(path.starts_with('/') ? "" : "/") + path));

  w.exec("INSERT INTO s VALUES ('second')");
  EXPECT_FALSE(first->isCurrentSource(path));
  EXPECT_FALSE(first->canReuseSnapshot(path));
  auto third = openOk(path);
  ASSERT_TRUE(third);
  EXPECT_NE(third->snapshotIdentity(), first->snapshotIdentity());
  EXPECT_EQ(one(*third, "SELECT count(*) AS n FROM s", "n"), "2");
  // Older handles stay on their own copy.
  EXPECT_EQ(one(*first, "SELECT count(*) AS n FROM s", "n"), "1");

  // The replaced generation's folder goes with its last handle.
  const std::string oldFolder = first->snapshotDirectory();
  EXPECT_TRUE(fs::exists(oldFolder));
  first.reset();
  EXPECT_TRUE(fs::exists(oldFolder));
  second.reset();
  EXPECT_FALSE(fs::exists(oldFolder));
  EXPECT_TRUE(fs::exists(third->snapshotDirectory()));  // still cached
}

TEST(ReadOnlyDatabase, OpensNeverLockOrChangeTheSource) {
  ScratchFolder dir;
  const std::string path = dir / "rollback.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v); INSERT INTO t VALUES (1);");
  }
  const std::string before = readBytes(path);
  auto db = openOk(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(one(*db, "SELECT v FROM t", "v"), "1");
  Writer owner(path);
  sqlite3_busy_timeout(owner.get(), 0);
  EXPECT_EQ(owner.exec("BEGIN EXCLUSIVE; COMMIT;"), SQLITE_OK);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(ReadOnlyDatabase, RollbackJournalMeansIncoherent) {
  ScratchFolder dir;
  const std::string path = dir / "busy.db";
  {
    Writer w(path);
    w.exec("CREATE TABLE t(v); INSERT INTO t VALUES (1);");
  }
  auto earlier = openOk(path);
  ASSERT_TRUE(earlier);
  EXPECT_FALSE(earlier->standsIn());
  earlier.reset();
  // Caught inside a transaction: the cached copy stands in, and says so...
  writeBytes(path + "-journal", "partial");
  auto standIn = openOk(path);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(one(*standIn, "SELECT v FROM t", "v"), "1");
  EXPECT_TRUE(standIn->standsIn());
  standIn.reset();
  fs::remove(path + "-journal");
  auto current = openOk(path);
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->standsIn());

  // ...and without one, five attempts fail.
  ScratchFolder other;
  const std::string fresh = other / "fresh.db";
  {
    Writer w(fresh);
    w.exec("CREATE TABLE t(v);");
  }
  writeBytes(fresh + "-journal", "partial");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(openError(fresh), Kind::snapshotIncoherent);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

TEST(ReadOnlyDatabase, SourceShapesAndTheirErrors) {
  ScratchFolder dir;
  const std::string real = dir / "real.db";
  {
    Writer w(real);
    w.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES ('via link');");
  }
  ASSERT_FALSE(fs::exists(real + "-wal"));  // a clean close folds the log in

  // A write-ahead-log database without its log gets an empty one in the copy.
  auto db = openOk(real);
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(db->snapshotDirectory() + "/main.db-wal"));

  if (base::testing::symbolicLinksWork()) {
    // A link to the database is read through its target.
    EXPECT_TRUE(base::testing::createSymbolicLink(real, dir / "link.db"));
    auto viaLink = openOk(dir / "link.db");
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->cacheKey(), fs::canonical(real).string());
    EXPECT_EQ(one(*viaLink, "SELECT v FROM t", "v"), "via link");

    // A log that is a link is refused, whatever it points at.
    const std::string linked = dir / "linked.db";
    fs::copy_file(real, linked);
    writeBytes(dir / "elsewhere", "");
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "elsewhere", linked + "-wal"));
    EXPECT_EQ(openError(linked), Kind::sidecarUnsafe);
  }

  EXPECT_EQ(openError(dir / "missing.db"), Kind::notFound);
  EXPECT_EQ(openError(""), Kind::invalidURL);
  EXPECT_EQ(openError("https://example.com/x.db"), Kind::invalidURL);
  EXPECT_EQ(openError(dir.path()), Kind::notRegularFile);

  auto clone = ReadOnlyDatabase::open(real, true);
  ASSERT_FALSE(clone.ok());
  EXPECT_EQ(clone.error().kind, Kind::sourceTooLarge);

  // An empty file is an empty database; nineteen bytes of noise are not one.
  writeBytes(dir / "empty.db", "");
  auto empty = openOk(dir / "empty.db");
  ASSERT_TRUE(empty);
  EXPECT_EQ(one(*empty, "SELECT count(*) AS n FROM sqlite_master", "n"), "0");
  writeBytes(dir / "short.db", std::string(19, 'z'));
  EXPECT_EQ(openError(dir / "short.db"), Kind::unreadableOrCorrupt);
}

TEST(ReadOnlyDatabase, CacheKeepsEightGenerationsAndFreesOthersWhenUnused) {
  ScratchFolder dir;
  std::vector<std::string> folders;
  std::shared_ptr<ReadOnlyDatabase> held;
  for (int i = 0; i < 10; ++i) {
    const std::string path = dir / ("db" + std::to_string(i) + ".db");
    {
      Writer w(path);
      w.exec("CREATE TABLE t(v); INSERT INTO t VALUES (" + std::to_string(i) + ");");
    }
    auto db = openOk(path);
    ASSERT_TRUE(db);
    folders.push_back(db->snapshotDirectory());
    if (i == 1) held = db;  // kept open across its eviction
  }
  EXPECT_EQ(SnapshotGenerationCache::cachedCount(), 8u);
  EXPECT_FALSE(fs::exists(folders[0]));  // least recently used, free: gone
  EXPECT_TRUE(fs::exists(folders[1]));   // evicted but still in use
  for (int i = 2; i < 10; ++i) EXPECT_TRUE(fs::exists(folders[static_cast<std::size_t>(i)]));
  EXPECT_EQ(one(*held, "SELECT v FROM t", "v"), "1");
  held.reset();
  EXPECT_FALSE(fs::exists(folders[1]));

  ReadOnlyDatabase::discardCachedSnapshot("no such key");  // changes nothing
  EXPECT_EQ(SnapshotGenerationCache::cachedCount(), 8u);
}

// The writer and reader below take turns through marker files, never through
// the clock: the writer commits a burst of transactions while the reader
// copies the database as often as it manages, then the writer pauses until
// the reader has copied the quiet database and asks for the next burst.
constexpr int kBursts = 5;
constexpr int kCommitsPerBurst = 20;

bool waitForFile(const std::string& path) {
  // A bound only against a hang (a child that died); speed never decides.
  for (int i = 0; i < 12000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The writer half of the test below, run in a child process: each burst
// appends pairs of rows, one pair per transaction.
TEST(ReadOnlyDatabaseChild, Writer) {
  const char* path = std::getenv("OSKEL_TEST_WRITER_DB");
  if (path == nullptr)
    GTEST_SKIP() << "runs only as the child of LiveWriterNeverSeesHalfATransaction";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 0);  // a lock held by the reader would show as an error
  sqlite3_exec(db, "PRAGMA wal_autocheckpoint=10", nullptr, nullptr, nullptr);
  int failures = 0;
  int next = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    if (!waitForFile(std::string(path) + ".go-" + std::to_string(burst))) break;
    for (int i = 0; i < kCommitsPerBurst; ++i, ++next) {
      std::string sql = "BEGIN IMMEDIATE; INSERT INTO a VALUES (" + std::to_string(next) +
                        "); INSERT INTO b VALUES (" + std::to_string(next) + "); COMMIT;";
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ++failures;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    testing::writeBytes(std::string(path) + ".burst-" + std::to_string(burst), "");
  }
  sqlite3_close_v2(db);
  testing::writeBytes(std::string(path) + ".done", std::to_string(failures));
}

TEST(ReadOnlyDatabase, LiveWriterNeverSeesHalfATransaction) {
  ScratchFolder dir;
  const std::string path = dir / "live.db";
  {
    Writer w(path);
    w.exec("PRAGMA journal_mode=WAL; CREATE TABLE a(v INTEGER); CREATE TABLE b(v INTEGER);");
  }
  // A first generation exists before the writer starts; opens while it
  // writes copy afresh or fall back to an earlier generation.
  ASSERT_TRUE(openOk(path));
  // This test program again, as the writer.
  base::testing::ChildProcess::Options writerRun;
  writerRun.program = (fs::path(OSKEL_TEST_PROGRAM_DIR) /
                       base::testing::programFileName("oskel_engine_access_tests"))
                          .string();
  writerRun.arguments = {"--gtest_filter=ReadOnlyDatabaseChild.Writer"};
  writerRun.environment = {{"OSKEL_TEST_WRITER_DB", path}};
  base::testing::ChildProcess writer(writerRun);
  ASSERT_NE(writer.pid(), 0);

  auto counts = [&](std::string& generation) -> std::pair<long, long> {
    auto db = ReadOnlyDatabase::open(path);
    EXPECT_TRUE(db.ok()) << db.error().description();
    if (!db.ok()) return {-1, -1};
    auto rows =
        (*db)->query("SELECT (SELECT count(*) FROM a) AS a, (SELECT count(*) FROM b) AS b", {});
    EXPECT_TRUE(rows.ok()) << rows.error().description();
    if (!rows.ok() || rows->size() != 1) return {-1, -1};
    generation = (*db)->snapshotIdentity();
    return {std::stol((*rows)[0].at("a")), std::stol((*rows)[0].at("b"))};
  };

  long last = 0;
  std::string generation;
  std::set<std::string> quietGenerations;
  for (int burst = 0; burst < kBursts; ++burst) {
    writeBytes(path + ".go-" + std::to_string(burst), "");
    const std::string burstDone = path + ".burst-" + std::to_string(burst);
    // While the writer commits: every copy holds whole transactions only, and
    // never goes back in time.
    for (int i = 0; i < 100000 && !fs::exists(burstDone); ++i) {
      auto [a, b] = counts(generation);
      ASSERT_EQ(a, b);
      ASSERT_GE(a, last);
      last = a;
    }
    ASSERT_TRUE(waitForFile(burstDone));
    // Once it pauses, the copy is fresh and holds every commit so far.
    auto [a, b] = counts(generation);
    EXPECT_EQ(a, (burst + 1L) * kCommitsPerBurst);
    EXPECT_EQ(b, a);
    last = a;
    quietGenerations.insert(generation);
  }
  ASSERT_TRUE(waitForFile(path + ".done"));
  EXPECT_EQ(readBytes(path + ".done"), "0");  // the writer never met a lock of ours
  EXPECT_EQ(quietGenerations.size(), static_cast<std::size_t>(kBursts));
}

}  // namespace
}  // namespace oskel::engine
