/*
 * Drives lock discovery against a temporary Kimi home on disk, checking which sessions it binds
 * and what each call costs. The fixture supplies the lock listing, the sessions listing and the
 * candidate processes, and admits every pairing, so results depend on the lock files, journals and
 * limits alone. Most tests call the same instance several times, because the behaviour under test
 * lies in the state kept between calls: cached locks, bound sessions and the place where a journal
 * search stopped. Work counters are compared exactly where a cost is promised, and as upper bounds
 * where the lock folder is too large for one call.
 */
#include "engine/sources/kimi/kimi_lock_discovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/test_platform.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/kimi/kimi_test_support.h"

namespace oskel::engine {
namespace {

using testing::KimiHome;
using testing::kimiProcess;

class KimiLockDiscoveryTest : public ::testing::Test {
 protected:
  // Passing false for `listed` leaves the names absent, which stands for a lock folder that cannot
  // be listed; an empty folder would be a present but empty list.
  KimiLockDiscovery::Result discover(KimiLockDiscovery& d, bool listed = true) {
    std::optional<std::vector<std::string>> names;
    if (listed) names = home.lockNames();
    ++keysCalls;
    std::map<std::int32_t, const ProcessRecord*> byPID;
    // The pointers refer to records in the fixture's own map, so the process pointers in a
    // returned result stay valid after this helper ends.
    for (const auto& [pid, record] : candidates) byPID.emplace(pid, &record);
    return d.discover(
        home.lockDir(), names, home.sessionsDir(), [&] { return home.sessionListing(); }, byPID,
        "testhost", base::Instant::fromUnixSeconds(testing::kScanTime),
        [](const ProcessRecord&, const KimiCodeSessionLock&) { return true; });
  }
  void addProcess(std::int32_t pid) { candidates.emplace(pid, kimiProcess(pid)); }

  KimiHome home;
  std::map<std::int32_t, ProcessRecord> candidates;
  int keysCalls = 0;
};

TEST_F(KimiLockDiscoveryTest, BindsALiveSessionToItsJournalAndThenCostsTwoStats) {
  addProcess(100);
  home.writeLock("s1", 100);
  const std::string journal = home.writeJournal("bucket", "s1", "");
  home.writeLock("not a session", 100);  // stem fails the id rule
  // Lock s2 is readable but has no candidate with pid 999, so it stays unbound and still costs one
  // stat in the next call.
  home.writeLock("s2", 999);             // no such process
  std::ofstream(home.lockDir() + "/notes.txt") << "x";

  KimiLockDiscovery d;
  auto r = discover(d);
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_EQ(r.sessions[0].lock.sessionID, "s1");
  EXPECT_EQ(r.sessions[0].path, journal);
  EXPECT_TRUE(r.sessions[0].fresh);
  EXPECT_FALSE(r.locksUnreadable || r.journalUnreadable || r.tooManySessions);

  r = discover(d);
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_TRUE(r.sessions[0].fresh);
  // The bound lock and its journal, then the unbound s2 lock from the cache.
  EXPECT_EQ(d.lastWork(), (KimiLockDiscovery::Work{3, 2, 0, 0, 0, 0}));

  // Without a listing, bound sessions carry over without a look.
  r = discover(d, false);
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_FALSE(r.sessions[0].fresh);
  // An absent listing costs no file operation at all, not even a journal stat, which is why the
  // session comes back with `fresh` false.
  EXPECT_EQ(d.lastWork(), KimiLockDiscovery::Work{});

  // The lock goes: the session goes.
  std::filesystem::remove(home.lockDir() + "/s1.lock");
  EXPECT_TRUE(discover(d).sessions.empty());
  EXPECT_TRUE(d.bound().empty());
}

TEST_F(KimiLockDiscoveryTest, LockCostsAndRefusedShapes) {
  addProcess(100);
  std::string padded = KimiHome::lockJSON(100);
  // Spaces go in before the last character to bring the file to exactly 300 bytes. The unsigned
  // subtraction needs the plain JSON to be no longer than 300.
  padded.insert(padded.size() - 1, std::string(300 - padded.size(), ' '));
  home.writeLock("p300", padded);
  KimiLockDiscovery d;
  (void)discover(d);
  // One stat plus a read counted as 4 makes 5.
  EXPECT_EQ(d.lastWork().lockOperations, 5);
  EXPECT_EQ(d.lastWork().lockBytes, 300);
  EXPECT_EQ(d.lastWork().lockReads, 1);

  // Oversized, empty and non-regular lock files are never read.
  std::filesystem::remove(home.lockDir() + "/p300.lock");
  std::string big = KimiHome::lockJSON(100);
  big.insert(big.size() - 1, std::string(4097 - big.size(), ' '));
  home.writeLock("big", big);
  home.writeLock("empty", "");
  std::filesystem::create_directory(home.lockDir() + "/dir.lock");
  // A new instance starts with an empty cache, so the count of 3 below covers just big, empty and
  // dir: refused shapes are remembered too.
  KimiLockDiscovery fresh;
  const auto r = discover(fresh);
  EXPECT_TRUE(r.sessions.empty());
  EXPECT_EQ(fresh.lastWork().lockReads, 0);
  EXPECT_EQ(fresh.cachedLocks(), 3u);
}

TEST_F(KimiLockDiscoveryTest, LinkedLockIsRefusedByTheOpener) {
  addProcess(100);
  const std::string real = home.writeLock("real-target", 100);
  // The real file moves out of the lock folder, leaving the link as the one possible entry. Where
  // links cannot be created the folder is empty and the same expectations hold.
  std::filesystem::rename(real, home.home() + "/elsewhere.json");
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(home.home() + "/elsewhere.json",
                                                  home.lockDir() + "/linked.lock"));
  }
  KimiLockDiscovery d;
  const auto r = discover(d);
  EXPECT_TRUE(r.sessions.empty());
  EXPECT_TRUE(d.bound().empty());
  EXPECT_EQ(d.lastWork().lockReads, 0);
}

TEST_F(KimiLockDiscoveryTest, BoundSessionWhoseLockCannotBeReadStaysWithItsKnownJournal) {
  addProcess(100);
  const std::string lock = home.writeLock("s1", 100);
  home.writeJournal("b", "s1", "");
  bool failOpen = false;
  // The opener captures the flag by reference, so one instance can first bind normally and then
  // meet a permission error.
  KimiLockDiscovery d(KimiDiscoveryLimits{}, [&](const std::string& path) {
    if (failOpen) return WinPosix::fail(WinPosix::kEAcces);
    return KimiLockDiscovery::defaultOpenLock(path);
  });
  ASSERT_EQ(discover(d).sessions.size(), 1u);
  failOpen = true;
  // The added space changes the file size. With an unchanged stamp the cached lock would be used
  // and the failing opener never reached.
  home.writeLock("s1", KimiHome::lockJSON(100) + " ");  // a new stamp forces a read
  const auto r = discover(d);
  EXPECT_TRUE(r.locksUnreadable);
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_FALSE(r.sessions[0].fresh);
  (void)lock;
}

TEST_F(KimiLockDiscoveryTest, CapacityTurnsAwayTheSessionPastTheLimit) {
  for (int i = 0; i < 401; ++i) {
    addProcess(1000 + i);
    char id[16];
    // Ids run from s000 to s400, one more than the default limit of 400 bound sessions.
    std::snprintf(id, sizeof id, "s%03d", i);
    home.writeLock(id, 1000 + i);
  }
  std::filesystem::remove_all(home.sessionsDir());  // journals not found: lookups stay cheap
  KimiLockDiscovery d;
  KimiLockDiscovery::Result r;
  // One call cannot take in all the locks: at 5 lock operations for each new one, 768 allow at
  // most 153. The loop ends once all 401 are either bound or in overflow, or after 12 calls.
  for (int call = 0; call < 12 && (d.bound().size() + d.overflow().size()) < 401; ++call)
    r = discover(d);
  EXPECT_EQ(d.bound().size(), 400u);
  EXPECT_EQ(d.overflow().size(), 1u);
  r = discover(d);
  EXPECT_TRUE(r.tooManySessions);
  // Asked twice, since the flag must persist while the extra session is still waiting, not just
  // show up once.
  r = discover(d);
  EXPECT_TRUE(r.tooManySessions);
}

TEST_F(KimiLockDiscoveryTest, JournalSearchResumesWhereTheBudgetStoppedIt) {
  addProcess(100);
  home.writeLock("s1", 100);
  for (int i = 0; i < 30; ++i)
    std::filesystem::create_directories(home.sessionsDir() + "/b" + std::to_string(100 + i));
  // Bucket b129 already exists from the loop, so there are 30 buckets in total, more than the 20
  // operations of one call can cover.
  const std::string journal = home.writeJournal("b129", "s1", "");
  KimiDiscoveryLimits limits;
  limits.operations = 20;
  limits.probeReserve = 10;
  KimiLockDiscovery d(limits);
  auto r = discover(d);
  EXPECT_TRUE(r.sessions.empty());
  EXPECT_GE(d.lastWork().refusals, 1);  // once within the reserve, once more with what is left
  ASSERT_TRUE(d.probeCursor().contains("s1"));
  const auto stoppedAt = d.probeCursor().at("s1");
  EXPECT_GT(stoppedAt, 0);
  EXPECT_EQ(d.lastWork().pathProbes, stoppedAt);
  // The two calls together make exactly 30 probes: had the first stopped after 12, the second
  // would make 18. A restart from the beginning would repeat buckets and break this sum.
  r = discover(d);
  // The second call starts at the same listing index, and finds it there.
  EXPECT_EQ(d.lastWork().pathProbes, 30 - stoppedAt);
  ASSERT_EQ(r.sessions.size(), 1u);
  EXPECT_EQ(r.sessions[0].path, journal);
}

TEST_F(KimiLockDiscoveryTest, ManyLocksStayWithinTheBudget) {
  for (int i = 0; i < 4096; ++i)
    home.writeLock("lock" + std::to_string(i), KimiHome::lockJSON(50000 + i));
  // Cut-off JSON with bytes that are not valid UTF-8 sits among the well-formed locks and must not
  // yield a session.
  home.writeLock("garbage", std::string("{\"version\":1,\xff\xfe"));
  KimiLockDiscovery d;
  for (int call = 0; call < 3; ++call) {
    const auto r = discover(d);
    EXPECT_TRUE(r.sessions.empty());
    EXPECT_LE(d.lastWork().operations, 1024);
    EXPECT_LE(d.lastWork().lockOperations, 768);
    EXPECT_LE(d.lastWork().lockBytes, 131072);
    // Every call must still read some new lock, so re-examining known ones may not use up the
    // whole budget.
    EXPECT_GT(d.lastWork().lockReads, 0);
  }
  EXPECT_LE(d.cachedLocks(), 4096u);
}

}  // namespace
}  // namespace oskel::engine
