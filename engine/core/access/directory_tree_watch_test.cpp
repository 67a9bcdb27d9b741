/*
 * Exercises the watch in two ways: over real temporary folders with the system's port, and over a
 * scripted port that feeds chosen events. In both, a collector supplies the queue and the delivery
 * callback, so batches are stored on the watch thread while the test thread waits on a condition
 * variable until a matching one is there. Matching looks at everything stored since the last
 * clear, so a test clears between phases when an older batch could satisfy a later wait.
 */
#include "engine/core/access/directory_tree_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One delivery as received: flags are empty for plain changes and hold a single value for a root
// condition.
struct Batch {
  std::vector<std::string> paths;
  std::vector<std::uint32_t> flags;
};

// Collects batches; its queue runs work at once on the calling thread. A test
// may hold the queue up (`hold`) to keep the watch thread from reading.
class Collector {
 public:
  DirectoryTreeWatch::Queue queue() {
    return [this](std::function<void()> work) {
      {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // Wakes waitUntilHeld, whose condition depends on the count just raised.
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        --waiting_;
      }
      // Runs after the lock is released, because the work calls the deliver callback, which takes
      // the same non-recursive mutex.
      work();
    };
  }
  // Waits until a batch is held in the queue: the watch thread waits there.
  bool waitUntilHeld(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    // Both parts are needed: a caller that was let go but has not woken yet still counts as
    // waiting.
    return changed_.wait_for(lock, limit, [&] { return held_ && waiting_ > 0; });
  }
  DirectoryTreeWatch::Deliver deliver() {
    return [this](std::vector<std::string> paths, std::vector<std::uint32_t> flags) {
      std::lock_guard lock(mutex_);
      batches_.push_back({std::move(paths), std::move(flags)});
      changed_.notify_all();
    };
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  // Waits until some delivered batch satisfies `match`.
  bool waitFor(const std::function<bool(const Batch&)>& match,
               std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    // Batches stored before this call count too, so a change reported early is not missed.
    return changed_.wait_for(lock, limit,
                             [&] { return std::any_of(batches_.begin(), batches_.end(), match); });
  }
  // Waits until at least `count` delivered batches satisfy `match`.
  bool waitForCount(const std::function<bool(const Batch&)>& match, std::size_t count,
                    std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(batches_.begin(), batches_.end(), match)) >=
             count;
    });
  }
  bool sawPath(const std::string& path, std::chrono::milliseconds limit = 30s) {
    return waitFor(
        [&](const Batch& b) {
          // Root conditions carry a flag and are left out, so a marker naming the same path does
          // not pass as a change.
          return b.flags.empty() &&
                 std::find(b.paths.begin(), b.paths.end(), path) != b.paths.end();
        },
        limit);
  }
  std::vector<Batch> batches() {
    std::lock_guard lock(mutex_);
    // A copy, so a test can loop over it without the lock while the watch thread goes on adding.
    return batches_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    batches_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch> batches_;
  bool held_ = false;
  int waiting_ = 0;  // calls of the queue held in it
};

// Matches a batch of exactly this one path and this one flag: {"/data"} with {0x20} matches a
// kRootChanged marker, {"/data"} with no flags does not.
auto marker(const std::string& key, std::uint32_t flag) {
  return [key, flag](const Batch& b) {
    return b.paths == std::vector<std::string>{key} && b.flags == std::vector<std::uint32_t>{flag};
  };
}

class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    path_ = (fs::temp_directory_path() / ("oskel-watch-test-" + std::to_string(rd()))).string();
    fs::create_directories(path_);
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the test program.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Wine watches a tree through the host's file notifications one folder deep:
// changes further down never arrive there.
constexpr const char* kWineFirstLevelOnly =
    "Wine reports no changes below the first level of a watched tree";

TEST(DirectoryTreeWatch, ReportsChangesInNestedFoldersWithTheRootKey) {
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineFirstLevelOnly;
  TempTree tree;
  const std::string root = tree.path();
  fs::create_directories(root + "/a/b");
  Collector c;
  // Declared after the collector and so destroyed before it: the thread has ended by the time the
  // object its callbacks point to goes away.
  auto watch = DirectoryTreeWatch::create({root}, c.queue(), c.deliver());
  ASSERT_TRUE(watch);

  writeFile(root + "/a/b/new.jsonl", "x");
  EXPECT_TRUE(c.sawPath(root + "/a/b/new.jsonl"));

  writeFile(root + "/a/b/new.jsonl", "more");  // modify
  // A rename must show up under both names, the new one and the one it left.
  fs::rename(root + "/a/b/new.jsonl", root + "/a/renamed.jsonl");
  EXPECT_TRUE(c.sawPath(root + "/a/renamed.jsonl"));
  EXPECT_TRUE(c.sawPath(root + "/a/b/new.jsonl"));

  // A folder made after the watch started is watched too, and so is a folder
  // moved in under a new name.
  fs::create_directories(root + "/fresh/deeper");
  writeFile(root + "/fresh/deeper/log.txt", "1");
  EXPECT_TRUE(c.sawPath(root + "/fresh/deeper/log.txt"));
  fs::rename(root + "/fresh", root + "/moved");
  writeFile(root + "/moved/deeper/after.txt", "2");
  EXPECT_TRUE(c.sawPath(root + "/moved/deeper/after.txt"));

  fs::remove(root + "/a/renamed.jsonl");
  // The loop at the end sees only batches delivered after this point.
  c.clear();
  writeFile(root + "/a/last.txt", "z");
  fs::remove(root + "/a/last.txt");
  EXPECT_TRUE(c.sawPath(root + "/a/last.txt"));

  for (const auto& b : c.batches()) {
    EXPECT_TRUE(b.flags.empty());
    // rfind from position 0 can match only at the start, so this is a prefix test: each path must
    // begin with the root's key and a slash.
    for (const auto& p : b.paths) EXPECT_EQ(p.rfind(root + "/", 0), 0u) << p;
  }
}

TEST(DirectoryTreeWatch, LostRootIsReportedAndReportedAgainWhenItReturns) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << "Wine does not report the removal of a watched folder";
  TempTree tree;
  const std::string root = tree.path() + "/sessions";
  fs::create_directories(root);
  Collector c;
  auto watch = DirectoryTreeWatch::create({root}, c.queue(), c.deliver());
  ASSERT_TRUE(watch);

  fs::remove_all(root);
  ASSERT_TRUE(c.waitFor(marker(root, DirectoryTreeWatch::kRootChanged)));
  // Loss and return send the same marker. Without this clear, the next wait would be met by the
  // one for the loss.
  c.clear();
  fs::create_directories(root);
  // Retried five seconds later; the ceiling only bounds a broken watch.
  ASSERT_TRUE(c.waitFor(marker(root, DirectoryTreeWatch::kRootChanged), 30s));
  // The marker alone shows only that the root was opened; a reported write shows that changes
  // arrive again.
  writeFile(root + "/back.txt", "1");
  EXPECT_TRUE(c.sawPath(root + "/back.txt"));
}

// A root inside another root, and a folder given twice, are each watched on
// their own: every root reports the change, and only the root that was lost
// says so (and is opened again when it returns).
TEST(DirectoryTreeWatch, NestedAndRepeatedRootsEachReportTheirOwnChanges) {
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineFirstLevelOnly;
  TempTree tree;
  const std::string outer = tree.path();
  const std::string inner = outer + "/inner";
  fs::create_directories(inner + "/deep");
  Collector c;
  // Three entries over two folders. A file below the inner folder is spelled the same from either
  // root, so one path matches the reports of all three.
  auto watch = DirectoryTreeWatch::create({outer, inner, outer}, c.queue(), c.deliver());
  ASSERT_TRUE(watch);
  auto changed = [](const std::string& path) {
    return [path](const Batch& b) {
      return b.flags.empty() && std::find(b.paths.begin(), b.paths.end(), path) != b.paths.end();
    };
  };

  writeFile(inner + "/deep/x.txt", "x");
  EXPECT_TRUE(c.waitForCount(changed(inner + "/deep/x.txt"), 3, 30s));

  fs::remove_all(inner);
  EXPECT_TRUE(c.waitFor(marker(inner, DirectoryTreeWatch::kRootChanged), 30s));
  EXPECT_TRUE(c.waitForCount(changed(inner), 2, 30s));  // the outer root, twice
  // A loss marker for the outer folder would be a batch of that path alone.
  for (const auto& b : c.batches())
    EXPECT_NE(b.paths, std::vector<std::string>{outer}) << "outer root lost";

  fs::create_directories(inner);
  // Two, because nothing was cleared since the loss: one marker for going away and one for coming
  // back.
  ASSERT_TRUE(c.waitForCount(marker(inner, DirectoryTreeWatch::kRootChanged), 2, 30s));
  c.clear();
  writeFile(inner + "/back.txt", "1");
  EXPECT_TRUE(c.waitForCount(changed(inner + "/back.txt"), 3, 30s));
  watch->stop();
}

TEST(DirectoryTreeWatch, FloodBeyondTheSystemQueueAsksForARescan) {
  // The flood lands one folder down.
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineFirstLevelOnly;
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  // Kept as the limit when the file cannot be opened, since the read below then leaves the
  // variable unchanged.
  long limit = 16384;
  limitFile >> limit;
  if (limit > 200000) GTEST_SKIP() << "event queue too large to flood in a test";

  TempTree tree;
  const std::string root = tree.path();
  fs::create_directories(root + "/flood");
  Collector c;
  auto watch = DirectoryTreeWatch::create({root}, c.queue(), c.deliver());
  ASSERT_TRUE(watch);
  // The first batch blocks the watch thread in the queue while the flood
  // fills the system's event queue.
  c.hold(true);
  writeFile(root + "/first", "");
  // Returning early here would leave the queue held, and destroying the watch could then wait
  // forever for a thread stuck in it.
  EXPECT_TRUE(c.waitUntilHeld());  // and when not, still let go below
  // Each file has its own name and adds at least one event, so a limit of 16384 gives 16884 files,
  // more than the queue can hold while nobody reads it.
  for (long i = 0; i < limit + 500; ++i) std::ofstream(root + "/flood/f" + std::to_string(i));
  c.hold(false);
  EXPECT_TRUE(c.waitFor(marker(root, DirectoryTreeWatch::kRescanRoot), 30s));
  watch->stop();
}

TEST(DirectoryTreeWatch, StopEndsTheThreadAndLaterChangesAreNotReported) {
  TempTree tree;
  Collector c;
  auto watch = DirectoryTreeWatch::create({tree.path()}, c.queue(), c.deliver());
  ASSERT_TRUE(watch);
  writeFile(tree.path() + "/before", "");
  // Shows that the watch was reporting, so the silence after the stop means something.
  ASSERT_TRUE(c.sawPath(tree.path() + "/before"));
  watch->stop();
  c.clear();
  writeFile(tree.path() + "/after", "");
  // Absence cannot be waited for, so a late report gets 200 ms to turn up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(c.batches().empty());
  watch->stop();  // a second stop returns
}

// A scripted port: the test feeds completions and sees which paths were opened.
class FakePort final : public DirectoryWatchPort {
 public:
  // Held by shared pointer because the watch owns the port itself; the test can still read and
  // change this state from outside.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<DirectoryWatchEvent>> script;
    std::vector<std::string> opened;
    // The answer openRoot gives for every root; switching it to true lets the next retry succeed.
    bool rootsExist = true;
  };
  explicit FakePort(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  // The path is recorded even when the open is refused, so retries appear in the list as well.
  bool openRoot(std::size_t, const std::string& path) override {
    std::lock_guard lock(s_->mutex);
    s_->opened.push_back(path);
    return s_->rootsExist;
  }
  void closeRoot(std::size_t) override {}
  // Hands out one scripted group of events per call. A negative timeout waits until there is one;
  // otherwise an empty result means the time ran out.
  std::vector<DirectoryWatchEvent> wait(int timeoutMs) override {
    std::unique_lock lock(s_->mutex);
    auto ready = [&] { return !s_->script.empty(); };
    if (timeoutMs < 0) {
      s_->cv.wait(lock, ready);
    } else if (!s_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return {};
    }
    auto next = std::move(s_->script.front());
    s_->script.pop_front();
    return next;
  }
  // The stop request joins the end of the script, so groups pushed earlier are handled first.
  void postStop() override { push({{DirectoryWatchEvent::Kind::stopRequest, 0, {}}}); }
  void push(std::vector<DirectoryWatchEvent> events) {
    std::lock_guard lock(s_->mutex);
    s_->script.push_back(std::move(events));
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<Shared> s_;
};

TEST(DirectoryTreeWatch, PortConditionsBecomeRootMarkers) {
  auto shared = std::make_shared<FakePort::Shared>();
  auto port = std::make_unique<FakePort>(shared);
  // Taken before the port is moved into the watch, and valid for as long as the watch lives.
  FakePort* feed = port.get();
  Collector c;
  auto watch =
      DirectoryTreeWatch::create({"/C:/work", "/data"}, c.queue(), c.deliver(), std::move(port));
  ASSERT_TRUE(watch);
  {
    std::lock_guard lock(shared->mutex);
    // The roots are opened before create returns, so the list is complete here. The drive path is
    // opened without its leading slash, while reports below keep the key as given.
    EXPECT_EQ(shared->opened, (std::vector<std::string>{"C:/work", "/data"}));
  }
  using K = DirectoryWatchEvent::Kind;
  // An empty relative path stands for the root itself, and repeated paths are kept in order, so
  // the first event yields three paths. The last event has none and must yield no batch.
  feed->push(
      {{K::changes, 0, {"a/b.json", "", "a/b.json"}}, {K::overflow, 1, {}}, {K::changes, 1, {}}});
  EXPECT_TRUE(c.waitFor([](const Batch& b) {
    return b.paths ==
               std::vector<std::string>{"/C:/work/a/b.json", "/C:/work", "/C:/work/a/b.json"} &&
           b.flags.empty();
  }));
  EXPECT_TRUE(c.waitFor(marker("/data", DirectoryTreeWatch::kRescanRoot)));
  feed->push({{K::rootLost, 1, {}}});
  EXPECT_TRUE(c.waitFor(marker("/data", DirectoryTreeWatch::kRootChanged)));
  // With the thread ended, no further batch can arrive during the check below.
  watch->stop();
  // No batch for the empty change list.
  for (const auto& b : c.batches()) EXPECT_FALSE(b.paths.empty());
}

TEST(DirectoryTreeWatch, MissingRootIsReportedOnceItOpens) {
  auto shared = std::make_shared<FakePort::Shared>();
  shared->rootsExist = false;
  Collector c;
  auto start = std::chrono::steady_clock::now();
  auto watch = DirectoryTreeWatch::create({"/later"}, c.queue(), c.deliver(),
                                          std::make_unique<FakePort>(shared));
  ASSERT_TRUE(watch);
  std::this_thread::sleep_for(300ms);
  // A root missing from the start is not announced; only its later opening is.
  EXPECT_TRUE(c.batches().empty());
  {
    std::lock_guard lock(shared->mutex);
    shared->rootsExist = true;
  }
  ASSERT_TRUE(c.waitFor(marker("/later", DirectoryTreeWatch::kRootChanged), 30s));
  // The first retry is due 5000 ms after the thread starts, which is later than the start time
  // taken here; 4900 leaves 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  // Once open, the root is no longer retried, so its marker comes a single time.
  EXPECT_EQ(c.batches().size(), 1u);
}

TEST(DirectoryTreeWatch, NoPortNoWatch) {
  Collector c;
  // A null port makes create return before any root is opened or a thread started.
  EXPECT_FALSE(DirectoryTreeWatch::create({"/x"}, c.queue(), c.deliver(), nullptr));
}

}  // namespace
}  // namespace oskel::engine
