/*
 * Checks the private folder layer and the snapshot folders built on it against real files in
 * scratch folders. The folder tests plant links, open modes and plain files under names about to
 * be used, and expect a refusal or a replacement that leaves the link's target alone. The sweep
 * tests feed in names, state roots and a fake liveness answer, so they need no crashed process.
 * Link steps run only where the platform can create symbolic links, and mode checks only where
 * mode bits apply.
 */
#include "engine/core/access/private_snapshot_directories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/database_snapshot_copy.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::ScratchFolder;
using testing::writeBytes;

constexpr const char* kPrefix = "ormlet-readonly-snapshots-";

// Reads the entry itself, not what a link points to, and keeps only the nine read, write and
// execute bits.
fs::perms permsOf(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

// Mode bits are checked where they keep things private; Windows does that
// through access lists (a folder others may read is refused on both).
#ifdef _WIN32
constexpr bool kModeBits = false;
#else
constexpr bool kModeBits = true;
#endif

TEST(PrivateFolder, MakesPrivateFoldersAndRefusesOthers) {
  ScratchFolder dir;
  int fd = PrivateFolder::openOrCreate(dir / "a/b");  // missing parent made too
  ASSERT_GE(fd, 0);
  WinPosix::close(fd);
  if (kModeBits) {
    EXPECT_EQ(permsOf(dir / "a/b"), fs::perms::owner_all);
    EXPECT_EQ(permsOf(dir / "a"), fs::perms::owner_all);
  }

  // An existing folder is accepted only when it is private.
  fd = PrivateFolder::openOrCreate(dir / "a/b");
  EXPECT_GE(fd, 0);
  if (fd >= 0) WinPosix::close(fd);
  fs::create_directory(dir / "open");
  // This gives mode 0750. The folder belongs to us, but the Linux check wants exactly 0700, so
  // group access alone is enough for EACCES.
  fs::permissions(dir / "open",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(PrivateFolder::openOrCreate(dir / "open"), -WinPosix::kEAcces);

  // A link planted under the name is refused, and its target left alone.
  fd = PrivateFolder::openOrCreate(dir / "target");
  ASSERT_GE(fd, 0);
  WinPosix::close(fd);
  if (base::testing::symbolicLinksWork()) {
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "target", dir / "planted", true));
    EXPECT_EQ(PrivateFolder::openOrCreate(dir / "planted"), -WinPosix::kELoop);
    EXPECT_EQ(PrivateFolder::openExisting(dir / "planted"), -WinPosix::kELoop);
  }
  writeBytes(dir / "plain", "");
  // On Linux a plain file and a link both fail to open as a folder with ENOTDIR. The extra look at
  // the entry turns only the link into ELOOP, so the plain file must keep ENOTDIR.
  EXPECT_EQ(PrivateFolder::openOrCreate(dir / "plain"), -WinPosix::kENotDir);
}

TEST(PrivateFolder, CreatedFilesReplaceLinksInsteadOfWritingThroughThem) {
  ScratchFolder dir;
  int folder = PrivateFolder::openOrCreate(dir / "private");
  ASSERT_GE(folder, 0);
  writeBytes(dir / "victim", "precious");
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    // The link stands under the very name createFile is given next. Opening it for writing without
    // removing it first would put "copy" into victim.
    EXPECT_TRUE(base::testing::createSymbolicLink(dir / "victim", dir / "private/main.db"));
  }
  int fd = PrivateFolder::createFile(folder, "main.db");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WinPosix::write(fd, "copy", 4), 4);
  WinPosix::close(fd);
  EXPECT_EQ(readBytes(dir / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "private/main.db"));
  EXPECT_EQ(readBytes(dir / "private/main.db"), "copy");
  if (kModeBits) {
    EXPECT_EQ(permsOf(dir / "private/main.db"), fs::perms::owner_read | fs::perms::owner_write);
  }

  // Removing a tree never follows a link inside it.
  if (links) {
    // The link leads back to the scratch folder that holds both private and victim, so a removal
    // that followed it would delete victim too.
    EXPECT_TRUE(base::testing::createSymbolicLink(dir.path(), dir / "private/up", true));
  }
  PrivateFolder::removeTree(folder, ".");  // refused outright
  // The descriptor has to be closed before the removal: on Windows an open folder descriptor
  // refuses to share deletion, and the folder would stay.
  WinPosix::close(folder);
  PrivateFolder::removeTreeAt(dir / "private");
  EXPECT_FALSE(fs::exists(dir / "private"));
  EXPECT_EQ(readBytes(dir / "victim"), "precious");
}

TEST(PrivateSnapshotDirectories, LeftoverNamesCarryAPositiveProcessId) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> pid;
  };
  // The bare prefix fails on length and the token name on its prefix. "-0" gives 0 and "--5" gives
  // -5, neither of them positive. "+5" and "abc" do not parse, "12x" stops before the x, and
  // 99999999999 is beyond the 32-bit limit of 2147483647.
  const Case cases[] = {
      {"ormlet-readonly-snapshots-1234", 1234},
      {"ormlet-readonly-snapshots-0", std::nullopt},
      {"ormlet-readonly-snapshots--5", std::nullopt},
      {"ormlet-readonly-snapshots-", std::nullopt},
      {"ormlet-readonly-snapshots-abc", std::nullopt},
      {"ormlet-readonly-snapshots-12x", std::nullopt},
      {"ormlet-readonly-snapshots-+5", std::nullopt},
      {"ormlet-readonly-snapshots-99999999999", std::nullopt},
      {"ormlet-token-staging-1234", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrivateSnapshotDirectories::leftoverProcessId(c.name, kPrefix), c.pid) << c.name;
}

TEST(PrivateSnapshotDirectories, OnlyEnginesOrProcessesUnderTheStateRootSweep) {
  EXPECT_TRUE(PrivateSnapshotDirectories::shouldSweep("/tmp", std::nullopt, "oskel-engine"));
  EXPECT_TRUE(PrivateSnapshotDirectories::shouldSweep("/tmp", std::nullopt, "OSKEL-Engine-helper"));
  // The underscore differs from the hyphen in "oskel-engine", so this name does not count as an
  // engine.
  EXPECT_FALSE(
      PrivateSnapshotDirectories::shouldSweep("/tmp", std::nullopt, "oskel_engine_core_tests"));
  // The trailing slash of the root is dropped before the comparison, so both spellings of a root
  // give the same answer.
  EXPECT_TRUE(
      PrivateSnapshotDirectories::shouldSweep("/state/root/tmp", "/state/root/", "anything"));
  EXPECT_TRUE(
      PrivateSnapshotDirectories::shouldSweep("/state/./root/tmp", "/state/root", "anything"));
  // Once a state root is given it decides alone; an engine's name does not open other folders to
  // the sweep.
  EXPECT_FALSE(PrivateSnapshotDirectories::shouldSweep("/tmp", "/state/root", "oskel-engine"));
  EXPECT_FALSE(
      PrivateSnapshotDirectories::shouldSweep("/state/rootless", "/state/root", "oskel-engine"));
}

TEST(PrivateSnapshotDirectories, SweepRemovesOnlyRealFoldersOfGoneProcesses) {
  ScratchFolder base;
  // The id 100 marks the caller's own folder, which is skipped by name before its id is read.
  const std::string own = base / (std::string(kPrefix) + "100");
  fs::create_directory(own);
  for (const char* pid : {"200", "300", "0", "-5", "abc"})
    fs::create_directory(base / (std::string(kPrefix) + pid));
  writeBytes(base / "outside.txt", "keep");
  fs::create_directory(base / "linked-target");
  writeBytes(base / "linked-target/file", "keep");
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    // A gone process's folder holding a link out: the link goes, not its target.
    EXPECT_TRUE(base::testing::createSymbolicLink(base / "outside.txt",
                                                  base / (std::string(kPrefix) + "200/link")));
    // A link named like a gone process's folder is kept, and so is its target.
    EXPECT_TRUE(base::testing::createSymbolicLink(base / "linked-target",
                                                  base / (std::string(kPrefix) + "400"), true));
  }

  std::vector<std::int32_t> asked;
  // The callback stands in for the real process check, so the result does not depend on what
  // happens to run on the machine, and it records which ids were asked about.
  PrivateSnapshotDirectories::sweep(own, base.path(), kPrefix, [&](std::int32_t pid) {
    asked.push_back(pid);
    return pid == 300;  // 300 still runs (or belongs to another user)
  });
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(base / (std::string(kPrefix) + "200")));
  EXPECT_TRUE(fs::exists(base / (std::string(kPrefix) + "300")));
  for (const char* pid : {"0", "-5", "abc"})
    EXPECT_TRUE(fs::exists(base / (std::string(kPrefix) + pid))) << pid;
  if (links) {
    EXPECT_TRUE(fs::is_symlink(base / (std::string(kPrefix) + "400")));
  }
  EXPECT_EQ(readBytes(base / "linked-target/file"), "keep");
  EXPECT_EQ(readBytes(base / "outside.txt"), "keep");
  // Folder listings come in no fixed order, so the ids are sorted before comparing.
  std::sort(asked.begin(), asked.end());
  // 100 is our own folder, "0", "-5" and "abc" carry no valid id, and 400 is a link, so none of
  // them may reach the callback.
  EXPECT_EQ(asked, (std::vector<std::int32_t>{200, 300}));

  EXPECT_TRUE(PrivateSnapshotDirectories::processIsAlive(PrivateFolder::currentProcessId()));
  // This id fits in 32 bits but lies far above those Linux hands out, so no process should hold
  // it.
  EXPECT_FALSE(PrivateSnapshotDirectories::processIsAlive(2147483000));
}

TEST(PrivateSnapshotDirectories, PreparingRegistersOneExitHook) {
  ScratchFolder base;
  const std::string a = base / "one";
  const std::string b = base / "two";
  fs::create_directory(a);
  fs::create_directory(b);
  // The set of owned folders is shared by the whole process and may already hold entries from
  // other tests, so only the growth by two is checked.
  std::size_t before = PrivateSnapshotDirectories::ownedCount();
  PrivateSnapshotDirectories::prepare(a, base.path(), "unused-prefix-");
  PrivateSnapshotDirectories::prepare(b, base.path(), "unused-prefix-");
  EXPECT_TRUE(PrivateSnapshotDirectories::exitHookRegistered());
  EXPECT_EQ(PrivateSnapshotDirectories::ownedCount(), before + 2);
}

TEST(DatabaseSnapshotCopy, SnapshotRootIsPrivateAndNamedByProcess) {
  auto root = DatabaseSnapshotCopy::snapshotCacheRoot();
  ASSERT_TRUE(root.ok()) << root.error().description();
  // Looks for the prefix and process id anywhere in the path, which leaves the base folder open.
  EXPECT_NE(root->find(std::string(kPrefix) + std::to_string(PrivateFolder::currentProcessId())),
            std::string::npos);
  if (kModeBits) {
    EXPECT_EQ(permsOf(*root), fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::is_symlink(*root));
  EXPECT_EQ(DatabaseSnapshotCopy::directoryName(""), "s-cbf29ce484222325");
}

}  // namespace
}  // namespace oskel::engine
