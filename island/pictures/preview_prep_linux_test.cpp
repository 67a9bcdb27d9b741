#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "island/pictures/preview_prep.h"

namespace oskel::island {
namespace {

// A real child runs niced and on its own, and is waited for once it ends:
// no zombie is left of it while the island lives on.
TEST(PreviewPrepTest, RealChildrenRunNicedAndAreWaitedForAtTheirEnd) {
  std::atomic<int> ended{0};
  std::atomic<std::uint32_t> code{0};
  auto sleeper = PreviewPrep::StartProcess(
      "/bin/sleep", {"30"}, "/", [&](std::int32_t, std::optional<std::uint32_t> exitCode) {
        code = exitCode.value_or(0);
        ++ended;
      });
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(sleeper->Pid())), 10);
  // The island's own children outlive it, as a settings window's do: a
  // session of their own, nothing of the island's on their streams.
  EXPECT_EQ(getsid(sleeper->Pid()), sleeper->Pid());
  EXPECT_EQ(getpgid(sleeper->Pid()), sleeper->Pid());
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(sleeper->Pid()) + "/fd/" +
                                            std::to_string(fd)),
              "/dev/null")
        << fd;
  EXPECT_FALSE(sleeper->Exited());
  sleeper->Kill();
  for (int i = 0; i < 400 && ended == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(code, 137u);
  EXPECT_TRUE(sleeper->Exited());
  errno = 0;
  EXPECT_NE(::kill(sleeper->Pid(), 0), 0) << "reaped, not a zombie";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_THROW(PreviewPrep::StartProcess("/nonexistent/Oskel", {}, "/", nullptr),
               std::runtime_error);
}

}  // namespace
}  // namespace oskel::island
