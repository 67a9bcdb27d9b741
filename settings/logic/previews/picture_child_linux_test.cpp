#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "settings/logic/previews/picture_child.h"

namespace oskel::settings {
namespace {

// The window's children lead a session of their own, with nothing of the
// window's on their streams: the window's end, its group's signals and its
// pipes closing all pass them by, and they finish their sets.
TEST(PictureChildLinux, AChildIsOnItsOwn) {
  auto child = PictureChild::StartProcess("/bin/sleep", {"1000"}, "/");
  ASSERT_TRUE(child);
  const pid_t pid = child->Pid();
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
        "/dev/null")
        << fd;
  EXPECT_EQ(child->ExitCode(), std::nullopt);
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace oskel::settings
