/*
 * Starts real child programs and checks what the process lookups report while a child runs and
 * after it has ended. Two tests keep hold of a sleeping child, end it by force and wait for its
 * exit; the other starts programs detached. The helper programs must stand ready in
 * OSKEL_TEST_PROGRAM_DIR, or the starts fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/process_facts.h"

namespace oskel::common {
namespace {

TEST(ProcessStartTicksWindows, OneValueForALiveChildAndNoneOnceItEnded) {
  std::string program = std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
                        base::testing::programFileName("engine_job_peer_win32_test_program");
  auto started = EngineProcess::Start(program, {"sleep"}, {}, std::nullopt, nullptr);
  ASSERT_TRUE(started.ok());
  std::int32_t pid = (*started)->Pid();
  EXPECT_TRUE(ProcessStartTicks(pid));
  (*started)->Terminate(1);
  // Terminating does not mean the child is gone yet, so the exit code and the missing start ticks
  // are asked for only after this wait.
  ASSERT_TRUE((*started)->WaitForExit(std::chrono::seconds(60)));
  EXPECT_EQ((*started)->ExitCode(), 1u);
  EXPECT_FALSE(ProcessStartTicks(pid));  // ended: no start to compare with
  EXPECT_EQ(SystemDescription().rfind("Windows", 0), 0u);
}

TEST(ProcessStartTicksWindows, ADetachedProgramStartsAndAMissingOneIsAnError) {
  base::testing::ScratchFolder dir;
  // Nothing puts Oskel.exe into the scratch folder, so the start must fail, and the error has to
  // name the step that did.
  auto missing = EngineProcess::StartDetached(dir / "Oskel.exe", {}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Step, "CreateProcessW");
  std::string program = std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
                        base::testing::programFileName("request_sender_win32_test_program");
  auto started = EngineProcess::StartDetached(program, {}, dir.path());
  ASSERT_TRUE(started.ok());
  EXPECT_GT(*started, 0);
}

// The hung-island restart finds the other processes of one program file and
// ends them; a process of another program is never among them.
TEST(OtherProcessesWindows, FindsTheOtherProcessesOfAProgramAndEndsThem) {
  std::string program = std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
                        base::testing::programFileName("engine_job_peer_win32_test_program");
  auto started = EngineProcess::Start(program, {"sleep"}, {}, std::nullopt, nullptr);
  ASSERT_TRUE(started.ok());
  std::int32_t pid = (*started)->Pid();
  auto found = OtherProcessesOf(program);
  EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end());
  // This test runs in a program of its own, so its process id must not turn up among those of the
  // peer program.
  EXPECT_EQ(std::find(found.begin(), found.end(), CurrentProcessId()), found.end());
  auto mine = OtherProcessesOf(std::string(OSKEL_TEST_PROGRAM_DIR) + "/missing.exe");
  EXPECT_TRUE(mine.empty());
  EXPECT_TRUE(EndProcess(pid));
  ASSERT_TRUE((*started)->WaitForExit(std::chrono::seconds(60)));
  EXPECT_FALSE(EndProcess(0));
}

}  // namespace
}  // namespace oskel::common
