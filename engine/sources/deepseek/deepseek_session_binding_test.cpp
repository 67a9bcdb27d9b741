/*
 * Checks which session folders count as bound to a live dsh process and which log of a folder is
 * current, without real processes or files. An in-memory world holds open-file snapshots, lock
 * states and live identities, and answers every lookup that boundSessions is handed. The main test
 * starts from a world where binding succeeds, copies it and changes one fact per copy, then counts
 * what is still bound. Choosing a log depends on names alone and needs no world.
 */
#include "engine/sources/deepseek/deepseek_session_binding.h"

#include <gtest/gtest.h>

#include <map>

namespace oskel::engine {
namespace {

using namespace DeepSeekSessionBinding;
using Snapshot = OpenFileInventory::FDSnapshot;
using Vnode = OpenFileInventory::VnodeIdentity;

// Equal arguments give equal identities, so dsh(1) is the same process wherever it is written,
// while another start with the same pid is a different one.
ProcessRecord dsh(std::int32_t pid, double start = 1700000000) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(start)}, 1, "node",
                       "/usr/bin/node", {}, std::nullopt, 0);
}

struct World {
  std::map<std::int32_t, Snapshot> snapshots;
  std::map<std::string, LockState> locks;
  std::map<std::int32_t, ProcessIdentity> live;

  // The last call for a pid sets complete for its whole snapshot. Lock states and live identities
  // are not filled in here: a test sets them separately, because binding needs all three to agree.
  void holds(std::int32_t pid, const std::string& path, Vnode v, bool complete = true) {
    auto& s = snapshots[pid];
    s.paths.push_back(path);
    s.vnodes.insert(v);
    s.complete = complete;
  }
  std::vector<Bound> bind(const std::vector<ProcessRecord>& candidates,
                          const std::vector<ProcessRecord>& others = {}) {
    // A new table for each call, so nothing read during one bind carries over into the next.
    ScanFDTable table([this](std::int32_t pid) -> std::optional<Snapshot> {
      const auto it = snapshots.find(pid);
      if (it == snapshots.end()) return std::nullopt;
      return it->second;
    });
    return boundSessions(
        candidates, others, table,
        [this](const std::string& path) -> std::optional<LockState> {
          const auto it = locks.find(path);
          if (it == locks.end()) return std::nullopt;
          return it->second;
        },
        [this](std::int32_t pid) -> std::optional<Snapshot> {
          // Answers from the same map as the table, so within one bind the second look agrees with
          // the first.
          const auto it = snapshots.find(pid);
          if (it == snapshots.end()) return std::nullopt;
          return it->second;
        },
        [this](std::int32_t pid) -> std::optional<ProcessIdentity> {
          const auto it = live.find(pid);
          if (it == live.end()) return std::nullopt;
          return it->second;
        });
  }
};

TEST(DeepSeekBindingTest, BindsOnlyProvenSoleHolders) {
  World w;
  const Vnode a{1, 10}, b{1, 20};
  w.holds(1, "/s/b/session.lock", b);
  w.holds(2, "/s/a/session.lock", a);
  w.locks["/s/a/session.lock"] = {true, a};
  w.locks["/s/b/session.lock"] = {true, b};
  w.live[1] = dsh(1).identity();
  w.live[2] = dsh(2).identity();
  auto bound = w.bind({dsh(1), dsh(2)});
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0], (Bound{dsh(2).identity(), "/s/a", a}));  // ordered by lock path
  EXPECT_EQ(bound[1].sessionDirectory, "/s/b");

  // A headless dsh process with the file open, or one that cannot be ruled out.
  World shared = w;
  shared.holds(3, "/other", a);
  // Process 3 has the file open under another path, so only the vnode gives it away. The folder
  // /s/a is lost and /s/b stays bound.
  EXPECT_EQ(shared.bind({dsh(1), dsh(2)}, {dsh(3)}).size(), 1u);
  World unknown = w;
  EXPECT_TRUE(unknown.bind({dsh(1), dsh(2)}, {dsh(4)}).empty());  // no snapshot of pid 4
  World incomplete = w;
  incomplete.holds(5, "/x", Vnode{9, 9}, false);
  // The one file listed for pid 5 is unrelated, but an incomplete list rules nothing out, so both
  // folders are lost.
  EXPECT_TRUE(incomplete.bind({dsh(1), dsh(2)}, {dsh(5)}).empty());
  // The same pid again in the others is not examined.
  EXPECT_EQ(w.bind({dsh(1), dsh(2)}, {dsh(1, 5)}).size(), 2u);
  // A reused pid: the live identity has another start.
  World reused = w;
  // Same pid, but a start 999 seconds later, so the process that held the lock is no longer the
  // one running.
  reused.live[2] = dsh(2, 1700000999).identity();
  EXPECT_EQ(reused.bind({dsh(1), dsh(2)}).size(), 1u);
  // Not held by the lock table.
  World free = w;
  free.locks["/s/a/session.lock"].held = false;
  EXPECT_EQ(free.bind({dsh(1), dsh(2)}).size(), 1u);
}

TEST(DeepSeekBindingTest, SharedLockPathsAreAmbiguous) {
  World w;
  const Vnode a{1, 10};
  w.holds(1, "/s/a/session.lock", a);
  w.holds(2, "/s/a/session.lock", a);
  w.holds(3, "/s/a/session.lock", a);
  w.locks["/s/a/session.lock"] = {true, a};
  for (int pid = 1; pid <= 3; ++pid) w.live[pid] = dsh(pid).identity();
  // Three claims on one path: the third must not make it bindable again after the second made it
  // ambiguous.
  EXPECT_TRUE(w.bind({dsh(1), dsh(2), dsh(3)}).empty());
  World twice;
  twice.holds(1, "/s/a/session.lock", a);
  // The same path twice in one process's list is ambiguous too, even with no second process.
  twice.holds(1, "/s/a/session.lock", a);
  twice.locks["/s/a/session.lock"] = {true, a};
  twice.live[1] = dsh(1).identity();
  EXPECT_TRUE(twice.bind({dsh(1)}).empty());
  // Only the first 256 lock paths of a snapshot count.
  World many;
  for (int i = 0; i < 300; ++i) {
    // Counting from 1000 keeps every name four digits long, so text order and number order agree.
    const std::string path = "/s/" + std::to_string(1000 + i) + "/session.lock";
    many.holds(1, path, Vnode{1, static_cast<std::uint64_t>(i)});
    many.locks[path] = {true, Vnode{1, static_cast<std::uint64_t>(i)}};
  }
  many.live[1] = dsh(1).identity();
  EXPECT_EQ(many.bind({dsh(1)}).size(), 256u);
}

TEST(DeepSeekBindingTest, CurrentLog) {
  using Encoding = DeepSeekSessionLogReader::Encoding;
  // Generations compare as numbers: 12 beats 4, although as text "v4" sorts after "v12".
  EXPECT_EQ(currentLog("/f", {"session.v4.jsonl.zstd", "session.v12.jsonl.zstd"}),
            (LogChoice{LogChoice::Kind::log, "/f/session.v12.jsonl.zstd", Encoding::zstd, 12}));
  EXPECT_EQ(currentLog("/f", {"session.jsonl", "session.v4.jsonl"}),
            (LogChoice{LogChoice::Kind::log, "/f/session.v4.jsonl", Encoding::raw, 4}));
  // A leading zero, zero itself, seven digits and a letter all fall outside the accepted
  // 1..999999.
  EXPECT_EQ(currentLog("/f", {"session.v04.jsonl", "session.v0.jsonl", "session.v1234567.jsonl",
                              "session.vx.jsonl", "notes.txt"})
                .kind,
            LogChoice::Kind::none);
  // With both encodings present no winner is picked, although 4 is the higher number.
  EXPECT_EQ(currentLog("/f", {"session.v3.jsonl", "session.v4.jsonl.zstd"}).kind,
            LogChoice::Kind::mixed);
}

}  // namespace
}  // namespace oskel::engine
