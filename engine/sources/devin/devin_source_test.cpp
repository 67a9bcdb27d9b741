/*
 * Checks the reasons DevinSource gives, how the pipeline scan treats repeated roots, and what
 * fetchRows makes of real rows. Folders and databases are created in scratch folders, while the
 * process records are built by hand. The test of reasons changes one state folder step by step and
 * scans after each change, so its steps depend on their order.
 */
#include "engine/sources/devin/devin_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class DevinSourceTest : public ::testing::Test {
 protected:
  // Builds a new source for each call. The data directory option stays empty, so the default below
  // the scratch home applies and leads to root_.
  SourceSnapshot scan(bool withDevin) {
    DevinSource::Options o;
    o.isDevinProcess = [](const ProcessRecord& p) { return p.name() == "devin"; };
    DevinSource source(o);
    std::vector<ProcessRecord> processes;
    if (withDevin)
      processes.emplace_back(ProcessIdentity{77, {}}, 1, "devin", "/bin/devin",
                             std::vector<std::string>{}, std::nullopt, 0);
    return source.scan(ScanContext(base::Instant{}, processes, home_.path()));
  }
  testing::ScratchFolder home_{"oskel-devin-home-"};
  std::string root_ = home_ / ".local/share/devin/cli";
};

TEST_F(DevinSourceTest, Reasons) {
  EXPECT_EQ(scan(false).unavailableReason, std::nullopt);  // no Devin: no degradation
  EXPECT_EQ(scan(true).unavailableReason,
            "Devin session_locks not found under " + root_ +
                " \xE2\x80\x94 session detail unavailable for that root");
  fs::create_directories(root_);
  // A plain file in the folder's place, to tell "not found" from "not a directory".
  std::ofstream(root_ + "/session_locks") << "";
  EXPECT_EQ(scan(true).unavailableReason,
            "Devin session_locks under " + root_ +
                " is not a directory \xE2\x80\x94 session detail unavailable for that root");
  // The file has to go first, because a folder of the same name can't be created while it exists.
  fs::remove(root_ + "/session_locks");
  fs::create_directories(root_ + "/session_locks");
  // The lock names the pid of the Devin process, yet the scan is expected to give no observation.
  // Now that the folder can be read, the general reason takes the place of the folder's own.
  std::ofstream(root_ + "/session_locks/abc.lock") << "77";
  auto snap = scan(true);
  EXPECT_TRUE(snap.observations.empty());
  EXPECT_EQ(snap.unavailableReason,
            "no verified live Devin session lock \xE2\x80\x94 showing processes only");
}

// The same folder is given directly, through "." and, where links work, through a symbolic link.
// It has no session_locks, so each root checked would add a problem, and a single problem proves a
// single check. The text shows the first spelling.
TEST(DevinPipelineScan, RootsGivenTwiceAreCheckedOnce) {
  testing::ScratchFolder dir("oskel-devin-scan-");
  fs::create_directories(dir / "r/devin/cli");
  std::vector<std::string> roots{dir / "r/devin/cli", dir / "r/devin/./cli"};
  // Some systems or accounts can't create symbolic links; there the test goes on with two
  // spellings.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(dir / "r", dir / "alias", true));
    roots.push_back(dir / "alias/devin/cli");
  }
  auto result = DevinPipelineSessionScan::scan(
      roots, ScanContext(base::Instant{}, {}, "/"), [](const ProcessRecord&) { return true; },
      nullptr, FileSystemFacade::standard(), nullptr);
  EXPECT_EQ(result.lockProblems,
            (std::vector<std::string>{"session_locks not found under " + dir / "r/devin/cli"}));
  // With no roots there is nothing to check, so the null callbacks don't matter.
  EXPECT_TRUE(DevinPipelineSessionScan::scan({}, ScanContext(base::Instant{}, {}, "/"), nullptr,
                                             nullptr, FileSystemFacade::standard(), nullptr)
                  .lockProblems.empty());
}

TEST(DevinFetchRows, ColumnsTimesAndMissingId) {
  testing::ScratchFolder dir("oskel-devin-rows-");
  {
    // The block ends the writer's life before the database is opened for reading.
    testing::Writer w(dir / "sessions.db");
    w.exec(
        "CREATE TABLE sessions (id TEXT, title TEXT, last_activity_at TEXT, working_directory "
        "TEXT)");
    w.exec(
        "INSERT INTO sessions VALUES ('s1', 'Fix', '1767225600', '/w'), ('s2', '', "
        "'1767225600123', ''),"
        "('s3', 'x', '0', NULL), ('s4', 'x', '2026-01-01', NULL), ('s5', 'x', '-5', NULL), "
        "('other', 'x', '5', "
        "NULL)");
    w.exec("CREATE TABLE bare (title TEXT)");
  }
  auto db = ReadOnlyDatabase::open(dir / "sessions.db", false);
  ASSERT_TRUE(db);
  auto rows = DevinSource::fetchRows(**db, {"s1", "s2", "s3", "s4", "s5", "missing"});
  ASSERT_TRUE(rows);
  // Six ids are asked for: "missing" has no row and is simply left out, and the row "other" is not
  // returned because nobody asked for it.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ(rows->at("s1"),
            (DevinSessionRow{"/w", "Fix", base::Instant::fromUnixSeconds(1767225600)}));
  // Seconds even for 13 digits: no milliseconds rule applies to this column.
  EXPECT_EQ(rows->at("s2"), (DevinSessionRow{std::nullopt, std::nullopt,
                                             base::Instant::fromUnixSeconds(1767225600123)}));
  // "0", a date text and "-5" are no valid times. at() would throw for a missing row, so these
  // lines also show that the rows are kept without a time.
  EXPECT_EQ(rows->at("s3").lastActivityAt, std::nullopt);
  EXPECT_EQ(rows->at("s4").lastActivityAt, std::nullopt);
  EXPECT_EQ(rows->at("s5").lastActivityAt, std::nullopt);
}

TEST(DevinFetchRows, ATableWithoutIdFails) {
  testing::ScratchFolder dir("oskel-devin-noid-");
  {
    testing::Writer w(dir / "sessions.db");
    w.exec("CREATE TABLE sessions (title TEXT)");
  }
  auto db = ReadOnlyDatabase::open(dir / "sessions.db", false);
  ASSERT_TRUE(db);
  // The table is valid SQLite and the query for its columns succeeds; the failure comes from the
  // column check, before any row is read.
  auto rows = DevinSource::fetchRows(**db, {"s1"});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "sessions table missing id column");
}

}  // namespace
}  // namespace oskel::engine
