/*
 * Vets the link, starts xdg-open with it and polls until that process ends or the limit passes.
 * Exit code 0 gives true and any other end false; a refused link, a failed start or a timeout
 * throws.
 */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/install/package_services.h"

extern char** environ;

namespace oskel::common {

bool ShellLauncher::LaunchUri(std::string_view link) {
  WindowsUri uri = WindowsUri::Create(link);
  std::string program = "xdg-open";
  // These pointers lead into program and uri, which must stay alive and unchanged until the spawn
  // returns.
  std::vector<char*> argv{program.data(), uri.RawText.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw WinRtException("Launcher.LaunchUriAsync", ResultCodes::kFail);
  }
  // xdg-open hands the link to the desktop's opener and returns; wait for its
  // answer within the limit, backing off like any polled operation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    // After the kill, the blocking waitpid collects the child so that no zombie is left.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw WinRtException("Launcher.LaunchUriAsync did not finish in time", ResultCodes::kTimeout);
    }
    // The waits run 1, 2, 4, 8, 16 and then 25 ms.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace oskel::common
