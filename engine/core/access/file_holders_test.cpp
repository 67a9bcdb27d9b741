/*
 * Checks the holder query against scripted probes, then the worker that bounds it, then real
 * files. The scripted probes stand in for the system, so list growth and error codes can be tested
 * on exact numbers. The last test starts a child process that holds a file and expects to find
 * exactly that child's pid.
 */
#include "engine/core/access/file_holders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/test_platform.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/test_child.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using Answer = WindowsFileHolders::Answer;

// A holder entry that reports `holders` processes (this one among them).
WindowsFileHolders::HolderProbe reporting(std::int32_t holders, int* calls,
                                          std::int64_t created = 0) {
  // Captures by value, so the probe keeps its own copy of the pointer and numbers after this
  // function returns; the caller's counter must outlive it.
  return [=](const char*, std::int32_t* pids, std::int32_t capacity, std::int32_t* count,
             std::int64_t* c, std::int64_t* m, std::uint32_t* error) {
    ++*calls;
    *error = 0;
    *count = holders;
    *c = created;
    *m = 116444736000000000LL + 20'000'000;
    // Reports the full count but writes only what fits, which is what makes the query ask again.
    for (std::int32_t i = 0; i < holders && i < capacity; ++i) pids[i] = 1000 + i;
    return 0;
  };
}

TEST(FileHolders, ManyHoldersNeedASecondCall) {
  int calls = 0;
  // 70 holders overflow the first list of 64, so the second call offers 86 places. The pids run
  // from 1000 to 1069, and 1005 is dropped as the caller's own.
  auto answer = WindowsFileHolders::query("x", reporting(70, &calls), 1005);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(answer.kind, Answer::Case::open);
  EXPECT_EQ(answer.pids.size(), 69u);  // 70 minus this process
  EXPECT_EQ(answer.pids.front(), 1000);
  EXPECT_EQ(answer.created, std::nullopt);  // an unset creation time
  EXPECT_EQ(answer.modified, base::Instant::fromUnixSeconds(2));

  // A list that keeps growing: three calls at most, then unknown.
  calls = 0;
  int n = 60;
  // Counts of 160, 260 and 360 meet capacities of 64, 176 and 276, so the list is too short each
  // time.
  auto growing = [&](const char*, std::int32_t*, std::int32_t, std::int32_t* count, std::int64_t*,
                     std::int64_t*, std::uint32_t*) {
    ++calls;
    n += 100;
    *count = n;
    return 0;
  };
  EXPECT_EQ(WindowsFileHolders::query("x", growing, 1).kind, Answer::Case::unknown);
  EXPECT_EQ(calls, 3);
}

TEST(FileHolders, FailuresMap) {
  struct Case {
    std::int32_t rc;
    std::uint32_t error;
    Answer::Case expected;
  };
  // The error code matters only when the probe returns -1: with -2, even code 2 stays unknown.
  const Case cases[] = {{-1, 2, Answer::Case::missing},
                        {-1, 3, Answer::Case::missing},
                        {-1, 5, Answer::Case::unknown},
                        {-2, 2, Answer::Case::unknown},
                        {-3, 0, Answer::Case::unknown}};
  for (const auto& c : cases) {
    auto probe = [&](const char*, std::int32_t*, std::int32_t, std::int32_t*, std::int64_t*,
                     std::int64_t*, std::uint32_t* error) {
      *error = c.error;
      return c.rc;
    };
    EXPECT_EQ(WindowsFileHolders::query("x", probe, 1).kind, c.expected) << c.rc << " " << c.error;
  }
}

TEST(BoundedWorker, StuckJobTimesOutAndRefusesUntilItEnds) {
  BoundedWorker worker("oskel.test");
  EXPECT_EQ(worker.run<int>(1.0, [] { return 7; }), 7);
  std::atomic<bool> release{false};
  // Holds the worker's thread until the test sets the flag, as a stalled file system would.
  auto stuck = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.run<int>(0.25, stuck), std::nullopt);
  // Allows 10 ms less than the 250 ms asked for, so that small timer differences do not fail the
  // test.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(240));
  // Refused at once: waiting out its minute would show plainly.
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(worker.run<int>(60.0, [] { return 2; }), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(30));
  // The refused job counts as a timeout too, along with the stuck one.
  EXPECT_EQ(worker.timeouts(), 2);
  EXPECT_TRUE(worker.isBusy());
  // The stuck job must end before the worker takes another, and it uses this test's local flag, so
  // it has to be released before the test returns.
  release = true;
  ASSERT_TRUE(testing::waitFor([&] { return !worker.isBusy(); }));
  EXPECT_EQ(worker.run<int>(1.0, [] { return 3; }), 3);  // served normally again
}

TEST(FileHolders, RealFiles) {
  // Wine's restart manager gives no list of the processes using a file.
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << base::testing::kWineSkipReason << ": processes using a file";
  // The clock's count in the name keeps runs from sharing a folder.
  auto dir = fs::temp_directory_path() /
             ("oskel-holders-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  std::ofstream(dir / "lock") << "x";
  std::string lock = (dir / "lock").string();

  // Only this process holds it: open, with no other holders.
  {
    // The open stream makes this process a holder, which the query must leave out of its list.
    std::ifstream mine(lock);
    auto answer = WindowsFileHolders::query(lock);
    EXPECT_EQ(answer.kind, Answer::Case::open);
    EXPECT_TRUE(answer.pids.empty());
    EXPECT_TRUE(answer.modified.has_value());
  }
  EXPECT_EQ(WindowsFileHolders::query((dir / "missing").string()).kind, Answer::Case::missing);
  // A folder exists, so it is not missing, yet it gets no list of holders either.
  EXPECT_EQ(WindowsFileHolders::query(dir.string()).kind, Answer::Case::unknown);

  const std::string ready = (dir / "ready").string();
  base::testing::ChildProcess child(
      {.program = testing::agentStandIn(),
       .environment = {{"OSKEL_DUMMY_HOLD", lock}, {"OSKEL_DUMMY_READY", ready}}});
  ASSERT_GT(child.pid(), 0);
  // The ready file is awaited first, so the short queries below do not begin before the child has
  // started up.
  ASSERT_TRUE(testing::waitFor([&] { return fs::exists(ready); }));
  Answer answer;
  // Asks repeatedly, because a single bounded query may time out and answer unknown.
  ASSERT_TRUE(testing::waitFor([&] {
    answer = WindowsFileHolders::queryBounded(lock);
    return answer.kind == Answer::Case::open && !answer.pids.empty();
  }));
  EXPECT_EQ(answer.pids, std::vector<std::int32_t>{child.pid()});
  child.kill();  // Windows removes no file a process still holds
  // With an error code passed, a failed removal does not throw, so leftovers cannot fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace oskel::engine
