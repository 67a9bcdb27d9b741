#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/sources/runtime/live_session_lock_scan.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class LockScan : public ::testing::Test {
 protected:
  ProcessRecord devin(std::int32_t pid, double start) {
    return ProcessRecord({pid, base::Instant::fromUnixSeconds(start)}, 1, "devin", "/bin/devin", {},
                         std::nullopt, 0);
  }
  // A lock naming `pid`, written `age` seconds before `start_`.
  void lock(const std::string& name, std::int32_t pid, double age, const fs::path& root = {}) {
    const fs::path path = (root.empty() ? root_ : root) / "session_locks" / name;
    fs::create_directories(path.parent_path());
    dir_.write(fs::relative(path, dir_.path()).string(), std::to_string(pid) + "\n");
    const double at = start_ - age;
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(at);
    times[1].tv_nsec = static_cast<long>((at - static_cast<double>(times[1].tv_sec)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  LiveSessionLockScanResult scan(std::vector<std::string> roots,
                                 std::vector<ProcessRecord> processes) {
    ScanContext context(base::Instant::fromUnixSeconds(start_ + 100), std::move(processes),
                        dir_.path());
    // Open-file answers are "cannot tell" here; the real ones are proven
    // with live children in the Devin source's tests.
    ScanFDTable table(
        [](std::int32_t) -> std::optional<OpenFileInventory::FDSnapshot> { return std::nullopt; });
    return LiveSessionLockScan::scan(
        roots, "session_locks", context, [](const ProcessRecord& p) { return p.name() == "devin"; },
        FileSystemFacade::standard(), &table, &cache_);
  }
  static std::vector<std::string> slugs(const LiveSessionLockScanResult& r) {
    std::vector<std::string> out;
    for (const auto& l : r.locks) out.push_back(l.slug);
    return out;
  }
  base::testing::ScratchFolder dir_{"oskel-lock-scan-"};
  fs::path root_ = fs::path(dir_.path()) / "cli";
  double start_ = 1'700'000'000.5;
  RuntimeDirectoryCache cache_;
};

TEST_F(LockScan, CandidatesByNameAndTimeWithTheOwnerProven) {
  const auto owner = devin(4242, start_);
  lock("recent.lock", 4242, 1);   // 1 s before the owner started: in
  lock("stale.lock", 4242, 3);    // 3 s before: out
  lock("abc.lock.tmp", 4242, 0);  // not a lock file
  lock("reused.lock", 777, 0);    // names a pid no Devin process has
  lock("other.lock", 5000, 0);    // names another Devin, which started later than the lock + 2 s
  fs::create_symlink(root_ / "session_locks/recent.lock", root_ / "session_locks/linked.lock");
  auto late = devin(5000, start_ + 60);
  auto result = scan({root_}, {owner, late});
  EXPECT_EQ(slugs(result), std::vector<std::string>{"recent"});
  ASSERT_EQ(result.locks.size(), 1u);
  EXPECT_EQ(result.locks[0].owner.identity(), owner.identity());
  EXPECT_EQ(result.locks[0].rootURL, root_.string());
  EXPECT_EQ(result.locks[0].lockKey,
            LiveSessionLockScan::fileKey(root_ / "session_locks/recent.lock"));
  EXPECT_TRUE(result.failures.empty());
  // The same folder named twice, once through a link and once with a
  // trailing separator, is scanned once.
  fs::create_directory_symlink(root_, fs::path(dir_.path()) / "again");
  EXPECT_EQ(slugs(scan({root_, (fs::path(dir_.path()) / "again").string(), root_.string() + "/"},
                       {owner})),
            std::vector<std::string>{"recent"});
}

TEST_F(LockScan, OnlyTheFirst512NamesAreExamined) {
  char name[32];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof name, "s%03d.lock", i);
    lock(name, 4242, 0);
  }
  auto result = scan({root_}, {devin(4242, start_)});
  ASSERT_EQ(result.locks.size(), 512u);
  EXPECT_EQ(result.locks.front().slug, "s000");
  EXPECT_EQ(result.locks.back().slug, "s511");
}

TEST_F(LockScan, FailureTextsPerRoot) {
  const fs::path missing = fs::path(dir_.path()) / "missing";
  const fs::path plain = fs::path(dir_.path()) / "plain";
  fs::create_directories(plain);
  dir_.write("plain/session_locks", "x");
  lock("a.lock", 4242, 0);
  // Without an owner running, the folders are still checked, the files not.
  auto idle = scan({missing, plain, root_}, {});
  EXPECT_EQ(idle.failures, (std::vector<std::string>{
                               "session_locks not found under " + missing.string(),
                               "session_locks under " + plain.string() + " is not a directory"}));
  EXPECT_TRUE(idle.locks.empty());
  EXPECT_EQ(slugs(scan({missing, plain, root_}, {devin(4242, start_)})),
            std::vector<std::string>{"a"});
  if (::geteuid() != 0) {
    fs::permissions(root_ / "session_locks", fs::perms::none);
    EXPECT_EQ(scan({root_}, {devin(4242, start_)}).failures,
              std::vector<std::string>{"session_locks under " + root_.string() + " unreadable"});
    fs::permissions(root_ / "session_locks", fs::perms::owner_all);
  }
}

TEST_F(LockScan, HostileLockFilesNameNoOwner) {
  const auto owner = devin(4242, start_);
  fs::create_directories(root_ / "session_locks");
  // Only the head of a lock is read: 5 MB after a pid is not a pid.
  dir_.write("cli/session_locks/big.lock", "4242 " + std::string(5'000'000, 'x'));
  ASSERT_EQ(::mkfifo((root_ / "session_locks/fifo.lock").c_str(), 0600), 0);
  auto result = scan({root_}, {owner});  // returns: the FIFO is never opened for reading
  EXPECT_TRUE(result.locks.empty());
}

}  // namespace
}  // namespace oskel::engine
