#include "engine/core/access/staged_wal_copies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/environment.h"
#include "base/hash.h"
#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::ScratchFolder;
using testing::writeBytes;
using testing::Writer;

// Points TMPDIR at a scratch folder for one test.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::string& path) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    base::setEnvironmentVariable("TMPDIR", path);
  }
  ~TemporaryFolderOverride() {
    if (old_)
      base::setEnvironmentVariable("TMPDIR", *old_);
    else
      base::unsetEnvironmentVariable("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

// A write-ahead-log database whose log was folded in and removed.
std::string walDatabaseWithoutLog(const ScratchFolder& dir, const std::string& name) {
  const std::string path = dir / name;
  Writer w(path);
  w.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES ('staged');");
  return path;
}

TEST(DatabaseFileSignature, ReadsStampAndHeader) {
  ScratchFolder dir;
  writeBytes(dir / "empty.db", "");
  EXPECT_FALSE(DatabaseFileSignature::read(dir / "empty.db"));
  writeBytes(dir / "short.db", std::string(19, '\2'));
  auto shortSig = DatabaseFileSignature::read(dir / "short.db");
  ASSERT_TRUE(shortSig);
  EXPECT_FALSE(shortSig->walMode);
  EXPECT_EQ(shortSig->dbSize, 19);
  EXPECT_EQ(shortSig->walInode, 0u);

  // The fingerprint starts from the byte count and sees 256 bytes at most.
  writeBytes(dir / "ten", "0123456789");
  writeBytes(dir / "longer", "0123456789abc");
  EXPECT_EQ(DatabaseFileSignature::read(dir / "ten")->headerFingerprint,
            base::fnv1a64("0123456789", 10));
  EXPECT_NE(DatabaseFileSignature::read(dir / "ten")->headerFingerprint,
            DatabaseFileSignature::read(dir / "longer")->headerFingerprint);
  writeBytes(dir / "a", std::string(256, 'x') + "tail-a");
  writeBytes(dir / "b", std::string(256, 'x') + "tail-b");
  EXPECT_EQ(DatabaseFileSignature::read(dir / "a")->headerFingerprint,
            DatabaseFileSignature::read(dir / "b")->headerFingerprint);

  if (base::testing::symbolicLinksWork()) {
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "a", dir / "link.db"));
    EXPECT_FALSE(DatabaseFileSignature::read(dir / "link.db"));
  }
  EXPECT_FALSE(DatabaseFileSignature::read(dir / "missing.db"));
  EXPECT_FALSE(DatabaseFileSignature::read(dir.path()));

  const std::string live = dir / "live.db";
  Writer w(live);
  w.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v);");
  auto sig = DatabaseFileSignature::read(live);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->walMode);
  EXPECT_NE(sig->walInode, 0u);
  EXPECT_GT(sig->walSize, 0);
}

TEST(DatabaseFileSignature, JsonNeedsAllEightKeys) {
  DatabaseFileSignature s{1, 2, 3, 4, 5, 6, 0xffffffffffffffffULL, true};
  EXPECT_EQ(testing::roundTrip(s),
            R"({"dbInode":1,"dbMtimeNS":3,"dbSize":2,"headerFingerprint":18446744073709551615,)"
            R"("walInode":4,"walMode":true,"walMtimeNS":6,"walSize":5})");
  testing::expectReadError<DatabaseFileSignature>(
      R"({"dbInode":1,"dbMtimeNS":3,"dbSize":2,"headerFingerprint":7,"walInode":4,"walMtimeNS":6,"walSize":5})");
  testing::expectReadError<DatabaseFileSignature>(
      R"({"dbInode":1,"dbMtimeNS":3,"dbSize":2,"headerFingerprint":7,"walInode":4,"walMode":1,"walMtimeNS":6,"walSize":5})");
}

TEST(StoreOpen, StagesOnlyLoglessWriteAheadLogDatabases) {
  ScratchFolder dir;
  ScratchFolder tmp;
  TemporaryFolderOverride tmpdir(tmp.path());
  StagedWALCopies staging;
  const std::string path = walDatabaseWithoutLog(dir, "logless.db");
  auto sig = DatabaseFileSignature::read(path);
  ASSERT_TRUE(sig && sig->walMode && sig->walInode == 0);

  auto target = StoreOpen::target(path, *sig, path, staging);
  ASSERT_TRUE(target.ok());
  const std::string expected = tmp.path() + "/ormlet-token-staging-" +
                               std::to_string(PrivateFolder::currentProcessId()) + "/" +
                               StagedWALCopies::dirName(path) + "/main.db";
  EXPECT_EQ(*target, expected);
  EXPECT_EQ(readBytes(*target), readBytes(path));
  EXPECT_TRUE(fs::exists(tmp.path() + "/ormlet-token-staging-" +
                         std::to_string(PrivateFolder::currentProcessId()) + "/" +
                         StagedWALCopies::dirName(path) + "/main.db-wal"));
  EXPECT_TRUE(staging.cleanedOnce());

  // Unchanged: the same copy, not copied again (a copy is a new file, so its
  // identity would change). Deleted by hand: copied again.
  auto before = DatabaseFileSignature::read(*target)->dbInode;
  auto again = StoreOpen::target(path, *sig, path, staging);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *target);
  EXPECT_EQ(DatabaseFileSignature::read(*target)->dbInode, before);
  fs::remove(*target);
  auto recopied = StoreOpen::target(path, *sig, path, staging);
  ASSERT_TRUE(recopied.ok());
  EXPECT_TRUE(fs::exists(*recopied));

  // With a journal, a log, or no log mode the live database is opened.
  writeBytes(path + "-journal", "");
  EXPECT_EQ(*StoreOpen::target(path, *sig, path, staging), path);
  fs::remove(path + "-journal");
  DatabaseFileSignature withLog = *sig;
  withLog.walInode = 99;
  EXPECT_EQ(*StoreOpen::target(path, withLog, path, staging), path);
  DatabaseFileSignature rollback = *sig;
  rollback.walMode = false;
  EXPECT_EQ(*StoreOpen::target(path, rollback, path, staging), path);
  DatabaseFileSignature huge = *sig;
  huge.dbSize = 1073741825;
  EXPECT_EQ(*StoreOpen::target(path, huge, "huge", staging), path);
}

TEST(StoreOpen, DatabaseChangedDuringTheCopyYieldsNoCopy) {
  ScratchFolder dir;
  ScratchFolder tmp;
  TemporaryFolderOverride tmpdir(tmp.path());
  StagedWALCopies staging;
  const std::string path = walDatabaseWithoutLog(dir, "moving.db");
  auto stale = DatabaseFileSignature::read(path);
  ASSERT_TRUE(stale);
  writeBytes(path,
             readBytes(path) + std::string(4096, '\0'));  // grows after the signature was taken
  auto staged = staging.stage(path, *stale, path);
  ASSERT_TRUE(staged.ok());
  EXPECT_FALSE(*staged);
  auto base = staging.base();
  ASSERT_TRUE(base);
  EXPECT_FALSE(fs::exists(*base + "/" + StagedWALCopies::dirName(path)));
  EXPECT_EQ(*StoreOpen::target(path, *stale, path, staging), path);
}

TEST(StoreOpen, PlantedStagingFolderIsRefused) {
  ScratchFolder dir;
  ScratchFolder tmp;
  TemporaryFolderOverride tmpdir(tmp.path());
  const std::string planted =
      tmp.path() + "/ormlet-token-staging-" + std::to_string(PrivateFolder::currentProcessId());
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::all);  // anyone may write in it
  const std::string path = walDatabaseWithoutLog(dir, "refused.db");
  auto sig = DatabaseFileSignature::read(path);
  StagedWALCopies staging;
  auto staged = staging.stage(path, *sig, path);
  ASSERT_TRUE(staged.ok());
  EXPECT_FALSE(*staged);
  EXPECT_EQ(*StoreOpen::target(path, *sig, path, staging), path);
  EXPECT_TRUE(fs::is_empty(planted));

  // A link in its place is refused the same way.
  if (!base::testing::symbolicLinksWork()) return;
  fs::remove(planted);
  fs::create_directory(tmp.path() + "/elsewhere");
  EXPECT_TRUE(base::testing::createSymbolicLink(tmp.path() + "/elsewhere", planted, true));
  EXPECT_FALSE(*StagedWALCopies().stage(path, *sig, path));
  EXPECT_TRUE(fs::is_empty(tmp.path() + "/elsewhere"));
}

TEST(StoreOpen, RecognisesOnlyTheReadersIOError) {
  using E = ReadOnlyDatabaseError;
  EXPECT_TRUE(StoreOpen::isSnapshotHandleIOError(E::sqlite("disk I/O error (rc=10)")));
  EXPECT_FALSE(StoreOpen::isSnapshotHandleIOError(E::sqlite("database is locked (rc=5)")));
  EXPECT_FALSE(StoreOpen::isSnapshotHandleIOError(E::io("open db errno=5 I/O error")));
  EXPECT_FALSE(
      StoreOpen::isSnapshotHandleIOError(StagingError{StagingError::Kind::unknownReadError, 5}));
  EXPECT_EQ(StagedWALCopies::dirName(""), "r-cbf29ce484222325");
}

}  // namespace
}  // namespace oskel::engine
