/*
 * Runs child programs for tests through posix_spawn and answers small questions about the system,
 * such as how to make links and fifos. The ChildProcess constructor builds arguments, environment
 * and stream redirections, and leaves a positive pid_ when the start succeeds. A test may then
 * feed the child with writeInput, end its input with closeInput and collect its code with
 * waitForExit. pid_ goes back to 0 once the child is reaped, so later calls don't touch an id the
 * system may have given to another process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/test_platform.h"

extern char** environ;

namespace oskel::base::testing {

bool createSymbolicLink(const std::string& target, const std::string& link, bool /*toFolder*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool symbolicLinksWork() {
  return true;
}

bool systemHasFifos() {
  return true;
}

bool createFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

int currentTestProcessId() {
  return static_cast<int>(::getpid());
}

std::string programFileName(const std::string& name) {
  return name;
}

char pathListSeparator() {
  return ':';
}

ChildProcess::ChildProcess(const Options& options) {
  std::vector<std::string> argv{options.name.empty() ? options.program : options.name};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An entry without '=' counts as a name as a whole, since substr then takes the full text.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : options.environment) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : options.environment) env.push_back(key + "=" + value);
  // The pointers are taken only after argv and env have their final size: a growing vector moves
  // its strings and would leave them dangling. Both lists end with a null pointer, as exec
  // requires.
  std::vector<char*> argvPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (auto& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (options.inputPipe) {
    // A reader that left answers the write with an error, not a signal that
    // ends the test program.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    // Close-on-exec keeps both pipe ends out of the child. The copy that adddup2 puts on
    // descriptor 0 doesn't carry the flag and survives the exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  }
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  if (options.inputPipe) {
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string* files[] = {&options.outputFile, &options.errorFile};
  for (int fd = 1; fd <= 2; ++fd) {
    const std::string& file = *files[fd - 1];
    ::posix_spawn_file_actions_addopen(&actions, fd, file.empty() ? "/dev/null" : file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The actions run in the order they were added, so relative output paths are opened from the
  // test's own folder and only then does the child change folder.
  if (!options.workingFolder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  }
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  int spawned = ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argvPointers.data(),
                              envPointers.data());
  if (spawned == 0) {
    pid_ = static_cast<std::int32_t>(pid);
  } else {
    startFailure_ = "posix_spawn: error " + std::to_string(spawned);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  // The test gives up its read end, so that a write fails once the child has gone instead of
  // filling a pipe nobody reads.
  if (options.inputPipe) {
    ::close(pipeEnds[0]);
    if (pid_ > 0) {
      input_ = pipeEnds[1];
    } else {
      ::close(pipeEnds[1]);
    }
  }
}

ChildProcess::~ChildProcess() {
  closeInput();
  kill();
}

bool ChildProcess::writeInput(const std::string& bytes) {
  std::size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(input_), bytes.data() + done, bytes.size() - done);
    // A signal before any byte was written is no failure; the same bytes are tried again. A short
    // write just advances done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return input_ >= 0;
}

void ChildProcess::closeInput() {
  if (input_ < 0) return;
  ::close(static_cast<int>(input_));
  input_ = -1;
}

std::optional<std::size_t> peakResidentBytes(std::int32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // For "VmHWM:   1234 kB", stoull skips the blanks, stops at the unit and gives 1234 * 1024 =
  // 1263616 bytes. A process that has ended but isn't reaped has no such line, which gives
  // nullopt.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // in kB
  return std::nullopt;
}

std::optional<int> ChildProcess::waitForExit(double seconds) {
  if (exitCode_ || pid_ <= 0) return exitCode_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The peak as the process runs: the one wait4 tells at its end also
    // holds the test's own, whose memory the spawn shared until the exec.
    if (auto now = testing::peakResidentBytes(pid_))
      peakResident_ = std::max(peakResident_.value_or(0), *now);
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (done == static_cast<pid_t>(pid_)) {
      // An end by signal is told the way shells do: SIGKILL (9) becomes 128 + 9 = 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = 0;
      return exitCode_;
    }
    if (done < 0 && errno == ECHILD) {
      // Reaped by another wait of this process: the id is no longer ours to
      // signal, whoever has it now.
      pid_ = 0;
      return std::nullopt;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    // The deadline is checked after the poll, so a wait of 0 seconds still notices a child that
    // has already ended.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill() {
  // The guard matters beyond saving work: ::kill with id 0 would signal the test's whole process
  // group.
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // Waiting reaps the killed child, so it doesn't stay behind as a zombie. exitCode_ isn't set on
  // this path.
  while (::waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

}  // namespace oskel::base::testing
