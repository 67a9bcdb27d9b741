#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/test_platform.h"
#include "base/time.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/process_facts.h"

namespace oskel::common {
namespace {

TEST(ProcessStartTicks, FieldTwentyTwoAfterTheCommandNameFromBootTime) {
  // A command name with blanks and a ')' of its own.
  const std::string stat =
      "4242 (a b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 12345 1000 10 "
      "18446744073709551615";
  const std::string system = "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n";
  auto ticks = ProcessStartTicksFrom(stat, system, 100);
  ASSERT_TRUE(ticks);
  EXPECT_EQ(*ticks, base::kDotNetTicksUnixEpoch + 1700000000LL * 10'000'000 + 12345LL * 100'000);
  EXPECT_FALSE(ProcessStartTicksFrom("4242 (cut) S 1 2", system, 100));
  EXPECT_FALSE(ProcessStartTicksFrom(stat, "cpu 1\n", 100));
  EXPECT_FALSE(ProcessStartTicksFrom(stat, system, 0));
  // Times past what the ticks hold are no times (they overflowed).
  EXPECT_FALSE(ProcessStartTicksFrom(stat, "btime 1\nbtime 140727427322064\n", 100));
  EXPECT_FALSE(ProcessStartTicksFrom(
      "7 (x) R 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 92233720368547758 1", system, 100));
}

TEST(EngineProcess, ADetachedProgramOutlivesNothingOfOursAndReportsAFailedStart) {
  auto missing = EngineProcess::StartDetached("/nonexistent/Oskel", {}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Step, "execve");
  auto started = EngineProcess::StartDetached("/bin/true", {"--open"}, "/");
  ASSERT_TRUE(started);
  EXPECT_GT(*started, 0);
}

// The hung-island restart ends the other processes of its program file, and
// only those of its own state folder: a process of the same program started
// with another value of the variable is left alone.
TEST(OtherProcesses, OfOneProgramAndOneValueOfTheVariable) {
  const std::string program = std::filesystem::canonical("/bin/sleep").string();
  auto start = [&](std::vector<std::pair<std::string, std::string>> environment) {
    base::testing::ChildProcess::Options o;
    o.program = program;
    o.arguments = {"600"};
    o.environment = std::move(environment);
    return std::make_unique<base::testing::ChildProcess>(o);
  };
  const char* variable = "OSKEL_OTHER_PROCESSES_TEST_ROOT";
  ::unsetenv(variable);
  auto same = start({{variable, ""}});  // empty: as good as unset
  auto other = start({{variable, "/tmp/another-root"}});
  ASSERT_NE(same->pid(), 0) << same->startFailure();
  ASSERT_NE(other->pid(), 0) << other->startFailure();
  auto has = [](const std::vector<std::int32_t>& pids, std::int32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
  };
  auto all = OtherProcessesOf(program);
  EXPECT_TRUE(has(all, same->pid()));
  EXPECT_TRUE(has(all, other->pid()));
  auto mine = OtherProcessesOf(program, variable);
  EXPECT_TRUE(has(mine, same->pid()));
  EXPECT_FALSE(has(mine, other->pid())) << "another state folder's";
  EXPECT_FALSE(has(mine, CurrentProcessId()));
  EXPECT_TRUE(EndProcess(same->pid()));
  EXPECT_TRUE(same->waitForExit(60));
}

}  // namespace
}  // namespace oskel::common
