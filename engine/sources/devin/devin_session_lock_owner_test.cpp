/*
 * Checks root lookup, and through it the ownership rule, with one real lock file and made-up
 * answers about processes and open files. The fixture writes a lock naming pid 4242 into root "b"
 * and keeps its file identity and write time. The checks then vary the process, the process list
 * and the open-file table around a case that succeeds.
 */
#include "engine/sources/devin/devin_session_lock_owner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class DevinLockOwner : public ::testing::Test {
 protected:
  DevinLockOwner() {
    // Root "a" is searched first and holds no lock, so a result of "b" shows that the search goes
    // on after a miss.
    fs::create_directories(dir_ / "a/session_locks");
    fs::create_directories(dir_ / "b/session_locks");
    lock_ = dir_.write("b/session_locks/ses-1.lock", "4242\n");
    WinStat st;
    EXPECT_EQ(WinPosix::stat(lock_, true, st), 0);
    // Device and inode identify the lock whatever path it was opened by. The made-up listings
    // below contain this same pair when a process is to hold the file.
    id_ = {static_cast<std::uint32_t>(st.st_dev), st.st_ino};
    writtenAt_ = static_cast<double>(st.st_mtimespec.tv_sec);
  }
  ProcessRecord devin(std::int32_t pid, double start) {
    return ProcessRecord({pid, base::Instant::fromUnixSeconds(start)}, 1, "devin", "/bin/devin", {},
                         std::nullopt, 0);
  }
  // pid → (listing complete, holds the lock)
  ScanFDTable table(std::map<std::int32_t, std::pair<bool, bool>> open) {
    // `open` is captured by value because the table outlives this call.
    return ScanFDTable(
        [open, this](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
          auto it = open.find(pid);
          // A pid outside the map has no listing at all, which means "cannot tell". That is not
          // the same as a complete listing without the lock, which proves the file closed.
          if (it == open.end()) return std::nullopt;
          OpenFileInventory::FDSnapshot s;
          s.complete = it->second.first;
          if (it->second.second) s.vnodes.insert(id_);
          return s;
        });
  }
  // The table is taken by value, so each check brings its own and can pass a pointer to it.
  std::optional<std::string> rootFor(const ProcessRecord& p, std::vector<ProcessRecord> all,
                                     ScanFDTable t, std::string slug = "ses-1") {
    return DevinSessionLockOwner::rootOf(
        {dir_ / "a", dir_ / "b"}, slug, p,
        [](const ProcessRecord& r) { return r.name() == "devin"; }, all, &t);
  }
  base::testing::ScratchFolder dir_{"oskel-devin-owner-"};
  std::string lock_;
  OpenFileInventory::VnodeIdentity id_;
  double writtenAt_ = 0;
};

TEST_F(DevinLockOwner, EveryPieceOfEvidenceMustAgree) {
  // Started 60 s before the lock was written, so the time evidence holds and the other evidence
  // decides.
  const auto owner = devin(4242, writtenAt_ - 60);
  EXPECT_EQ(rootFor(owner, {owner}, table({{4242, {true, true}}})), dir_ / "b");
  EXPECT_EQ(rootFor(owner, {owner}, table({})), dir_ / "b");  // cannot tell: not proof of release
  // Open false: the process's complete list lacks the lock.
  EXPECT_EQ(rootFor(owner, {owner}, table({{4242, {true, false}}})), std::nullopt);
  // Reused pid: a process started after the lock was written (beyond 2 s).
  EXPECT_EQ(rootFor(devin(4242, writtenAt_ + 5), {}, table({})), std::nullopt);
  // Another Devin process holds it.
  const auto other = devin(5000, writtenAt_ - 10);
  // The owner itself has no listing here, which was enough to succeed above. Only the other
  // process's hold on the file turns the answer.
  EXPECT_EQ(rootFor(owner, {owner, other}, table({{5000, {true, true}}})), std::nullopt);
  // Another pid named, a slug that is no session id, a non-Devin process.
  EXPECT_EQ(rootFor(devin(4243, writtenAt_ - 60), {}, table({})), std::nullopt);
  EXPECT_EQ(rootFor(owner, {owner}, table({}), "../b/session_locks/ses-1"), std::nullopt);
  // Pid and start time both fit the lock, so the refusal rests on the Devin predicate alone.
  auto shell = ProcessRecord({4242, base::Instant::fromUnixSeconds(writtenAt_ - 60)}, 1, "sh",
                             "/bin/sh", {}, std::nullopt, 0);
  EXPECT_EQ(rootFor(shell, {}, table({})), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
