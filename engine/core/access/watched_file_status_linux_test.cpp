// Remembered statuses over the real inotify port: every kind of change to a
// file, its folders or the root is seen at the next catch-up, and what the
// watch cannot vouch for is never remembered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/scratch_folder.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/watched_file_status.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// What a reader of stamps compares: everything but the access time.
struct Seen {
  bool present = false;
  std::int32_t dev = 0;
  std::uint64_t ino = 0;
  std::uint16_t mode = 0;
  std::int64_t size = 0;
  WinTimespec mtime;
  bool operator==(const Seen&) const = default;
};

// An empty optional turns into the default Seen, as does a failed stat in fresh, so two answers of
// "nothing there" compare equal whatever the error was.
Seen seen(const std::optional<WinStat>& st) {
  if (!st) return {};
  return {true, st->st_dev, st->st_ino, st->st_mode, st->st_size, st->st_mtimespec};
}

// Asks the system directly, past the WatchedFileStatus under test, and so gives the reference that
// a remembered answer has to match.
Seen fresh(const std::string& path, bool follow) {
  WinStat st;
  if (WinPosix::stat(path, follow, st) != 0) return {};
  return seen(st);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the change is complete before the next catchUp. With the default mode an existing file
// is emptied and refilled in place and keeps its inode.
void write(const fs::path& path, const std::string& text,
           std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | mode) << text;
}

// Counts only the stats made inside body. Calls to fresh stay outside the lambda, or their own
// stat would be added to the number.
std::int64_t statsOf(const std::function<void()>& body) {
  return ScanWork::capture(body).fileStats;
}

// The watched root is a subfolder of the scratch folder, so a test can rename the root or put
// files outside it and still stay within the scratch folder. The folder member has to come first,
// because root and file are built from its path.
struct Tree {
  base::testing::ScratchFolder folder{"oskel-watched-"};
  std::string root = folder.path() + "/projects";
  std::string file = root + "/app/session.jsonl";
  Tree() {
    fs::create_directories(root + "/app");
    write(file, "one\n");
  }
};

TEST(WatchedFileStatusLinux, ARememberedFileCostsNoStatUntilItChanges) {
  Tree tree;
  WatchedFileStatus statuses;
  statuses.watch(tree.root);
  statuses.catchUp();
  ASSERT_EQ(statuses.openRoots(), 1u);

  EXPECT_EQ(seen(statuses.stat(tree.file, true)), fresh(tree.file, true));
  EXPECT_EQ(statuses.remembered(), 1u);
  // A catch-up with nothing to report must keep the memory; the count of 0 below depends on it.
  statuses.catchUp();
  std::optional<WinStat> again;
  EXPECT_EQ(statsOf([&] { again = statuses.stat(tree.file, true); }), 0);
  EXPECT_EQ(seen(again), fresh(tree.file, true));

  write(tree.file, "two\n", std::ios::app);
  statuses.catchUp();
  EXPECT_EQ(statsOf([&] { again = statuses.stat(tree.file, true); }), 2);  // itself, its folder
  EXPECT_EQ(seen(again), fresh(tree.file, true));
}

TEST(WatchedFileStatusLinux, EveryChangeIsSeenAtTheNextCatchUp) {
  struct Case {
    const char* name;
    std::function<void(const Tree&)> change;
  };
  // Each change starts from a file holding "one\n". The rewrite to "ONE\n" is also 4 bytes in the
  // same inode, so only the modification time can tell it apart.
  const Case cases[] = {
      {"appended", [](const Tree& t) { write(t.file, "more\n", std::ios::app); }},
      {"rewritten with as many bytes", [](const Tree& t) { write(t.file, "ONE\n"); }},
      {"truncated", [](const Tree& t) { fs::resize_file(t.file, 0); }},
      {"touched",
       [](const Tree& t) {
         // Sets both times to 1,000,000 seconds after 1970, so the modification time moves while
         // size, mode and inode stay the same.
         utimbuf times{1'000'000, 1'000'000};
         ::utime(t.file.c_str(), &times);
       }},
      {"made read-only", [](const Tree& t) { ::chmod(t.file.c_str(), 0400); }},
      {"removed", [](const Tree& t) { fs::remove(t.file); }},
      {"replaced by a rename",
       [](const Tree& t) {
         // The new content is prepared under another name and moved over the old one, so the path
         // leads to a different inode without ever being absent.
         write(t.file + ".new", "other\n");
         fs::rename(t.file + ".new", t.file);
       }},
      {"replaced by a link",
       [](const Tree& t) {
         // The target lies outside the watched root. With follow the answer describes that far
         // file, without it the link itself, and both must differ from what was remembered.
         write(t.folder.path() + "/elsewhere", "far away\n");
         fs::remove(t.file);
         fs::create_symlink(t.folder.path() + "/elsewhere", t.file);
       }},
      {"its folder renamed and made again",
       [](const Tree& t) {
         // The old file lives on unchanged under app-old, so an answer still tied to it would look
         // plausible but belong to the wrong path.
         fs::rename(t.root + "/app", t.root + "/app-old");
         fs::create_directories(t.root + "/app");
         write(t.file, "new folder\n");
       }},
      {"its folder replaced by a link",
       [](const Tree& t) {
         fs::create_directories(t.folder.path() + "/other");
         write(t.folder.path() + "/other/session.jsonl", "linked\n");
         fs::rename(t.root + "/app", t.root + "/app-old");
         fs::create_directory_symlink(t.folder.path() + "/other", t.root + "/app");
       }},
      {"the root renamed and made again",
       [](const Tree& t) {
         // The root's path now names a new folder, while the one opened at the first catchUp
         // carries on under the "-old" name.
         fs::rename(t.root, t.root + "-old");
         fs::create_directories(t.root + "/app");
         write(t.file, "new root\n");
       }},
      {"the root removed", [](const Tree& t) { fs::remove_all(t.root); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A change can leave the tree unusable for another run, so both ways of asking get a Tree and
    // a WatchedFileStatus of their own.
    for (const bool follow : {true, false}) {
      Tree tree;
      WatchedFileStatus statuses;
      statuses.watch(tree.root);
      statuses.catchUp();
      ASSERT_EQ(seen(statuses.stat(tree.file, follow)), fresh(tree.file, follow));
      // Without this the case would prove nothing: a status that was never remembered is right
      // after the change simply because it is asked afresh.
      ASSERT_EQ(statuses.remembered(), 1u);
      c.change(tree);
      statuses.catchUp();
      EXPECT_EQ(seen(statuses.stat(tree.file, follow)), fresh(tree.file, follow));
      // And once more, from memory or not, still right.
      statuses.catchUp();
      EXPECT_EQ(seen(statuses.stat(tree.file, follow)), fresh(tree.file, follow));
    }
  }
}

// Each path must be answered correctly and still leave nothing in memory, so the two expectations
// at the end belong together.
TEST(WatchedFileStatusLinux, WhatTheWatchCannotVouchForIsNeverRemembered) {
  struct Case {
    const char* name;
    std::function<std::string(const Tree&)> make;  // the path then asked for
  };
  const Case cases[] = {
      {"a link to a file",
       [](const Tree& t) {
         fs::create_symlink(t.file, t.root + "/app/link.jsonl");
         return t.root + "/app/link.jsonl";
       }},
      {"a file with a second name",
       [](const Tree& t) {
         // The second name lies outside the root, so the file can be changed through a folder that
         // is not watched.
         fs::create_hard_link(t.file, t.folder.path() + "/second-name");
         return t.file;
       }},
      {"a file in a linked folder",
       [](const Tree& t) {
         // The file is reachable both as app/session.jsonl and as linked/session.jsonl, and the
         // path asked for runs through the link.
         fs::create_directory_symlink(t.root + "/app", t.root + "/linked");
         return t.root + "/linked/session.jsonl";
       }},
      {"a path with a dot", [](const Tree& t) { return t.root + "/./app/session.jsonl"; }},
      {"a path with a double slash", [](const Tree& t) { return t.root + "/app//session.jsonl"; }},
      {"a file outside the root",
       [](const Tree& t) {
         write(t.folder.path() + "/outside", "x\n");
         return t.folder.path() + "/outside";
       }},
      {"a missing file", [](const Tree& t) { return t.root + "/app/absent.jsonl"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    // The links and files are made before the root is opened, so they are part of the tree from
    // the start and not a change still to be caught up with.
    const std::string path = c.make(tree);
    WatchedFileStatus statuses;
    statuses.watch(tree.root);
    statuses.catchUp();
    EXPECT_EQ(seen(statuses.stat(path, true)), fresh(path, true));
    EXPECT_EQ(statuses.remembered(), 0u);
  }
}

// watch only registers the root; catchUp opens it. A status taken in between has no watch behind
// it, so it must not be kept.
TEST(WatchedFileStatusLinux, ARootIsWatchedOnlyFromTheCatchUpAfterItIsAskedFor) {
  Tree tree;
  WatchedFileStatus statuses;
  statuses.watch(tree.root);
  // Not open yet: a plain stat, not remembered.
  EXPECT_EQ(seen(statuses.stat(tree.file, true)), fresh(tree.file, true));
  EXPECT_EQ(statuses.remembered(), 0u);
  statuses.catchUp();
  EXPECT_EQ(seen(statuses.stat(tree.file, true)), fresh(tree.file, true));
  EXPECT_EQ(statuses.remembered(), 1u);
}

// Uses a bare scratch folder because Tree would create the root. One call to watch is enough: the
// second catchUp opens the root once it exists.
TEST(WatchedFileStatusLinux, AMissingRootIsWatchedOnceItAppears) {
  base::testing::ScratchFolder folder("oskel-watched-");
  const std::string root = folder.path() + "/sessions";
  WatchedFileStatus statuses;
  statuses.watch(root);
  statuses.catchUp();
  EXPECT_EQ(statuses.openRoots(), 0u);
  fs::create_directories(root);
  write(root + "/1.json", "{}");
  statuses.catchUp();
  EXPECT_EQ(statuses.openRoots(), 1u);
  EXPECT_EQ(seen(statuses.stat(root + "/1.json", false)), fresh(root + "/1.json", false));
  EXPECT_EQ(statuses.remembered(), 1u);
}

TEST(WatchedFileStatusLinux, WithoutAPortEveryAnswerIsAStat) {
  Tree tree;
  WatchedFileStatus statuses(nullptr);
  statuses.watch(tree.root);
  statuses.catchUp();
  // The second round is the one that matters, since a remembered status would bring the count down
  // to 0.
  for (int i = 0; i < 2; ++i) {
    std::optional<WinStat> st;
    EXPECT_EQ(statsOf([&] { st = statuses.stat(tree.file, true); }), 1);
    EXPECT_EQ(seen(st), fresh(tree.file, true));
  }
  EXPECT_EQ(statuses.remembered(), 0u);
}

// A port whose notices the test hands out.
class FakePort final : public DirectoryWatchPort {
 public:
  // The port itself is handed over to WatchedFileStatus, so the test keeps this shared part to
  // queue notices and count opens afterwards.
  struct Shared {
    std::vector<DirectoryWatchEvent> queued;
    int opens = 0;
    bool cutOnOpen = false;  // each open finds the tree too large to watch whole
  };
  explicit FakePort(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Opening always succeeds. With cutOnOpen set, the overflow is queued here and handed out by the
  // next wait.
  bool openRoot(std::size_t root, const std::string&) override {
    ++shared_->opens;
    if (shared_->cutOnOpen)
      shared_->queued.push_back({DirectoryWatchEvent::Kind::overflow, root, {}});
    return true;
  }
  void closeRoot(std::size_t) override {}
  // Empties the queue as it answers, so each notice is delivered once, and returns at once
  // whatever the timeout.
  std::vector<DirectoryWatchEvent> wait(int) override { return std::exchange(shared_->queued, {}); }
  void postStop() override {}

 private:
  std::shared_ptr<Shared> shared_;
};

TEST(WatchedFileStatusLinux, LostNoticesLeaveTheTreeToPlainStatsUntilARetry) {
  using Kind = DirectoryWatchEvent::Kind;
  struct Case {
    const char* name;
    Kind kind;
    double openAgainAfter;  // seconds until the root is opened again
  };
  const Case cases[] = {
      {"overflow", Kind::overflow, WatchedFileStatus::kRetrySeconds},
      {"root lost", Kind::rootLost, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    auto shared = std::make_shared<FakePort::Shared>();
    double clock = 1000;
    WatchedFileStatus statuses(std::make_unique<FakePort>(shared), [&] { return clock; });
    statuses.watch(tree.root);
    statuses.catchUp();
    ASSERT_EQ(shared->opens, 1);
    (void)statuses.stat(tree.file, true);
    ASSERT_EQ(statuses.remembered(), 1u);

    // Index 0 is the only root registered.
    shared->queued = {{c.kind, 0, {}}};
    statuses.catchUp();
    EXPECT_EQ(statuses.remembered(), 0u);
    EXPECT_EQ(statuses.openRoots(), 0u);
    EXPECT_EQ(statsOf([&] { (void)statuses.stat(tree.file, true); }), 1);
    EXPECT_EQ(statuses.remembered(), 0u);

    // Halfway through the delay an overflowed root must still be closed, so opens stays 1. A lost
    // root has a delay of 0 and is opened again by this very catchUp, which makes 2.
    clock += c.openAgainAfter / 2;
    statuses.catchUp();
    EXPECT_EQ(shared->opens, c.openAgainAfter > 0 ? 1 : 2);
    // The total is now one second past the delay. The overflowed root gets its second open, while
    // the lost root, already open, must not get a third.
    clock += c.openAgainAfter / 2 + 1;
    statuses.catchUp();
    EXPECT_EQ(shared->opens, 2);
    (void)statuses.stat(tree.file, true);
    EXPECT_EQ(statuses.remembered(), 1u);
  }
}

TEST(WatchedFileStatusLinux, ATreeCutShortAgainIsTriedLessOften) {
  Tree tree;
  auto shared = std::make_shared<FakePort::Shared>();
  shared->cutOnOpen = true;
  double clock = 1000;
  WatchedFileStatus statuses(std::make_unique<FakePort>(shared), [&] { return clock; });
  statuses.watch(tree.root);
  statuses.catchUp();
  double delay = WatchedFileStatus::kRetrySeconds;
  // Each failed open doubles the wait. With R for kRetrySeconds, the opens numbered 2 to 5 come
  // after waits of R, 2R, 4R and 8R, and the one after the loop waits 16R.
  for (int opens = 1; opens <= 4; ++opens) {
    SCOPED_TRACE(opens);
    ASSERT_EQ(shared->opens, opens);
    EXPECT_EQ(statuses.openRoots(), 0u);
    clock += delay - 1;
    // Asking for the root again while it waits must not open it early: one second before the delay
    // ends the count is unchanged.
    statuses.watch(tree.root);
    statuses.catchUp();
    EXPECT_EQ(shared->opens, opens);
    clock += 1;
    statuses.catchUp();
    delay *= 2;
  }
  // One that held through a round starts from the shortest delay again.
  shared->cutOnOpen = false;
  clock += delay;
  statuses.watch(tree.root);  // still asked for
  statuses.catchUp();
  ASSERT_EQ(shared->opens, 6);
  // This catch-up brings no notice, which is the round that resets the delay. The overflow queued
  // next is therefore retried after kRetrySeconds and not after a doubled wait.
  statuses.catchUp();
  shared->queued = {{DirectoryWatchEvent::Kind::overflow, 0, {}}};
  statuses.catchUp();
  clock += WatchedFileStatus::kRetrySeconds;
  statuses.catchUp();
  EXPECT_EQ(shared->opens, 7);
}

TEST(WatchedFileStatusLinux, ANoticeForgetsThePathWhatIsBelowItAndItsFolder) {
  Tree tree;
  // The name app2 begins with "app", so forgetting by bare string prefix would wrongly drop this
  // file along with the folder app.
  fs::create_directories(tree.root + "/app2");
  write(tree.root + "/app2/other.jsonl", "x\n");
  auto shared = std::make_shared<FakePort::Shared>();
  WatchedFileStatus statuses(std::make_unique<FakePort>(shared));
  statuses.watch(tree.root);
  statuses.catchUp();
  const std::vector<std::string> paths{tree.root + "/app", tree.file,
                                       tree.root + "/app2/other.jsonl"};
  for (const auto& path : paths) (void)statuses.stat(path, false);
  ASSERT_EQ(statuses.remembered(), 3u);

  // Paths in a notice are relative to the root. Of the three remembered, app/session.jsonl and its
  // folder app go, and app2/other.jsonl stays.
  shared->queued = {{DirectoryWatchEvent::Kind::changes, 0, {"app/session.jsonl"}}};
  statuses.catchUp();
  EXPECT_EQ(statuses.remembered(), 1u);  // the file and its folder went

  // Asking for all three again brings the memory back to 3 before the next notice.
  for (const auto& path : paths) (void)statuses.stat(path, false);
  shared->queued = {{DirectoryWatchEvent::Kind::changes, 0, {"app"}}};
  statuses.catchUp();
  EXPECT_EQ(statuses.remembered(), 1u);  // the folder and what is in it went

  // A name that merely begins like the folder's is another path.
  for (const auto& path : paths) (void)statuses.stat(path, false);
  shared->queued = {{DirectoryWatchEvent::Kind::changes, 0, {"ap"}}};
  statuses.catchUp();
  EXPECT_EQ(statuses.remembered(), 3u);

  // The root itself: everything.
  shared->queued = {{DirectoryWatchEvent::Kind::changes, 0, {""}}};
  statuses.catchUp();
  EXPECT_EQ(statuses.remembered(), 0u);
}

}  // namespace
}  // namespace oskel::engine
