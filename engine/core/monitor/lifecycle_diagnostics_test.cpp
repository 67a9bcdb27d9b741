/*
 * Checks that the in-memory ring and its JSON file agree, through trimming, replacement and
 * concurrent writers. Each test works in its own temporary directory and reads the file back
 * through fileArray, comparing it with events() or an expected size.
 */
#include "engine/core/monitor/lifecycle_diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class MonitorLifecycleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the run's random seed go into the path, so tests in one run do not share
    // a directory.
    dir_ = fs::temp_directory_path() /
           ("oskel-lifecycle-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers but does not create the directory: some tests depend on its absence.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Json fileArray(const std::string& path) {
    auto read = base::readFileLimited(path, 1 << 20);
    EXPECT_TRUE(read.ok());
    // The expectation above records a failure without stopping, so a failed read must not be
    // dereferenced here.
    auto parsed = base::parseJson(read.ok() ? *read : std::string());
    EXPECT_TRUE(parsed.ok());
    return *parsed;
  }
  fs::path dir_;
};

TEST_F(MonitorLifecycleLogTest, RingKeepsTheNewestAndTheFileMirrorsIt) {
  // Neither directory level exists yet, so the first event has to create both.
  const std::string path = (dir_ / "sub" / "log.json").string();
  LifecycleDiagnostics log(path, 3);
  for (int i = 1; i <= 5; ++i) {
    log.record("task-" + std::to_string(i), "finished", "finished", "current", "finished",
               Instant{double(i)});
  }
  const auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  // Five events into three slots leave tasks 3, 4 and 5, oldest first.
  EXPECT_EQ(events[0].identity, LifecycleTransitionEvent::digest("task-3"));
  EXPECT_EQ(events[2].identity, LifecycleTransitionEvent::digest("task-5"));
  const Json file = fileArray(path);
  ASSERT_EQ(file.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    LifecycleTransitionEvent e;
    fromJson(file[i], e);
    // Compares all fields, so the time must survive the trip through JSON as well.
    EXPECT_EQ(e, events[i]);
  }
}

TEST_F(MonitorLifecycleLogTest, CapacityBelowOneActsAsOneAndMemoryOnlyWritesNothing) {
  // Both values are raised to 1, so the second event pushes out the first.
  for (std::int64_t capacity : {0, -4}) {
    LifecycleDiagnostics log(std::nullopt, capacity);
    log.record("a", "e", "s", "q", "r", Instant{1});
    log.record("b", "e", "s", "q", "r", Instant{2});
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].identity, LifecycleTransitionEvent::digest("b"));
  }
  // With no file path, persist returns before it creates any directory.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(MonitorLifecycleLogTest, DigestIsPublishedFnvWithoutLeadingZeros) {
  EXPECT_EQ(LifecycleTransitionEvent::digest(""), "cbf29ce484222325");
  EXPECT_EQ(LifecycleTransitionEvent::digest("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(LifecycleTransitionEvent::digest("claude:sess:1"),
            LifecycleTransitionEvent::digest("claude:sess:1"));
  for (const char* text : {"x", "claude:sess:1", "codex:thread", "0"}) {
    const std::string d = LifecycleTransitionEvent::digest(text);
    // A padded digest would begin with a zero; an unpadded one may be shorter than 16 digits,
    // hence the upper bound below.
    EXPECT_NE(d.front(), '0') << text;
    EXPECT_LE(d.size(), 16u);
  }
}

TEST_F(MonitorLifecycleLogTest, ExistingFileIsReplacedNotAppended) {
  fs::create_directories(dir_);
  const std::string path = (dir_ / "log.json").string();
  ASSERT_TRUE(base::writeFileAtomically(path, "[1,2,3,4,5,6,7]"));
  LifecycleDiagnostics log(path, 10);
  EXPECT_EQ(fileArray(path).size(), 7u);  // nothing read, nothing written before the first event
  log.record("a", "appeared", "running", "current", "running", Instant{5});
  // Capacity 10 would have room for the seven old elements and the new one, so a size of 1 shows
  // replacement and not trimming.
  EXPECT_EQ(fileArray(path).size(), 1u);
}

// Writers encode under the lock but write after it; the file must still end
// with the newest ring, never an older one written late.
TEST_F(MonitorLifecycleLogTest, ConcurrentWritersLeaveTheNewestRingOnDisk) {
  const std::string path = (dir_ / "log.json").string();
  // Six threads record 240 events in all, so the ring of 8 is trimmed throughout while writers
  // compete for the file.
  LifecycleDiagnostics log(path, 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        log.record("t" + std::to_string(t) + "-" + std::to_string(i), "e", "s", "q", "r",
                   Instant{double(i)});
      }
    });
  }
  // record returns only after its own persist, so once the threads are joined no write is pending
  // and ring and file can be compared.
  for (auto& th : threads) th.join();
  const auto events = log.events();
  const Json file = fileArray(path);
  ASSERT_EQ(file.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    LifecycleTransitionEvent e;
    fromJson(file[i], e);
    EXPECT_EQ(e, events[i]);
  }
  // A temporary file left behind by any of the writes would appear here under another name.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename(), "log.json");
}

TEST_F(MonitorLifecycleLogTest, EventJsonRequiresEveryKey) {
  LifecycleTransitionEvent e{"abc", "finished", "finished", "current", "finished", Instant{12.5}};
  const Json j = toJson(e);
  LifecycleTransitionEvent back;
  fromJson(j, back);
  EXPECT_EQ(back, e);
  Json missing = j;
  // Removing a single key must make the whole decode fail, not leave that field at its default.
  missing.erase("quality");
  EXPECT_FALSE(base::decodeJsonValue<LifecycleTransitionEvent>(missing).ok());
}

}  // namespace
}  // namespace oskel::engine
