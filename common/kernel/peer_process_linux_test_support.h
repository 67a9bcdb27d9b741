#pragma once
// Test support: a peer program started as a second process, with its
// standard input and output on pipes. Linux tests only.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace oskel::common::testing {

class PeerProcess {
 public:
  // Starts the test program `program` of this library (the named objects'
  // peer unless another is named) with the arguments.
  explicit PeerProcess(std::vector<std::string> args,
                       const std::string& program = "named_objects_peer_test_program") {
    args.insert(args.begin(), std::string(OSKEL_TEST_PROGRAM_DIR) + "/" + program);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~PeerProcess() {
    Kill();
    CloseInput();
    if (output_ >= 0) ::close(output_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the peer printed, without its line break; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The peer's id while it is ours to signal: until it is reaped.
  pid_t pid() const { return exited_ ? -1 : pid_; }

  // Ends the peer at once and reaps it. A reaped peer's id may be another
  // process's by now, so it is signalled only before the peer is reaped.
  void Kill() {
    if (pid_ > 0 && !exited_) ::kill(pid_, SIGKILL);
    Wait();
  }

  // The exit code, or -signal when a signal ended it; -SIGKILL for a peer
  // that never started (never waitpid(-1), which would reap anyone's child).
  int Wait() {
    if (exited_) return status_;
    if (pid_ <= 0) {
      exited_ = true;
      status_ = -SIGKILL;
      return status_;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace oskel::common::testing
