#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
  // The island's own children end with it: its session, a group of their own.
  EXPECT_EQ(getsid(sleeper->Pid()), getsid(0));
  EXPECT_EQ(getpgid(sleeper->Pid()), sleeper->Pid());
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
