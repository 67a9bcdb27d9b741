#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "island/pictures/preview_prep.h"

namespace oskel::island {
namespace {

TEST(PreviewPrepTest, RealChildrenRunNicedAndReportTheirEnd) {
  std::atomic<int> ended{0};
  auto sleeper = PreviewPrep::StartProcess("/bin/sleep", {"30"}, "/", [&] { ++ended; });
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
  EXPECT_TRUE(sleeper->Exited());
  EXPECT_THROW(PreviewPrep::StartProcess("/nonexistent/Oskel", {}, "/", nullptr),
               std::runtime_error);
}

}  // namespace
}  // namespace oskel::island
