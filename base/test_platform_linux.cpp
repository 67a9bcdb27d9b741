#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/test_platform.h"

extern char** environ;

namespace oskel::base::testing {

bool createSymbolicLink(const std::string& target, const std::string& link, bool /*toFolder*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool runningUnderWine() { return false; }

int currentTestProcessId() { return static_cast<int>(::getpid()); }

std::string programFileName(const std::string& name) { return name; }

ChildProcess::ChildProcess(const Options& options) {
  std::vector<std::string> argv{options.name.empty() ? options.program : options.name};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : options.environment) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : options.environment) env.push_back(key + "=" + value);
  std::vector<char*> argvPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (auto& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!options.workingFolder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  }
  pid_t pid = 0;
  if (::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) == 0) {
    pid_ = static_cast<std::int32_t>(pid);
  }
  ::posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  while (::waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

}  // namespace oskel::base::testing
