/*
 * Drives the watcher's counters and journal, then the sweep decisions of `TokenTreeChanges`, with
 * hand-made notices over a scratch folder. The fixture suppresses the real watch's events, and
 * `notice` passes `ignoringSuppression`, so counts move only where a test says so. Order matters
 * within a test: a root has no count until it has been asked for once, and later checks are
 * relative to counts or revisions taken earlier.
 */
#include "engine/core/tokens/directory_change_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

// Notices come only from the tests: the stream is a real watch over the
// scratch folder, but the tests record notices themselves.
struct Fixture {
  base::testing::ScratchFolder folder;
  std::string a, ab, abc, abother;
  std::shared_ptr<DirectoryChangeWatcher> watcher = DirectoryChangeWatcher::make();

  Fixture() {
    // Built from the key form, so that expected paths still match when the scratch folder is
    // reached through a link.
    a = DirectoryChangeWatcher::key(folder.path()) + "/a";
    ab = a + "/b";
    // A sibling whose path begins with the text of `ab` without lying below it.
    abother = a + "/bc";
    std::filesystem::create_directories(ab);
    std::filesystem::create_directories(abother);
    watcher->setSuppressEventsForTesting(true);
  }
  void notice(const std::string& path, std::vector<std::uint32_t> flags = {}) {
    watcher->record({path}, flags, true);
  }
};

TEST(DirectoryChangeWatcher, CountsChangesUnderRoots) {
  Fixture f;
  EXPECT_FALSE(f.watcher->changeCount({f.ab}));  // first sight starts the watch
  EXPECT_TRUE(f.watcher->changeCount({f.ab}));
  EXPECT_FALSE(f.watcher->changeCount({f.a, f.abother}));  // new roots restart it
  // Starting counts are read after the last new root and compared by difference, since a count
  // includes the invalidation epoch and need not start at zero.
  const auto abStart = *f.watcher->changeCount({f.ab});
  const auto aStart = *f.watcher->changeCount({f.a});
  const auto otherStart = *f.watcher->changeCount({f.abother});

  f.notice(f.ab + "/c.jsonl");
  EXPECT_EQ(*f.watcher->changeCount({f.ab}), abStart + 1);
  EXPECT_EQ(*f.watcher->changeCount({f.a}), aStart + 1);
  EXPECT_EQ(*f.watcher->changeCount({f.abother}), otherStart);

  f.notice(f.a);  // the folder that holds a root
  // A notice for a folder above a root counts for that root too.
  EXPECT_EQ(*f.watcher->changeCount({f.abother}), otherStart + 1);

  // 0x10 is the one low bit missing from 0xEF, so this notice stays local to `ab`.
  f.notice(f.ab + "/x", {0x10});  // an ordinary flag
  EXPECT_EQ(*f.watcher->changeCount({f.abother}), otherStart + 1);
  // Both bits lie in 0xEF, so a notice under `ab` must also raise the count of its sibling.
  for (std::uint32_t flag : {0x01u, 0x20u}) {
    const auto before = *f.watcher->changeCount({f.abother});
    f.notice(f.ab + "/y", {flag});
    EXPECT_EQ(*f.watcher->changeCount({f.abother}), before + 1) << flag;
  }
  const auto before = *f.watcher->changeCount({f.abother});
  // A path outside all roots still raises the count.
  f.notice("/elsewhere/file");
  EXPECT_EQ(*f.watcher->changeCount({f.abother}), before + 1);
}

TEST(DirectoryChangeWatcher, JournalAnswersWhatChanged) {
  Fixture f;
  (void)f.watcher->changeCount({f.ab});
  const auto start = f.watcher->changes({f.ab}, std::nullopt, false).revision;
  f.notice(f.ab + "/one.jsonl///");
  // macOS reports a change under the data volume's firmlink; only a
  // "/"-rooted path has that form (a "C:/..." root has none).
  const bool slashRooted = f.ab.starts_with('/');
  f.notice((slashRooted ? "/System/Volumes/Data" : "") + f.ab + "/two.jsonl");
  auto answer = f.watcher->changes({f.ab}, start, true);
  ASSERT_TRUE(answer.paths);
  EXPECT_EQ(*answer.paths, (std::set<std::string>{f.ab + "/one.jsonl", f.ab + "/two.jsonl"}));
  // Without a start revision the answer is absent, which is not the same as an empty set.
  EXPECT_FALSE(f.watcher->changes({f.ab}, std::nullopt, false).paths);

  // `<=` records 4097 notices, one more than the journal holds, so the first after
  // `answer.revision` is gone.
  for (std::size_t i = 0; i <= DirectoryChangeWatcher::kJournalLimit; ++i) f.notice(f.ab + "/many");
  EXPECT_FALSE(f.watcher->changes({f.ab}, answer.revision, false).paths);

  f.watcher->setSuppressEventsForTesting(true);
  const auto count = *f.watcher->changeCount({f.ab});
  f.watcher->record({f.ab + "/ignored"}, {}, false);
  EXPECT_EQ(*f.watcher->changeCount({f.ab}), count);
}

TEST(DirectoryChangeWatcher, Keys) {
  base::testing::ScratchFolder folder;
  const std::string real = DirectoryChangeWatcher::key(folder.path());
  std::filesystem::create_directories(folder / "real");
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    ASSERT_TRUE(base::testing::createSymbolicLink(folder / "real", folder / "link", true));
    EXPECT_EQ(DirectoryChangeWatcher::key(folder / "link/"), real + "/real");
  }
  EXPECT_EQ(DirectoryChangeWatcher::key(folder / "real/../real/."), real + "/real");
  DirectoryChangeWatcher::FileKeys keys;
  if (links) {
    // `t.jsonl` is never created: only the parent folder needs to exist for its link to be
    // resolved.
    EXPECT_EQ(keys.keyForFile(folder / "link/t.jsonl"), real + "/real/t.jsonl");
  }
  EXPECT_EQ(keys.keyForFile(folder / "real/t.jsonl"), real + "/real/t.jsonl");
  // With "/" as the parent, the key must not start with two slashes.
  EXPECT_EQ(keys.keyForFile("/t.jsonl"), "/t.jsonl");
}

TEST(TokenTreeChanges, SweepsWhenItCannotTrustTheJournal) {
  Fixture f;
  bool local = true;
  // `local` is captured by reference, so the last step can turn the root into a network one.
  TokenTreeChanges tree(true, f.watcher, [&](const std::string&) { return local; });
  const base::Instant t0{1000};
  EXPECT_TRUE(std::holds_alternative<TokenTreeChanges::Everything>(tree.poll({f.ab}, t0)));
  // An empty set means that nothing changed, whereas `Everything` asks for a full look.
  auto quiet = tree.poll({f.ab}, t0 + 2);
  ASSERT_TRUE(std::holds_alternative<std::set<std::string>>(quiet));
  EXPECT_TRUE(std::get<std::set<std::string>>(quiet).empty());

  f.notice(f.ab + "/new.jsonl");
  auto changed = tree.poll({f.ab}, t0 + 3);
  ASSERT_TRUE(std::holds_alternative<std::set<std::string>>(changed));
  EXPECT_EQ(std::get<std::set<std::string>>(changed), std::set<std::string>{f.ab + "/new.jsonl"});

  EXPECT_TRUE(std::holds_alternative<TokenTreeChanges::Everything>(
      tree.poll({f.ab}, t0 + 2)));  // clock back
  EXPECT_FALSE(std::holds_alternative<TokenTreeChanges::Everything>(tree.poll({f.ab}, t0 + 4)));
  // Even counted from the sweep at t0 + 2, 698 seconds have passed, more than the `safetyInterval`
  // of 600.
  EXPECT_TRUE(std::holds_alternative<TokenTreeChanges::Everything>(
      tree.poll({f.ab}, t0 + 700)));                   // safety sweep
  std::filesystem::create_directories(f.ab + "/sub");  // the root's stamp changes
  // Only one second after a sweep and with no notice recorded, the changed stamp alone must cause
  // this one.
  EXPECT_TRUE(std::holds_alternative<TokenTreeChanges::Everything>(tree.poll({f.ab}, t0 + 701)));
  local = false;
  EXPECT_TRUE(std::holds_alternative<TokenTreeChanges::Everything>(tree.poll({f.ab}, t0 + 702)));
}

}  // namespace
}  // namespace oskel::engine
