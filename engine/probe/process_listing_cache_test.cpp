#include "engine/probe/process_listing_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace oskel::engine::probe {
namespace {

using Facts = ProcessListingCache::Facts;

Facts facts(std::int32_t ppid, std::int64_t start, std::string comm = "bash") {
  Facts f;
  f.owner = 1000;
  f.statRead = true;
  f.running = true;
  f.ppid = ppid;
  f.startTicks = start;
  f.name = comm;
  f.comm = std::move(comm);
  return f;
}

// One listing: pid 1 (token 10) is the parent of pid 50 (token 500).
struct Listing {
  ProcessListingCache cache{ProcessListingCache::Options{5, 20}};
  std::vector<std::pair<std::int32_t, std::uint64_t>> pids = {{1, 10}, {50, 500}};

  bool knownAt(double now, std::int32_t pid = 50) {
    cache.begin(pids, now);
    Facts out;
    const bool known = cache.known(pid, tokenOf(pid), out);
    cache.end();
    return known;
  }
  std::uint64_t tokenOf(std::int32_t pid) const {
    for (const auto& [p, t] : pids)
      if (p == pid) return t;
    return 0;
  }
  void read(double now, double age, Facts f = facts(1, 7)) {
    cache.begin(pids, now);
    cache.keep(50, tokenOf(50), std::move(f), age);
    cache.end();
  }
};

TEST(ProcessListingCache, KeptFactsHoldOnlyWhileNothingCouldHaveChangedThem) {
  struct Case {
    const char* what;
    double age;  // the process's age when read at 100 s
    std::function<void(Listing&)> change;
    double askAt;
    bool known;
  };
  const Case cases[] = {
      {"an old process a moment later", 60, nullptr, 102, true},
      {"gone from a listing between", 60,
       [](Listing& l) {
         l.cache.begin({{1, 10}}, 101);
         l.cache.end();
       },
       102, false},
      {"read in its first seconds", 2, nullptr, 102, false},
      {"a pid now another process's", 60, [](Listing& l) { l.pids[1].second = 501; }, 102, false},
      {"its parent exited", 60, [](Listing& l) { l.pids.erase(l.pids.begin()); }, 102, false},
      {"its parent's pid reused", 60, [](Listing& l) { l.pids[0].second = 11; }, 102, false},
      {"its parent seen to have exited", 60,
       [](Listing& l) {
         Facts exited = facts(0, 1, "init");
         exited.running = false;
         l.cache.begin(l.pids, 101);
         l.cache.keep(1, 10, exited, 300);
         l.cache.end();
       },
       102, false},
      {"its parent a kernel thread", 60,
       [](Listing& l) {
         Facts thread = facts(0, 1, "kthreadd");
         thread.running = false;
         thread.kernelThread = true;
         l.cache.begin(l.pids, 101);
         l.cache.keep(1, 10, thread, 300);
         l.cache.end();
       },
       102, true},
      {"before its earliest refresh", 60, nullptr, 100 + 14.9, true},
      {"after its latest refresh", 60, nullptr, 100 + 25.1, false},
      {"a clock that went back", 60, nullptr, 99, false},
  };
  for (const auto& c : cases) {
    Listing l;
    l.read(100, c.age);
    if (c.change) c.change(l);
    EXPECT_EQ(l.knownAt(c.askAt), c.known) << c.what;
  }
}

TEST(ProcessListingCache, AYoungKernelThreadIsNotReadAgainAtOnce) {
  Listing l;
  Facts thread = facts(2, 7, "kworker/0:1");
  thread.running = false;
  l.read(100, 0.5, thread);
  EXPECT_TRUE(l.knownAt(102));
}

TEST(ProcessListingCache, ProcessesOfOthersAndNewOnesAreTimedFromWhenFirstSeen) {
  Listing l;
  Facts other;  // another user's: only the owner was read, its age is unknown
  other.owner = 0;
  l.read(100, -1, other);
  EXPECT_FALSE(l.knownAt(102));  // first seen 2 s ago
  l.read(106, -1, other);        // the same process, seen for 6 s now
  EXPECT_TRUE(l.knownAt(108));
}

TEST(ProcessListingCache, ReadsOfOneProcessRefreshOnlyThatProcess) {
  Listing l;
  l.read(100, 60);
  // An identity read of the same process at 118 s moves its refresh on.
  Facts again = facts(1, 7);
  again.name = again.comm = "claude";
  l.cache.refresh(50, again, 78, 118);
  l.cache.begin(l.pids, 130);
  Facts out;
  ASSERT_TRUE(l.cache.known(50, 500, out));
  EXPECT_EQ(out.name, "claude");
  l.cache.end();
  // Another process under the pid leaves the kept facts alone.
  l.cache.refresh(50, facts(1, 8, "other"), 1, 131);
  EXPECT_EQ(l.cache.keptName(50, 7, "claude"), "claude");
  EXPECT_EQ(l.cache.keptName(50, 7, "bash"), std::nullopt);  // not the kernel name kept
  EXPECT_EQ(l.cache.keptName(50, 8, "claude"), std::nullopt);
}

TEST(ProcessListingCache, ALaterListingKeepsOnlyWhatItListed) {
  Listing l;
  l.read(100, 60);
  EXPECT_EQ(l.cache.size(), 1u);
  l.pids = {{1, 10}};
  l.cache.begin(l.pids, 101);
  l.cache.end();
  EXPECT_EQ(l.cache.size(), 0u);
}

// A process due for a read offers the run time it was read with, but only
// while nothing else calls its facts into question and its parent's exit
// would show in the parent's own facts; renewed, it is due again as a read
// of its age would make it.
TEST(ProcessListingCache, ADueProcessThatHasNotRunIsRenewedInsteadOfRead) {
  struct Case {
    const char* what;
    double age;                        // when read at 100 s
    bool parentReadInFull;             // else known by its owner only
    std::optional<std::uint64_t> run;  // kept with the read
    std::optional<std::uint64_t> offered;
  };
  const Case cases[] = {
      {"an old process", 60, true, 42, 42},
      {"a young one", 2, true, 42, 42},
      {"no run time kept", 60, true, std::nullopt, std::nullopt},
      {"a parent known by its owner only", 60, false, 42, std::nullopt},
  };
  for (const auto& c : cases) {
    Listing l;
    l.cache.begin(l.pids, 100);
    if (c.parentReadInFull) {
      l.cache.keep(1, 10, facts(0, 1, "init"), 300);
    } else {
      Facts owner;
      owner.owner = 0;
      l.cache.keep(1, 10, owner, -1);
    }
    l.cache.keep(50, 500, facts(1, 7), c.age, c.run);
    l.cache.end();

    const double due = 100 + (c.age < 5 ? 0.1 : 25.1);
    l.cache.begin(l.pids, due);
    Facts out;
    ASSERT_FALSE(l.cache.known(50, 500, out)) << c.what;
    EXPECT_EQ(l.cache.dueRun(50, 500, out), c.offered) << c.what;
    EXPECT_EQ(l.cache.dueRun(50, 501, out), std::nullopt) << c.what;  // another process's pid
    if (c.offered) {
      EXPECT_EQ(out, facts(1, 7)) << c.what;
      ASSERT_TRUE(l.cache.renew(50, 500, c.age + due - 100)) << c.what;
      // Young, it is due at the next listing again; old, in 15-25 s.
      EXPECT_EQ(l.cache.known(50, 500, out), c.age >= 5) << c.what;
    }
    l.cache.end();
  }
}

}  // namespace
}  // namespace oskel::engine::probe
