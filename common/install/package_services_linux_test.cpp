/*
 * Runs the real LaunchUri against a small script that takes the place of xdg-open, and checks what
 * the script received and how its exit code comes back. PATH is changed for the whole process
 * while a FakeOpener lives, so these tests cannot share a process in parallel.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"
#include "common/install/package_services.h"

namespace oskel::common {
namespace {

TEST(PackageServices, NoPackageMeansNoTaskAndNoActivation) {
  // Caught by hand because both the text and the code are checked.
  try {
    (void)PackageStartupTasks::State("OskelAtLogin");
    FAIL() << "a task outside any package";
  } catch (const WinRtException& e) {
    EXPECT_STREQ(e.what(), "no startup task OskelAtLogin in this package (0x80070490)");
    EXPECT_EQ(e.Code(), ResultCodes::kNotFound);
  }
  EXPECT_THROW((void)PackageStartupTasks::Enable("OskelAtLogin"), WinRtException);
  EXPECT_EQ(PackageActivations::Current(), std::nullopt);
}

// Puts a stand-in xdg-open first on PATH that records its arguments, one a line.
class FakeOpener {
 public:
  explicit FakeOpener(int exitCode) {
    std::string script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << (dir_ / "args") << "'; done\nexit " << exitCode << "\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied at once, as the setenv that follows may invalidate the pointer from getenv.
    saved_ = path ? path : "";
    ::setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
  }
  // Runs before dir_ is destroyed, so PATH stops naming the folder before it goes.
  ~FakeOpener() { ::setenv("PATH", saved_.c_str(), 1); }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  base::testing::ScratchFolder dir_;
  std::string saved_;
};

TEST(ShellLauncher, TheLinkIsOneArgumentAndNeverAnOption) {
  FakeOpener opener(0);
  // Full of characters a shell would act on; they must arrive unchanged.
  const std::string link = "https://example.com/a;b&c=$(id)|`x`'\"";
  EXPECT_TRUE(ShellLauncher::LaunchUri(link));
  EXPECT_EQ(opener.args(), link + "\n");
  for (const char* refused :
       {"--help", "file:///etc/passwd", "https://a b", "javascript:alert(1)", "https:", ""}) {
    EXPECT_THROW(ShellLauncher::LaunchUri(refused), WinRtException) << refused;
  }
  // The script appends, so an unchanged record shows that no refused link started it.
  EXPECT_EQ(opener.args(), link + "\n");
  EXPECT_EQ(WindowsUri::Raw(WindowsUri::Create("mailto:hi@example.com")), "mailto:hi@example.com");
}

TEST(ShellLauncher, AnOpenerThatFailsIsAnswerFalse) {
  FakeOpener opener(3);
  EXPECT_FALSE(ShellLauncher::LaunchUri("http://localhost:8080/"));
}

}  // namespace
}  // namespace oskel::common
