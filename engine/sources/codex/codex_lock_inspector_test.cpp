/*
 * Checks how lock holders are learned and how each held lock gets its owner, with a scripted probe
 * in place of real open files. The cache tests pass their own times as offsets from t0, so
 * staleness and the per-call limit show up as exact probe counts. The inspector tests then list
 * real files in a scratch folder through such a cache, and attribute hand-built locks against a
 * fixed process table. Each test builds its own probe or table, so none depends on another.
 */
#include "engine/sources/codex/codex_lock_inspector.h"

#include <gtest/gtest.h>

#include "engine/sources/codex/codex_lock_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using Answer = WindowsFileHolders::Answer;
const base::Instant t0 = base::Instant::fromUnixSeconds(1'800'000'000);

Answer heldBy(std::vector<std::int32_t> pids) {
  return Answer::open(std::move(pids), base::Instant::fromUnixSeconds(1'700'000'000), std::nullopt);
}

// With six paths and room for four probes a call, the first call leaves the last two unknown. The
// refresh makes all six due, yet the two unasked ones go first and two of the older four fill the
// rest, so the total is 4 + 4 = 8.
TEST(CodexLockHolderCache, ProbesAtMostFourPerCallNeverAskedFirst) {
  FakeHolders fake;
  CodexLockHolderCache cache(30, 60, 4, fake.probe());
  std::vector<std::string> paths;
  for (int i = 1; i <= 6; ++i) {
    paths.push_back("/h/locks/" + thread(i) + ".lock");
    fake.answers[paths.back()] = heldBy({100 + i});
  }
  // Looking up a cached answer must not probe: a probe here would make the total below 5 instead
  // of 4.
  EXPECT_EQ(cache.cached(paths[0]), std::nullopt);
  auto first = cache.answers(paths, "/h/locks", t0, false);
  EXPECT_EQ(fake.total(), 4);
  EXPECT_EQ(first[paths[4]], Answer::unknown());
  EXPECT_EQ(first[paths[0]], heldBy({101}));

  // The two never asked come before the stale ones (all stale with refresh).
  auto second = cache.answers(paths, "/h/locks", t0 + 1, true);
  EXPECT_EQ(fake.calls[paths[4]], 1);
  EXPECT_EQ(fake.calls[paths[5]], 1);
  EXPECT_EQ(fake.total(), 8);
  EXPECT_EQ(cache.queries(), 8);
  // The two old paths that got no second probe keep their earlier open answer instead of falling
  // back to unknown.
  for (const auto& p : paths) EXPECT_EQ(second[p].kind, Answer::Case::open) << p;
}

TEST(CodexLockHolderCache, RecheckSchedule) {
  FakeHolders fake;
  CodexLockHolderCache cache(30, 60, 4, fake.probe());
  const std::string held = "/h/locks/" + thread(1) + ".lock";
  const std::string released = "/h/locks/" + thread(2) + ".lock";
  const std::string unknown = "/h/locks/" + thread(3) + ".lock";
  fake.answers[held] = heldBy({7});
  fake.answers[unknown] = Answer::unknown();
  const std::vector<std::string> paths{held, released, unknown};
  // This call asks each path once, so the counts stand at 1, 1, 1 before the steps. Later calls
  // name the folder without the trailing slash, and the counts run on across both spellings.
  cache.answers(paths, "/h/locks/", t0, false);
  struct Step {
    double at;
    bool refresh;
    int held, released, unknown;  // probe counts after the call
  };
  // The steps build on each other, so their order matters: the refresh at 10 restarts both waits,
  // which is why held falls due at 40 and released at 70.
  const Step steps[] = {
      {10, false, 1, 1, 2},  // unknown answers are always asked again
      {10, true, 2, 2, 3},   // refresh asks everything
      {39, false, 2, 2, 4},  // held answered at 10: not yet stale
      {40, false, 3, 2, 5},  // 30 s after
      {70, false, 4, 3, 6},  // released: 60 s after
      {5, false, 5, 4, 7},   // the clock went back: everything is stale
  };
  for (const auto& s : steps) {
    cache.answers(paths, "/h/locks", t0 + s.at, s.refresh);
    EXPECT_EQ(fake.calls[held], s.held) << s.at;
    EXPECT_EQ(fake.calls[released], s.released) << s.at;
    EXPECT_EQ(fake.calls[unknown], s.unknown) << s.at;
  }
  // Old answers stay readable; a lock that left its folder is pruned, another folder's entries
  // stay.
  cache.answers({"/other/" + thread(9) + ".lock"}, "/other", t0, false);
  EXPECT_EQ(cache.cached(held), heldBy({7}));
  cache.answers({held}, "/h/locks", t0 + 5, false);
  EXPECT_EQ(cache.cached(released), std::nullopt);
  EXPECT_TRUE(cache.cached("/other/" + thread(9) + ".lock"));
}

TEST(CodexLockInspector, ReadsOnlyThreadLockNamesAndSortsAnswers) {
  TailScratch dir;
  const std::string locks = dir / "thread-writer-locks";
  const std::string upper = "ABCDEF00-0000-0000-0000-000000000001.lock";
  for (const auto& name :
       {thread(1) + ".lock", upper, std::string("notes.txt"), thread(2) + ".lock",
        thread(3) + ".lock", thread(4) + ".lock", thread(5) + ".lockx"}) {
    writeFile(locks + "/" + name, "");
  }
  FakeHolders fake;
  fake.answers[locks + "/" + thread(1) + ".lock"] = heldBy({400});
  fake.answers[locks + "/" + thread(2) + ".lock"] =
      Answer::open({}, std::nullopt, std::nullopt);  // released
  fake.answers[locks + "/" + thread(3) + ".lock"] = Answer::missing();
  fake.answers[locks + "/" + thread(4) + ".lock"] = Answer::unknown();
  CodexLockHolderCache cache(30, 60, 4, fake.probe());
  auto found = CodexLockInspector::windowsThreadLocks(locks, nullptr, cache, t0, false);
  // Seven files lie in the folder but four have thread lock names, so the other three cost no
  // probe. Four is also the cache's limit per call, so no lock goes unasked.
  EXPECT_EQ(fake.total(), 4);
  ASSERT_EQ(found.held.size(), 1u);
  const auto& lock = found.held.at(thread(1));
  EXPECT_EQ(lock.threadID, thread(1));
  EXPECT_EQ(lock.openers, (std::vector<std::int32_t>{400}));
  EXPECT_EQ(lock.fileCreatedAt, base::Instant::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(lock.fileModifiedAt, base::Instant::fromUnixSeconds(0));
  // Released and missing locks appear in neither set; an unknown holder is reported apart so that
  // it is not taken for a released lock.
  EXPECT_EQ(found.unknown, (std::set<std::string>{thread(4)}));

  EXPECT_EQ(CodexLockInspector::windowsThreadLocks(dir / "absent", nullptr, cache, t0, false),
            CodexLockInspector::ThreadLocks{});
  // In the second and third names the slash and the g stand where the twelfth hex digit belongs.
  // Length and hyphens are right, so the digit check alone must refuse them.
  for (const char* name :
       {"../../../../etc/passwd.lock", "00000000-0000-0000-0000-00000000000/.lock",
        "00000000-0000-0000-0000-00000000000g.lock", ".lock", ""}) {
    EXPECT_FALSE(CodexLockInspector::isThreadLockName(name)) << name;
  }
}

// The start time is the pid in seconds, so a test can tell from startTime which record an identity
// came from.
ProcessRecord proc(std::int32_t pid, const std::string& name) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(pid)}, 1, name,
                       "/bin/" + name, {name}, std::nullopt, 0);
}

TEST(CodexLockInspector, AttributesEachLockToOneCodexProcess) {
  ScanContext context(
      t0, {proc(400, "codex"), proc(500, "codex"), proc(600, "codex"), proc(700, "bash")}, "/h");
  auto lock = [](int n, std::vector<std::int32_t> openers) {
    HeldThreadLock l;
    l.threadID = thread(n);
    l.openers = std::move(openers);
    return std::pair{thread(n), l};
  };
  // Coverage counts the locks each process holds: 400 has three (1, 2, 3), 500 has two (1, 4) and
  // 600 has one (4).
  std::map<std::string, HeldThreadLock> held{
      lock(1, {500, 400}),  // 400 also holds two others: 400
      lock(2, {400}),       //
      lock(3, {400, 400}),  // a repeated pid counts once
      lock(4, {600, 500}),  // 500 holds one other: 500 wins on coverage
      lock(5, {700}),       // not Codex
      lock(6, {999}),       // gone
  };
  auto isCodex = [](const ProcessRecord& r) { return r.name() == "codex"; };
  auto o = CodexLockInspector::attributeOwners(held, context, isCodex);
  EXPECT_EQ(o.owners.at(thread(1)).pid, 400);
  EXPECT_EQ(o.owners.at(thread(2)).pid, 400);
  EXPECT_EQ(o.owners.at(thread(3)).pid, 400);
  EXPECT_EQ(o.owners.at(thread(4)).pid, 500);
  std::sort(o.unresolved.begin(), o.unresolved.end());
  EXPECT_EQ(o.unresolved, (std::vector<std::string>{thread(5), thread(6)}));
  EXPECT_TRUE(o.ambiguous.empty());

  // Two Codex processes each holding only this lock: the lower pid.
  auto tie = CodexLockInspector::attributeOwners({lock(7, {600, 500})}, context, isCodex);
  // 500 is listed second and still wins, so the choice rests on the pid and not on the order of
  // the openers.
  EXPECT_EQ(tie.owners.at(thread(7)).pid, 500);
  EXPECT_EQ(tie.owners.at(thread(7)).startTime, base::Instant::fromUnixSeconds(500));
}

}  // namespace
}  // namespace oskel::engine
